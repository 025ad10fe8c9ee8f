/*
 * Chooses, and later applies, how each table level of a statement is read, keeping one TAccess per
 * level in access_. Plan must run first: it gathers each level's join condition and, before any
 * LEFT JOIN, the WHERE. PlanAccess turns these into key bounds and picks the index whose leading
 * field is bounded best. Plan may then settle the ORDER BY with an index order of the first table.
 * Open applies a level's choice to its cursor each time that level is opened, and PlanText
 * describes the same choices a line each.
 */
#include "engine/sql/TSqlPlanner.h"

#include <sstream>

#include "engine/cursor/TDataCursor.h"
#include "engine/sql/TSqlSources.h"
#include "engine/table/TDataTable.h"

namespace vorezi {

TSqlPlanner::TSqlPlanner(TSqlSources& sources) : sources_(sources) {}

TSqlPlanner::~TSqlPlanner() = default;

void TSqlPlanner::PlanAccess(std::size_t level, const std::vector<const TExpToken*>& conditions) {
  // access_ must already be sized by Plan: PlanAccess indexes it without a check.
  TAccess& access = access_[level];
  const int first = sources_.SourceSlots(level).front();
  access.bounds = std::make_unique<TKeyBounds>(
      [this, level, first](const TExpToken& node) {
        return node.kind == TExpKind::Column &&
                       sources_.SourceOfSlot(node.fieldNo) == static_cast<int>(level)
                   ? node.fieldNo - first + 1
                   : 0;
      },
      [this, level](const TExpToken& node) {
        return !node.IsNullConstant() && sources_.KnownBefore(node, level);
      });
  for (const TExpToken* condition : conditions) access.bounds->Add(*condition);
  // The better the bounds on an index's leading field, the fewer records
  // read: a key search, then a prefix, a range closed on both sides, one
  // open on a side.
  auto score = [](const TKeyBounds::TKinds& k) {
    // An equality scores 4, a prefix 3, a range closed on both sides 2, one side 1, nothing 0.
    return k.equal ? 4 : k.prefix ? 3 : k.low && k.high ? 2 : k.low || k.high ? 1 : 0;
  };
  const TDataTable& table = sources_.Table(level);
  int best = 0;
  // Because the test is strictly greater and best starts at 0, an index with no bound on its lead
  // is never chosen, and among equal scores the first slot wins.
  for (int slot = 0; slot < table.IndexCount(); ++slot) {
    const TIndexDefinition& d = table.IndexDefinition(slot);
    // Text indexes, indexes with no fields, the default primary index and descending indexes are
    // not used for key ranges.
    if (d.TextIndex() || d.FieldCount() == 0 || d.IsDefaultPrimary() || d.Descending() ||
        d.FieldDescending(1)) {
      continue;
    }
    const TFieldDescriptor* lead = table.FieldByNumber(d.FieldNumber(1));
    // A case-insensitive index orders strings apart from how they compare.
    if (lead == nullptr || (d.CaseInsensitive() && lead->FieldType() == kFieldTypeString)) continue;
    const TKeyBounds::TKinds kinds = access.bounds->KindsOn(d.FieldNumber(1));
    if (score(kinds) <= best) continue;
    best = score(kinds);
    access.index = slot;
    access.kinds = kinds;
  }
}

bool TSqlPlanner::Plan(TExpToken* where, const std::vector<TSqlOrderItem>* order) {
  access_.clear();
  // Every level starts again with index -1, a whole read, so a second Plan call leaves no choice
  // from the first.
  access_.resize(sources_.Count());
  bool leftSeen = false;
  for (std::size_t level = 0; level < sources_.Count(); ++level) {
    // leftSeen is set at the LEFT JOIN's own level, so the left-joined table itself is already
    // planned without the WHERE.
    if (sources_.JoinKind(level) == TSqlJoinKind::Left) leftSeen = true;
    std::vector<const TExpToken*> conditions;
    if (sources_.JoinCondition(level) != nullptr)
      conditions.push_back(sources_.JoinCondition(level));
    // WHERE applies after the NULL rows of a LEFT JOIN are made, so it may
    // narrow only the tables read before any of them.
    if (!leftSeen && where != nullptr) conditions.push_back(where);
    PlanAccess(level, conditions);
  }
  // Without an ORDER BY to satisfy, the result is false: rows are then sorted after they are made.
  if (order == nullptr || order->empty() || sources_.Count() == 0) return false;
  // The ORDER BY is given by an index of the first table whose leading
  // fields are its columns, ascending, compared as the conditions compare.
  TAccess& first = access_.front();
  const TDataTable& table = sources_.Table(0);
  const int base = sources_.SourceSlots(0).front();
  for (int slot = 0; slot < table.IndexCount(); ++slot) {
    // When the bounds already chose an index for the first table, only that index may also give
    // the order. Otherwise any index of the table may.
    if (first.index >= 0 && slot != first.index) continue;
    const TIndexDefinition& d = table.IndexDefinition(slot);
    if (d.TextIndex() || d.IsDefaultPrimary() || d.Descending() || d.CaseInsensitive() ||
        d.FieldCount() < order->size()) {
      continue;
    }
    bool fits = true;
    // Item i must be an ascending column of the first table, and the index's field i + 1 must be
    // that column. With base 0 and ORDER BY Name in slot 1, the index's first field must be field
    // 2.
    for (std::size_t i = 0; i < order->size() && fits; ++i) {
      const TExpToken& e = *(*order)[i].expression;
      fits = !(*order)[i].descending && e.kind == TExpKind::Column &&
             sources_.SourceOfSlot(e.fieldNo) == 0 &&
             d.FieldNumber(static_cast<int>(i) + 1) == e.fieldNo - base + 1 &&
             !d.FieldDescending(static_cast<int>(i) + 1);
    }
    if (!fits) continue;
    first.ordered = true;
    // If no bounds chose an index, access.kinds stays empty, so Open reads this whole index in its
    // order with no range.
    first.index = slot;
    return true;
  }
  return false;
}

void TSqlPlanner::Open(std::size_t level) {
  TDataCursor& cursor = sources_.Cursor(level);
  const TAccess& a = access_[level];
  // Index -1: the table is read whole from its first record.
  if (a.index < 0) {
    cursor.First();
    return;
  }
  TDataTable& table = cursor.Table();
  const TIndexDefinition& d = table.IndexDefinition(a.index);
  // Slot 0 is selected with an empty name, and every other index by its own name.
  cursor.SetIndexByName(a.index == 0 ? std::string_view() : std::string_view(d.Name()));
  // Bounds whose values the index cannot hold as keys (another kind, too
  // long, NULL) read the whole index: the conditions still decide.
  std::optional<TKeyRange> range;
  // RangeOf computes the bound values now, with the current rows of the earlier levels. A new
  // outer row therefore gives a new range when Open is called again. It yields no range when the
  // values cannot be keys, as the header comment above says.
  if (a.kinds.Any() && cursor.ActiveKey() != nullptr) {
    range = a.bounds->RangeOf(*cursor.ActiveKey(), table,
                              [this](const TExpToken& node) { return sources_.Evaluate(node); });
  }
  if (!range) {
    // Clears any range left from an earlier opening of this cursor, so that the whole index is
    // read.
    cursor.CancelRange();
  } else {
    // An empty start or end is passed as null, leaving that side of the range open.
    cursor.SetRange(true, range->start.empty() ? nullptr : range->start.data(), 0,
                    range->end.empty() ? nullptr : range->end.data(), 0);
  }
  cursor.First();
}

std::string TSqlPlanner::PlanText() const {
  std::ostringstream text;
  // Bounded by access_.size() as well, so before Plan this prints nothing.
  for (std::size_t level = 0; level < sources_.Count() && level < access_.size(); ++level) {
    const TDataTable& t = sources_.Table(level);
    if (level > 0)
      text << (sources_.JoinKind(level) == TSqlJoinKind::Left ? "LEFT JOIN " : "JOIN ");
    text << t.TableName();
    if (sources_.Qualifier(level) != sources_.Name(level))
      text << " AS " << sources_.Qualifier(level);
    const TAccess& a = access_[level];
    const TKeyBounds::TKinds& k = a.kinds;
    if (a.index < 0) {
      text << ": scan";
    } else {
      const std::string index = a.index == 0 ? std::string("primary index")
                                             : "index " + t.IndexDefinition(a.index).Name();
      if (k.equal) {
        // Only a key search on an inner level depends on the outer row, hence the added words.
        text << ": key search on " << index << (level > 0 ? " for each outer row" : "");
      } else if (k.prefix) {
        text << ": range on " << index << " for a prefix";
      } else if (k.low || k.high) {
        text << ": range on " << index
             << (k.low && k.high ? " between two bounds"
                 : k.low         ? " from a lower bound"
                                 : " up to an upper bound");
      } else {
        text << ": read in " << index << " order";
      }
      // An ordered access without bounds already says "read in ... order" above, so the suffix is
      // added only when bounds narrow it too.
      if (a.ordered && k.Any()) text << ", in its order";
    }
    text << "\n";
  }
  return text.str();
}

}  // namespace vorezi
