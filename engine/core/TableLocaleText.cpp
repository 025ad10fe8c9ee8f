#include "engine/core/TableLocaleText.h"

namespace vorezi {

std::uint8_t Ansi1252Upper(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
  // à..þ except ÷ map to À..Þ except ×; ÿ to Ÿ; š, œ, ž to Š, Œ, Ž.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint8_t>(c - 32);
  if (c == 0xFF) return 0x9F;
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<std::uint8_t>(c - 0x10);
  return c;
}

std::uint8_t Ansi1252Lower(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<std::uint8_t>(c + 32);
  if (c == 0x9F) return 0xFF;
  if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<std::uint8_t>(c + 0x10);
  return c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

namespace {
template <typename Map>
std::string MapBytes(std::string_view text, Map map) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(map(static_cast<std::uint8_t>(ch)));
  return out;
}
}  // namespace

// Tables of other locales are mapped with the windows-1252 rules as well
// until the engine's locale services take them over.
std::string TableUpperCase(std::uint32_t, std::string_view text) {
  return MapBytes(text, Ansi1252Upper);
}

std::string TableLowerCase(std::uint32_t, std::string_view text) {
  return MapBytes(text, Ansi1252Lower);
}

int TableCompareStrings(std::uint32_t, std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char> compares as unsigned char
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace vorezi

#include <unicode/uloc.h>

namespace vorezi {

bool TableLocaleInstalled(std::uint32_t localeId) {
  if (localeId == 0) return true;
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(localeId, name, sizeof name, &status);
  return U_SUCCESS(status) && length > 0;
}

}  // namespace vorezi
