#pragma once

#include <string>

namespace plat {

// The program's text is single-byte windows-1252 (the ANSI code page of a
// Western Windows site). These convert it at the edges where text meets the
// terminal, the GUI or a file written in another encoding. Characters that
// windows-1252 cannot hold become '?'.
std::string AnsiToUtf8(const std::string& ansi);
std::string Utf8ToAnsi(const std::string& utf8);
// `bytes` in the named ICU charset ("UTF-16LE", "UTF-8", ...) to windows-1252.
std::string ConvertToAnsi(const std::string& bytes, const char* charset);

}  // namespace plat
