/*
 * Holds the nineteen profile lines in one static list, built on the first call and shared by every
 * later call. WriteImportProfile writes them in order through a text file and commits it.
 * ImportProfilePath maps the fixed drive path into the site prefix.
 */
#include "app/TProfileWriter.h"

#include "platform/DrivePath.h"
#include "platform/TTextFile.h"

namespace qel {

const std::vector<std::string>& ImportProfileLines() {
  // Field name left-justified in 33 characters, "::", an optional "t" flag
  // for text columns, ":", then a constant or the 0-based inclusive ranges.
  static const std::vector<std::string> lines = {
      "Address                          ::t:[61-101]",
      "Birthdate                        :::[147-148]/[150-151]/[142-146]",
      "City                             ::t:[102-127]",
      "Comment                          :::",
      "Family Of                        :::",
      "Home Phone                       :::[155-157]/[159-161]-[163-166]",
      "Last Updated By                  :::QEL",
      "Marital Status                   ::t:[183-192]",
      "Patron Class                     :::",
      "Patron First Name                ::t:[9-28]",
      "Patron Last Name                 ::t:[30-58]",
      "PatronID                         :::[0-7]",
      "State                            :::[128-129]",
      "User Def 1                       :::",
      "User Def 2                       :::",
      "User Def 3                       :::",
      "Work Phone                       :::[170-172]/[174-177]-[178-181]",
      "Zipcode                          :::[131-140]",
      "PLink                            :::[0-7]",
  };
  return lines;
}

void WriteImportProfile(const std::string& path) {
  plat::TTextFile out(path);
  // Lines go out in list order; the write ends with Commit.
  for (const auto& line : ImportProfileLines()) out.WriteLine(line);
  out.Commit();
}

std::string ImportProfilePath() { return plat::NativePath("C:\\QEL.PRO"); }

}  // namespace qel
