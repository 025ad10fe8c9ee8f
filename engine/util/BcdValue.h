// The 34-byte packed decimal record that BCD fields store: byte 0 the
// precision (always 32 here), byte 1 the sign in bit 7 and the number of
// decimal places in bits 0-5, then 32 decimal digits - the integer digits
// followed by `scale` fraction digits, with leading zeros - packed two per
// byte, high nibble first, into bytes 2..17; bytes 18..33 are zero.
//
// Values travel as decimal text ("-123.45") so that no binary floating point
// touches them. A value given to a field is first rounded half to even to 4
// decimal places (the precision of the currency type the conversion works
// with), then half to even to the field's scale.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorezi {

inline constexpr std::size_t kBcdSize = 34;
inline constexpr std::uint8_t kBcdPrecision = 32;
inline constexpr std::uint8_t kMaxBcdScale = 32;

using TBcdImage = std::array<std::uint8_t, kBcdSize>;

// Encodes decimal text ("[+-]digits[.digits]") with the given scale. Fails
// (nullopt) on malformed text, a scale above 32, or a value whose integer
// part does not fit the 32 - scale integer digits.
std::optional<TBcdImage> EncodeBcd(std::string_view text, std::uint8_t scale);

// Decodes a BCD record into decimal text with exactly the record's scale
// ("0.50", "-12", "123.45"). Records written by other programs with another
// precision are read by their own precision and scale. Fails on a bad
// nibble, a precision above 64 or a scale above the precision.
std::optional<std::string> DecodeBcd(const std::uint8_t* image);

// Compares two decimal texts by value (-1, 0, 1); both must be well formed.
int CompareDecimalText(std::string_view a, std::string_view b);

}  // namespace vorezi
