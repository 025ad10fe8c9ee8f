// Conversions between the single-byte text of a Windows ANSI code page and
// Unicode (UTF-8), exactly as the Windows calls make them: the byte-to-character
// table of the code page and its character-to-byte table with the best-fit
// choices (a character the code page lacks may still get a near byte: "ā"
// becomes "a" in windows-1252), measured from those calls.
//
// Thread contract: immutable values; share freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorezi {

namespace locale_tables {
struct TCodePageTable;
}

class TCodePage {
 public:
  // The code page, or nullptr when it is not one of the single-byte ANSI code
  // pages (874, 1250 to 1258).
  static const TCodePage* Find(int codePage);
  // The code page, or windows-1252 for one that Find does not know.
  static const TCodePage& Of(int codePage);

  int Number() const;

  // The character of a byte (what MultiByteToWideChar gives; bytes the code
  // page leaves undefined keep their value as a control character).
  char16_t ToUnicode(std::uint8_t byte) const;
  // The byte of a character, best fit included; nullopt when the code page has
  // none (Windows would store '?').
  std::optional<std::uint8_t> FromUnicode(char32_t character) const;

  std::string ToUtf8(std::string_view text) const;
  // The code page's text of UTF-8 text; nullopt when the text is not valid
  // UTF-8 or holds a character without any byte in the code page. Best-fit
  // replacements are made as Windows makes them.
  std::optional<std::string> FromUtf8(std::string_view utf8) const;
  // The same, replacing characters without a byte by '?' as Windows does;
  // invalid UTF-8 counts as such a character.
  std::string FromUtf8Replacing(std::string_view utf8) const;

 private:
  explicit TCodePage(const locale_tables::TCodePageTable& table) : table_(table) {}
  std::optional<std::string> Convert(std::string_view utf8, bool replace) const;

  const locale_tables::TCodePageTable& table_;
};

}  // namespace vorezi
