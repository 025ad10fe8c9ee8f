// The time a cursor takes to count the records of a filter text, beside
// SQLite counting the same rows in the same run:
//   Last_Name = 'Sm*' AND Individual_Number < 3
// on a table with an index on Last_Name (the view is built from that index's
// key range) and on one without (every record is read), against
//   SELECT count(*) FROM people WHERE last_name GLOB 'Sm*' AND individual_number < 3
// with and without an SQLite index on last_name.
//
// The engine runs with the site's cache settings. The tables are built once
// per process in a temporary folder: 1,000,000 rows, or
// VMK_FILTER_BENCH_ROWS rows for a quick run; about one name in 25 begins
// with "Sm" and one individual in three has a number below 3.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/BenchSupport.h"
#include "engine/cursor/CursorFilterExpression.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::TTableSession;
using testing::TTempDir;

constexpr const char* kFilter = "Last_Name = 'Sm*' AND Individual_Number < 3";
constexpr const char* kQuery =
    "SELECT count(*) FROM people WHERE last_name GLOB 'Sm*' AND individual_number < 3";

// 100 surnames, four of them beginning with "Sm" and one with "sm".
std::vector<std::string> Surnames() {
  std::vector<std::string> names = {"Smith", "Smart", "Smalley", "Smythe", "smoller"};
  static const char* kStems[] = {"Adams", "Brown", "Clark", "Davis", "Evans", "Frost", "Green",
                                 "Hill",  "Irwin", "Jones", "Kelly", "Lewis", "Moore", "Nash",
                                 "Owens", "Price", "Quinn", "Reed",  "Snow"};
  for (int i = 0; names.size() < 100; ++i)
    names.push_back(std::string(kStems[i % 19]) + char('a' + i / 19));
  return names;
}

// "people": Family_Number integer, Individual_Number smallint (1 to 6 in a
// family), Last_Name string(24), First_Name string(16); with or without the
// index ByLastName.
TTableDefinition PeopleDefinition(bool indexed) {
  TTableDefinition d;
  d.fields = {TFieldDescriptor::Make("Family_Number", kFieldTypeInteger),
              TFieldDescriptor::Make("Individual_Number", kFieldTypeSmallint),
              TFieldDescriptor::Make("Last_Name", kFieldTypeString, 0, 24),
              TFieldDescriptor::Make("First_Name", kFieldTypeString, 0, 16)};
  d.primary = IndexDefinitionOn("", {1, 2});
  if (indexed) d.secondaries = {IndexDefinitionOn("ByLastName", {3})};
  return d;
}

struct TRow {
  std::int32_t family;
  std::int16_t individual;
  std::string last;
  std::string first;
};

// The engine's two tables and SQLite's two, all with the same rows, made
// once.
struct TFilterBenchTables {
  TTempDir dir;
  TDataEngine engine;
  std::unique_ptr<TTableSession> session;
  std::unique_ptr<TDataCursor> indexed;
  std::unique_ptr<TDataCursor> plain;
  sqlite3* db = nullptr;
  std::size_t rows = 0;
  double buildSeconds = 0;

  TFilterBenchTables() {
    rows = BenchRowCount("VMK_FILTER_BENCH_ROWS");
    StartWithSiteCaches(engine);
    session = std::make_unique<TTableSession>(engine, dir.Path());
    session->Close(session->Create("indexed", PeopleDefinition(true)));
    session->Close(session->Create("plain", PeopleDefinition(false)));
    indexed = Open("indexed");
    plain = Open("plain");

    const std::vector<std::string> surnames = Surnames();
    std::mt19937 rng(1234);
    std::vector<TRow> made;
    made.reserve(rows);
    for (std::int32_t family = 1; made.size() < rows; ++family) {
      const std::string& last = surnames[rng() % surnames.size()];
      const int members = 1 + static_cast<int>(rng() % 6);
      for (int m = 1; m <= members && made.size() < rows; ++m) {
        made.push_back(
            {family, static_cast<std::int16_t>(m), last, "First" + std::to_string(rng() % 500)});
      }
    }
    const auto start = std::chrono::steady_clock::now();
    for (TDataCursor* cursor : {indexed.get(), plain.get()}) {
      TDataTable& t = cursor->Table();
      for (const TRow& r : made) {
        std::vector<std::uint8_t> image = cursor->NewRecord();
        SetFieldValue(*t.FieldByNumber(1), image.data(), TFieldValue::OfInteger(r.family), 0);
        SetFieldValue(*t.FieldByNumber(2), image.data(), TFieldValue::OfInteger(r.individual), 0);
        SetFieldValue(*t.FieldByNumber(3), image.data(), TFieldValue::OfText(r.last), 0);
        SetFieldValue(*t.FieldByNumber(4), image.data(), TFieldValue::OfText(r.first), 0);
        cursor->InsertRecord(image, false);
      }
    }
    buildSeconds = SecondsSince(start);

    const std::string dbPath = dir / "people.sqlite";
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("sqlite open failed");
    Exec(
        "CREATE TABLE people(family_number INTEGER, individual_number INTEGER, last_name TEXT, "
        "first_name TEXT, PRIMARY KEY(family_number, individual_number))");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO people VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (const TRow& r : made) {
      sqlite3_bind_int(insert, 1, r.family);
      sqlite3_bind_int(insert, 2, r.individual);
      sqlite3_bind_text(insert, 3, r.last.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, r.first.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TFilterBenchTables() {
    indexed.reset();
    plain.reset();
    if (db != nullptr) sqlite3_close(db);
  }
  std::unique_ptr<TDataCursor> Open(const char* name) {
    TTableRequest request;
    request.name = name;
    return std::make_unique<TDataCursor>(*session->directory, request);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    }
  }
  std::int64_t SqliteCount() {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, kQuery, -1, &count, nullptr);
    std::int64_t n = -1;
    if (sqlite3_step(count) == SQLITE_ROW) n = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return n;
  }

  static TFilterBenchTables& Get() {
    static TFilterBenchTables tables;
    return tables;
  }
};

// The filter set, counted and taken off again: the view is built in full.
std::uint32_t EngineCount(TDataCursor& cursor, int& indexUsed) {
  const int handle = AddFilterExpression(cursor, kFilter, 0);
  const std::uint32_t n = cursor.RecordCount();
  indexUsed = cursor.FilterIndexUsed();
  cursor.RemoveFilter(handle);
  return n;
}

void FilterCountVsSQLite(benchmark::State& state) {
  TFilterBenchTables& tables = TFilterBenchTables::Get();
  for (auto _ : state) {
    int indexUsed = -1, scanIndexUsed = -1;
    auto start = std::chrono::steady_clock::now();
    const std::uint32_t withIndex = EngineCount(*tables.indexed, indexUsed);
    const double indexedSeconds = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    const std::uint32_t withoutIndex = EngineCount(*tables.plain, scanIndexUsed);
    const double plainSeconds = SecondsSince(start);

    tables.Exec("DROP INDEX IF EXISTS people_last_name");
    start = std::chrono::steady_clock::now();
    const std::int64_t sqliteScan = tables.SqliteCount();
    const double sqliteScanSeconds = SecondsSince(start);

    tables.Exec("CREATE INDEX people_last_name ON people(last_name)");
    start = std::chrono::steady_clock::now();
    const std::int64_t sqliteIndexed = tables.SqliteCount();
    const double sqliteIndexedSeconds = SecondsSince(start);

    if (indexUsed < 0 || scanIndexUsed >= 0)
      state.SkipWithError("the index was not used as it should be");
    if (withIndex != withoutIndex || sqliteScan != withIndex || sqliteIndexed != withIndex) {
      state.SkipWithError("the counts differ");
    }
    state.counters["rows"] = static_cast<double>(tables.rows);
    state.counters["matching"] = static_cast<double>(withIndex);
    state.counters["engine_indexed_s"] = indexedSeconds;
    state.counters["engine_scan_s"] = plainSeconds;
    state.counters["sqlite_indexed_s"] = sqliteIndexedSeconds;
    state.counters["sqlite_scan_s"] = sqliteScanSeconds;
    state.counters["engine_indexed_over_sqlite_indexed"] = indexedSeconds / sqliteIndexedSeconds;
    state.counters["engine_scan_over_sqlite_scan"] = plainSeconds / sqliteScanSeconds;
    state.counters["engine_scan_over_engine_indexed"] = plainSeconds / indexedSeconds;
    state.counters["build_s"] = tables.buildSeconds;
  }
}

BENCHMARK(FilterCountVsSQLite)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vorezi
