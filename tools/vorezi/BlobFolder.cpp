#include "tools/vorezi/BlobFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/SystemServices.h"

namespace vorezi::tool {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Closes a descriptor when it goes out of scope.
struct TDescriptor {
  int fd;
  ~TDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::shared_ptr<TBlobFolder> TBlobFolder::Open(const std::string& path) {
  return path.empty() ? nullptr : std::make_shared<TBlobFolder>(path);
}

TBlobFolder::TBlobFolder(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot open the folder " + path + ": " + Reason(error));
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

TBlobFolder::~TBlobFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TBlobFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = path_ + "/" + name;
  if (!PlainName(name))
    throw std::runtime_error("cannot write the file " + path + ": not a plain file name");
  // Through the folder opened once: a folder swapped for a link meanwhile
  // does not take the value elsewhere.
  plat::WriteWholeFileAt(fd_, path_, name, bytes);
  return path;
}

std::string TBlobFolder::Read(const std::string& value) const {
  const std::size_t slash = value.find_last_of('/');
  const std::string name = slash == std::string::npos ? value : value.substr(slash + 1);
  auto refuse = [&](const std::string& why) -> std::runtime_error {
    return std::runtime_error("cannot read " + value + ": " + why);
  };
  if (slash != std::string::npos) {
    // The folder part must be the folder given, however it is spelt.
    const std::string parent = slash == 0 ? "/" : value.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
      throw refuse("not a file of the folder " + path_);
    }
  }
  if (!PlainName(name)) throw refuse("not a file name");
  // Not blocking on a named pipe: the check below refuses it.
  TDescriptor file{
      ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) throw refuse(errno == ELOOP ? "a link, which is not followed" : Reason(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw refuse(Reason(errno));
  if (!S_ISREG(st.st_mode)) throw refuse("not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(kMaxFileBytes >> 20) +
                               " MiB, the most a BLOB value file may hold";
  const auto limit = static_cast<std::size_t>(kMaxFileBytes);
  if (st.st_size > kMaxFileBytes) throw refuse(tooLarge);
  // Room for one byte more than the file held, which shows a file that grew
  // meanwhile; it is read to its end, up to the limit.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > limit) throw refuse(tooLarge);
      bytes.resize(std::min(bytes.size() * 2, limit + 1));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw refuse(Reason(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) throw refuse(tooLarge);
  bytes.resize(done);
  return bytes;
}

}  // namespace vorezi::tool
