// The index step of a table's verify and repair: every index (the full-text
// index included) must hold exactly the keys of the live records, each
// naming its record, in a sound tree. Repair rebuilds every index from the
// records when one does not; a record whose keys cannot all be added (a key
// that a unique index already holds) is reported and deleted.
#pragma once

#include "engine/table/TDataTable.h"

namespace vorezi {

// Whether the indexes match the records; with repair, rebuilds them when
// they do not. Messages go to report. A table whose field layout does not
// fit its records is not compared (and says so): no key can be built.
// The "Repairing indexes" step begins (run.rebuilding) when the rebuild does.
bool CheckTableIndexes(TDataTable& table, const TIndexCheckRun& run);
inline bool CheckTableIndexes(TDataTable& table, const TVerifyCallback& report, bool repair) {
  return CheckTableIndexes(table, TIndexCheckRun{report, repair, {}});
}

// Makes the table's verify and repair run this check.
void InstallIndexCheck(TDataTable& table);

}  // namespace vorezi
