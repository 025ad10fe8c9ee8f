// Shared by the tests of the query language: the rows of a result cursor as
// values, a statement run for its rows or its count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/TDataCursor.h"
#include "engine/sql/TSqlStatement.h"
#include "engine/data/FieldCodec.h"

namespace vorezi::testing {

using TValueRows = std::vector<std::vector<TFieldValue>>;

// Every row of the cursor from the first, each field's value.
inline TValueRows CursorValues(TDataCursor& cursor) {
  TValueRows rows;
  const TDataTable& table = cursor.Table();
  std::vector<std::uint8_t> image(table.RecordSize());
  cursor.First();
  while (cursor.GetNextRecord(image.data()) == kCursorOk) {
    std::vector<TFieldValue> row;
    for (const TFieldDescriptor& f : table.DataFile().Fields()) {
      row.push_back(f.IsBlob() ? cursor.BlobFieldValue(f.FieldNo(), image.data())
                               : GetFieldValue(f, image.data()));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Executes the statement; the rows of its result (none without one).
inline TValueRows ExecuteForRows(TSqlStatement& statement) {
  std::unique_ptr<TDataCursor> cursor = statement.Execute();
  return cursor ? CursorValues(*cursor) : TValueRows{};
}

}  // namespace vorezi::testing
