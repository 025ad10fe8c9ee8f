// The query language against SQLite: random tables loaded into both, random
// SELECTs (conditions, joins, grouping, ordering) and random sequences of
// INSERT, UPDATE and DELETE must give the same rows, in the same order where
// the statement orders them, and the same counts of changed rows. Seeded, so
// a failure repeats.
//
// The statements keep to what both languages mean alike: the columns that
// conditions compare are never NULL (the engine's comparisons are
// two-valued), the nullable column is only tested with IS [NOT] NULL,
// strings are lower-case letters (no collation question), floating values
// are halves (no rounding question), and every ORDER BY ends in a unique key.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/sql/SqlTestSupport.h"
#include "engine/sql/TSqlSelectRun.h"
#include "engine/data/FieldText.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

// A value as both sides can agree on it: numbers that are whole print as
// integers (SQLite's AVG and SUM of floats are floating, the engine's SUM of
// integers is not), others with 9 significant digits.
std::string Canonical(double d) {
  if (std::trunc(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9g", d);
  return buffer;
}

std::string Canonical(const TFieldValue& v) {
  switch (v.kind) {
    case TFieldValue::Kind::Null:
      return "NULL";
    case TFieldValue::Kind::Integer:
    case TFieldValue::Kind::Boolean:
      return std::to_string(v.integer);
    case TFieldValue::Kind::Float:
      return Canonical(v.number);
    default:
      return "'" + FormatFieldText(v) + "'";
  }
}

using TRows = std::vector<std::string>;

class TSqlite {
 public:
  TSqlite() {
    sqlite3_open(":memory:", &db_);
    Exec("PRAGMA case_sensitive_like = ON");
  }
  ~TSqlite() { sqlite3_close(db_); }

  // The rows, or "error" as the only row when the statement fails.
  TRows Query(const std::string& text, int* changes = nullptr) {
    sqlite3_stmt* s = nullptr;
    TRows rows;
    if (sqlite3_prepare_v2(db_, text.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite cannot prepare " << text << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (c > 0) line += "|";
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_NULL:
            line += "NULL";
            break;
          case SQLITE_INTEGER:
            line += std::to_string(sqlite3_column_int64(s, c));
            break;
          case SQLITE_FLOAT:
            line += Canonical(sqlite3_column_double(s, c));
            break;
          default:
            line +=
                "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c))) + "'";
        }
      }
      rows.push_back(line);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return {"error"};
    if (changes != nullptr) *changes = sqlite3_changes(db_);
    return rows;
  }
  void Exec(const std::string& text) {
    char* error = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << text << ": " << error;
      sqlite3_free(error);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

class TSqlDifferential : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<testing::TTableSession>(folder_.engine, folder_.dir.Path());
  }

  // The engine's rows, or "error".
  TRows Ours(const std::string& text, int* changes = nullptr,
             std::size_t sortMemory = TSqlSelectRun::kSortMemoryBytes) {
    TRows rows;
    try {
      TSqlStatement statement(*session_->directory, text);
      statement.SetSortMemoryLimit(sortMemory);
      for (const auto& row : testing::ExecuteForRows(statement)) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += (i > 0 ? "|" : "") + Canonical(row[i]);
        rows.push_back(line);
      }
      if (changes != nullptr) *changes = static_cast<int>(statement.RowsAffected());
    } catch (const EVOREZIEngineError& e) {
      if (changes == nullptr) ADD_FAILURE() << text << ": " << e.what();
      return {"error"};
    }
    return rows;
  }

  // Both: the same statement, with the engine's TOP where SQLite says LIMIT.
  void Both(const std::string& text) {
    Ours(text);
    sqlite_.Exec(text);
  }

  std::mt19937 random_;
  int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }
  std::string Word() {
    std::string w;
    for (int i = Int(1, 4); i > 0; --i) w.push_back(static_cast<char>('a' + Int(0, 5)));
    return w;
  }
  // A half, written with its fraction or, when whole, sometimes as an integer.
  std::string Half() {
    const double d = Int(-20, 20) / 2.0;
    if (std::trunc(d) == d && Int(0, 1) != 0) return Canonical(d);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", d);
    return buffer;
  }
  std::string Date() {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "'20%02d-%02d-%02d'", Int(0, 9), Int(1, 12), Int(1, 28));
    return buffer;
  }

  std::string T1Row(int id) {
    return "(" + std::to_string(id) + ", " + std::to_string(Int(0, 9)) + ", '" + Word() + "', " +
           Half() + ", " + (Int(0, 3) == 0 ? std::string("NULL") : std::to_string(Int(-5, 5))) +
           ", " + Date() + ")";
  }

  void Load() {
    const std::string t1 =
        "CREATE TABLE t1 (Id INTEGER PRIMARY KEY, A INTEGER NOT NULL, B VARCHAR(8) NOT NULL, "
        "C FLOAT NOT NULL, D INTEGER, E DATE NOT NULL)";
    const std::string t2 =
        "CREATE TABLE t2 (K INTEGER PRIMARY KEY, A INTEGER NOT NULL, S VARCHAR(8) NOT NULL)";
    Both(t1);
    Both(t2);
    Both("CREATE INDEX t1A ON t1 (A)");
    Both("CREATE INDEX t1B ON t1 (B)");
    // Dates bound their index as the field stores them.
    Both("CREATE INDEX t1E ON t1 (E)");
    Both("CREATE INDEX t2A ON t2 (A)");
    std::string rows;
    const int t1Rows = Int(20, 60);
    for (int id = 1; id <= t1Rows; ++id) rows += (rows.empty() ? "" : ", ") + T1Row(id * 3);
    Both("INSERT INTO t1 VALUES " + rows);
    rows.clear();
    const int t2Rows = Int(5, 25);
    for (int k = 0; k <= t2Rows; ++k) {
      rows += (rows.empty() ? "" : ", ") +
              ("(" + std::to_string(k) + ", " + std::to_string(Int(0, 12)) + ", '" + Word() + "')");
    }
    Both("INSERT INTO t2 VALUES " + rows);
  }

  // A condition on t1's columns (qualified with q).
  std::string Condition(const std::string& q, int depth = 0) {
    const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
    const int kind = Int(0, depth < 2 ? 9 : 6);
    switch (kind) {
      case 0:
        return q + "A " + Pick(ops) + " " + std::to_string(Int(0, 9));
      case 1:
        return q + "B " + Pick(ops) + " '" + Word() + "'";
      case 2:
        return q + "C " + Pick(ops) + " " + Half();
      case 3:
        return q + "E " + Pick(ops) + " " + Date();
      case 4:
        return q + "A BETWEEN " + std::to_string(Int(0, 5)) + " AND " + std::to_string(Int(3, 9));
      case 5:
        return q + "D IS " + (Int(0, 1) != 0 ? "NOT " : "") + "NULL";
      case 6:
        return Int(0, 1) != 0 ? q + "B LIKE '" + Word().substr(0, 1) + "%'"
                              : q + "Id IN (" + std::to_string(Int(1, 60)) + ", " +
                                    std::to_string(Int(1, 180)) + ")";
      case 7:
        return "(" + Condition(q, depth + 1) + " AND " + Condition(q, depth + 1) + ")";
      case 8:
        return "(" + Condition(q, depth + 1) + " OR " + Condition(q, depth + 1) + ")";
      default:
        return "NOT (" + Condition(q, depth + 1) + ")";
    }
  }

  // A SELECT in the engine's form and in SQLite's (TOP against LIMIT).
  std::pair<std::string, std::string> RandomSelect() {
    std::string where = Int(0, 4) != 0 ? " WHERE " + Condition("t1.") : "";
    std::string top;
    std::string limit;
    if (Int(0, 4) == 0) {
      const int n = Int(0, 10);
      top = " TOP " + std::to_string(n);
      limit = " LIMIT " + std::to_string(n);
    }
    std::string text;
    switch (Int(0, 6)) {
      case 0:
        text =
            "SELECT t1.Id, t1.A + 1, t1.B || 'x', t1.C * 2, t1.D, t1.E FROM t1" + where +
            " ORDER BY " +
            Pick(std::vector<std::string>{"t1.A, ", "t1.B DESC, ", "t1.E, ", "t1.C DESC, ", ""}) +
            "t1.Id";
        break;
      case 1:
        text = "SELECT t1.Id, t2.K, t2.S FROM t1 JOIN t2 ON t2.K = t1.A" + where +
               " ORDER BY t1.Id, t2.K";
        break;
      case 2:
        text = "SELECT t1.Id, t2.K, t2.S FROM t1 LEFT JOIN t2 ON t2.A = t1.A" + where +
               " ORDER BY t1.Id, t2.K";
        break;
      case 3:
        text =
            "SELECT t1.A, COUNT(*), SUM(t1.C), MIN(t1.B), MAX(t1.Id), AVG(t1.A), COUNT(t1.D), "
            "COUNT(DISTINCT t1.B), SUM(DISTINCT t1.C) FROM t1" +
            where + " GROUP BY t1.A" +
            (Int(0, 1) != 0 ? " HAVING COUNT(*) > " + std::to_string(Int(0, 4)) : "") +
            " ORDER BY t1.A";
        break;
      case 4:
        text =
            "SELECT t2.A, COUNT(t1.Id), SUM(t1.A) FROM t2 LEFT JOIN t1 ON t1.A = t2.A GROUP BY "
            "t2.A ORDER BY t2.A";
        top.clear();
        limit.clear();
        break;
      case 5:
        text = "SELECT t1.Id, t1.A FROM t1 WHERE t1.A " +
               std::string(Int(0, 1) != 0 ? "NOT " : "") + "IN (SELECT t2.A FROM t2 WHERE t2.K < " +
               std::to_string(Int(0, 12)) + ") ORDER BY t1.Id";
        break;
      default:
        text = "SELECT DISTINCT t1.B FROM t1" + where + " ORDER BY t1.B";
    }
    return {text + top, text + limit};
  }

  std::string RandomChange() {
    switch (Int(0, 4)) {
      case 0:
        return "UPDATE t1 SET A = A + " + std::to_string(Int(-2, 2)) + ", B = '" + Word() +
               "' WHERE " + Condition("");
      case 1:
        return "UPDATE t1 SET C = C + 0.5, D = " +
               (Int(0, 1) != 0 ? std::string("NULL") : std::to_string(Int(0, 3))) + " WHERE " +
               Condition("");
      case 2:
        return "DELETE FROM t1 WHERE " + Condition("");
      case 3: {
        const std::string first = T1Row(1000 + nextId_++);
        return "INSERT INTO t1 VALUES " + first + ", " + T1Row(1000 + nextId_++);
      }
      default:
        // Its keys may collide with rows already there: then the whole
        // statement fails on both sides and no row is inserted.
        return "INSERT INTO t2 (K, A, S) SELECT Id + " + std::to_string(Int(0, 2) * 10) +
               ", A, B FROM t1 WHERE " + Condition("");
    }
  }

  testing::TTableFolder folder_;
  std::unique_ptr<testing::TTableSession> session_;
  TSqlite sqlite_;
  int nextId_ = 0;
};

TEST_P(TSqlDifferential, SelectsAndChangesAgreeWithSQLite) {
  const unsigned seed = GetParam();
  random_.seed(seed);
  Load();
  for (int step = 0; step < 80; ++step) {
    if (Int(0, 2) == 0) {
      const std::string change = RandomChange();
      int ourCount = -1, theirCount = -1;
      const TRows ours = Ours(change, &ourCount);
      const TRows theirs = sqlite_.Query(change, &theirCount);
      ASSERT_EQ(ours, theirs) << "seed " << seed << ": " << change;
      if (ours.empty()) {
        EXPECT_EQ(ourCount, theirCount) << "seed " << seed << ": " << change;
      }
      for (const char* table : {"SELECT * FROM t1 ORDER BY Id", "SELECT * FROM t2 ORDER BY K"}) {
        ASSERT_EQ(Ours(table), sqlite_.Query(table)) << "seed " << seed << " after " << change;
      }
      continue;
    }
    const auto [ourText, theirText] = RandomSelect();
    // Every other SELECT sorts in runs of a few rows on disk.
    ASSERT_EQ(Ours(ourText, nullptr, step % 2 != 0 ? 400 : TSqlSelectRun::kSortMemoryBytes),
              sqlite_.Query(theirText))
        << "seed " << seed << ": " << ourText;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TSqlDifferential, ::testing::Values(1u, 2u, 3u, 4u, 5u));

}  // namespace
}  // namespace vorezi
