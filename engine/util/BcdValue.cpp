/*
 * Converts decimal text to and from the packed BCD record without binary floating point, and
 * compares decimal texts by value. ParseDecimal splits trimmed text into a sign, integer digits
 * and fraction digits. EncodeBcd rounds that value, pads it to 32 digits and packs them. DecodeBcd
 * unpacks by the precision and scale stored in the record itself. CompareDecimalText orders two
 * parsed values by sign, then by aligned digits.
 */
#include "engine/util/BcdValue.h"

#include <algorithm>
#include <vector>

namespace vorezi {

namespace {

// A parsed decimal: sign and digit strings without leading zeros in the
// integer part (kept at least empty) and the fraction digits as written.
struct TDecimal {
  bool negative = false;
  std::string integer;   // most significant first, no leading zeros
  std::string fraction;  // as written
};

// Only spaces are trimmed. The rest must be an optional sign, digits, an optional point and more
// digits, with at least one digit in total, so "5." and ".5" parse while "." and "-" fail.
// "007.10" gives integer "7" and fraction "10", and the min below turns an all-zero integer such
// as "000" into an empty one.
std::optional<TDecimal> ParseDecimal(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  TDecimal d;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    d.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') d.integer += s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') d.fraction += s[i++];
  }
  if (i != s.size() || (d.integer.empty() && d.fraction.empty())) return std::nullopt;
  d.integer.erase(0, std::min(d.integer.find_first_not_of('0'), d.integer.size()));
  return d;
}

// Rounds the fraction to `places` digits, half to even (by the exact digits:
// a tie is exactly 5 followed by zeros).
void RoundHalfEven(TDecimal& d, std::size_t places) {
  if (d.fraction.size() <= places) return;
  const std::string rest = d.fraction.substr(places);
  d.fraction.resize(places);
  bool up;
  if (rest[0] > '5') {
    up = true;
  } else if (rest[0] < '5') {
    up = false;
  } else {
    const bool tie = rest.find_first_not_of('0', 1) == std::string::npos;
    if (!tie) {
      up = true;
    } else {
      // With places 0 the kept digit is the integer's last, or 0 for a value below 1. For 0.125 at
      // 2 places the tie sees the even 2 and stays 0.12, while 0.135 sees the odd 3 and rounds up.
      const char last =
          !d.fraction.empty() ? d.fraction.back() : (!d.integer.empty() ? d.integer.back() : '0');
      up = (last - '0') % 2 == 1;
    }
  }
  if (!up) return;
  // The increment runs over integer and fraction together so a carry crosses the point: 9.995 at 2
  // places gives 999, then 000, then 1000, split as 10 and 00.
  std::string digits = d.integer;
  digits.append(d.fraction);
  int i = static_cast<int>(digits.size()) - 1;
  while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
    digits[static_cast<std::size_t>(i--)] = '0';
  if (i >= 0) {
    ++digits[static_cast<std::size_t>(i)];
  } else {
    digits.insert(digits.begin(), '1');
  }
  d.integer = digits.substr(0, digits.size() - places);
  d.fraction = digits.substr(digits.size() - places);
}

bool IsZero(const TDecimal& d) {
  return d.integer.find_first_not_of('0') == std::string::npos &&
         d.fraction.find_first_not_of('0') == std::string::npos;
}

}  // namespace

std::optional<TBcdImage> EncodeBcd(std::string_view text, std::uint8_t scale) {
  if (scale > kMaxBcdScale) return std::nullopt;
  auto parsed = ParseDecimal(text);
  if (!parsed) return std::nullopt;
  TDecimal d = *parsed;
  // A scale above 4 gains nothing from the second rounding; the resize below only pads it with
  // zeros.
  RoundHalfEven(d, 4);
  RoundHalfEven(d, scale);
  d.fraction.resize(scale, '0');
  d.integer.erase(0, std::min(d.integer.find_first_not_of('0'), d.integer.size()));
  const std::size_t integerDigits = kBcdPrecision - scale;
  if (d.integer.size() > integerDigits) return std::nullopt;
  std::string digits(integerDigits - d.integer.size(), '0');
  digits.append(d.integer).append(d.fraction);
  TBcdImage image{};
  image[0] = kBcdPrecision;
  // Zero is always positive, whatever sign the text carried.
  image[1] = static_cast<std::uint8_t>(scale | (d.negative && !IsZero(d) ? 0x80 : 0));
  for (std::size_t i = 0; i < kBcdPrecision; ++i) {
    const auto nibble = static_cast<std::uint8_t>(digits[i] - '0');
    // Digit i goes to byte 2 + i/2, even positions in the high nibble, so digits 1 and 2 make byte
    // 0x12; bytes 18..33 keep the zero of image{}.
    image[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  return image;
}

// A precision of at most 64 keeps every nibble read within byte 33; bits 0-5 of byte 1 give the
// scale and bit 7 the sign.
std::optional<std::string> DecodeBcd(const std::uint8_t* image) {
  const std::size_t precision = image[0];
  const std::size_t scale = image[1] & 0x3F;
  if (precision > 64 || scale > precision) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < precision; ++i) {
    const std::uint8_t byte = image[2 + i / 2];
    const int nibble = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    if (nibble > 9) return std::nullopt;
    digits += static_cast<char>('0' + nibble);
  }
  const std::size_t integerDigits = precision - scale;
  std::size_t first = 0;  // first significant integer digit
  while (first + 1 < integerDigits && digits[first] == '0') ++first;
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  std::string text;
  if ((image[1] & 0x80) && !zero) text.push_back('-');
  if (integerDigits == 0) {
    text.push_back('0');
  } else {
    text.append(digits, first, integerDigits - first);
  }
  if (scale > 0) {
    text.push_back('.');
    text.append(digits, integerDigits, scale);
  }
  return text;
}

// Text that fails to parse compares as zero, and a negative zero counts as positive. Fractions are
// padded to equal length, and parsed integers have no leading zeros. So a longer integer part is
// the larger magnitude, and equal lengths compare digit by digit. Two negatives flip the result:
// -2 against -10 has magnitude -1, so this returns 1.
int CompareDecimalText(std::string_view a, std::string_view b) {
  TDecimal x = ParseDecimal(a).value_or(TDecimal{}), y = ParseDecimal(b).value_or(TDecimal{});
  const bool xn = x.negative && !IsZero(x), yn = y.negative && !IsZero(y);
  if (xn != yn) return xn ? -1 : 1;
  const std::size_t places = std::max(x.fraction.size(), y.fraction.size());
  x.fraction.resize(places, '0');
  y.fraction.resize(places, '0');
  int magnitude;
  if (x.integer.size() != y.integer.size()) {
    magnitude = x.integer.size() < y.integer.size() ? -1 : 1;
  } else {
    std::string xs = x.integer, ys = y.integer;
    xs.append(x.fraction);
    ys.append(y.fraction);
    const int c = xs.compare(ys);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return xn ? -magnitude : magnitude;
}

}  // namespace vorezi
