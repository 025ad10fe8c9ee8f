// Test support for the people tables: reads a table back through the
// engine, as the site's programs do, into the values its rows were made of.
#pragma once

#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldCodec.h"
#include "engine/data/FieldDateTime.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDataTable.h"
#include "tools/qelsite/DemoPeople.h"
#include "tools/qelsite/SiteEngine.h"

namespace qel {

using TPeopleRecord = std::vector<TPeopleValue>;

// The records of `table` in `folder` in the order of the index `index` ("":
// the primary index), on a site engine whose session holds `passwords`.
// Engine errors (a wrong password, a missing table) pass to the caller.
inline std::vector<TPeopleRecord> ReadPeopleTable(const std::string& folder,
                                                  const std::string& table,
                                                  const std::vector<std::string>& passwords,
                                                  const std::string& index = {}) {
  vorezi::TDataEngine engine;
  StartSiteEngine(engine);
  vorezi::TDataTable::InstallTableFactory(engine);
  vorezi::TDataSession session(engine);
  for (const std::string& p : passwords) session.AddPassword(p);
  vorezi::TDataDirectory& directory = vorezi::OpenDirectory(session, folder, folder);
  std::vector<TPeopleRecord> records;
  try {
    vorezi::TTableRequest request;
    request.name = table;
    vorezi::TDataCursor cursor(directory, request);
    cursor.SetIndexByName(index);
    const vorezi::TFieldList& fields = cursor.Table().DataFile().Fields();
    std::vector<std::uint8_t> image = cursor.NewRecord();
    cursor.First();
    while (cursor.GetNextRecord(image.data()) == vorezi::kCursorOk) {
      TPeopleRecord record;
      for (const vorezi::TFieldDescriptor& f : fields) {
        const vorezi::TFieldValue v = vorezi::GetFieldValue(f, image.data());
        switch (v.kind) {
          case vorezi::TFieldValue::Kind::Null:
            record.emplace_back();
            break;
          case vorezi::TFieldValue::Kind::Text:
            record.emplace_back(v.text);
            break;
          case vorezi::TFieldValue::Kind::Date:
            record.emplace_back(TPeopleDay{static_cast<std::int32_t>(v.integer)});
            break;
          default:
            record.emplace_back(static_cast<int>(v.integer));
            break;
        }
      }
      records.push_back(std::move(record));
    }
  } catch (...) {
    vorezi::CloseDirectory(session, &directory);
    throw;
  }
  vorezi::CloseDirectory(session, &directory);
  return records;
}

}  // namespace qel
