// Prepares a verified filter tree for the filter options: the comparisons
// `=` and `<>` of a string column with a string constant become compare
// nodes that ignore case (foCaseInsensitive) or match a prefix written with
// trailing '*' characters (unless foNoPartialCompare).
//
// Thread contract: a pure function over the caller's tree; thread-safe.
#pragma once

#include <cstdint>

#include "engine/expr/TExpToken.h"

namespace vorezi {

// The filter option bits.
inline constexpr std::uint8_t kFilterCaseInsensitive = 1;   // foCaseInsensitive
inline constexpr std::uint8_t kFilterNoPartialCompare = 2;  // foNoPartialCompare

void PrepareFilterComparisons(TExpToken& node, std::uint8_t options);

}  // namespace vorezi
