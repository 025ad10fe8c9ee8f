/*
 * Converts text between UTF-8 and single-byte Windows code pages through the engine's TCodePage,
 * and between bytes and hexadecimal digits. The windows-1252 conversion is the ANSI one with the
 * code page fixed to kEngineCodePage.
 */
#include "tools/vorezi/ToolText.h"

#include "engine/locale/TCodePage.h"
#include "engine/locale/TLocaleList.h"

#include <string>

namespace vorezi::tool {

std::optional<std::string> Utf8ToWindows1252(std::string_view utf8) {
  return Utf8ToAnsi(utf8, kEngineCodePage);
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8, int codePage) {
  return TCodePage::Of(codePage).FromUtf8(utf8);
}

std::optional<std::string> HexToBytes(std::string_view hex) {
  // An odd length fails at once. Each pair is read as high digit then low digit: "4A" gives
  // 4*16+10 = 74.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string BytesToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Iterating as unsigned char keeps b in 0..255, so both halves index the 16 digits: byte 167
  // gives 'a' (167 >> 4 = 10) and '7' (167 & 15).
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

int AnsiCodePageOfLocale(std::uint32_t localeId) { return LocaleCodePage(localeId); }

std::string AnsiToUtf8(std::string_view text, int codePage) {
  return TCodePage::Of(codePage).ToUtf8(text);
}

}  // namespace vorezi::tool
