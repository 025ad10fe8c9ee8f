// Text conversions at the edge of the tool: terminal arguments arrive as
// UTF-8 and the engine works on single-byte text; table text is shown in
// UTF-8, decoded with the ANSI code page of the table's locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorezi::tool {

// The code page of text that belongs to no table: the engine's own texts
// (its messages, and the names of files as the engine keeps them), and what
// the site's Windows programs write before any table is open (passwords, the
// engine signature, statements over several tables): windows-1252. Text of
// a table is in the table's code page instead (AnsiCodePageOfLocale of its
// locale).
inline constexpr int kEngineCodePage = 1252;

// windows-1252 bytes of UTF-8 text, as Windows converts it (a character the
// code page lacks takes its best-fit byte where Windows has one: "ā" becomes
// "a"); nullopt when the text is not valid UTF-8 or holds a character
// without any byte in the code page.
std::optional<std::string> Utf8ToWindows1252(std::string_view utf8);
// The same for the ANSI code page of a table's locale.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8, int codePage);

// Bytes from hexadecimal digits ("a7b6", case-insensitive); nullopt when
// malformed.
std::optional<std::string> HexToBytes(std::string_view hex);
// Lower-case hexadecimal of bytes.
std::string BytesToHex(std::string_view bytes);

// The ANSI code page of a Windows locale identifier (1252 for locale 0).
int AnsiCodePageOfLocale(std::uint32_t localeId);

// UTF-8 of single-byte text in a Windows code page.
std::string AnsiToUtf8(std::string_view text, int codePage);

// UTF-8 of the engine's own texts.
inline std::string MessageToUtf8(std::string_view text) {
  return AnsiToUtf8(text, kEngineCodePage);
}

}  // namespace vorezi::tool
