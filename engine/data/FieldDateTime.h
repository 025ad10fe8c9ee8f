// Dates, times and timestamps as the table files store them, and their text
// forms. A date is a day number with 0001-01-01 = 1 (proleptic Gregorian
// calendar); a time is milliseconds since midnight; a timestamp is
// day number x 86,400,000 + milliseconds of the day, held in a double.
//
// Thread contract: pure functions (LocalNow reads the clock); thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorezi {

inline constexpr std::int64_t kMillisecondsPerDay = 86400000;
inline constexpr std::int32_t kUnixEpochDayNumber = 719163;  // 1970-01-01

struct TCivilDate {
  int year = 1, month = 1, day = 1;
};

// Day number of a valid calendar date (no range check).
std::int32_t DayNumberOf(int year, int month, int day);
TCivilDate CivilDateOf(std::int32_t dayNumber);
bool IsValidDate(int year, int month, int day);

// The local date and time now, as a day number and milliseconds of the day.
struct TLocalNow {
  std::int32_t day;
  std::int32_t msec;
};
TLocalNow LocalNow();
// The local date and time now in the timestamp text form below, as logs
// and check reports print it.
std::string LocalNowText();

// Text forms. Parsing accepts the forms the table files use for minimum,
// maximum and default values: "yyyy-mm-dd"; "hh:mm[:ss[.zzz]]" with an
// optional AM/PM; a date, a time, or a date, one space and a time.
std::optional<std::int32_t> ParseDateText(std::string_view text);
std::optional<std::int32_t> ParseTimeText(std::string_view text);
std::optional<double> ParseTimestampText(std::string_view text);

// "yyyy-mm-dd", "hh:mm:ss.zzz" and "yyyy-mm-dd hh:mm:ss.zzz" (the separator
// between date and time is given so that exports can use "T").
std::string FormatDateText(std::int32_t dayNumber);
std::string FormatTimeText(std::int32_t msec);
std::string FormatTimestampText(double msec, char separator = ' ');

}  // namespace vorezi
