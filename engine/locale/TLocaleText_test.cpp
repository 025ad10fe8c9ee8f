#include "engine/locale/TLocaleText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "engine/locale/TLocaleList.h"
#include "engine/testing/WindowsOrderData.h"

namespace vorezi {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

// Sorts the corpus as an index does: by the locale comparison, equal keys in
// the order of their record identifiers (the corpus order). Returns how many
// places differ from `expected` and describes the first.
int Misplaced(const TLocaleText& text, const std::vector<std::string>& corpus,
              const std::vector<int>& expected, std::string& first) {
  std::vector<int> order(corpus.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return text.Compare(corpus[a], corpus[b]) < 0; });
  int misplaced = 0;
  for (std::size_t i = 0; i < order.size() && i < expected.size(); ++i) {
    if (order[i] == expected[i]) continue;
    if (misplaced++ == 0) {
      first = "at " + std::to_string(i) + ": " + Hex(corpus[order[i]]) + " where Windows has " +
              Hex(corpus[expected[i]]);
    }
  }
  return misplaced + static_cast<int>(order.size() != expected.size());
}

// The orders the Windows calls gave every measured locale's corpus, case
// sensitive and after upper-casing, and the upper-casing of every byte.
TEST(LocaleText, EveryTableLocaleOrdersAndUpperCasesAsWindows) {
  const auto orders = testing::ReadWindowsOrders();
  ASSERT_GT(orders.size(), 150u);
  std::set<std::uint32_t> measured;
  for (const auto& windows : orders) {
    SCOPED_TRACE(windows.localeId);
    measured.insert(windows.localeId);
    const TLocaleText* text = TLocaleText::Find(windows.localeId);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->ExactOrder());
    EXPECT_EQ(text->CodePage(), windows.codePage);
    const std::vector<std::string> corpus = testing::ReadCorpus(windows.codePage);
    ASSERT_GE(corpus.size(), 3000u);

    std::string first;
    EXPECT_EQ(Misplaced(*text, corpus, windows.caseSensitive, first), 0) << first;
    std::vector<std::string> upper = corpus;
    for (std::string& s : upper) {
      text->KeyUpperCase(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
    }
    EXPECT_EQ(Misplaced(*text, upper, windows.caseInsensitive, first), 0) << first;

    std::string bytes(255, '\0');
    std::iota(bytes.begin(), bytes.end(), 1);
    text->KeyUpperCase(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(Hex(bytes), Hex(windows.upper));
  }
  // Every locale of the list that claims the Windows order was measured.
  for (const TDataLocale& locale : TLocaleList::Instance().Locales()) {
    if (locale.Id == 0 || !TLocaleText::Find(locale.Id)->ExactOrder()) continue;
    EXPECT_TRUE(measured.count(locale.Id)) << locale.Id << " " << locale.DisplayName;
  }
}

// What the measured order means to a user, one row a case: a < b.
TEST(LocaleText, WindowsOrderOfNamesAndLetters) {
  const struct {
    std::uint32_t locale;
    const char* a;
    const char* b;
  } cases[] = {
      {0x0409, "O'Neil", "O-Neil"},  // apostrophe and hyphen before the space
      {0x0409, "O-Neil", "O Neil"}, {0x0409, "co-op", "co op"},
      {0x0409, "$", "%"},           {0x0409, "0", "\xBD"},   // one half between 0 and 1
      {0x0409, "\xBD", "1"},        {0x0409, "ta", "\xFE"},  // thorn weighs as "th"
      {0x0409, "\xFE", "ti"},       {0x0409, "apple", "Banana"},
      {0x0409, "abc", "ABC"},  // case decides only between equal letters
      {0x0406, "z", "aa"},     // Danish: "aa" is a letter after z
      {0x040A, "cz", "ch"},    // traditional Spanish: "ch" after c
      {0x040A, "lz", "ll"},         {0x041D, "ad", "\xE6"},  // Swedish: ae ligature as "ae"
  };
  for (const auto& c : cases) {
    const TLocaleText* text = TLocaleText::Find(c.locale);
    ASSERT_NE(text, nullptr) << c.locale;
    EXPECT_EQ(text->Compare(c.a, c.b), -1) << c.locale << " " << c.a << " < " << c.b;
    EXPECT_EQ(text->Compare(c.b, c.a), 1) << c.locale << " " << c.b << " > " << c.a;
  }
  const TLocaleText* us = TLocaleText::Find(0x0409);
  EXPECT_EQ(us->Compare("cote", "c\xF4te"), 0);                    // non-spacing marks ignored
  EXPECT_EQ(us->Compare(std::string_view("ab\0\0", 4), "ab"), 0);  // zero bytes weigh nothing
}

TEST(LocaleText, KeysTakeTheWindowsUpperCaseButFieldValuesKeepTheirLetters) {
  const TLocaleText* us = TLocaleText::Find(0x0409);
  // Micro sign: its capital is Greek, which windows-1252 lacks.
  std::string key = "\xB5m";
  us->KeyUpperCase(reinterpret_cast<std::uint8_t*>(key.data()), key.size());
  EXPECT_EQ(key, "?M");
  EXPECT_EQ(us->UpperCase("\xB5m"), "\xB5M");
  EXPECT_EQ(us->UpperCase("stra\xDF"
                          "e \xE9 \xFF"),
            "STRA\xDF"
            "E \xC9 \x9F");
}

TEST(LocaleText, DoubleByteLocalesCompareThroughIcuAndSaySo) {
  const TLocaleText* japanese = TLocaleText::Find(0x0411);
  ASSERT_NE(japanese, nullptr);
  EXPECT_FALSE(japanese->ExactOrder());
  EXPECT_EQ(japanese->CodePage(), 1252);
  EXPECT_TRUE(TLocaleText::Find(0)->ExactOrder());
  // A locale without an ANSI code page (Hindi) is not one a table can name.
  EXPECT_EQ(TLocaleText::Find(0x0439), nullptr);
}

}  // namespace
}  // namespace vorezi
