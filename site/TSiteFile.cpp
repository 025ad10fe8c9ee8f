#include "site/TSiteFile.h"

#include <cerrno>
#include <fstream>

#include "platform/DrivePath.h"
#include "platform/EInOutError.h"
#include "platform/IniFile.h"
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
  const std::string target = plat::ResolvePath(path);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  // Quotes keep blanks at either end of the alphabet, which the profile
  // reader would otherwise trim.
  out << "; Site data of the Vellumark Extract Builder, written by qelsite.\r\n"
      << "[Passwords]\r\n"
      << "Alphabet=\"" << alphabet << "\"\r\n"
      << "Stored1=" << stored1 << "\r\n"
      << "Stored2=" << stored2 << "\r\n";
  out.close();
  if (!out) throw plat::EInOutError::FromErrno("write file", target, errno);
}

std::string TSiteFile::DecodedPassword1() const {
  return TPasswordDecoder(alphabet).DecodeStoredPassword(stored1, true);
}

std::string TSiteFile::DecodedPassword2() const {
  return TPasswordDecoder(alphabet).DecodeStoredPassword(stored2, true);
}

}  // namespace qel
