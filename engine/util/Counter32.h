// The one rule for advancing the 32-bit counters of the table formats (change
// counters, record identifiers, auto-increment values, BLOB identifiers): they
// run from 1 to 2,147,483,647 and then start again at 1.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <cstdint>

namespace vorezi {

inline constexpr std::int32_t kMaxCounter32 = 2147483647;

// The value after `value`. A value outside 0..2,147,483,646 (the top value, or
// a negative one read from a damaged file) is followed by 1; no arithmetic
// here can overflow.
constexpr std::int32_t NextCounter(std::int32_t value) {
  return (value >= 0 && value < kMaxCounter32) ? value + 1 : 1;
}

// The same for a counter kept in an unsigned field.
constexpr std::uint32_t NextCounter(std::uint32_t value) {
  return value < static_cast<std::uint32_t>(kMaxCounter32) ? value + 1 : 1;
}

}  // namespace vorezi
