// The locales a table may name: the pseudo-locale 0 "ANSI Standard" and every
// locale a Windows system reports whose ANSI code page is one the engine has
// tables for (the single-byte ones, and the double-byte ones compared through
// ICU), with the names Windows gives them; their names,
// their format settings, and the text services (case mapping, comparison) that
// index keys and string fields of a table in that locale use.
//
// Thread contract: the free functions are thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/locale/TLocaleSettings.h"

namespace vorezi {

struct TDataLocale {
  std::uint32_t Id = 0;     // Windows locale identifier; 0 is "ANSI Standard"
  std::string DisplayName;  // English display name, windows-1252
  std::string ShortName;    // the locale's tag ("en-US"); "ANSI" for 0
};

// Thread contract: an immutable value once built; share freely.
class TLocaleList {
 public:
  // The process's list, built on first use.
  static const TLocaleList& Instance();

  // Locale 0 first, then every other locale sorted by display name.
  const std::vector<TDataLocale>& Locales() const { return locales_; }

  bool IsValidLocale(std::uint32_t id) const;
  // Display names compare without regard to case.
  bool LocaleNameExists(std::string_view name) const;
  // 0 for an unknown name.
  std::uint32_t LocaleIdOfName(std::string_view name) const;
  // "ANSI Standard" for an unknown identifier.
  const std::string& LocaleNameOfId(std::uint32_t id) const;

  // The ICU locale name of an identifier ("en_US"); empty for 0 or unknown.
  std::string IcuLocaleName(std::uint32_t id) const;

 private:
  TLocaleList();
  const TDataLocale* Find(std::uint32_t id) const;

  std::vector<TDataLocale> locales_;
  std::vector<std::pair<std::uint32_t, std::string>> icuNames_;  // sorted by id
};

// The single-byte code page a locale's text is stored in (874, 1250..1258;
// 1252 for locale 0, the double-byte locales and unknown identifiers).
int LocaleCodePage(std::uint32_t id);

// Fills the format settings of a locale: fixed values for 0, ICU's data for
// the others with fixed fallbacks where ICU gives nothing.
void BuildLocaleSettings(std::uint32_t id, TLocaleSettings& settings);

// Converts an ICU date pattern to Windows format letters (d, dd, ddd, dddd, M,
// MM, MMM, MMMM, yy, yyyy, h, hh, H, HH, m, mm, s, ss, tt); with
// `fourDigitYear` every year field becomes yyyy.
std::u16string IcuPatternToWindows(std::u16string_view icuPattern, bool fourDigitYear);

}  // namespace vorezi
