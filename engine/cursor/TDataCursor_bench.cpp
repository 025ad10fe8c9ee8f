// The cursor's reading speed on a large encrypted table, each figure beside a
// peer measured in the same run:
//  - a forward scan in primary-index order beside the physical scans of the
//    same data file: the cursor in record-number order, and records in slot
//    order straight from the data file (one read per record as ReadRecord
//    makes them, with the reads ahead that a scan in slot order can ask
//    for, and with reads ahead kept to the data file's read-ahead limit as
//    a cursor's are);
//  - key searches in ascending key order, as an extract looks up each
//    family's rows, beside the same point lookups in an SQLite table;
//  - key searches in random order beside the same SQLite lookups.
//
// The engine runs with the site's cache settings (32,768 bytes of data
// pages, 65,536 bytes of index pages). The tables are built once per
// process in a temporary folder: 1,000,000 rows, or VMK_CURSOR_BENCH_ROWS
// rows for a quick run. The argument "shuffled" says whether the rows were
// inserted in random key order (so that key order is not slot order) or in
// key order.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/BenchSupport.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/TRecord.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::TTableSession;
using testing::TTempDir;

constexpr const char* kPassword = "bench-secret";
constexpr int kMembersPerFamily = 4;

std::size_t RowCount() { return BenchRowCount("VMK_CURSOR_BENCH_ROWS"); }

double Seconds(std::chrono::steady_clock::time_point from) { return SecondsSince(from); }

// Row i: family i / 4, Id family * 10 + member (keys with gaps), a name and
// an amount.
std::int32_t IdOf(std::size_t i) {
  return static_cast<std::int32_t>((i / kMembersPerFamily) * 10 + i % kMembersPerFamily);
}

// "people": Id integer (the primary key), Family integer, Name string(24),
// Amount integer; encrypted.
TTableDefinition BenchDefinition() {
  TTableDefinition d;
  d.password = kPassword;
  d.fields = {TFieldDescriptor::Make("Id", kFieldTypeInteger),
              TFieldDescriptor::Make("Family", kFieldTypeInteger),
              TFieldDescriptor::Make("Name", kFieldTypeString, 0, 24),
              TFieldDescriptor::Make("Amount", kFieldTypeInteger)};
  d.primary = IndexDefinitionOn("", {1});
  return d;
}

// One engine table and one SQLite table with the same rows, made once.
struct TBenchTables {
  TTempDir dir;
  TDataEngine engine;
  std::unique_ptr<TTableSession> session;
  std::unique_ptr<TDataCursor> cursor;
  sqlite3* db = nullptr;
  std::size_t rows = 0;
  double buildSeconds = 0;

  explicit TBenchTables(bool shuffled) {
    rows = RowCount();
    StartWithSiteCaches(engine);
    session = std::make_unique<TTableSession>(engine, dir.Path());
    session->session.AddPassword(kPassword);
    session->Close(session->Create("people", BenchDefinition()));
    TTableRequest request;
    request.name = "people";
    cursor = std::make_unique<TDataCursor>(*session->directory, request);

    std::vector<std::size_t> order(rows);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(42));

    const auto start = std::chrono::steady_clock::now();
    TDataTable& t = cursor->Table();
    for (const std::size_t i : order) {
      std::vector<std::uint8_t> image = cursor->NewRecord();
      SetFieldValue(*t.FieldByNumber(1), image.data(), TFieldValue::OfInteger(IdOf(i)),
                    t.LocaleID());
      SetFieldValue(*t.FieldByNumber(2), image.data(),
                    TFieldValue::OfInteger(static_cast<std::int64_t>(i / kMembersPerFamily)),
                    t.LocaleID());
      SetFieldValue(*t.FieldByNumber(3), image.data(),
                    TFieldValue::OfText("Member " + std::to_string(i)), t.LocaleID());
      SetFieldValue(*t.FieldByNumber(4), image.data(),
                    TFieldValue::OfInteger(static_cast<std::int64_t>(i % 1000)), t.LocaleID());
      cursor->InsertRecord(image, false);
    }
    buildSeconds = Seconds(start);

    const std::string dbPath = dir / "people.sqlite";
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("sqlite open failed");
    Exec("CREATE TABLE people(id INTEGER PRIMARY KEY, family INTEGER, name TEXT, amount INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO people VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (const std::size_t i : order) {
      const std::string name = "Member " + std::to_string(i);
      sqlite3_bind_int(insert, 1, IdOf(i));
      sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i / kMembersPerFamily));
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(i % 1000));
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TBenchTables() {
    cursor.reset();
    if (db != nullptr) sqlite3_close(db);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    }
  }

  static TBenchTables& Get(bool shuffled) {
    static std::map<bool, std::unique_ptr<TBenchTables>> made;
    auto& tables = made[shuffled];
    if (!tables) tables = std::make_unique<TBenchTables>(shuffled);
    return *tables;
  }
};

// Tells the data file that a scan in slot order will read every slot up to
// the last.
struct TSlotScan final : TReadAheadSource {
  std::uint32_t slot = 0;
  std::uint32_t last = 0;
  std::uint32_t limit = 0;  // 0: as many as the cache holds
  std::uint32_t PagesAhead(TReadAhead) override {
    const std::uint32_t rest = last - slot + 1;
    return limit == 0 ? rest : std::min(rest, limit);
  }
};

// A scan in slot order through the data file with read-ahead (limit 0: as
// many records as the cache holds; else at most that many per read); the
// records it read.
std::size_t SlotScan(TDataTable& table, std::vector<std::uint8_t>& buffer, std::uint32_t limit) {
  std::size_t read = 0;
  TDataFile& data = table.DataFile();
  TSlotScan scan;
  scan.limit = limit;
  table.ReadLock();
  scan.last = data.PageSlots();
  for (scan.slot = 1; scan.slot <= scan.last; ++scan.slot) {
    TRecord* record = data.PinnedRecord(scan.slot, TReadAhead::Forward, &scan);
    if (!record->Deleted()) {
      std::memcpy(buffer.data(), record->Data(), buffer.size());
      ++read;
    }
    data.ReleasePage(record);
  }
  table.ReadUnlock();
  return read;
}

void ScanIndexOrderVsPhysical(benchmark::State& state) {
  TBenchTables& tables = TBenchTables::Get(state.range(0) != 0);
  TDataCursor& cursor = *tables.cursor;
  TDataTable& table = cursor.Table();
  std::vector<std::uint8_t> buffer(table.RecordSize());
  for (auto _ : state) {
    cursor.SetIndexByName("");
    auto start = std::chrono::steady_clock::now();
    std::size_t inIndexOrder = 0;
    cursor.First();
    while (cursor.GetNextRecord(buffer.data()) == kCursorOk) ++inIndexOrder;
    const double indexSeconds = Seconds(start);

    // The cursor in record-number order: the engine's own physical scan,
    // through the same operations as the scan in index order.
    start = std::chrono::steady_clock::now();
    std::size_t inSlotOrder = 0;
    cursor.SetNoIndex();
    cursor.First();
    while (cursor.GetNextRecord(buffer.data()) == kCursorOk) ++inSlotOrder;
    cursor.SetIndexByName("");
    const double slotOrderSeconds = Seconds(start);

    start = std::chrono::steady_clock::now();
    std::size_t physical = 0;
    TDataFile& data = table.DataFile();
    table.ReadLock();
    for (std::uint32_t slot = 1; slot <= data.PageSlots(); ++slot) {
      if (data.ReadRecord(slot, buffer)) ++physical;
    }
    table.ReadUnlock();
    const double physicalSeconds = Seconds(start);

    start = std::chrono::steady_clock::now();
    const std::size_t readAhead = SlotScan(table, buffer, 0);
    const double readAheadSeconds = Seconds(start);

    // The same with the data file's own read-ahead limit, the most a cursor
    // asks for at once.
    start = std::chrono::steady_clock::now();
    const auto limit = static_cast<std::uint32_t>(table.DataFile().CurrentReadAheadLimit());
    const std::size_t limited = SlotScan(table, buffer, limit);
    const double limitedSeconds = Seconds(start);

    if (inIndexOrder != tables.rows || physical != tables.rows || readAhead != tables.rows ||
        limited != tables.rows || inSlotOrder != tables.rows) {
      state.SkipWithError("a scan missed records");
    }
    state.counters["physical_read_ahead_records_per_s"] =
        static_cast<double>(readAhead) / readAheadSeconds;
    state.counters["index_order_time_over_physical_read_ahead"] = indexSeconds / readAheadSeconds;
    state.counters["physical_limited_read_ahead_records_per_s"] =
        static_cast<double>(limited) / limitedSeconds;
    state.counters["index_order_time_over_physical_limited_read_ahead"] =
        indexSeconds / limitedSeconds;
    state.counters["index_order_records_per_s"] = static_cast<double>(inIndexOrder) / indexSeconds;
    state.counters["cursor_slot_order_records_per_s"] =
        static_cast<double>(inSlotOrder) / slotOrderSeconds;
    state.counters["index_order_time_over_cursor_slot_order"] = indexSeconds / slotOrderSeconds;
    state.counters["physical_records_per_s"] = static_cast<double>(physical) / physicalSeconds;
    state.counters["index_order_time_over_physical"] = indexSeconds / physicalSeconds;
    state.counters["rows"] = static_cast<double>(tables.rows);
    state.counters["build_s"] = tables.buildSeconds;
  }
}

// The Ids to look up: every row's, in ascending order or in random order.
std::vector<std::int32_t> LookupKeys(std::size_t rows, bool ascending) {
  std::vector<std::int32_t> keys(rows);
  for (std::size_t i = 0; i < rows; ++i) keys[i] = IdOf(i);
  if (!ascending) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

// FindKey on the primary index for each key, then the same point lookups in
// SQLite through a prepared statement.
void FindKeyVsSQLite(benchmark::State& state, bool ascending) {
  TBenchTables& tables = TBenchTables::Get(state.range(0) != 0);
  TDataCursor& cursor = *tables.cursor;
  TDataTable& table = cursor.Table();
  const std::vector<std::int32_t> keys = LookupKeys(tables.rows, ascending);
  std::vector<std::uint8_t> probe = cursor.NewRecord();
  std::vector<std::uint8_t> buffer(table.RecordSize());
  const TFieldDescriptor& idField = *table.FieldByNumber(1);
  const TFieldDescriptor& amountField = *table.FieldByNumber(4);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(tables.db, "SELECT family, name, amount FROM people WHERE id = ?", -1, &select,
                     nullptr);
  for (auto _ : state) {
    cursor.SetIndexByName("");
    auto start = std::chrono::steady_clock::now();
    std::size_t found = 0;
    std::int64_t sum = 0;
    for (const std::int32_t id : keys) {
      SetFieldValue(idField, probe.data(), TFieldValue::OfInteger(id), table.LocaleID());
      if (cursor.FindKey(false, probe.data(), buffer.data(), 0, false, 0)) {
        ++found;
        sum += GetFieldValue(amountField, buffer.data()).integer;
      }
    }
    const double engineSeconds = Seconds(start);

    // One read transaction around the lookups, as a program reading many
    // rows holds one: without it each statement takes and drops the file
    // lock and checks the file for changes.
    start = std::chrono::steady_clock::now();
    std::size_t sqliteFound = 0;
    std::int64_t sqliteSum = 0;
    tables.Exec("BEGIN");
    for (const std::int32_t id : keys) {
      sqlite3_bind_int(select, 1, id);
      if (sqlite3_step(select) == SQLITE_ROW) {
        ++sqliteFound;
        benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
        sqliteSum += sqlite3_column_int64(select, 2);
      }
      sqlite3_reset(select);
    }
    tables.Exec("COMMIT");
    const double sqliteSeconds = Seconds(start);

    if (found != keys.size() || sqliteFound != keys.size() || sum != sqliteSum) {
      state.SkipWithError("the lookups did not find the same rows");
    }
    state.counters["findkey_per_s"] = static_cast<double>(found) / engineSeconds;
    state.counters["sqlite_per_s"] = static_cast<double>(sqliteFound) / sqliteSeconds;
    state.counters["findkey_time_over_sqlite"] = engineSeconds / sqliteSeconds;
    state.counters["rows"] = static_cast<double>(tables.rows);
  }
  sqlite3_finalize(select);
}

void FindKeyInKeyOrder(benchmark::State& state) { FindKeyVsSQLite(state, true); }
void FindKeyInRandomOrder(benchmark::State& state) { FindKeyVsSQLite(state, false); }

BENCHMARK(ScanIndexOrderVsPhysical)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(FindKeyInKeyOrder)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(FindKeyInRandomOrder)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vorezi
