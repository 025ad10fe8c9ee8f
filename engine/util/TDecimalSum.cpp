/*
 * Keeps an exact running sum of decimal texts as a sign plus a magnitude counted in units of
 * 10^-32, stored in base-10^9 limbs with the least significant limb first. Add parses the text,
 * scales it to those units and adds or subtracts magnitudes according to the signs. Total formats
 * the magnitude directly; Mean divides a copy by the count first. Format then rounds half to even
 * once, at the caller's places. An empty magnitude stands for zero throughout.
 */
#include "engine/util/TDecimalSum.h"

#include <algorithm>

namespace vorezi {

namespace {

constexpr std::uint32_t kBase = 1000000000;
constexpr std::size_t kFractionDigits = 32;

using TLimbs = std::vector<std::uint32_t>;

// An empty vector is zero; dropping high zero limbs lets CompareMagnitude decide first by limb
// count.
void Trim(TLimbs& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

int CompareMagnitude(const TLimbs& a, const TLimbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void AddMagnitude(TLimbs& a, const TLimbs& b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  std::uint32_t carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t s = std::uint64_t{a[i]} + (i < b.size() ? b[i] : 0) + carry;
    a[i] = static_cast<std::uint32_t>(s % kBase);
    carry = static_cast<std::uint32_t>(s / kBase);
  }
  if (carry != 0) a.push_back(carry);
}

// a -= b, where a >= b.
void SubtractMagnitude(TLimbs& a, const TLimbs& b) {
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::int64_t d = std::int64_t{a[i]} - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    if (d < 0) d += kBase;
    a[i] = static_cast<std::uint32_t>(d);
  }
  Trim(a);
}

// Decimal digits, most significant first, into limbs.
TLimbs FromDigits(std::string_view digits) {
  // Groups of 9 digits are taken from the right: "1234567890" gives limbs 234567890 and 1.
  TLimbs limbs;
  for (std::size_t end = digits.size(); end > 0;) {
    const std::size_t begin = end >= 9 ? end - 9 : 0;
    std::uint32_t limb = 0;
    for (std::size_t i = begin; i < end; ++i)
      limb = limb * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    limbs.push_back(limb);
    end = begin;
  }
  Trim(limbs);
  return limbs;
}

// Every limb but the top one is zero-padded to 9 digits, which reverses FromDigits.
std::string ToDigits(const TLimbs& limbs) {
  if (limbs.empty()) return "0";
  std::string digits = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    digits.append(9 - part.size(), '0').append(part);
  }
  return digits;
}

// Divides in place; returns whether anything remained.
bool DivideMagnitude(TLimbs& a, std::uint64_t divisor) {
  // The remainder stays below the divisor, so remainder * 10^9 + limb fits in 128 bits; the
  // quotient is truncated and a nonzero remainder marks it inexact.
  unsigned __int128 remainder = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const unsigned __int128 current = remainder * kBase + a[i];
    a[i] = static_cast<std::uint32_t>(current / divisor);
    remainder = current % divisor;
  }
  Trim(a);
  return remainder != 0;
}

}  // namespace

bool TDecimalSum::Add(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // "1.2.3" fails here because its fraction "2.3" still holds a point.
  if ((integer.empty() && fraction.empty()) || fraction.size() > kFractionDigits ||
      !std::all_of(integer.begin(), integer.end(), isDigit) ||
      !std::all_of(fraction.begin(), fraction.end(), isDigit)) {
    return false;
  }
  std::string digits(integer);
  // Padding the fraction to 32 digits scales to units of 10^-32: "1.25" becomes 125 followed by 30
  // zeros.
  digits.append(fraction).append(kFractionDigits - fraction.size(), '0');
  const TLimbs value = FromDigits(digits);
  // Adding zero leaves both the sum and its sign unchanged, so "-0" cannot flip the sign.
  if (value.empty()) return true;
  // An empty magnitude is a zero sum, which takes the new value's sign.
  if (magnitude_.empty() || negative == negative_) {
    negative_ = negative;
    AddMagnitude(magnitude_, value);
  } else if (CompareMagnitude(magnitude_, value) >= 0) {
    SubtractMagnitude(magnitude_, value);
  } else {
    TLimbs larger = value;
    SubtractMagnitude(larger, magnitude_);
    magnitude_ = std::move(larger);
    negative_ = negative;
  }
  return true;
}

std::string TDecimalSum::Total(std::uint8_t places) const {
  return Format(negative_, magnitude_, false, places);
}

std::string TDecimalSum::Mean(std::uint64_t count, std::uint8_t places) const {
  if (count == 0) return Format(false, {}, false, places);
  TLimbs quotient = magnitude_;
  const bool inexact = DivideMagnitude(quotient, count);
  return Format(negative_, quotient, inexact, places);
}

// `inexact` says that nonzero digits were cut below 10^-32: a tie at the
// rounding place is then no tie, and rounds away from zero.
std::string TDecimalSum::Format(bool negative, const TLimbs& magnitude, bool inexact,
                                std::uint8_t places) {
  places = std::min<std::uint8_t>(places, kFractionDigits);
  std::string digits = ToDigits(magnitude);
  // Padding to at least 33 digits guarantees one integer digit. For 0.125 at 2 places, the digits
  // are 125 and 29 zeros, padded to "0125...". keep is 33 - 30 = 3, giving "012", and rest starts
  // "5000".
  if (digits.size() <= kFractionDigits) digits.insert(0, kFractionDigits + 1 - digits.size(), '0');
  const std::size_t keep = digits.size() - (kFractionDigits - places);
  const std::string rest = digits.substr(keep);
  digits.resize(keep);
  bool up = false;
  if (!rest.empty()) {
    if (rest[0] != '5') {
      up = rest[0] > '5';
    } else {
      const bool tie = !inexact && rest.find_first_not_of('0', 1) == std::string::npos;
      // In that case rest is 5 then zeros, a tie, and the even 2 leaves 0.12; an inexact quotient
      // turns any such tie into rounding up.
      up = !tie || (digits.back() - '0') % 2 == 1;
    }
  }
  if (up) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  std::string integer = digits.substr(0, digits.size() - places);
  // The bound size - 1 keeps one digit, so a zero integer part prints as 0.
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
  std::string text = integer;
  if (places > 0) text.append(".").append(digits, digits.size() - places, places);
  // The sign is written only when a digit survives rounding as nonzero: -0.004 at 2 places prints
  // 0.00.
  if (negative && text.find_first_not_of("0.") != std::string::npos) text.insert(text.begin(), '-');
  return text;
}

}  // namespace vorezi
