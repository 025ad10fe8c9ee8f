#pragma once

#include <string>

namespace qel {

// Credentials for unattended sign-on, from the file named by the environment
// variable ZKGESEC_CREDENTIALS:
//   user=<name>
//   password=<password>
// The file holds a password in clear, so it is accepted only when it belongs
// to the user running the program and neither its group nor others have any
// access to it. Both lines must be there, neither of them empty.
struct TCredentialsFile {
  static constexpr const char* kEnvironmentVariable = "ZKGESEC_CREDENTIALS";

  std::string user;
  std::string password;

  // Reads and checks `path`. Throws plat::Exception with the reason (which
  // names the file, never its content) when the file is refused.
  static TCredentialsFile Read(const std::string& path);
};

}  // namespace qel
