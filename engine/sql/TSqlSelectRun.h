// One SELECT run over its tables: the select list (with * and t.*
// expanded), the joins and the WHERE through TSqlSources, then grouping with
// the aggregates COUNT(*), COUNT, SUM, MIN, MAX and AVG, HAVING, DISTINCT,
// ORDER BY (by expression, by result name or by position) and TOP, giving
// the result rows and the types of their columns. Without grouping, DISTINCT
// or ORDER BY other than an index's order, the run stops reading as soon as
// it has the rows it may return.
//
// Ordering: NULL before any value; strings in the first table's locale; a
// stable sort, so rows that compare equal keep the order they were read in.
// A sort whose rows outgrow its memory limit writes sorted runs to
// temporary tables and merges them; so do the rows of a result that needs
// no sort, in the order they were made. What cannot go to disk (the rows
// DISTINCT compares, the groups of GROUP BY and the values of aggregates
// over DISTINCT values) is held within the statement's memory budget, and a
// statement that needs more fails with 11950 saying so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/TSqlSortRuns.h"
#include "engine/sql/TSqlJoinWalk.h"
#include "engine/sql/TSqlPlanner.h"
#include "engine/sql/TSqlSources.h"

namespace vorezi {

struct TSqlResultColumn {
  std::string name;
  std::uint8_t type = 0;
  std::uint8_t subType = 0;
  std::uint16_t size = 0;  // characters of a string, bytes of a bytes field
  std::uint8_t scale = 0;
};

// The text of the fault of a statement that needs more than `budget` bytes
// of memory for `what`.
std::string MemoryBudgetMessage(std::size_t budget, const char* what);
// The bytes a row takes in memory: the row, each value, and each text that
// does not fit inside its value, with the allocator's own share.
std::size_t RowMemory(const TSqlRow& row);

// Thread contract: on the thread of the directory's session.
class TSqlSelectRun {
 public:
  // maxRows < 0: no limit besides TOP.
  TSqlSelectRun(TDataDirectory& directory, TSqlSelect& select, std::int64_t maxRows);
  ~TSqlSelectRun();

  // Opens the tables, types every expression and chooses the plan. Faults
  // are 11950 VOREZI_SQLEXEC (or the engine's errors of opening a table).
  void Prepare();
  // A single table without grouping, DISTINCT, TOP or an ORDER BY that needs
  // sorting can be read through a cursor on the table itself.
  bool CanBeLive() const;
  // That cursor, on the plan's index and range, with the WHERE as a filter.
  std::unique_ptr<TDataCursor> LiveCursor();

  // Rows waiting for a sort beyond this many bytes go to a sorted run in a
  // temporary table (see TSqlSortRuns), and the runs are merged at the end.
  static constexpr std::size_t kSortMemoryBytes = 64u << 20;
  void SetSortMemoryLimit(std::size_t bytes) { sortMemoryLimit_ = bytes; }
  // The most bytes of rows, groups and values a statement holds in memory;
  // rows beyond the sort limit (or beyond this, when smaller) go to disk.
  static constexpr std::size_t kMemoryBudgetBytes = 256u << 20;
  void SetMemoryBudget(std::size_t bytes) { memoryBudget_ = bytes; }
  std::size_t MemoryBudget() const { return memoryBudget_; }
  // See TSqlJoinWalk::SetProgress.
  void SetProgress(TSqlJoinWalk::TProgress progress) { walk_.SetProgress(std::move(progress)); }

  void Run();
  const std::vector<TSqlResultColumn>& Columns() const { return columns_; }
  // The result rows in memory (runs of a spilled sort are merged into it).
  std::vector<TSqlRow>& Rows();
  // Gives each result row in order, from memory or merged from the runs,
  // until `row` returns false.
  void ForEachResultRow(const std::function<bool(TSqlRow& row)>& row);
  // Bounds for a table of the result, known before its rows are given:
  // the longest text of each column and the bytes of all values.
  std::size_t LongestText(std::size_t column) const {
    return column < longest_.size() ? longest_[column] : 0;
  }
  std::size_t ResultBytes() const;
  std::string PlanText() const;

 private:
  struct TAggregate;
  struct TGroup;
  void ExpandItems();
  void ExtractAggregates(TExpTree& tree);
  void AddAggregateValue(TGroup& group);
  void CompleteAggregates(const TGroup& group);
  void EmitRow();
  int Compare(const TFieldValue& a, const TFieldValue& b) const;
  // ORDER BY's order of two rows' keys (descending items turned round).
  int CompareKeys(const TSqlRow& a, const TSqlRow& b) const;
  bool NeedsSort() const { return !select_.orderBy.empty() && !ordered_; }
  // Sorts the rows in memory (keys with them) and cuts them to the limit.
  void SortAndLimit();
  void SpillRun();
  std::int64_t Limit() const;
  // Counts bytes the run holds that cannot go to disk; over the budget the
  // statement fails, naming `what` holds them.
  void Hold(std::size_t bytes, const char* what);

  TDataDirectory& directory_;
  TSqlSelect& select_;
  std::int64_t maxRows_;
  TSqlSources sources_;
  TSqlPlanner planner_{sources_};
  TSqlJoinWalk walk_{sources_, planner_};
  std::vector<TExpTree> outputs_;  // the expanded select list
  std::vector<TSqlResultColumn> columns_;
  std::vector<int> orderOutput_;  // per ORDER BY item: the result column it names, or -1
  std::vector<std::unique_ptr<TAggregate>> aggregates_;
  bool grouping_ = false;
  bool ordered_ = false;  // the plan reads in the ORDER BY's order
  std::vector<TSqlRow> rows_;
  std::vector<TSqlRow> keys_;  // the ORDER BY values of each row
  std::size_t sortMemoryLimit_ = kSortMemoryBytes;
  std::size_t memoryBudget_ = kMemoryBudgetBytes;
  std::size_t pendingBytes_ = 0;  // of the rows in memory
  std::size_t heldBytes_ = 0;     // of groups and DISTINCT values (see Hold)
  std::unique_ptr<TSqlSortRuns> runs_;
  std::size_t spilledRuns_ = 0;
  std::vector<std::size_t> longest_;
  std::size_t resultBytes_ = 0;  // of the rows made, before DISTINCT and the limit
  std::size_t rowsMade_ = 0;
};

}  // namespace vorezi
