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
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/TSqlSources.h"

namespace vorezi {

struct TSqlResultColumn {
  std::string name;
  std::uint8_t type = 0;
  std::uint8_t subType = 0;
  std::uint16_t size = 0;  // characters of a string, bytes of a bytes field
  std::uint8_t scale = 0;
};

using TSqlRow = std::vector<TFieldValue>;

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

  void Run();
  const std::vector<TSqlResultColumn>& Columns() const { return columns_; }
  std::vector<TSqlRow>& Rows() { return rows_; }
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
  void SortAndLimit();
  std::int64_t Limit() const;

  TDataDirectory& directory_;
  TSqlSelect& select_;
  std::int64_t maxRows_;
  TSqlSources sources_;
  std::vector<TExpTree> outputs_;  // the expanded select list
  std::vector<TSqlResultColumn> columns_;
  std::vector<int> orderOutput_;  // per ORDER BY item: the result column it names, or -1
  std::vector<std::unique_ptr<TAggregate>> aggregates_;
  bool grouping_ = false;
  bool ordered_ = false;  // the plan reads in the ORDER BY's order
  std::vector<TSqlRow> rows_;
  std::vector<TSqlRow> keys_;  // the ORDER BY values of each row
};

}  // namespace vorezi
