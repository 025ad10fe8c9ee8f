// The query language beside SQLite on the same rows, in the same run: a
// point SELECT by primary key, a range SELECT of 1,000 rows, the join of
// each person with the family's address for 1,000 people, and a GROUP BY
// over every row. Each side's rows are counted and must agree.
//
// Each query's SQLite run comes first; the engine's run that follows prints
// its time per query as a multiple of SQLite's (the counter "x_sqlite").
//
// Rows: VMK_SQL_BENCH_ROWS (default 1,000,000) people in 250,000 families.
//   build/engine/sql/vorezi_sql_bench --benchmark_filter=Sql
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/sql/SqlTestSupport.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/sql/TSqlStatement.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::TTableSession;
using testing::TTempDir;

std::int64_t PeopleCount() {
  const char* rows = std::getenv("VMK_SQL_BENCH_ROWS");
  return rows != nullptr ? std::atoll(rows) : 1000000;
}

constexpr std::int64_t kPerFamily = 4;

struct TSqlBenchTables {
  TTempDir dir;
  TDataEngine engine;
  std::unique_ptr<TTableSession> session;
  sqlite3* db = nullptr;
  std::int64_t people = PeopleCount();

  TSqlBenchTables() {
    engine.Start();  // with the engine's default caches
    session = std::make_unique<TTableSession>(engine, dir.Path());
    // Results beyond the memory limit go to the private folder, as a
    // program sets it; not whatever folder the benchmark runs in.
    session->session.SetPrivateDir(dir.Path());
    Ours(
        "CREATE TABLE people (Id INTEGER PRIMARY KEY, Family INTEGER, Name VARCHAR(24), Amount "
        "INTEGER)");
    Ours("CREATE TABLE families (Family INTEGER PRIMARY KEY, Street VARCHAR(30))");
    if (sqlite3_open((dir / "bench.sqlite").c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("sqlite open failed");
    Theirs(
        "CREATE TABLE people (Id INTEGER PRIMARY KEY, Family INTEGER, Name TEXT, Amount INTEGER)");
    Theirs("CREATE TABLE families (Family INTEGER PRIMARY KEY, Street TEXT)");
    Theirs("BEGIN");
    Load("people", people, [&](std::int64_t i) {
      return std::vector<TFieldValue>{
          TFieldValue::OfInteger(i), TFieldValue::OfInteger(i / kPerFamily),
          TFieldValue::OfText("Member " + std::to_string(i)), TFieldValue::OfInteger(i % 1000)};
    });
    Load("families", people / kPerFamily + 1, [&](std::int64_t f) {
      return std::vector<TFieldValue>{TFieldValue::OfInteger(f),
                                      TFieldValue::OfText(std::to_string(f) + " High Street")};
    });
    Theirs("COMMIT");
  }
  ~TSqlBenchTables() { sqlite3_close(db); }

  void Ours(const std::string& text) { TSqlStatement(*session->directory, text).Execute(); }
  void Theirs(const std::string& text) {
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    }
  }
  // The same rows into both, through the cursor and a prepared INSERT.
  template <typename F>
  void Load(const std::string& table, std::int64_t count, F row) {
    TTableRequest request;
    request.name = table;
    TDataCursor cursor(*session->directory, request);
    const TDataTable& t = cursor.Table();
    const std::size_t fields = t.FieldCount();
    std::string insert = "INSERT INTO " + table + " VALUES (?";
    for (std::size_t i = 1; i < fields; ++i) insert += ", ?";
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &s, nullptr);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::vector<TFieldValue> values = row(i);
      std::vector<std::uint8_t> image = cursor.NewRecord();
      for (std::size_t f = 0; f < fields; ++f) {
        SetFieldValue(*t.FieldByNumber(static_cast<int>(f) + 1), image.data(), values[f],
                      t.LocaleID());
        if (values[f].kind == TFieldValue::Kind::Text) {
          sqlite3_bind_text(s, static_cast<int>(f) + 1, values[f].text.c_str(), -1,
                            SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_int64(s, static_cast<int>(f) + 1, values[f].integer);
        }
      }
      cursor.InsertRecord(image, false);
      if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("sqlite insert failed");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
};

TSqlBenchTables& Tables() {
  static TSqlBenchTables tables;
  return tables;
}

// One query on both sides: the engine's text with parameters :a and :b,
// SQLite's with ?1 and ?2; `next` picks the parameters of an iteration.
struct TQueryPair {
  const char* ours;
  const char* theirs;
};

std::int64_t SqliteRows(sqlite3_stmt* s, std::int64_t a, std::int64_t b) {
  sqlite3_bind_int64(s, 1, a);
  sqlite3_bind_int64(s, 2, b);
  std::int64_t rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) ++rows;
  sqlite3_reset(s);
  return rows;
}

std::int64_t OurRows(TSqlStatement& statement, std::int64_t a, std::int64_t b) {
  for (const std::string& name : statement.ParameterNames()) {
    statement.SetParameter(name, TFieldValue::OfInteger(name == "a" ? a : b));
  }
  std::unique_ptr<TDataCursor> cursor = statement.Execute();
  return static_cast<std::int64_t>(testing::CursorValues(*cursor).size());
}

// SQLite's last measured time per query, by query.
std::map<const TQueryPair*, double>& SqliteSeconds() {
  static std::map<const TQueryPair*, double> seconds;
  return seconds;
}

void RunPair(benchmark::State& state, const TQueryPair& q, std::int64_t span, bool engine) {
  TSqlBenchTables& t = Tables();
  const std::int64_t last = std::max<std::int64_t>(1, t.people - span);
  TSqlStatement ours(*t.session->directory, q.ours);
  sqlite3_stmt* theirs = nullptr;
  sqlite3_prepare_v2(t.db, q.theirs, -1, &theirs, nullptr);
  // The same rows first: a benchmark of different answers measures nothing.
  if (OurRows(ours, 7, 7 + span) != SqliteRows(theirs, 7, 7 + span)) {
    state.SkipWithError("the engine and SQLite return different rows");
    sqlite3_finalize(theirs);
    return;
  }
  std::int64_t i = 0, rows = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::int64_t a = (i++ * 7919) % last;
    rows += engine ? OurRows(ours, a, a + span) : SqliteRows(theirs, a, a + span);
  }
  const double perQuery =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  if (!engine) {
    SqliteSeconds()[&q] = perQuery;
  } else if (const auto theirsTime = SqliteSeconds().find(&q);
             theirsTime != SqliteSeconds().end() && theirsTime->second > 0) {
    state.counters["x_sqlite"] = perQuery / theirsTime->second;
  }
  sqlite3_finalize(theirs);
  state.counters["rows/query"] =
      benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
  if (engine) state.SetLabel(ours.PlanText());
}

const TQueryPair kPoint{"select * from people where Id = :a", "select * from people where Id = ?1"};
const TQueryPair kRange{"select Id, Name from people where Id >= :a and Id < :b",
                        "select Id, Name from people where Id >= ?1 and Id < ?2"};
const TQueryPair kJoin{
    "select p.Name, f.Street from people p join families f on f.Family = p.Family "
    "where p.Id >= :a and p.Id < :b",
    "select p.Name, f.Street from people p join families f on f.Family = p.Family "
    "where p.Id >= ?1 and p.Id < ?2"};
const TQueryPair kGroup{
    "select Amount, count(*), sum(Family) from people where Id >= :a or Id < :b group by Amount",
    "select Amount, count(*), sum(Family) from people where Id >= ?1 or Id < ?2 group by Amount"};

void BM_SqlPointSelect_Engine(benchmark::State& s) { RunPair(s, kPoint, 0, true); }
void BM_SqlPointSelect_SQLite(benchmark::State& s) { RunPair(s, kPoint, 0, false); }
void BM_SqlRange1000_Engine(benchmark::State& s) { RunPair(s, kRange, 1000, true); }
void BM_SqlRange1000_SQLite(benchmark::State& s) { RunPair(s, kRange, 1000, false); }
void BM_SqlJoin1000_Engine(benchmark::State& s) { RunPair(s, kJoin, 1000, true); }
void BM_SqlJoin1000_SQLite(benchmark::State& s) { RunPair(s, kJoin, 1000, false); }
void BM_SqlGroupByAll_Engine(benchmark::State& s) { RunPair(s, kGroup, 0, true); }
void BM_SqlGroupByAll_SQLite(benchmark::State& s) { RunPair(s, kGroup, 0, false); }

BENCHMARK(BM_SqlPointSelect_SQLite);
BENCHMARK(BM_SqlPointSelect_Engine);
BENCHMARK(BM_SqlRange1000_SQLite);
BENCHMARK(BM_SqlRange1000_Engine);
BENCHMARK(BM_SqlJoin1000_SQLite);
BENCHMARK(BM_SqlJoin1000_Engine);
BENCHMARK(BM_SqlGroupByAll_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlGroupByAll_Engine)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorezi
