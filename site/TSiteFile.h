#pragma once

#include <string>

namespace qel {

// The site file "qelsite.ini" lies in the forms folder beside the security
// library. It holds the site data that must not live in the program: the
// 32-character password alphabet and the two enciphered table passwords
// (26 and 30 hexadecimal digits at a Qel site), in profile format:
//
//   [Passwords]
//   Alphabet="<32 characters>"
//   Stored1=<hex digits>
//   Stored2=<hex digits>
//
// The site tool writes it; the program only reads it.
struct TSiteFile {
  static constexpr const char* kFileName = "qelsite.ini";

  std::string alphabet;
  std::string stored1;
  std::string stored2;

  // The site file of the forms folder `formsFolder`.
  static std::string PathIn(const std::string& formsFolder);
  // Reads the file at `path`; throws plat::Exception when it is missing or
  // lacks the alphabet.
  static TSiteFile Read(const std::string& path);
  // Writes the file at `path`, replacing it; throws plat::EInOutError.
  void Write(const std::string& path) const;

  // The two table passwords, decoded in the order they are stored.
  std::string DecodedPassword1() const;
  std::string DecodedPassword2() const;
};

}  // namespace qel
