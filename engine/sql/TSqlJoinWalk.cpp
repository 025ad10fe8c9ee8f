/*
 * Runs the nested-loop join as a recursion over the source levels. Walk reads every record of one
 * level's cursor, filters it by that level's join condition, and descends to the next level,
 * calling the row callback once every level holds a record. The planner reopens each level's
 * cursor before it is read, so inner tables restart for each outer row. Progress is counted only
 * at the outermost level and passed through TellProgress, which reports rising percentages only.
 */
#include "engine/sql/TSqlJoinWalk.h"

#include <algorithm>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/database/TDataDirectory.h"
#include "engine/sql/TSqlPlanner.h"
#include "engine/sql/TSqlSources.h"
#include "engine/table/TDataTable.h"

namespace vorezi {

void TSqlJoinWalk::ForEachRow(const std::function<bool()>& row) {
  if (sources_.Count() == 0) return;
  // Resetting lets a later walk report from 0 again.
  progressTold_ = -1;
  Walk(0, row);
  // This is told even when `row` stopped the walk early.
  TellProgress(100);
}

void TSqlJoinWalk::TellProgress(int percent) {
  if (!progress_ || percent <= progressTold_) return;
  progressTold_ = percent;
  if (!progress_(percent)) sources_.Fail("The statement was aborted");
}

bool TSqlJoinWalk::Walk(std::size_t level, const std::function<bool()>& row) {
  // Past the last level the joined row is complete; a false from `row` travels back up through
  // every level's return.
  if (level == sources_.Count()) return row();
  TDataCursor& cursor = sources_.Cursor(level);
  std::vector<std::uint8_t>& image = sources_.Image(level);
  const TExpToken* on = sources_.JoinCondition(level);
  sources_.SetNullRow(level, false);
  planner_.Open(level);
  // Progress: the share of the first table's records (of its range) read.
  std::uint64_t total = 0, read = 0;
  if (level == 0 && progress_) {
    total = std::max<std::uint64_t>(1, cursor.RecordCount());
    TellProgress(0);
  }
  bool matched = false;
  int result;
  while ((result = cursor.GetNextRecord(image.data())) == kCursorOk) {
    if (total > 0)
      TellProgress(static_cast<int>(std::min<std::uint64_t>(99, ++read * 100 / total)));
    if (on != nullptr && !sources_.Accepts(*on)) continue;
    matched = true;
    if (!Walk(level + 1, row)) return false;
  }
  // Any cursor status other than end of file becomes an engine error that names the table.
  if (result != VOREZI_EOF) {
    TDataTable& t = cursor.Table();
    t.Engine().RaiseError({.code = static_cast<std::uint16_t>(result),
                           .databaseName = sources_.Directory().GetDatabaseName(),
                           .tableName = t.ErrorTableName()});
  }
  // A LEFT JOIN level with no accepted record still lets the levels after it run once with its
  // NULL row. The NULL row is cleared afterwards, so the next outer row starts clean.
  if (!matched && sources_.JoinKind(level) == TSqlJoinKind::Left) {
    sources_.SetNullRow(level, true);
    const bool go = Walk(level + 1, row);
    sources_.SetNullRow(level, false);
    return go;
  }
  return true;
}

}  // namespace vorezi
