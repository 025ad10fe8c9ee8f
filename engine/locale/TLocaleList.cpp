/*
 * Builds the list of known locales and the format settings of each locale. TLocaleList pairs each
 * table locale with the ICU name of its Windows identifier and keeps the display list sorted by
 * name, with ANSI entry 0 first. ComposeLocaleSettings starts from English names and fixed values,
 * then overwrites them with ICU's currency, number, date and time data for the locale. Each text
 * is converted into the locale's code page, and each ICU pattern is reduced to Windows format
 * letters by IcuPatternToWindows. BuildLocaleSettings caches composed settings per identifier
 * under a mutex, and ProcessFormatSettings holds the process-wide copy for locale 0.
 */
#include "engine/locale/TLocaleList.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "engine/locale/IcuText.h"
#include "engine/locale/LocaleTables.h"

namespace vorezi {
namespace {

// The name of locale 0; LocaleNameOfId also returns this for an unknown identifier.
const std::string kAnsiName = "ANSI Standard";

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

icu::UnicodeString FromU16(std::u16string_view s) {
  return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()));
}

std::u16string ToU16(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// English month and day names: the fixed values of locale 0 and the
// fallbacks of the others.
const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

void EnglishNames(TLocaleSettings& s) {
  for (int i = 0; i < 12; ++i) {
    s.ShortMonthNames[i] = kShortMonths[i];
    s.LongMonthNames[i] = kLongMonths[i];
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[i] = kShortDays[i];
    s.LongDayNames[i] = kLongDays[i];
  }
}

// The Windows currency formats, with "$" for the symbol and "1" for the
// amount.
const char* const kPositiveCurrency[4] = {"$1", "1$", "$ 1", "1 $"};
// The index of a shape in these tables is the value stored in CurrencyFormat or NegCurrFormat, so
// their order matters.
const char* const kNegativeCurrency[16] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                           "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                           "$ -1", "1- $", "($ 1)", "(1 $)"};

// Reduces an ICU currency subpattern to the shape of the Windows formats:
// the number becomes "1", the currency sign "$", any space " ", and format
// marks (bidi controls) go.
std::string CurrencyShape(const icu::UnicodeString& pattern) {
  // For example, "¤#,##0.00" gives "$1", "¤ #,##0.00" gives "$ 1" and "(¤#,##0.00)" gives "($1)".
  // Each run of number characters collapses to one "1", and letters, quotes and other symbols are
  // dropped.
  std::string shape;
  bool inNumber = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern.charAt(i);
    const bool numberChar =
        c == u'#' || c == u'0' || c == u',' || c == u'.' || (c >= u'1' && c <= u'9');
    if (numberChar) {
      if (!inNumber) shape += '1';
      inNumber = true;
      continue;
    }
    inNumber = false;
    if (c == 0x00A4) {
      shape += '$';
    } else if (c == u' ' || c == 0x00A0 || c == 0x202F) {
      shape += ' ';
    } else if (c == u'-' || c == 0x2212) {
      shape += '-';
    } else if (c == u'(' || c == u')') {
      shape += static_cast<char>(c);
    }
  }
  return shape;
}

// Returns -1 when no format matches; the caller then keeps the setting it had.
int IndexOf(const char* const* table, int count, const std::string& shape) {
  for (int i = 0; i < count; ++i) {
    if (shape == table[i]) return i;
  }
  return -1;
}

void CurrencySettings(const icu::Locale& locale, int codePage, TLocaleSettings& s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createCurrencyInstance(locale, status));
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
  // On failure the currency fields keep the values they had before this call.
  if (U_FAILURE(status) || decimal == nullptr) return;
  icu::UnicodeString pattern;
  decimal->toPattern(pattern);
  const int32_t semicolon = pattern.indexOf(u';');
  const icu::UnicodeString positive = semicolon < 0 ? pattern : pattern.tempSubString(0, semicolon);
  // A pattern without a negative part gets the implicit "-" plus the positive, such as "-$1",
  // which is index 1.
  const icu::UnicodeString negative =
      semicolon < 0 ? icu::UnicodeString(u"-") + positive : pattern.tempSubString(semicolon + 1);
  const int pos = IndexOf(kPositiveCurrency, 4, CurrencyShape(positive));
  if (pos >= 0) s.CurrencyFormat = static_cast<std::uint8_t>(pos);
  const int neg = IndexOf(kNegativeCurrency, 16, CurrencyShape(negative));
  if (neg >= 0) s.NegCurrFormat = static_cast<std::uint8_t>(neg);
  const int digits = decimal->getMaximumFractionDigits();
  // Clamped to 0 to 9 before narrowing to a byte.
  s.CurrencyDecimals = static_cast<std::uint8_t>(std::clamp(digits, 0, 9));
}

icu::UnicodeString DatePattern(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                               const icu::Locale& locale) {
  // kNone as the time style selects the date instance; any other time style selects the time
  // instance, and dateStyle is then not consulted.
  std::unique_ptr<icu::DateFormat> format(
      timeStyle == icu::DateFormat::kNone ? icu::DateFormat::createDateInstance(dateStyle, locale)
                                          : icu::DateFormat::createTimeInstance(timeStyle, locale));
  icu::UnicodeString pattern;
  // A format that is null or not a SimpleDateFormat leaves the pattern empty, which callers treat
  // as no data.
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get())) simple->toPattern(pattern);
  return pattern;
}

// The first character after the first run of letters of a pattern, outside
// quotes: the separator between its fields.
icu::UnicodeString SeparatorOf(const icu::UnicodeString& pattern) {
  // Spaces are skipped, not taken as separators: "M/d/yyyy" gives "/", while "d MMM yyyy" gives an
  // empty string and the caller's fallback applies.
  bool seenLetter = false;
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern.charAt(i);
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (letter) {
      seenLetter = true;
    } else if (seenLetter && c != u' ') {
      return icu::UnicodeString(c);
    }
  }
  return {};
}

struct HourStyle {
  int32_t position = -1;  // of the hour field in the pattern
  bool found = false;
  bool twelveHour = false;
  bool leadingZero = false;
};

// Finds the first unquoted hour letter. h and K mean a 12-hour clock and H and k a 24-hour clock,
// and a doubled letter such as "hh" means a leading zero. With no hour letter, found stays false.
HourStyle HourStyleOf(const icu::UnicodeString& pattern) {
  HourStyle style;
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern.charAt(i);
    if (c == u'\'') quoted = !quoted;
    if (quoted || !(c == u'h' || c == u'H' || c == u'k' || c == u'K')) continue;
    style.found = true;
    style.position = i;
    style.twelveHour = c == u'h' || c == u'K';
    style.leadingZero = i + 1 < pattern.length() && pattern.charAt(i + 1) == c;
    break;
  }
  return style;
}

template <std::size_t N>
void Names(const icu::UnicodeString* names, int32_t count, int32_t first, int codePage,
           std::array<std::string, N>& out) {
  for (std::size_t i = 0; i < N; ++i) {
    const int32_t at = first + static_cast<int32_t>(i);
    // Indices past count and empty names keep what out already held, here the English names.
    if (at < count && names[at].length() > 0) out[i] = ToCodePage(names[at], codePage);
  }
}

}  // namespace

// ---- Code pages ------------------------------------------------------------

const locale_tables::TLocaleEntry* locale_tables::FindLocale(std::uint32_t id) {
  const auto* begin = locale_tables::kLocales;
  const auto* end = begin + locale_tables::kLocaleCount;
  // A binary search; kLocales must stay sorted by identifier.
  const auto* it = std::lower_bound(
      begin, end, id,
      [](const locale_tables::TLocaleEntry& e, std::uint32_t v) { return e.id < v; });
  return it != end && it->id == id ? it : nullptr;
}

int LocaleCodePage(std::uint32_t id) {
  const locale_tables::TLocaleEntry* entry = locale_tables::FindLocale(id);
  // Text of the double-byte locales is kept as windows-1252, as before they
  // had tables of their own.
  if (entry == nullptr || entry->sortTable < 0) return 1252;
  return entry->codePage;
}

// ---- The locale list -------------------------------------------------------

const TLocaleList& TLocaleList::Instance() {
  // Created on first use and never destroyed, so the references and pointers that the lookups
  // return stay valid.
  static const TLocaleList* list = new TLocaleList();
  return *list;
}

TLocaleList::TLocaleList() {
  for (std::size_t i = 0; i < locale_tables::kLocaleCount; ++i) {
    const locale_tables::TLocaleEntry& entry = locale_tables::kLocales[i];
    // icuNames_ keeps table order, which is sorted by identifier, as the binary search in
    // IcuLocaleName needs.
    locales_.push_back({entry.id, entry.displayName, entry.shortName});
    char icuName[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(entry.id, icuName, sizeof icuName, &status);
    // An identifier that ICU cannot map gets an empty name, which ComposeLocaleSettings treats
    // like locale 0.
    icuNames_.emplace_back(entry.id, U_SUCCESS(status) ? icuName : "");
  }
  // A stable sort keeps table order for display names that are equal apart from case.
  std::stable_sort(locales_.begin(), locales_.end(),
                   [](const TDataLocale& a, const TDataLocale& b) {
                     return LessNoCase(a.DisplayName, b.DisplayName);
                   });
  // Inserted after sorting, so the ANSI entry always comes first.
  locales_.insert(locales_.begin(), TDataLocale{0, kAnsiName, "ANSI"});
}

const TDataLocale* TLocaleList::Find(std::uint32_t id) const {
  // A linear search, because locales_ is sorted by name, not by identifier.
  for (const TDataLocale& locale : locales_) {
    if (locale.Id == id) return &locale;
  }
  return nullptr;
}

bool TLocaleList::IsValidLocale(std::uint32_t id) const { return Find(id) != nullptr; }

bool TLocaleList::LocaleNameExists(std::string_view name) const {
  return std::any_of(locales_.begin(), locales_.end(),
                     [&](const TDataLocale& l) { return EqualsNoCase(l.DisplayName, name); });
}

std::uint32_t TLocaleList::LocaleIdOfName(std::string_view name) const {
  for (const TDataLocale& locale : locales_) {
    if (EqualsNoCase(locale.DisplayName, name)) return locale.Id;
  }
  // Returns 0 for an unknown name, the same as the ANSI entry's identifier.
  return 0;
}

const std::string& TLocaleList::LocaleNameOfId(std::uint32_t id) const {
  const TDataLocale* locale = Find(id);
  return locale != nullptr ? locale->DisplayName : kAnsiName;
}

std::string TLocaleList::IcuLocaleName(std::uint32_t id) const {
  auto it = std::lower_bound(icuNames_.begin(), icuNames_.end(), id,
                             [](const auto& entry, std::uint32_t v) { return entry.first < v; });
  return it != icuNames_.end() && it->first == id ? it->second : std::string();
}

// ---- Format settings -------------------------------------------------------

std::u16string IcuPatternToWindows(std::u16string_view pattern, bool fourDigitYear) {
  // For example, "EEEE, d MMMM y" with fourDigitYear false gives "dddd, d MMMM yyyy", and "HH:mm
  // zzzz" gives "HH:mm" once the trailing space is trimmed.
  std::u16string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char16_t c = pattern[i];
    if (c == u'\'') {  // quoted literal text stays quoted
      // Finds the closing quote, stepping over doubled quotes inside; without one, the rest of the
      // pattern is copied.
      std::size_t end = i + 1;
      while (end < pattern.size()) {
        if (pattern[end] == u'\'' && end + 1 < pattern.size() && pattern[end + 1] == u'\'') {
          end += 2;
          continue;
        }
        if (pattern[end] == u'\'') break;
        ++end;
      }
      out.append(pattern.substr(i, std::min(end + 1, pattern.size()) - i));
      i = end + 1;
      continue;
    }
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
      out += c;
      ++i;
      continue;
    }
    // A run of one letter is one field; the run's length picks the Windows form.
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    i += run;
    // Letters that keep their meaning, with the longest run Windows knows.
    static constexpr struct {
      char16_t icu, windows;
      std::size_t longest;
    } kPlain[] = {{u'M', u'M', 4}, {u'L', u'M', 4}, {u'd', u'd', 2},
                  {u'h', u'h', 2}, {u'K', u'h', 2}, {u'H', u'H', 2},
                  {u'k', u'H', 2}, {u'm', u'm', 2}, {u's', u's', 2}};
    const auto plain = std::find_if(std::begin(kPlain), std::end(kPlain),
                                    [c](const auto& p) { return p.icu == c; });
    if (plain != std::end(kPlain)) {
      // Runs are capped, so "MMMMM" becomes "MMMM", and L (standalone month) becomes M.
      out.append(std::min(run, plain->longest), plain->windows);
      continue;
    }
    switch (c) {
      case u'y':
      case u'Y':
      case u'u':
        // Only a two-letter year stays at two digits, and only when fourDigitYear is false; "y"
        // and "yyy" give "yyyy".
        out.append((run == 2 && !fourDigitYear) ? 2 : 4, u'y');
        break;
      case u'E':
      case u'c':
      case u'e':  // weekday names
        // Four or more letters give the full weekday name "dddd", and shorter runs give "ddd".
        out.append(run >= 4 ? 4 : 3, u'd');
        break;
      case u'a':
      case u'b':
      case u'B':
        out += u"tt";
        break;
      case u'G':
        out += u"gg";
        break;
      default:  // fields Windows formats lack (zones, quarters, weeks): left out
        break;
    }
  }
  // Leaving out a field can leave its separator dangling at either end.
  while (!out.empty() && (out.back() == u' ' || out.back() == u',')) out.pop_back();
  while (!out.empty() && out.front() == u' ') out.erase(out.begin());
  return out;
}

namespace {

void ComposeLocaleSettings(std::uint32_t id, TLocaleSettings& s) {
  // Reset first, so no field of an earlier value survives.
  s = TLocaleSettings();
  EnglishNames(s);
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.TimeSeparator = ':';
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;

  const std::string icuName = id == 0 ? std::string() : TLocaleList::Instance().IcuLocaleName(id);
  if (icuName.empty()) {  // locale 0 (and any identifier without locale data)
    s.CurrencyString = "";
    s.CurrencyDecimals = 2;
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongDateFormat = "dddd, mmmm dd, yyyy";
    s.ShortTimeFormat = "hh:mm AMPM";
    s.LongTimeFormat = "hh:mm:ss AMPM";
    return;
  }

  const icu::Locale locale(icuName.c_str());
  const int cp = LocaleCodePage(id);
  // Fallbacks for a locale that ICU gives no data for; each ICU step below overwrites a value only
  // on success.
  s.CurrencyString = "$";
  s.CurrencyDecimals = 0;
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";

  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    const auto& currency = symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol);
    if (currency.length() > 0) s.CurrencyString = ToCodePage(currency, cp);
    s.ThousandSeparator = CharToCodePage(
        symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), cp, ',');
    s.DecimalSeparator = CharToCodePage(
        symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), cp, '.');
  }
  CurrencySettings(locale, cp, s);

  const icu::UnicodeString shortDate =
      DatePattern(icu::DateFormat::kShort, icu::DateFormat::kNone, locale);
  if (shortDate.length() > 0) {
    const icu::UnicodeString converted =
        FromU16(IcuPatternToWindows(ToU16(shortDate), /*fourDigitYear=*/true));
    s.ShortDateFormat = ToCodePage(converted, cp);
    s.DateSeparator = CharToCodePage(SeparatorOf(converted), cp, '/');
  }
  const icu::UnicodeString longDate =
      DatePattern(icu::DateFormat::kFull, icu::DateFormat::kNone, locale);
  if (longDate.length() > 0) {
    s.LongDateFormat = ToCodePage(FromU16(IcuPatternToWindows(ToU16(longDate), false)), cp);
  }

  const icu::UnicodeString shortTime =
      DatePattern(icu::DateFormat::kNone, icu::DateFormat::kShort, locale);
  const HourStyle hours = HourStyleOf(shortTime);
  if (hours.found) {
    // Starting at the hour skips any text before it: "a. h:mm" as a whole would give ".", but from
    // the hour it gives ":".
    s.TimeSeparator = CharToCodePage(SeparatorOf(shortTime.tempSubString(hours.position)), cp, ':');
  }
  const std::string hourPart = hours.leadingZero ? "hh" : "h";
  const std::string ampmPart = hours.twelveHour ? " AMPM" : "";
  // Only the hour style of the ICU pattern is used; with no hour letter these become the 24-hour
  // "h:mm" and "h:mm:ss".
  s.ShortTimeFormat = hourPart + ":mm" + ampmPart;
  s.LongTimeFormat = hourPart + ":mm:ss" + ampmPart;

  // Reset because ICU calls do nothing when they are given a failure code.
  status = U_ZERO_ERROR;
  icu::DateFormatSymbols dateSymbols(locale, status);
  if (U_SUCCESS(status)) {
    int32_t count = 0;
    const icu::UnicodeString* ampm = dateSymbols.getAmPmStrings(count);
    if (count >= 2) {
      if (ampm[0].length() > 0) s.TimeAMString = ToCodePage(ampm[0], cp);
      if (ampm[1].length() > 0) s.TimePMString = ToCodePage(ampm[1], cp);
    }
    using Symbols = icu::DateFormatSymbols;
    const icu::UnicodeString* names =
        dateSymbols.getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
    Names(names, count, 0, cp, s.ShortMonthNames);
    names = dateSymbols.getMonths(count, Symbols::FORMAT, Symbols::WIDE);
    Names(names, count, 0, cp, s.LongMonthNames);
    // ICU's weekday arrays start at index 1 (Sunday).
    names = dateSymbols.getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
    Names(names, count, 1, cp, s.ShortDayNames);
    names = dateSymbols.getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
    Names(names, count, 1, cp, s.LongDayNames);
  }
}

}  // namespace

// The settings of a locale never change while the process runs: each is
// composed once and then copied.
void BuildLocaleSettings(std::uint32_t id, TLocaleSettings& settings) {
  static std::mutex lock;
  static auto* cache = new std::map<std::uint32_t, TLocaleSettings>();
  // The lock covers both the lookup and the composing, so each identifier is composed once even
  // when threads race.
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache->find(id);
  if (it == cache->end()) {
    TLocaleSettings composed;
    ComposeLocaleSettings(id, composed);
    it = cache->emplace(id, std::move(composed)).first;
  }
  // Callers get a copy, so changing it leaves the cache alone.
  settings = it->second;
}

TLocaleSettings& ProcessFormatSettings() {
  // Built once from the cached locale 0 settings. The returned reference is shared, so a change to
  // it is seen by every caller of this function but not by BuildLocaleSettings.
  static TLocaleSettings* settings = [] {
    auto* s = new TLocaleSettings();
    BuildLocaleSettings(0, *s);
    return s;
  }();
  return *settings;
}

}  // namespace vorezi
