// Which records a filter text can accept, read from the conditions that every
// accepted record must meet (TKeyBounds, with constants as the known values):
// the cursor builds its view from the narrowest key range they give; the
// whole filter still decides on each record of it.
#pragma once

#include "engine/cursor/TDataCursor.h"
#include "engine/expr/TExpToken.h"

namespace vorezi {

class TDataTable;

// The range finder of a prepared, verified filter tree over the table's
// fields (empty when no conjunct bounds a column). The finder keeps what it
// read of the tree; the table must outlive it.
TFilterRangeFinder FilterIndexRanges(const TDataTable& table, const TExpToken& tree);

}  // namespace vorezi
