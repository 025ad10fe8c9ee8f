/*
 * Reads the unattended sign-on file only after checking, on the open descriptor, that it is a
 * regular file owned by the effective user with no group or other access, then takes its user= and
 * password= values and requires both.
 */
#include "security/TCredentialsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exception.h"

namespace qel {

TCredentialsFile TCredentialsFile::Read(const std::string& path) {
  // The checks are made on the open descriptor, so the file that is checked
  // is the file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw plat::Exception("Cannot open the credentials file \"" + path +
                          "\": " + std::strerror(errno));
  }
  struct stat st;
  std::string text;
  const bool statted = ::fstat(fd, &st) == 0;
  // The content is read only when every check passes; the reasons are thrown after the descriptor
  // is closed, so no path leaves it open.
  if (statted && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!statted || !S_ISREG(st.st_mode)) {
    throw plat::Exception("The credentials file \"" + path + "\" is not a regular file");
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    throw plat::Exception(
        "The credentials file \"" + path +
        "\" is refused: it must belong to you and be readable by you alone (chmod 600)");
  }

  TCredentialsFile credentials;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // A trailing CR is dropped, so CR LF files parse too: "user=op\r\n" gives "op".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines with neither prefix are ignored, and a later line of the same key replaces an earlier
    // one.
    if (line.rfind("user=", 0) == 0)
      credentials.user = line.substr(5);
    else if (line.rfind("password=", 0) == 0)
      credentials.password = line.substr(9);
  }
  if (credentials.user.empty()) {
    throw plat::Exception("The credentials file \"" + path + "\" names no user");
  }
  if (credentials.password.empty()) {
    throw plat::Exception("The credentials file \"" + path + "\" gives no password");
  }
  return credentials;
}

}  // namespace qel
