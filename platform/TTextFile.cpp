#include "platform/TTextFile.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/DrivePath.h"
#include "platform/EInOutError.h"
#include "platform/SignalCleanup.h"
#include "platform/SystemServices.h"

namespace plat {

TTextFile::TTextFile(const std::string& path) : path_(ResolvePath(path)) {
  const auto slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  // A rename over what is not a regular file would replace a link, a device
  // or a pipe instead of writing a file.
  if (const std::string what = ReplaceRefusal(path_); !what.empty()) {
    throw EInOutError("Cannot write " + path_ + ": it is " + what + ", not a regular file", EEXIST);
  }
  // A hidden name that no other program takes for the finished file; the
  // process id tells a later writer whether its owner still runs.
  const std::string prefix = "." + name + ".";
  RemoveLeftovers(folder, prefix);
  tempPath_ =
      (slash == std::string::npos ? "" : folder) + prefix + std::to_string(::getpid()) + "-XXXXXX";
  const int fd = ::mkstemp(tempPath_.data());
  if (fd < 0) throw EInOutError::FromErrno("create file", path_, errno);
  guard_ = std::make_unique<TWorkFileGuard>(tempPath_);
  // mkstemp gives 0600. A file that replaces another keeps its mode and
  // group; a new one gets the permissions a newly created file would have.
  if (!CopyAccessOf(path_, fd)) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int err = errno;
    ::close(fd);
    ::unlink(tempPath_.c_str());
    throw EInOutError::FromErrno("create file", path_, err);
  }
}

void TTextFile::RemoveLeftovers(const std::string& folder, const std::string& prefix) {
  const uid_t self = ::geteuid();
  for (const std::string& entry : ListFolder(folder)) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = entry.substr(prefix.size());
    const std::string path = (folder == "." ? std::string("./") : folder) + entry;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != self) continue;
    const std::size_t dash = rest.find('-');
    bool dead = false;
    if (dash != std::string::npos && dash > 0 && rest.size() == dash + 7 &&
        rest.find_first_not_of("0123456789") == dash) {
      // "<pid>-XXXXXX": the writer is gone when no process has its id.
      const long pid = std::strtol(rest.c_str(), nullptr, 10);
      dead = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    } else if (rest.size() == 6 && rest.find('-') == std::string::npos) {
      // "XXXXXX", from writers that did not name their process: a day old
      // is long past any run.
      dead = std::time(nullptr) - st.st_mtime > 24 * 60 * 60;
    }
    if (dead) ::unlink(path.c_str());
  }
}

TTextFile::~TTextFile() { Discard(); }

void TTextFile::WriteLine(const std::string& text) {
  if (file_ == nullptr) throw EInOutError("File not open for writing: " + path_, EBADF);
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
      std::fputs("\r\n", file_) < 0) {
    throw EInOutError::FromErrno("write file", path_, errno);
  }
}

void TTextFile::Commit() {
  if (file_ == nullptr) throw EInOutError("File not open for writing: " + path_, EBADF);
  // Flushed and synced before the rename: after a crash the target is the
  // old file or the whole new one.
  bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  int err = errno;
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  file_ = nullptr;
  if (ok && ::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tempPath_.c_str());
    throw EInOutError::FromErrno("write file", path_, err);
  }
  tempPath_.clear();
  guard_.reset();
}

void TTextFile::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  guard_.reset();
}

}  // namespace plat
