// The engine object's locale services: lookups in the locale list and the
// format settings it applies for a table's locale.
#include "engine/base/TDataEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vorezi {
namespace {

constexpr std::uint32_t kEnglishUS = 1033;
constexpr std::uint32_t kGerman = 1031;

TEST(LocaleList, Lookups) {
  TDataEngine engine;
  EXPECT_TRUE(engine.IsValidLocale(0));
  EXPECT_TRUE(engine.IsValidLocale(kEnglishUS));
  EXPECT_TRUE(engine.IsValidLocale(kGerman));
  EXPECT_FALSE(engine.IsValidLocale(0x7F));  // invariant: no installed locale
  EXPECT_FALSE(engine.IsValidLocale(0xFFFFu));
  EXPECT_FALSE(engine.IsValidLocale(9));  // a language without a country

  EXPECT_EQ(engine.LocaleNameOfId(kEnglishUS), "English (United States)");
  EXPECT_EQ(engine.LocaleNameOfId(kGerman), "German (Germany)");
  EXPECT_EQ(engine.LocaleNameOfId(0), "ANSI Standard");
  EXPECT_EQ(engine.LocaleNameOfId(0xFFFFu), "ANSI Standard");
  EXPECT_EQ(engine.LocaleIdOfName("english (united states)"), kEnglishUS);
  EXPECT_EQ(engine.LocaleIdOfName("ANSI STANDARD"), 0u);
  EXPECT_EQ(engine.LocaleIdOfName("Klingon"), 0u);
  EXPECT_TRUE(engine.LocaleNameExists("GERMAN (GERMANY)"));
  EXPECT_FALSE(engine.LocaleNameExists("Klingon"));
}

TEST(FormatSettings, ScopeAppliesALocaleAndRestoresOnEveryWayOut) {
  TDataEngine engine;
  TLocaleSettings before;
  engine.SaveFormatSettings(before);
  try {
    TFormatSettingsScope scope(engine, kGerman);
    TLocaleSettings now;
    engine.SaveFormatSettings(now);
    EXPECT_EQ(now.ShortDateFormat, "dd.MM.yyyy");
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  TLocaleSettings after;
  engine.SaveFormatSettings(after);
  EXPECT_EQ(after, before);

  // Two threads switching locales never see each other's settings.
  std::atomic<int> wrong{0};
  auto worker = [&](std::uint32_t id, const char* format) {
    for (int i = 0; i < 200; ++i) {
      TFormatSettingsScope scope(engine, id);
      if (ProcessFormatSettings().ShortDateFormat != format) ++wrong;
    }
  };
  std::thread a(worker, kGerman, "dd.MM.yyyy"), b(worker, kEnglishUS, "M/d/yyyy");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vorezi
