// File names as the engine compares and finds them. Names that came from a
// Windows site keep whatever letter case they had there, while Linux names
// are case-sensitive, so a path that does not exist as written is looked up
// component by component without regard to case.
//
// Thread contract: functions of their arguments and the disk; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorezi {

// Compares two names byte by byte with ASCII letters folded to upper case:
// negative, 0 or positive.
int CompareFileNames(std::string_view a, std::string_view b);

struct TFileNameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareFileNames(a, b) < 0;
  }
};

// The absolute, lexically normalised form of a path ("." and ".." steps and
// repeated slashes removed), relative paths taken from the current folder.
std::string AbsolutePath(const std::string& path);

// The path of the file as it exists on disk: the path itself when it exists;
// otherwise each component is taken exactly when that entry exists, else the
// one entry of its folder whose name matches without regard to case. When
// several entries match, none is taken: which file was meant cannot be told,
// so the name stays as written. Components that match nothing are kept as
// written, so the result also names a file that is yet to be made.
std::string ResolvePath(const std::string& path);

// Whether name matches a Windows-style mask of '*' and '?' without regard to
// case.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace vorezi
