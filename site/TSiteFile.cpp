#include "site/TSiteFile.h"

#include "platform/DrivePath.h"
#include "platform/EInOutError.h"
#include "platform/IniFile.h"
#include "platform/TTextFile.h"
#include "site/TPasswordDecoder.h"

namespace qel {

std::string TSiteFile::PathIn(const std::string& formsFolder) {
  return plat::IncludeTrailingSeparator(formsFolder) + kFileName;
}

TSiteFile TSiteFile::Read(const std::string& path) {
  if (!plat::FileExists(path)) throw plat::Exception("Site file \"" + path + "\" is missing");
  TSiteFile file;
  file.alphabet = plat::GetProfileString(path, "Passwords", "Alphabet", "");
  file.stored1 = plat::GetProfileString(path, "Passwords", "Stored1", "");
  file.stored2 = plat::GetProfileString(path, "Passwords", "Stored2", "");
  if (file.alphabet.empty()) {
    throw plat::Exception("Site file \"" + path + "\" holds no password alphabet");
  }
  return file;
}

void TSiteFile::Write(const std::string& path) const {
  // Written beside the file and renamed over it when whole and synced: a
  // crash or a full disk leaves the stored passwords as they were.
  plat::TTextFile out(path);
  out.WriteLine("; Site data of the Vellumark Extract Builder, written by qelsite.");
  out.WriteLine("[Passwords]");
  // Quotes keep blanks at either end of the alphabet, which the profile
  // reader would otherwise trim.
  out.WriteLine("Alphabet=\"" + alphabet + "\"");
  out.WriteLine("Stored1=" + stored1);
  out.WriteLine("Stored2=" + stored2);
  out.Commit();
}

std::string TSiteFile::DecodedPassword1() const {
  return TPasswordDecoder(alphabet).DecodeStoredPassword(stored1, true);
}

std::string TSiteFile::DecodedPassword2() const {
  return TPasswordDecoder(alphabet).DecodeStoredPassword(stored2, true);
}

}  // namespace qel
