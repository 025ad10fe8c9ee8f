/*
 * Compares, normalises and matches file names. Comparison and masks ignore ASCII case.
 * AbsolutePath joins a relative path to the current folder and removes dot steps lexically,
 * without looking at the disk. ResolvePath passes that absolute form to the platform to find the
 * entry on disk.
 */
#include "engine/files/FilePaths.h"

#include "platform/AsciiText.h"
#include "platform/DrivePath.h"
#include "platform/SystemServices.h"

#include <algorithm>
#include <memory>

namespace vorezi {

namespace {
unsigned char FoldCase(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
}  // namespace

int CompareFileNames(std::string_view a, std::string_view b) {
  return plat::CompareIgnoringAsciiCase(a, b);
}

std::string AbsolutePath(const std::string& path) {
  std::string full = path;
  bool relative = false;
  if (full.empty() || full[0] != '/') {
    const std::string cwd = plat::CurrentFolder();
    // A current folder the system cannot name leaves the path relative: it
    // still reaches the right file, where any guessed folder would not.
    relative = cwd == ".";
    if (!relative) full = cwd + "/" + full;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The loop also runs when start equals the size, so the last component is taken; an empty part
  // from repeated or trailing slashes is skipped.
  while (start <= full.size()) {
    std::size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(start, slash - start);
    if (part == "..") {
      // A '..' with nothing before it is dropped, so "/.." gives "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string result;
  // Only a relative result starts without a slash, giving "a/b" rather than "/a/b".
  for (const std::string& part : parts) result += (result.empty() && relative ? "" : "/") + part;
  if (result.empty()) return relative ? "." : "/";
  return result;
}

std::string ResolvePath(const std::string& path) { return plat::ResolvePath(AbsolutePath(path)); }

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Iterative wildcard match with one back-tracking point for the last '*'.
  std::size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || FoldCase(static_cast<unsigned char>(mask[m])) ==
                                      FoldCase(static_cast<unsigned char>(name[n])))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace vorezi
