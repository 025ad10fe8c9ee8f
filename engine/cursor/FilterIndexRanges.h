// Which records a filter text can accept, read from the conditions that every
// accepted record must meet: a top-level AND conjunct that compares a column
// with a constant (=, <, <=, >, >=, BETWEEN, a prefix 'Sm*' or LIKE 'Sm%')
// bounds the keys of every index that leads with that column. The cursor then
// builds its view from the narrowest such key range; the whole filter still
// decides on each record of it, so a range only ever has to hold every record
// that can pass, never only those.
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
