/*
 * Wraps each generated code-page table in a TCodePage, found by number, and converts between that
 * code page's bytes and UTF-8. Bytes map through the table's 256 characters. UTF-8 is decoded one
 * code point at a time and looked up in the table's sorted character-to-byte list. FromUtf8 and
 * FromUtf8Replacing share Convert and differ only in whether a character without a byte fails the
 * whole text or becomes '?'.
 */
#include "engine/locale/TCodePage.h"

#include <algorithm>
#include <array>

#include "engine/locale/LocaleTables.h"

namespace vorezi {

namespace {

// Writes one to three bytes, enough for the char16_t values ToUtf8 passes in; U+20AC, for example,
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The next character of UTF-8 text at `at`, advancing it; nullopt for a
// malformed, overlong or surrogate sequence.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<std::uint8_t>(text[at++]);
  if (lead < 0x80) return lead;
  int more = 0;
  char32_t c = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    // least is the smallest value a sequence of this length may carry, so C0 80 (an overlong 0) is
    // rejected.
    more = 1, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, c = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < more; ++i) {
    if (at >= text.size()) return std::nullopt;
    const auto next = static_cast<std::uint8_t>(text[at]);
    // A bad continuation byte is not consumed, so Convert next reads it as a lead byte.
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
    ++at;
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
  return c;
}

}  // namespace

const TCodePage* TCodePage::Find(int codePage) {
  // Built once on first use from at most 16 tables; the objects are never freed, so returned
  // pointers stay valid.
  static const auto* pages = [] {
    auto* list = new std::array<const TCodePage*, 16>{};
    for (std::size_t i = 0; i < locale_tables::kCodePageCount && i < list->size(); ++i) {
      (*list)[i] = new TCodePage(locale_tables::kCodePages[i]);
    }
    return list;
  }();
  for (const TCodePage* page : *pages) {
    if (page != nullptr && page->Number() == codePage) return page;
  }
  return nullptr;
}

const TCodePage& TCodePage::Of(int codePage) {
  const TCodePage* page = Find(codePage);
  return page != nullptr ? *page : *Find(1252);
}

int TCodePage::Number() const { return table_.codePage; }

char16_t TCodePage::ToUnicode(std::uint8_t byte) const { return table_.toUnicode[byte]; }

std::optional<std::uint8_t> TCodePage::FromUnicode(char32_t character) const {
  // The table holds 16-bit characters, so a character beyond the BMP has no byte.
  if (character > 0xFFFF) return std::nullopt;
  const auto* begin = table_.fromUnicode;
  const auto* end = begin + table_.fromUnicodeCount;
  // A binary search, which depends on fromUnicode being sorted by character.
  const auto* it = std::lower_bound(
      begin, end, character,
      [](const locale_tables::TUnicodeByte& entry, char32_t c) { return entry.unicode < c; });
  if (it == end || it->unicode != character) return std::nullopt;
  return it->byte;
}

std::string TCodePage::ToUtf8(std::string_view text) const {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) AppendUtf8(out, ToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

std::optional<std::string> TCodePage::Convert(std::string_view utf8, bool replace) const {
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::optional<char32_t> c = NextUtf8(utf8, at);
    // An invalid sequence counts as a character without a byte: it fails FromUtf8 and gives one
    // '?' in FromUtf8Replacing.
    const std::optional<std::uint8_t> byte = c ? FromUnicode(*c) : std::nullopt;
    if (!byte && !replace) return std::nullopt;
    out.push_back(static_cast<char>(byte ? *byte : '?'));
  }
  return out;
}

std::optional<std::string> TCodePage::FromUtf8(std::string_view utf8) const {
  return Convert(utf8, false);
}

std::string TCodePage::FromUtf8Replacing(std::string_view utf8) const {
  return *Convert(utf8, true);
}

}  // namespace vorezi
