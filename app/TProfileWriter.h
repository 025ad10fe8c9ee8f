#pragma once

#include <string>
#include <vector>

namespace qel {

// The import profile "C:\QEL.PRO": nineteen fixed lines that tell the
// receiving library product which character ranges of an extract line fill
// which of its patron fields. Its ranges match the extract's layout, whose
// address column is 40 characters wide.
const std::vector<std::string>& ImportProfileLines();

// Writes the profile to `path` (a native path), replacing any earlier file.
// Throws plat::EInOutError when it cannot.
void WriteImportProfile(const std::string& path);

// Where the profile goes: "C:\QEL.PRO" in the site prefix.
std::string ImportProfilePath();

}  // namespace qel
