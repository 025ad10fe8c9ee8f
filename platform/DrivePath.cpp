/*
 * Maps site paths into the local prefix tree and finds files whose names differ only in case.
 * NativePath rewrites separators and drive letters on top of QelPrefix. ResolvePath walks a native
 * path one component at a time and lists a folder only when a component is missing as spelt.
 * FileExists, DirectoryExists and ForceDirectories each pass their path through ResolvePath before
 * asking the file system.
 */
#include "platform/DrivePath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/EInOutError.h"
#include "platform/SystemServices.h"

namespace plat {

std::string QelPrefix() {
  const char* prefix = std::getenv("QEL_PREFIX");
  std::string result;
  if (prefix != nullptr && *prefix != '\0') {
    result = prefix;
  } else {
    const char* home = std::getenv("HOME");
    // When HOME is unset the prefix becomes "/.qel".
    result = std::string(home != nullptr ? home : "") + "/.qel";
  }
  // Trailing separators are dropped so callers can append "/drive_c" without doubling the slash:
  // "/tmp/p//" gives "/tmp/p".
  return result.size() > 1 ? ExcludeTrailingSeparator(result) : result;
}

std::string NativePath(const std::string& sitePath) {
  std::string path = sitePath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // path[0] is read only when there are at least two characters, and it is taken as unsigned so
  // the letter test sees plain byte values.
  const auto letter = static_cast<unsigned char>(path.size() >= 2 ? path[0] : 0);
  if (path.size() >= 2 && path[1] == ':' &&
      ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
    std::string rest = path.substr(2);
    // A drive-relative "D:rel" gets a slash and lands inside drive_d as "/drive_d/rel". A bare
    // "C:" leaves rest empty and yields ".../drive_c".
    if (!rest.empty() && rest[0] != '/') rest.insert(rest.begin(), '/');
    // Setting bit 0x20 lowers an ASCII capital: 'C' (0x43) becomes 'c' (0x63), and a lower-case
    // letter stays as it is.
    const char lower = static_cast<char>(letter | 0x20);
    return QelPrefix() + "/drive_" + lower + rest;
  }
  return path;
}

namespace {

// lstat is used, so a symbolic link counts by its own entry even when its target is missing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to ASCII
// case; empty when there is none or more than one (an ambiguous match is no
// match: which file was meant cannot be told).
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name) {
  std::string found;
  int matches = 0;
  // Every entry is checked. A second match makes the count 2, and the result is then empty.
  for (std::string& entry : ListFolder(folder)) {
    if (EqualsIgnoringAsciiCase(entry, name)) {
      found = std::move(entry);
      ++matches;
    }
  }
  return matches == 1 ? found : std::string();
}

}  // namespace

std::string ResolvePath(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  // The <= lets a trailing slash yield a last empty part: "a/" splits into "a" and "", and "/x"
  // splits into "" and "x".
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // parts[0] is empty for an absolute path; empty parts elsewhere are repeated
  // or trailing separators and are carried through unchanged.
  std::string resolved = parts[0];
  // Once a component matches nothing, every later component is appended as given, since a folder
  // that does not exist cannot be listed.
  bool lost = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string next = resolved + "/" + part;
    // A lookup happens only for a missing component; ".", ".." and empty parts are appended as
    // they are. Example: with resolved "/d/WinQel" and part "qelform" missing, the listing finds
    // "QELFORM".
    if (!lost && !part.empty() && part != "." && part != ".." && !Exists(next)) {
      const std::string match = FindEntryIgnoringCase(resolved, part);
      if (match.empty()) {
        lost = true;
      } else {
        next = resolved + "/" + match;
      }
    }
    resolved = std::move(next);
  }
  return resolved;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows links, unlike Exists, so a link to a folder counts as a folder here.
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ForceDirectories(const std::string& path) {
  // Trailing separators are stripped first, so "a/b/c/" ends in "c" rather than in an empty
  // component.
  const std::string folder = ResolvePath(ExcludeTrailingSeparator(path));
  if (folder.empty() || DirectoryExists(folder)) return;
  const auto slash = folder.rfind('/');
  // Parents are created first, recursively. The check slash > 0 stops at the root, so "/a" does
  // not recurse on an empty string.
  if (slash != std::string::npos && slash > 0) ForceDirectories(folder.substr(0, slash));
  // EEXIST is accepted because the folder may appear between the check and mkdir. Any other errno,
  // such as ENOTDIR when a file lies in the path, throws.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    throw EInOutError::FromErrno("create folder", folder, errno);
  }
}

std::string IncludeTrailingSeparator(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

std::string ExcludeTrailingSeparator(const std::string& path) {
  std::string result = path;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

}  // namespace plat
