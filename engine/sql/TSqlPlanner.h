// How each table of a statement is read. The AND parts of a table's join
// condition and of the WHERE (up to the first LEFT JOIN, after which the
// WHERE sees rows of NULLs) give key bounds (TKeyBounds) with the values
// known before the table is read: constants, parameters and the columns of
// tables read earlier. The index that leads with a bounded column is read in
// the narrowest way the bounds allow (a key search, a prefix, a range); the
// first table may instead be read in the order of an index that gives the
// ORDER BY; anything else is read whole. Every condition is still evaluated
// on every row, so a range only ever narrows what is read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/TKeyBounds.h"
#include "engine/sql/SqlStatements.h"

namespace vorezi {

class TSqlSources;

// Thread contract: on the thread of the directory's session.
class TSqlPlanner {
 public:
  explicit TSqlPlanner(TSqlSources& sources);
  ~TSqlPlanner();

  // Chooses how each table is read; `order` may be satisfied by the first
  // table's index order, which the result tells.
  bool Plan(TExpToken* where, const std::vector<TSqlOrderItem>* order);
  // Gives the cursor of table `level` its index and the key range of its
  // bounds with the values of the earlier tables' row being looked at, and
  // puts it before its first record.
  void Open(std::size_t level);
  // How each table is read, a line each.
  std::string PlanText() const;

 private:
  struct TAccess {
    int index = -1;  // index slot read; -1: the table is read whole
    std::unique_ptr<TKeyBounds> bounds;
    TKeyBounds::TKinds kinds;  // on the index's leading field
    bool ordered = false;      // read in the index order the ORDER BY asks for
  };
  // The index of table `level` with the best bounds from the conditions.
  void PlanAccess(std::size_t level, const std::vector<const TExpToken*>& conditions);

  TSqlSources& sources_;
  std::vector<TAccess> access_;
};

}  // namespace vorezi
