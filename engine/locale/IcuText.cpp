/*
 * Converts ICU UTF-16 text to a single-byte code page one code point at a time through TCodePage,
 * and fills a code page's byte-to-character table.
 */
#include "engine/locale/IcuText.h"

#include <unicode/uchar.h>

#include <optional>

#include "engine/locale/TCodePage.h"

namespace vorezi {
namespace {

// The code page's bytes of each character of `text`, best fit included; a
// character without a byte gives nullopt (or '?' when `replace`).
std::optional<std::string> Convert(const icu::UnicodeString& text, int codePage, bool replace) {
  const TCodePage& page = TCodePage::Of(codePage);
  std::string out;
  // moveIndex32 steps over a surrogate pair as one character, which then gets no byte because
  // FromUnicode rejects values above 0xFFFF.
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const std::optional<std::uint8_t> byte =
        page.FromUnicode(static_cast<char32_t>(text.char32At(i)));
    if (!byte && !replace) return std::nullopt;
    out.push_back(static_cast<char>(byte ? *byte : '?'));
  }
  return out;
}

}  // namespace

std::string ToCodePage(const icu::UnicodeString& text, int codePage) {
  // With replace set, Convert never returns nullopt.
  return *Convert(text, codePage, true);
}

char CharToCodePage(const icu::UnicodeString& text, int codePage, char fallback) {
  if (text.length() == 0) return fallback;
  const std::optional<std::string> out = Convert(text, codePage, false);
  // Only text that converts to exactly one byte counts; "ab" returns fallback.
  if (out && out->size() == 1) return (*out)[0];
  if (u_charType(text.char32At(0)) == U_SPACE_SEPARATOR) return static_cast<char>(0xA0);
  return fallback;
}

void CodePageTable(int codePage, char16_t (&table)[256]) {
  const TCodePage& page = TCodePage::Of(codePage);
  for (int b = 0; b < 256; ++b) table[b] = page.ToUnicode(static_cast<std::uint8_t>(b));
}

}  // namespace vorezi
