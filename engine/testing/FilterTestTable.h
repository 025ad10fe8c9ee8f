// The table the filter tests of the cursor share: rows of an identifier and
// five columns that may each be NULL, with indexes that lead with each
// column (one of them case-insensitive, one descending), on small index
// pages so that every tree has internal levels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldCodec.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi::testing {

struct TFilterRow {
  std::int32_t id = 0;
  std::optional<std::string> name;
  std::optional<std::int32_t> age;
  std::optional<double> score;
  std::optional<std::int16_t> small;
  std::optional<std::int64_t> big;
};

// A row of an identifier, a name and an age; the other columns NULL.
inline TFilterRow RowOf(std::int32_t id, std::optional<std::string> name = {},
                        std::optional<std::int32_t> age = {}) {
  TFilterRow r;
  r.id = id;
  r.name = std::move(name);
  r.age = age;
  return r;
}

// Field numbers.
inline constexpr std::uint16_t kRowId = 1, kRowName = 2, kRowAge = 3, kRowScore = 4, kRowSmall = 5,
                               kRowBig = 6, kRowBorn = 7;

// ByName descends with nameDescending.
inline TTableDefinition FilterTableDefinition(std::uint32_t locale, bool nameDescending = false) {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.properties.LocaleID = locale;
  d.fields = {TFieldDescriptor::Make("Id", kFieldTypeInteger),
              TFieldDescriptor::Make("Name", kFieldTypeString, 0, 12),
              TFieldDescriptor::Make("Age", kFieldTypeInteger),
              TFieldDescriptor::Make("Score", kFieldTypeFloat),
              TFieldDescriptor::Make("Small", kFieldTypeSmallint),
              TFieldDescriptor::Make("Big", kFieldTypeLargeint),
              TFieldDescriptor::Make("Born", kFieldTypeDate)};
  TIndexDefinition nameCI = IndexDefinitionOn("ByNameCI", {kRowName});
  nameCI.SetCaseInsensitive(true);
  d.secondaries = {IndexDefinitionOn("ById", {kRowId}, true),
                   IndexDefinitionOn("ByName", {kRowName}, false, {nameDescending}),
                   nameCI,
                   IndexDefinitionOn("ByAgeName", {kRowAge, kRowName}),
                   IndexDefinitionOn("ByScoreDown", {kRowScore}, false, {true}),
                   IndexDefinitionOn("BySmall", {kRowSmall}),
                   IndexDefinitionOn("ByBig", {kRowBig})};
  return d;
}

// An engine with the given filter index threshold, a session on a scratch
// folder, the table "rows" and a cursor on it.
struct TFilterTable {
  TTempDir dir;
  TDataEngine engine;
  std::unique_ptr<TTableSession> session;
  std::unique_ptr<TDataCursor> cursor;

  explicit TFilterTable(std::uint32_t locale = 0, int threshold = 1, bool nameDescending = false) {
    engine.SetTableReadLockRetryCount(300);
    engine.SetTableWriteLockRetryCount(300);
    engine.SetTableFilterIndexThreshhold(threshold);
    engine.Start();
    session = std::make_unique<TTableSession>(engine, dir.Path());
    session->Close(session->Create("rows", FilterTableDefinition(locale, nameDescending)));
    cursor = Open();
  }
  std::unique_ptr<TDataCursor> Open() {
    TTableRequest request;
    request.name = "rows";
    return std::make_unique<TDataCursor>(*session->directory, request);
  }
  TDataTable& Table() { return cursor->Table(); }

  std::vector<std::uint8_t> Image(const TFilterRow& r) {
    std::vector<std::uint8_t> image = cursor->NewRecord();
    const TDataTable& t = Table();
    auto set = [&](std::uint16_t field, const TFieldValue& v) {
      SetFieldValue(*t.FieldByNumber(field), image.data(), v, t.LocaleID());
    };
    set(kRowId, TFieldValue::OfInteger(r.id));
    if (r.name) set(kRowName, TFieldValue::OfText(*r.name));
    if (r.age) set(kRowAge, TFieldValue::OfInteger(*r.age));
    if (r.score) set(kRowScore, TFieldValue::OfFloat(*r.score));
    if (r.small) set(kRowSmall, TFieldValue::OfInteger(*r.small));
    if (r.big) set(kRowBig, TFieldValue::OfInteger(*r.big));
    return image;
  }
  std::uint32_t Insert(const TFilterRow& r, TDataCursor* through = nullptr) {
    std::vector<std::uint8_t> image = Image(r);
    return (through != nullptr ? through : cursor.get())->InsertRecord(image);
  }
  std::int32_t IdOf(const std::uint8_t* image) {
    return static_cast<std::int32_t>(GetFieldValue(*Table().FieldByNumber(kRowId), image).integer);
  }
  // The identifiers of the view, walked forward.
  std::vector<std::int32_t> Walk(TDataCursor& c) {
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> buffer(Table().RecordSize());
    c.First();
    while (c.GetNextRecord(buffer.data()) == 0) ids.push_back(IdOf(buffer.data()));
    return ids;
  }
  std::int32_t CurrentId(TDataCursor& c) {
    std::vector<std::uint8_t> buffer(Table().RecordSize());
    return c.GetCurrentRecord(buffer.data()) == 0 ? IdOf(buffer.data()) : -1;
  }
};

}  // namespace vorezi::testing
