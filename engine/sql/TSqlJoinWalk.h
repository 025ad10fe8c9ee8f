// The walk over the joined rows of a statement's tables: a nested loop in the
// order the tables are written, each inner table opened again (index and
// key range, TSqlPlanner) for each row of the tables before it, a LEFT JOIN
// giving its row of NULLs when no row of its table meets the join condition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vorezi {

class TSqlPlanner;
class TSqlSources;

// Thread contract: on the thread of the directory's session.
class TSqlJoinWalk {
 public:
  TSqlJoinWalk(TSqlSources& sources, TSqlPlanner& planner) : sources_(sources), planner_(planner) {}

  // Told the percentage of the first table's records read whenever it
  // grows, and 100 at the end; returning false aborts the walk with
  // 11950 VOREZI_SQLEXEC "The statement was aborted".
  using TProgress = std::function<bool(int percentDone)>;
  void SetProgress(TProgress progress) { progress_ = std::move(progress); }

  // Every joined row that passes the join conditions, in turn: the columns
  // read the row's values while `row` runs. `row` returns false to stop.
  void ForEachRow(const std::function<bool()>& row);

 private:
  bool Walk(std::size_t level, const std::function<bool()>& row);
  void TellProgress(int percent);

  TSqlSources& sources_;
  TSqlPlanner& planner_;
  TProgress progress_;
  int progressTold_ = -1;
};

}  // namespace vorezi
