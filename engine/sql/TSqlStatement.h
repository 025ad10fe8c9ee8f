// A prepared statement of the query language on one database directory: the
// unit a query component runs, one statement of its text at a time.
//
//   TSqlStatement s(directory, text, position);   // parses; 11949 on a fault
//   s.NextPosition();                             // where the next statement starts
//   s.ParameterNames();  s.SetParameter("low", TFieldValue::OfInteger(5));
//   s.SetRequestLive(true);  s.SetMaxRowCount(100);
//   std::unique_ptr<TDataCursor> rows = s.Execute();  // null unless a SELECT
//   s.RowsAffected();  s.ExecutionTime();  s.PlanText();  s.ResultReadOnly();
//
// The text is parsed once, when the statement is made; each run binds a copy
// of the trees to the parameters' values of the moment. A condition may hold
// IN (SELECT one column ...): the subquery runs once a run, before the
// statement, and may not name the outer statement's columns.
//
// SELECT gives a cursor. A single table without grouping, DISTINCT, TOP or
// a sort, asked for with RequestLive, gives a live cursor on the table itself
// (the WHERE as its filter, the chosen index and range set): edits go to the
// table. Every other result is a read-only temporary table in the session's
// place for temporary tables, deleted when its cursor is destroyed; such a
// cursor must be destroyed before the statement that made it, and the
// statement before the session of its directory.
//
// INSERT, UPDATE and DELETE are atomic: outside a transaction each runs in a
// transaction of its own on its table, so that a failure changes no row;
// every new value is computed and checked before the first row is written.
// CREATE TABLE, CREATE INDEX, DROP TABLE, DROP INDEX and EMPTY TABLE change
// the catalog; START TRANSACTION, COMMIT and ROLLBACK drive the directory's
// transaction. Execution faults are 11950 VOREZI_SQLEXEC or the engine
// error of the operation that failed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/TSqlJoinWalk.h"
#include "engine/sql/TSqlSelectRun.h"
#include "engine/data/FieldCodec.h"
#include "engine/sql/SqlStatements.h"
#include "engine/sql/TSqlParser.h"

namespace vorezi {

class TDataCursor;
class TDataDirectory;

// What a statement does, as a query component tells statements apart.
enum class TSqlStatementClass : std::uint8_t {
  None,        // the text holds no further statement
  Select,      // returns rows
  Change,      // INSERT, UPDATE, DELETE
  Definition,  // CREATE, DROP, EMPTY TABLE
  TransactionStart,
  Commit,
  Rollback,
};

// Thread contract: on the thread of the directory's session.
class TSqlStatement {
 public:
  // Results whose values take at most this many bytes are kept in the
  // engine's in-memory files by default.
  static constexpr std::size_t kMaxMemoryResultBytes = 8u << 20;

  TSqlStatement(TDataDirectory& directory, std::string text, std::size_t position = 0);
  ~TSqlStatement();
  TSqlStatement(const TSqlStatement&) = delete;
  TSqlStatement& operator=(const TSqlStatement&) = delete;

  std::size_t NextPosition() const { return next_; }
  TSqlStatementKind Kind() const { return kind_; }
  TSqlStatementClass Class() const;

  // The parameters (":name") in the order of their first use, each once.
  const std::vector<std::string>& ParameterNames() const { return parameterNames_; }
  // Names compare without regard to case; a parameter without a value is
  // NULL. 11950 for a name the statement does not use.
  void SetParameter(std::string_view name, TFieldValue value);
  void SetRequestLive(bool live) { requestLive_ = live; }
  // At most this many rows in a result; negative: no limit.
  void SetMaxRowCount(std::int64_t rows) { maxRowCount_ = rows; }
  // Read-only results whose values take more bytes than this are made in the
  // temporary-table place on disk instead of in memory.
  void SetMemoryResultLimit(std::size_t bytes) { memoryResultLimit_ = bytes; }
  // A sort of more bytes than this goes on in temporary tables on disk.
  void SetSortMemoryLimit(std::size_t bytes) { sortMemoryLimit_ = bytes; }
  // The most bytes the statement holds in memory (see TSqlSelectRun): rows
  // of a result beyond it go to disk; the rows an INSERT, UPDATE or DELETE
  // checks before it writes, an IN list, DISTINCT rows and groups may not
  // exceed it (11950 saying so).
  void SetMemoryBudget(std::size_t bytes) { memoryBudget_ = bytes; }
  // Told how much of a SELECT's, INSERT ... SELECT's, UPDATE's or DELETE's
  // first table has been read, in percent (0 first, 100 at the end);
  // returning false aborts the statement with 11950 VOREZI_SQLEXEC, and a
  // change then changes nothing.
  using TProgress = TSqlJoinWalk::TProgress;
  void SetProgress(TProgress progress) { progress_ = std::move(progress); }

  // Runs the statement with the parameter values as they are now; may run
  // again. Returns the result cursor of a SELECT, null otherwise.
  std::unique_ptr<TDataCursor> Execute();

  // Of the last execution: rows inserted, changed or deleted (rows returned
  // for a SELECT, records removed for EMPTY TABLE), the time it took in
  // seconds, how each table was read, and whether the result cursor is
  // read-only.
  std::uint64_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  const std::string& PlanText() const { return planText_; }
  bool ResultReadOnly() const { return resultReadOnly_; }

 private:
  struct TParameter {
    std::string name;
    TFieldValue value;
  };
  // Gives each parameter node of the parsed trees its slot.
  void CollectParameters();
  // Puts the parameters' values in place of their nodes in a run's copy of
  // the trees, and runs every IN (SELECT ...) into the list of its values.
  void Bind(TSqlStatementTree& statement) const;
  void RunSubquery(TExpToken& node) const;
  std::unique_ptr<TDataCursor> Run(TSqlStatementTree& statement);
  std::unique_ptr<TDataCursor> Select(TSqlSelect& select);
  void Insert(TSqlInsert& insert);
  void Update(TSqlUpdate& update);
  void Delete(TSqlDelete& del);
  void CreateTable(const TSqlCreateTable& create);
  void CreateIndex(const TSqlCreateIndex& create);
  void DropIndex(const TSqlStatementTree& statement);
  void EmptyTable(const TSqlStatementTree& statement);
  void Transaction(const TSqlStatementTree& statement);
  // Runs a change inside a transaction of its own when none is active.
  void Atomically(const std::string& tableName, const std::function<void()>& change);
  [[noreturn]] void Fail(const std::string& message) const;
  // Adds `bytes` to `held`; beyond the memory budget the statement fails.
  void Hold(std::size_t& held, std::size_t bytes, const char* what) const;
  // A select run of this statement, with its limits.
  void Configure(TSqlSelectRun& run) const;

  TDataDirectory& directory_;
  std::string text_;
  std::size_t position_;
  std::size_t next_ = 0;
  TSqlStatementKind kind_ = TSqlStatementKind::None;
  TSqlStatementTree parsed_;  // read once; each run binds a copy
  std::vector<std::string> parameterNames_;
  std::vector<TParameter> parameters_;
  bool requestLive_ = false;
  std::int64_t maxRowCount_ = -1;
  std::uint64_t rowsAffected_ = 0;
  double executionTime_ = 0;
  std::string planText_;
  bool resultReadOnly_ = true;
  // Held open while result tables may live: the in-memory database for
  // small results, the temporary-table place for the others.
  std::size_t memoryResultLimit_ = kMaxMemoryResultBytes;
  std::size_t sortMemoryLimit_ = TSqlSelectRun::kSortMemoryBytes;
  std::size_t memoryBudget_ = TSqlSelectRun::kMemoryBudgetBytes;
  TProgress progress_;
  bool undoOnFailure_ = false;  // see Atomically
  TDataDirectory* memoryResults_ = nullptr;
  TDataDirectory* diskResults_ = nullptr;
};

}  // namespace vorezi
