/*
 * Reads one key of an INI-style file by scanning its lines in order. Blank lines and ';' lines are
 * skipped. A '[' line decides whether the keys after it belong to the wanted section. The first
 * matching key in that section returns its trimmed, unquoted value, and a file that cannot be
 * opened gives the default.
 */
#include "platform/IniFile.h"

#include <fstream>

#include "platform/AsciiText.h"
#include "platform/DrivePath.h"

namespace plat {
namespace {

// A copy is needed because results are assigned back to the very string they view, as in line =
// Trim(line).
std::string Trim(const std::string& s) { return std::string(TrimBlanks(s)); }

}  // namespace

std::string GetProfileString(const std::string& fileName, const std::string& section,
                             const std::string& key, const std::string& defaultValue) {
  std::string path = NativePath(fileName);
  // A name with no separator after mapping is a bare file name: "apppath.ini" becomes
  // $QEL_PREFIX/drive_c/windows/apppath.ini, which ResolvePath can then match to
  // "Windows/AppPath.ini".
  if (path.find('/') == std::string::npos) path = QelPrefix() + "/drive_c/windows/" + path;
  std::ifstream in(ResolvePath(path), std::ios::binary);
  if (!in) return defaultValue;

  const std::string wantedSection = Trim(section);
  const std::string wantedKey = Trim(key);
  bool inSection = false;
  std::string line;
  while (std::getline(in, line)) {
    // Trimming also drops the '\r' of a CRLF line, since it counts as a blank.
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      // Without a ']' the rest of the line is the name; "[ Foo ]" gives "Foo".
      const std::string name =
          Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // A later header for another section turns inSection off again, and a repeated header of the
      // wanted section turns it back on.
      inSection = EqualsIgnoringAsciiCase(name, wantedSection);
      continue;
    }
    if (!inSection) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (!EqualsIgnoringAsciiCase(Trim(line.substr(0, equals)), wantedKey)) continue;
    std::string value = Trim(line.substr(equals + 1));
    // Quotes are removed only when both ends match and there are at least two characters. "\"
    // padded \"" gives " padded ", while a lone '"' stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return defaultValue;
}

}  // namespace plat
