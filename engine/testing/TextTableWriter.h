// Test support: makes a table with the engine from a short description and
// rows of text, as another program of the site would have written it. Each
// value is the text form of the field's type ("1961-04-17" for a date);
// nullopt is NULL. The table is written through a cursor, so its indexes
// hold every row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldCodec.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TTableDefinition.h"

namespace vorezi::testing {

struct TTextColumn {
  TTextColumn(std::string n, std::uint8_t t = kFieldTypeString, std::uint16_t s = 0)
      : name(std::move(n)), type(t), size(s) {}
  std::string name;
  std::uint8_t type = kFieldTypeString;
  std::uint16_t size = 0;  // characters of strings
  std::uint8_t subType = 0;
  std::uint8_t compression = 0;  // zlib level of a BLOB
  bool required = false;
  std::string description;
};

struct TTextIndex {
  std::string name;
  std::vector<std::string> fields;
  bool unique = false;
  bool descending = false;
  bool caseInsensitive = false;
};

using TTextRow = std::vector<std::optional<std::string>>;

struct TTextTable {
  std::string name;
  std::string password;  // encrypted with it when not empty
  std::uint32_t localeId = 0;
  std::vector<TTextColumn> columns;
  std::vector<std::string> primary;  // empty: the record identifiers
  std::vector<TTextIndex> secondaries;
  std::vector<std::string> textIndex;  // fields of the full-text index
  std::vector<TTextRow> rows;
};

inline std::uint16_t TextColumnNumber(const TTextTable& t, const std::string& name) {
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (t.columns[i].name == name) return static_cast<std::uint16_t>(i + 1);
  }
  throw std::runtime_error("no column " + name);
}

// Writes `table` into `folder` with `engine` (started, with the signature
// and extensions the readers will use), replacing a table of that name.
inline void WriteTextTable(TDataEngine& engine, const std::string& folder,
                           const TTextTable& table) {
  TDataTable::InstallTableFactory(engine);
  TDataSession session(engine);
  if (!table.password.empty()) session.AddPassword(table.password);
  TDataDirectory& directory = session.Directories().Open("text", folder, false);

  TTableDefinition d;
  d.password = table.password;
  d.properties.LocaleID = table.localeId;
  for (const TTextColumn& c : table.columns) {
    TFieldDescriptor f = TFieldDescriptor::Make(c.name, c.type, c.subType, c.size);
    f.SetRequired(c.required);
    f.SetCompression(c.compression);
    f.SetFieldDescription(c.description);
    d.fields.push_back(f);
  }
  auto numbers = [&](const std::vector<std::string>& names) {
    std::vector<std::uint16_t> list;
    for (const std::string& n : names) list.push_back(TextColumnNumber(table, n));
    return list;
  };
  if (!table.primary.empty()) {
    d.primary.SetFields(numbers(table.primary));
    d.primary.SetUnique(true);
  }
  for (const TTextIndex& i : table.secondaries) {
    TIndexDefinition s;
    s.SetName(i.name);
    s.SetFields(numbers(i.fields));
    s.SetUnique(i.unique);
    s.SetDescending(i.descending);
    s.SetCaseInsensitive(i.caseInsensitive);
    d.secondaries.push_back(s);
  }
  d.textIndexFields = numbers(table.textIndex);
  if (directory.TableExists(table.name, false, false)) directory.DeleteTable(table.name);
  TTableRequest request;
  request.name = table.name;
  TDirectoryTable& created = directory.CreateTable(
      request, [&](TDirectoryTable& t) { static_cast<TDataTable&>(t).CreateFiles(d); });
  directory.CloseTable(created);

  request.exclusive = true;
  {
    TDataCursor cursor(directory, request);
    const std::uint32_t locale = cursor.Table().LocaleID();
    for (const TTextRow& row : table.rows) {
      std::vector<std::uint8_t> image = cursor.NewRecord();
      std::vector<int> blobs;
      for (std::size_t i = 0; i < row.size() && i < table.columns.size(); ++i) {
        if (!row[i]) continue;
        const int number = static_cast<int>(i + 1);
        const TFieldDescriptor& f = *cursor.Table().FieldByNumber(number);
        if (f.IsBlob()) {
          // A BLOB's text is its bytes, written into the open BLOB.
          cursor.OpenBlob(number, image.data(), TBlobOpenMode::ReadWrite);
          cursor.WriteBlob(number, image.data(), 0, row[i]->size(), row[i]->data());
          blobs.push_back(number);
        } else if (!SetFieldValue(f, image.data(), TFieldValue::OfText(*row[i]), locale)) {
          throw std::runtime_error("value '" + *row[i] + "' does not fit " + table.columns[i].name);
        }
      }
      cursor.InsertRecord(image, false);
      for (int number : blobs) cursor.CloseBlob(number, image.data());
    }
    cursor.Close();
  }
  session.Directories().Close(&directory);
}

}  // namespace vorezi::testing
