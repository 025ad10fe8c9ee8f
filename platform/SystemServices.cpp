/*
 * Wraps POSIX calls for folders, private per-user entries, random bytes, folder listings,
 * core-dump suppression, atomic whole-file writes and secret wiping. Private entries are checked
 * on the entry itself, by lstat or an O_NOFOLLOW open. They are refused through EInOutError with a
 * reason from NotPrivateBecause. WriteWholeFile opens the target's folder and hands it to
 * WriteWholeFileAt. That function writes a random sibling temporary file, registered with
 * TWorkFileGuard for removal on a signal, then syncs it and renames it over the target.
 */
#include "platform/SystemServices.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/EInOutError.h"
#include "platform/SignalCleanup.h"

namespace plat {

std::string CurrentFolder() {
  // getcwd needs room for the whole path; grow the buffer rather than cut a
  // deep folder's name short.
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd ends the path with a null, so the rest of the buffer is cut off there.
      buffer.resize(buffer.find('\0'));
      return buffer;
    }
    // ERANGE means the buffer was too short. Doubling from 256 stops at 1 MiB, and both that cap
    // and any other error give ".".
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, so folder is never empty and back() is valid.
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

namespace {

// Why an entry that should be the user's own is not, or "" when it is.
std::string NotPrivateBecause(const struct stat& st, mode_t type, std::uint32_t others) {
  // The link test comes first because the caller's lstat reports the link itself. Type, owner and
  // then the bits in `others` follow.
  if (S_ISLNK(st.st_mode)) return "it is a link";
  if ((st.st_mode & S_IFMT) != type)
    return type == S_IFDIR ? "it is not a folder" : "it is not a regular file";
  if (st.st_uid != ::geteuid()) return "it belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & others) != 0) {
    char mode[8];
    // Prints the permission bits as four octal digits; for example, a folder with mode 0755 reads
    // "(mode 0755)".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("other users may use it (mode ") + mode + ")";
  }
  return {};
}

[[noreturn]] void Refuse(const std::string& what, const std::string& path, const std::string& why) {
  throw EInOutError("The " + what + " \"" + path + "\" is refused: " + why, EACCES);
}

}  // namespace

std::string PrivateFolderIn(const std::string& parent) {
  std::string folder = parent;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // For example, parent /tmp and effective user 1000 give /tmp/vorezi-1000, returned as
  // /tmp/vorezi-1000/.
  folder += "vorezi-" + std::to_string(::geteuid());
  // An entry that already exists under the name passes here and is judged by the lstat below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw EInOutError::FromErrno("create folder", folder, errno);
  }
  // Whether just made or found, the entry is checked as it is now: a link
  // or another user's folder planted under the name is never used.
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) throw EInOutError::FromErrno("open folder", folder, errno);
  const std::string why = NotPrivateBecause(st, S_IFDIR, S_IRWXG | S_IRWXO);
  if (!why.empty()) Refuse("temporary folder", folder, why);
  return folder + '/';
}

void RestrictToOwner(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, which is reported as a refusal. O_NONBLOCK
  // keeps a named pipe from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) Refuse("file", path, "it is a link");
    throw EInOutError::FromErrno("open file", path, errno);
  }
  struct stat st;
  std::string why;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else {
    why = NotPrivateBecause(st, S_IFREG, 0);
    // Group and other bits are not refused here, since `others` is 0. Instead the mode is forced
    // to 0600 through the same descriptor that was checked.
    if (why.empty() && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) err = errno;
  }
  ::close(fd);
  // The descriptor is closed before either throw.
  if (!why.empty()) Refuse("file", path, why);
  if (err != 0) throw EInOutError::FromErrno("protect file", path, err);
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

// Keeps at most the first five decimal digits; for example, thread 1234567 gives "12345".
std::string ThreadNameStem() { return std::to_string(CurrentThreadId()).substr(0, 5); }

void RandomBytes(void* buffer, std::size_t length) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < length) {
    // getrandom may fill fewer bytes than asked or be interrupted, so the loop runs until all
    // `length` bytes are filled.
    const ssize_t n = ::getrandom(out + got, length - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  // An empty name lists the root, and a folder that cannot be opened gives an empty list.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "/" : folder.c_str()),
                                          ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

bool KeepMemoryOutOfCoreDumps() {
  const rlimit none{0, 0};
  // The core limit is always tried. The result is true only when both this call and prctl succeed.
  const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && noCore;
}

namespace {

// What a target that is there but not a regular file is, for the refusal.
std::string KindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  // Anything left over, a character or block device, is called a device.
  return "a device";
}

}  // namespace

std::string ReplaceRefusal(const std::string& path) {
  struct stat st;
  // Returns empty when the path is missing or is a regular file, meaning it may be replaced;
  // otherwise it names the kind of entry in the way.
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return KindOf(st);
}

bool CopyAccessOf(const std::string& target, int fd) {
  struct stat st;
  // stat follows links, so a link to a regular file counts as that file.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Not a group of this user's: the file keeps the user's own group, which
  // gets none of the access that the target's group had.
  const bool sameGroup = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
  ::fchmod(fd, st.st_mode & (sameGroup ? 0777 : 0707));
  return true;
}

std::string SiblingTempName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  unsigned char bytes[6];
  RandomBytes(bytes, sizeof bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char b : bytes) {
    suffix += kDigits[b >> 4];
    suffix += kDigits[b & 15];
  }
  // For example, /data/site.cfg gives /data/.site.cfg. followed by twelve hexadecimal digits drawn
  // from six random bytes: a hidden sibling in the same folder.
  return folder + "." + name + "." + suffix;
}

void WriteWholeFileAt(int folderFd, const std::string& folderPath, const std::string& name,
                      std::string_view bytes, unsigned newMode) {
  const std::string folder =
      folderPath.empty() || folderPath.back() == '/' ? folderPath : folderPath + "/";
  const std::string path = folder + name;
  struct stat target;
  // AT_SYMLINK_NOFOLLOW inspects the name itself, so a link at the target is refused rather than
  // written through.
  const bool replacing = ::fstatat(folderFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing && !S_ISREG(target.st_mode)) {
    throw EInOutError("Cannot write " + path + ": it is " + KindOf(target) + ", not a regular file",
                      EEXIST);
  }
  // Built from the bare name because the temporary file is opened relative to folderFd.
  const std::string temp = SiblingTempName(name);
  // O_EXCL with O_NOFOLLOW fails on any existing entry, so the temporary file is a new file made
  // by this call.
  const int fd =
      ::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(newMode));
  if (fd < 0) throw EInOutError::FromErrno("create file", folder + temp, errno);
  // Registered right after the create, so a signal before the rename removes the half-written
  // file.
  const TWorkFileGuard removedOnSignal(folder + temp);
  // A replaced file takes the target's mode and group. newMode, reduced by the umask, applies only
  // to a new file.
  if (replacing) {
    // Not a group of this user's: the file keeps the user's own group, which
    // gets none of the access that the target's group had.
    const bool sameGroup = ::fchown(fd, static_cast<uid_t>(-1), target.st_gid) == 0;
    ::fchmod(fd, target.st_mode & (sameGroup ? 0777 : 0707));
  }
  int error = 0;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it counts as EIO.
    if (n <= 0)
      error = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the name is pointed at it.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed and the target is left untouched.
  if (error != 0) {
    ::unlinkat(folderFd, temp.c_str(), 0);
    throw EInOutError::FromErrno("write file", path, error);
  }
  // The rename is durable once the folder is; a folder that cannot be
  // synced (some file systems) keeps the rename all the same.
  ::fsync(folderFd);
}

void WriteWholeFile(const std::string& path, std::string_view bytes, unsigned newMode) {
  const std::size_t slash = path.find_last_of('/');
  // For example, "a.txt" gives ".", "/a.txt" gives "/", and "x/y/a.txt" gives "x/y".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) throw EInOutError::FromErrno("open folder", folder, errno);
  try {
    // A bare name passes an empty folder path, so messages show the name as given rather than as
    // ./name.
    WriteWholeFileAt(folderFd, slash == std::string::npos ? "" : folder, name, bytes, newMode);
  } catch (...) {
    ::close(folderFd);
    // The folder descriptor is closed whether the write succeeds or throws.
    throw;
  }
  ::close(folderFd);
}

void WipeMemory(void* data, std::size_t length) {
  // Unlike a plain memset, explicit_bzero is not optimised away. A null pointer or zero length
  // does nothing.
  if (data != nullptr && length > 0) ::explicit_bzero(data, length);
}

void WipeString(std::string& text) {
  // Bytes past the size may still hold an earlier, longer secret.
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  // clear keeps the capacity, so the wiped buffer stays allocated to the string.
  text.clear();
}

}  // namespace plat
