// Text rules that the whole program shares and that depend on nothing but
// ASCII: names compared without regard to letter case, and blanks trimmed.
// Single-byte text beyond ASCII is compared byte for byte; a locale's own
// case rules live with the locale services.
//
// Thread contract: pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Compares byte by byte with the letters a to z folded to upper case:
// negative, 0 or positive (a shorter string that is a prefix comes first).
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b);
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareIgnoringAsciiCase(a, b) == 0;
}

// Trims blanks at both ends: spaces and control characters (codes 0 to 32),
// as the system's trimming of names, folders and profile values does.
std::string_view TrimBlanks(std::string_view text);

// Trims spaces only (code 32), as field texts are trimmed.
std::string_view TrimSpaces(std::string_view text);

}  // namespace plat
