/*
 * Converts between calendar dates, day numbers, milliseconds of the day and their text forms. A
 * day number is the day count from the Unix epoch plus kUnixEpochDayNumber. Two era-based helpers
 * do the calendar arithmetic in both directions. The parsers trim spaces, consume the text with
 * TakeNumber and Take, and reject anything left over. The formatters write fixed-width text with
 * snprintf, and LocalNow reads the real-time clock in local time.
 */
#include "engine/data/FieldDateTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/locale/TableLocaleText.h"
#include "platform/AsciiText.h"

namespace vorezi {

namespace {

// Days from 1970-01-01 of a civil date (the well-known era-based algorithm,
// exact for every year of the proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls last. For the Unix epoch, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

TCivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  // Negative z is rounded down to the previous era, since 146097 is the number of days in one
  // 400-year era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 belong to the next year, because the computed year starts in March.
  return TCivilDate{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Reads 1..maxDigits decimal digits; advances the view.
std::optional<int> TakeNumber(std::string_view& s, int maxDigits) {
  std::size_t n = 0;
  while (n < s.size() && n < static_cast<std::size_t>(maxDigits) && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  int value = 0;
  std::from_chars(s.data(), s.data() + n, value);
  s.remove_prefix(n);
  return value;
}

bool Take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::int32_t DayNumberOf(int year, int month, int day) {
  return static_cast<std::int32_t>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kUnixEpochDayNumber);
}

TCivilDate CivilDateOf(std::int32_t dayNumber) {
  // This is the inverse of DayNumberOf: it removes the epoch shift before the civil conversion.
  return CivilFromDays(static_cast<std::int64_t>(dayNumber) - kUnixEpochDayNumber);
}

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This is the Gregorian leap rule: 1900 is not a leap year and 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

TLocalNow LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  TLocalNow now;
  now.day = DayNumberOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Example: 13:05:07 with 250,000,000 ns gives 47,107,250.
  now.msec = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
             static_cast<std::int32_t>(ts.tv_nsec / 1000000);
  return now;
}

std::optional<std::int32_t> ParseDateText(std::string_view text) {
  std::string_view s = plat::TrimSpaces(text);
  auto y = TakeNumber(s, 4);
  if (!y || !Take(s, '-')) return std::nullopt;
  auto m = TakeNumber(s, 2);
  if (!m || !Take(s, '-')) return std::nullopt;
  auto d = TakeNumber(s, 2);
  // A one-digit month or day is accepted. Trailing text, or a day past the month's length, fails.
  if (!d || !s.empty() || !IsValidDate(*y, *m, *d)) return std::nullopt;
  return DayNumberOf(*y, *m, *d);
}

std::optional<std::int32_t> ParseTimeText(std::string_view text) {
  std::string_view s = plat::TrimSpaces(text);
  auto h = TakeNumber(s, 2);
  if (!h || !Take(s, ':')) return std::nullopt;
  auto m = TakeNumber(s, 2);
  if (!m) return std::nullopt;
  int sec = 0, ms = 0;
  if (Take(s, ':')) {
    auto v = TakeNumber(s, 2);
    if (!v) return std::nullopt;
    sec = *v;
    if (Take(s, '.')) {
      auto z = TakeNumber(s, 3);
      if (!z) return std::nullopt;
      ms = *z;
    }
  }
  s = plat::TrimSpaces(s);
  int hour = *h;
  if (!s.empty()) {
    const bool am = plat::EqualsIgnoringAsciiCase(s, "AM"),
               pm = plat::EqualsIgnoringAsciiCase(s, "PM");
    if (!am && !pm) return std::nullopt;
    // 12-hour clock: 12 AM is midnight, a PM hour below 12 moves to the afternoon.
    if (hour < 1 || hour > 12) return std::nullopt;
    if (am && hour == 12) hour = 0;
    if (pm && hour < 12) hour += 12;
  }
  // Hours above 23 and minutes or seconds above 59 fail. Milliseconds need no check, because three
  // digits reach only 999.
  if (hour > 23 || *m > 59 || sec > 59) return std::nullopt;
  return ((hour * 60 + *m) * 60 + sec) * 1000 + ms;
}

std::optional<double> ParseTimestampText(std::string_view text) {
  std::string_view s = plat::TrimSpaces(text);
  // A whole date or a whole time is tried before splitting, so "9:30 PM", whose space belongs to
  // the time, is never split. A bare date means midnight of that day, and a bare time means day 0.
  if (auto day = ParseDateText(s)) return static_cast<double>(*day) * kMillisecondsPerDay;
  if (auto time = ParseTimeText(s)) return static_cast<double>(*time);
  const std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto day = ParseDateText(s.substr(0, space));
  // The text is split at the first space, so the date must be everything before it.
  auto time = ParseTimeText(s.substr(space + 1));
  if (!day || !time) return std::nullopt;
  return static_cast<double>(*day) * kMillisecondsPerDay + *time;
}

std::string FormatDateText(std::int32_t dayNumber) {
  const TCivilDate d = CivilDateOf(dayNumber);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string FormatTimeText(std::int32_t msec) {
  char buf[40];
  // Example: 47,107,250 gives 13:05:07.250.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", msec / 3600000, msec / 60000 % 60,
                msec / 1000 % 60, msec % 1000);
  return buf;
}

std::string FormatTimestampText(double msec, char separator) {
  // The value is rounded to the nearest millisecond before the day and the time are split.
  const double whole = std::floor(msec + 0.5);
  // Clamp so that a damaged value cannot overflow the integer conversion.
  const std::int64_t total = static_cast<std::int64_t>(std::fmax(0.0, std::fmin(whole, 1.8e17)));
  const auto day = static_cast<std::int32_t>(total / kMillisecondsPerDay);
  // The total is split into a day number and the milliseconds of that day.
  const auto ms = static_cast<std::int32_t>(total % kMillisecondsPerDay);
  return FormatDateText(day) + separator + FormatTimeText(ms);
}

std::string LocalNowText() {
  const TLocalNow now = LocalNow();
  return FormatTimestampText(static_cast<double>(now.day) * kMillisecondsPerDay + now.msec);
}

}  // namespace vorezi
