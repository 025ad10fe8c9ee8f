// The date, time, number and currency format settings of one locale, in the
// locale's single-byte code page, and the process-wide copy that value-to-text
// conversions use.
//
// Thread contract: the process-wide settings are changed only under the
// engine's format settings guard.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vorezi {

struct TLocaleSettings {
  std::string CurrencyString;
  std::uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  std::uint8_t NegCurrFormat = 0;   // 0..15 as the Windows negative currency formats
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  std::uint8_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  bool operator==(const TLocaleSettings&) const = default;
};

// The process-wide format settings. Change them only through
// TDataEngine::ApplyFormatSettings, under the engine's format settings guard.
TLocaleSettings& ProcessFormatSettings();

}  // namespace vorezi
