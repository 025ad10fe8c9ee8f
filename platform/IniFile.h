#pragma once

#include <string>

namespace plat {

// Reads one value of an initialisation file the way the Windows profile
// reader does: section and key names compare without regard to case,
// blanks around names and values are trimmed, a value wholly enclosed in
// matching quotes loses them, and the default is returned when the file,
// the section or the key is missing. A bare file name (no folder) is looked
// for in the Windows folder, $QEL_PREFIX/drive_c/windows. A drive path is
// mapped into the prefix.
std::string GetProfileString(const std::string& fileName, const std::string& section,
                             const std::string& key, const std::string& defaultValue);

}  // namespace plat
