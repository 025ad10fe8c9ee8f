/*
 * Checks the locale list, the format settings built for a locale, the ICU-to-Windows pattern
 * conversion, the code page chosen for a locale and the per-locale text services, each against
 * fixed expected values. The tests reach the code only through free functions and the TLocaleList
 * and TLocaleText singletons, so they need no setup and no order. The objects that
 * TLocaleText::Find caches are shared by every test in the process.
 */
#include "engine/locale/TLocaleList.h"

#include <gtest/gtest.h>

#include "engine/locale/TLocaleText.h"

namespace vorezi {
namespace {

constexpr std::uint32_t kEnglishUS = 1033;
constexpr std::uint32_t kGerman = 1031;

TEST(LocaleList, AnsiFirstThenSortedByDisplayName) {
  const auto& list = TLocaleList::Instance().Locales();
  ASSERT_GT(list.size(), 50u);
  EXPECT_EQ(list[0].Id, 0u);
  EXPECT_EQ(list[0].DisplayName, "ANSI Standard");
  EXPECT_EQ(list[0].ShortName, "ANSI");
  // Starting at 2 skips the pair (0, 1): locale 0 is first whatever its name, and only the entries
  // after it must be in case-insensitive display-name order.
  for (std::size_t i = 2; i < list.size(); ++i) {
    EXPECT_LE(strcasecmp(list[i - 1].DisplayName.c_str(), list[i].DisplayName.c_str()), 0)
        << list[i - 1].DisplayName << " / " << list[i].DisplayName;
  }
  // insert returns false for an identifier already seen, so a duplicate entry fails and prints its
  // id.
  std::set<std::uint32_t> ids;
  for (const auto& l : list) EXPECT_TRUE(ids.insert(l.Id).second) << l.Id;
}

// Locale 0 takes none of ICU's data, so every field is a fixed value and can be checked exactly.
TEST(LocaleSettings, LocaleZeroHasFixedValues) {
  TLocaleSettings s;
  BuildLocaleSettings(0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm AMPM");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss AMPM");
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.ShortMonthNames[11], "Dec");
  EXPECT_EQ(s.LongMonthNames[8], "September");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST(LocaleSettings, FormatsAndNamesThroughIcu) {
  // One row a locale: what its settings must hold.
  const struct {
    std::uint32_t id;
    const char* shortDate;
    char dateSeparator;
    const char* longDate;
    const char* shortTime;
    const char* longTime;
    char thousands;
    char decimal;
    const char* currency;
    int currencyFormat;
    int negativeCurrencyFormat;  // -1: not checked
    int month;                   // a long month name to check
    const char* monthName;
    int day;  // a long day name to check
    const char* dayName;
  } cases[] = {
      {kEnglishUS, "M/d/yyyy", '/', "dddd, MMMM d, yyyy", "h:mm AMPM", "h:mm:ss AMPM", ',', '.',
       "$", 0, -1, 0, "January", 1, "Monday"},
      // the euro sign in windows-1252; currency after the amount: "1 $", "-1 $"
      {kGerman, "dd.MM.yyyy", '.', "dddd, d. MMMM yyyy", "hh:mm", "hh:mm:ss", '.', ',', "\x80", 3,
       8, 2, "M\xE4rz", 0, "Sonntag"},
  };
  for (const auto& c : cases) {
    // Both rows run the same checks, so the trace tags each failure with the locale id it came
    // from.
    SCOPED_TRACE(c.id);
    TLocaleSettings s;
    BuildLocaleSettings(c.id, s);
    EXPECT_EQ(s.ShortDateFormat, c.shortDate);
    EXPECT_EQ(s.DateSeparator, c.dateSeparator);
    EXPECT_EQ(s.LongDateFormat, c.longDate);
    EXPECT_EQ(s.ShortTimeFormat, c.shortTime);
    EXPECT_EQ(s.LongTimeFormat, c.longTime);
    EXPECT_EQ(s.TimeSeparator, ':');
    EXPECT_EQ(s.ThousandSeparator, c.thousands);
    EXPECT_EQ(s.DecimalSeparator, c.decimal);
    EXPECT_EQ(s.CurrencyString, c.currency);
    EXPECT_EQ(s.CurrencyFormat, c.currencyFormat);
    if (c.negativeCurrencyFormat >= 0) {
      EXPECT_EQ(s.NegCurrFormat, c.negativeCurrencyFormat);
    }
    EXPECT_EQ(s.CurrencyDecimals, 2);
    // The name arrays are zero-based and the day arrays start with Sunday, so German month 2 is
    // the third month and US day 1 is Monday.
    EXPECT_EQ(s.LongMonthNames[c.month], c.monthName);
    EXPECT_EQ(s.LongDayNames[c.day], c.dayName);
  }
  // AM/PM strings and short day names are checked for English (United States) only, outside the
  // table.
  TLocaleSettings us;
  BuildLocaleSettings(kEnglishUS, us);
  EXPECT_EQ(us.TimeAMString, "AM");
  EXPECT_EQ(us.TimePMString, "PM");
  EXPECT_EQ(us.ShortDayNames[1], "Mon");
}

TEST(LocaleSettings, IcuPatternsBecomeWindowsLetters) {
  const struct {
    const char16_t* icu;
    bool fourDigitYear;
    const char16_t* windows;
  } cases[] = {
      {u"M/d/yy", true, u"M/d/yyyy"},
      {u"M/d/yy", false, u"M/d/yy"},
      {u"y-MM-dd", false, u"yyyy-MM-dd"},
      {u"EEEE, MMMM d, y", false, u"dddd, MMMM d, yyyy"},
      {u"EEE d MMM", false, u"ddd d MMM"},
      {u"LLLL", false, u"MMMM"},
      {u"h:mm:ss a", false, u"h:mm:ss tt"},
      {u"HH:mm:ss zzzz", false, u"HH:mm:ss"},
      {u"K:mm", false, u"h:mm"},
      {u"d 'de' MMMM 'de' y", false, u"d 'de' MMMM 'de' yyyy"},
      {u"G y", false, u"gg yyyy"},
  };
  // The cases require that a lone y widens to yyyy even without fourDigitYear, and that yy widens
  // only with it. A zone field is dropped together with the space before it. K becomes h, L
  // becomes M, a becomes tt and G becomes gg, while quoted literals pass through unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(IcuPatternToWindows(c.icu, c.fourDigitYear), std::u16string(c.windows));
  }
}

TEST(LocaleSettings, CodePages) {
  EXPECT_EQ(LocaleCodePage(0), 1252);
  EXPECT_EQ(LocaleCodePage(kEnglishUS), 1252);
  EXPECT_EQ(LocaleCodePage(0x0419), 1251);  // Russian
  EXPECT_EQ(LocaleCodePage(0x0415), 1250);  // Polish
  EXPECT_EQ(LocaleCodePage(0x041F), 1254);  // Turkish
  EXPECT_EQ(LocaleCodePage(0x0408), 1253);  // Greek
  EXPECT_EQ(LocaleCodePage(0x041E), 874);   // Thai
  EXPECT_EQ(LocaleCodePage(0x281A), 1251);  // Serbian (Cyrillic, Serbia)
  EXPECT_EQ(LocaleCodePage(0x241A), 1250);  // Serbian (Latin, Serbia)
  // Double-byte locales have no single-byte tables and fall back to 1252, as locale 0 does.
  EXPECT_EQ(LocaleCodePage(0x0411), 1252);  // Japanese: no single-byte tables
}

TEST(LocaleText, LocaleZeroIsBytewise) {
  const TLocaleText* ansi = TLocaleText::Find(0);
  ASSERT_NE(ansi, nullptr);
  // Compare folds its result to -1, 0 or 1, and when one text is a prefix of the other, the
  // shorter one is less.
  EXPECT_EQ(ansi->Compare("a", "B"), 1);  // 'a' (0x61) after 'B' (0x42)
  EXPECT_EQ(ansi->Compare("abc", "abc"), 0);
  EXPECT_EQ(ansi->Compare("ab", "abc"), -1);
  EXPECT_EQ(ansi->Compare("\xE9", "f"), 1);  // bytes, not letters
  // Key upper-casing changes a-z only; field case rules use windows-1252.
  std::string key = "caf\xE9 z";
  // KeyUpperCase edits the buffer in place; for locale 0 it maps only a-z, so 0xE9 survives here
  // although UpperCase changes it below.
  ansi->KeyUpperCase(reinterpret_cast<std::uint8_t*>(key.data()), key.size());
  EXPECT_EQ(key, "CAF\xE9 Z");
  EXPECT_EQ(ansi->UpperCase("caf\xE9 \xFF \x9C \xDF"), "CAF\xC9 \x9F \x8C \xDF");
  EXPECT_EQ(ansi->LowerCase("CAF\xC9 \x8A"), "caf\xE9 \x9A");
  // The constructor returns for locale 0 before its sort step, so its character order stays the
  // identity from iota.
  for (int c = 0; c < 256; ++c) EXPECT_EQ(ansi->CharacterOrder()[c], c);
}

TEST(LocaleText, LinguisticComparisonAndCaseMapping) {
  const TLocaleText* us = TLocaleText::Find(kEnglishUS);
  ASSERT_NE(us, nullptr);
  EXPECT_EQ(us->Compare("apple", "Banana"), -1);  // letters, not bytes
  EXPECT_EQ(us->Compare("cote", "c\xF4te"), 0);   // non-spacing marks ignored
  EXPECT_NE(us->Compare("abc", "ABC"), 0);        // letter case is not
  EXPECT_EQ(us->Compare("abc", "abc"), 0);
  EXPECT_EQ(us->UpperCase("stra\xDF"
                          "e \xE9"),
            "STRA\xDF"
            "E \xC9");

  // Turkish dotted and dotless i.
  const TLocaleText* tr = TLocaleText::Find(0x041F);
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr->UpperCase("i"), "\xDD");  // capital I with dot in windows-1254
  EXPECT_EQ(tr->LowerCase("I"), "\xFD");  // dotless small i

  // The character order puts letters in alphabetical order, whatever case.
  const auto& order = us->CharacterOrder();
  // The sort of the character order starts at byte 31, so bytes 0 to 30 keep their own positions.
  for (int c = 0; c <= 30; ++c) EXPECT_EQ(order[c], c);
  auto rank = [&](std::uint8_t c) {
    // order is a permutation of all 256 bytes, so find always succeeds and its offset is the
    // byte's rank.
    return std::find(order.begin(), order.end(), c) - order.begin();
  };
  EXPECT_LT(rank('a'), rank('b'));
  EXPECT_LT(rank('B'), rank('c'));
  EXPECT_LT(rank('9'), rank('a'));

  // Find checks IsValidLocale first and returns null for an unknown id without building or caching
  // anything.
  EXPECT_EQ(TLocaleText::Find(0xFFFF), nullptr);
}

}  // namespace
}  // namespace vorezi
