// Case mapping and string comparison of field values in a table's locale,
// through the engine's locale services, and small text helpers of the field
// text forms.
//
// Thread contract: thread-safe functions; the locale services they use are
// shared read-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorezi {

std::string TableUpperCase(std::uint32_t localeId, std::string_view text);
std::string TableLowerCase(std::uint32_t localeId, std::string_view text);

// Case-sensitive comparison of two field values (-1, 0, 1). Locale 0 compares
// byte by byte, a shorter text before a longer one that it begins (the
// terminating zero sorts first).
int TableCompareStrings(std::uint32_t localeId, std::string_view a, std::string_view b);

// Whether a table's locale can be used: 0 ("ANSI Standard") or a locale
// identifier the locale services know.
bool TableLocaleInstalled(std::uint32_t localeId);
}  // namespace vorezi
