// The exact sum of decimal values, for SUM and AVG over BCD fields: a BCD
// value is an exact decimal, and adding its text through binary floating
// point would print 247734852.27000016 for a sum of cents.
//
// The sum is kept as a whole number of units of 10^-32 (the finest scale a
// BCD value can have), in base 10^9 limbs, so that no sum of values that a
// table can hold ever overflows or rounds; it is rounded once, half to even,
// when the result is read at the caller's scale.
//
// Thread contract: a value object; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorezi {

class TDecimalSum {
 public:
  // Adds decimal text ("[+-]digits[.digits]"); false (and nothing added)
  // when the text is not a decimal or has more than 32 decimal places.
  bool Add(std::string_view text);

  // The sum, or the sum divided by `count`, as decimal text rounded half to
  // even to `places` decimal places (at most 32). Mean of a count of 0 is 0.
  std::string Total(std::uint8_t places) const;
  std::string Mean(std::uint64_t count, std::uint8_t places) const;

 private:
  using TLimbs = std::vector<std::uint32_t>;  // least significant first, base 10^9

  static std::string Format(bool negative, const TLimbs& magnitude, bool inexact,
                            std::uint8_t places);

  bool negative_ = false;
  TLimbs magnitude_;
};

}  // namespace vorezi
