/*
 * Implements the shared ASCII-only text rules. The comparison folds only a to z to upper case and
 * then compares unsigned bytes. The two trims narrow the string_view at each end without copying,
 * so the result views the caller's text.
 */
#include "platform/AsciiText.h"

#include <algorithm>

namespace plat {

namespace {
unsigned char FoldAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Subtracting 32 turns 'a' (97) into 'A' (65). Bytes above 127 pass unchanged, so windows-1252
  // letters compare by their raw value.
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}
}  // namespace

int CompareIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // Reached only when every shared byte matches: "ab" against "abc" gives -1 because the prefix is
  // shorter.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view TrimBlanks(std::string_view text) {
  // The cast to unsigned keeps bytes 128 to 255 from counting as blanks, while every code from 0
  // to 32 does.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace plat
