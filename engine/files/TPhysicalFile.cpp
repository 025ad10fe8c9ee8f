#include "engine/files/TPhysicalFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/base/ErrorCodes.h"
#include "engine/files/FileFaults.h"
#include "engine/files/FileJournal.h"
#include "engine/base/TDataEngine.h"
#include "platform/LockHolders.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

// The Windows "read-only attribute": no write bit at all in the mode. Tests
// run as root, where a write open of such a file would succeed, so the open
// looks at the mode instead of waiting for a failure.
bool HasReadOnlyAttribute(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Opens an existing file by name for `access` (O_RDONLY or O_RDWR) only when
// the name is the file itself: a final symbolic link is refused (O_NOFOLLOW),
// and so is anything but a regular file. The type is taken from the opened
// descriptor, never from an earlier look at the name, which another user
// could change between the look and the open. O_NONBLOCK keeps the open of a
// FIFO from waiting for a writer; it means nothing to a regular file and is
// taken off again. -1 with errno set on failure.
int OpenRegularFile(const std::string& name, int access, struct stat& st) {
  const int fd = ::open(name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = regular ? errno : EACCES;  // a device, a FIFO or a socket
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The permissions a new engine file asks for, from the folder it is made in.
// Whoever may read (or write) the folder's entries is taken to be meant to
// read (or write) its tables, so the file takes the folder's read and write
// bits: a folder 0750 gives 0640, 0700 gives 0600, 0755 gives 0644, 0777
// gives 0666. The owner always gets read and write, since the engine must
// read back what it writes. A sticky folder that every user may write to
// (a shared temporary folder such as /tmp) is a common drop place, not a
// statement of who may read, so its files are the owner's alone (0600). The
// mode goes to open(), which takes the umask off it: a file is never wider
// than the umask allows. The group is the system's choice: the folder's own
// group when the folder has the set-group bit, else the creator's.
mode_t NewFileMode(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return S_IRUSR | S_IWUSR;
  if ((st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH)) return S_IRUSR | S_IWUSR;
  return S_IRUSR | S_IWUSR | (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
}

}  // namespace

TPhysicalFile::TPhysicalFile(TDataEngine& engine, std::string name)
    : TBaseFile(std::move(name)), engine_(engine) {}

int TPhysicalFile::OSFailure(TDataEngine& engine) { return -engine.CaptureOSError(); }

TPhysicalFile::~TPhysicalFile() { CloseDescriptor(); }

bool TPhysicalFile::CanWrite() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return fd_ >= 0 && fdWritable_;
}

int TPhysicalFile::Descriptor() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return fd_;
}

void TPhysicalFile::CloseDescriptor() {
  if (fd_ >= 0) ::close(fd_);  // also drops every lock the descriptor holds
  fd_ = -1;
  fdWritable_ = false;
  position_ = 0;
}

bool TPhysicalFile::RangeLock(short type, std::int64_t offset, std::int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;  // required for open-file-description locks
  if (type != F_UNLCK && TFileFaults::Due(TFileOperation::Lock)) return false;
  // Non-blocking: Windows LockFile fails at once, the callers retry.
  return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

bool TPhysicalFile::TakeShareLock(bool exclusive) {
  return RangeLock(exclusive && fdWritable_ ? F_WRLCK : F_RDLCK, kShareByte, 1);
}

std::int64_t TPhysicalFile::GetSize() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  struct stat st;
  int rc = fd_ >= 0 ? ::fstat(fd_, &st) : ::stat(name_.c_str(), &st);
  return rc == 0 ? static_cast<std::int64_t>(st.st_size) : OSFailure(engine_);
}

int TPhysicalFile::Open(const TFileRequest& request) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ >= 0) return AddHandle();
  struct stat st {};
  bool readOnly = request.readOnly;
  int fd = readOnly ? -1 : OpenRegularFile(name_, O_RDWR, st);
  if (fd >= 0 && HasReadOnlyAttribute(st)) {
    ::close(fd);  // root may write a file without write bits; the engine does not
    fd = -1;
  }
  if (fd < 0) {
    // Asked for reading, read-only media, or no right to write. The second
    // open is checked as the first: whatever it finds under the name is a
    // regular file and not a link.
    readOnly = true;
    fd = OpenRegularFile(name_, O_RDONLY, st);
    if (fd < 0) return OSFailure(engine_);
  }
  readOnlyByAttribute_ = HasReadOnlyAttribute(st);
  fd_ = fd;
  fdWritable_ = !readOnly;
  readOnly_ = readOnly;
  if (!TakeShareLock(request.exclusive)) {
    CloseDescriptor();
    return -VOREZI_OSEACCES;
  }
  // The engine reads pages where its indexes point and runs its own
  // read-ahead, so the kernel's sequential read-ahead would only waste work.
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
  position_ = 0;
  return AddHandle();
}

// Every disk create makes a new file, so the request's mustNotExist is
// always so here.
int TPhysicalFile::Create(const TFileRequest& /*request*/) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  // Create is unshared: it cannot join users of an open file.
  if (fd_ >= 0) return -VOREZI_OSEACCES;
  // Only ever a new file. A name that exists, whatever it is (a file another
  // program uses, a link planted by another user, even one that leads
  // nowhere), fails with EEXIST and is reported as existing: nothing is
  // truncated, and nothing is written through a link. A caller that means
  // to replace a file deletes it first, or writes a new one beside it and
  // renames that over it.
  //
  // The file is made under a name of its own beside the target, its share
  // lock taken, and only then linked under the target's name (link never
  // replaces a name): another program that opens the name finds a file held
  // by its creator, never one in the moment between the two. Made and
  // locked under the target's own name, a file that a program opened in that
  // moment could not be locked, and removing it again left that program on
  // a file no name leads to (two programs that made a folder's lock file at
  // once then each ran with locks nobody else saw).
  const std::string made = plat::SiblingTempName(name_);
  const int fd =
      ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NewFileMode(name_));
  if (fd < 0) return CreateInPlace();
  fd_ = fd;
  fdWritable_ = true;
  if (!TakeShareLock(true)) {
    CloseDescriptor();
    ::unlink(made.c_str());  // nobody knows its name
    return -VOREZI_OSEACCES;
  }
  if (::link(made.c_str(), name_.c_str()) != 0) {
    const int error = errno;
    CloseDescriptor();
    ::unlink(made.c_str());
    // A folder whose file system has no hard links: the file is made in
    // place, as well as that can be done.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) return CreateInPlace();
    return -engine_.CaptureOSError(error);
  }
  ::unlink(made.c_str());
  return CreatedFile();
}

int TPhysicalFile::CreateInPlace() {
  const int fd =
      ::open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NewFileMode(name_));
  if (fd < 0) return OSFailure(engine_);
  fd_ = fd;
  fdWritable_ = true;
  if (!TakeShareLock(true)) {
    // Another program opened it in the moment since it was made: it is that
    // program's file now, not to be removed from under it.
    CloseDescriptor();
    return -VOREZI_OSEACCES;
  }
  return CreatedFile();
}

int TPhysicalFile::CreatedFile() {
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
  readOnly_ = false;
  readOnlyByAttribute_ = false;
  position_ = 0;
  TFileJournal::Note(TFileChange::TKind::Create, name_);
  return AddHandle();
}

int TPhysicalFile::Close(int handle) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  std::vector<TRangeLockList::Range> released;
  if (!RemoveHandle(handle, &released)) return -VOREZI_OSEBADF;
  if (handles_.empty()) {
    CloseDescriptor();
  } else {
    for (const auto& r : released) RangeLock(F_UNLCK, r.start, r.length);
  }
  return 0;
}

int TPhysicalFile::RenameOnDisk(TDataEngine& engine, const std::string& from,
                                const std::string& to) {
  if (TFileFaults::Due(TFileOperation::Rename)) return OSFailure(engine);
  // Windows refuses to rename onto an existing file; rename(2) would replace it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return OSFailure(engine);
    // A file system without RENAME_NOREPLACE: check, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return -VOREZI_OSEACCES;
    if (::rename(from.c_str(), to.c_str()) != 0) return OSFailure(engine);
  }
  TFileJournal::Note(TFileChange::TKind::Rename, from, 0, nullptr, 0, to);
  return 0;
}

int TPhysicalFile::ReplaceOnDisk(TDataEngine& engine, const std::string& from,
                                 const std::string& to) {
  if (TFileFaults::Due(TFileOperation::Rename)) return OSFailure(engine);
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -VOREZI_OSEACCES;
  if (::rename(from.c_str(), to.c_str()) != 0) return OSFailure(engine);
  // The folder is synced too, so that after a crash the name holds the old
  // file or the whole new one. Some file systems cannot sync a folder; the
  // rename stands all the same.
  const std::size_t slash = to.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : to.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  TFileJournal::Note(TFileChange::TKind::Replace, from, 0, nullptr, 0, to);
  return 0;
}

int TPhysicalFile::DeleteOnDisk(TDataEngine& engine, const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return -VOREZI_OSEACCES;
  if (::unlink(name.c_str()) != 0) return OSFailure(engine);
  TFileJournal::Note(TFileChange::TKind::Delete, name);
  return 0;
}

int TPhysicalFile::Rename(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ >= 0) return -VOREZI_OSEACCES;
  int rc = RenameOnDisk(engine_, name_, newName);
  if (rc == 0) name_ = newName;
  return rc;
}

int TPhysicalFile::Delete() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ >= 0) return -VOREZI_OSEACCES;
  return DeleteOnDisk(engine_, name_);
}

std::int64_t TPhysicalFile::Read(int handle, void* buffer, std::int64_t count) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ < 0 || FindHandle(handle) == nullptr || count < 0) return -1;
  if (TFileFaults::Due(TFileOperation::Read)) {
    engine_.CaptureOSError();
    return -1;
  }
  auto* out = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, out + done, static_cast<std::size_t>(count - done), position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      engine_.CaptureOSError();
      return -1;
    }
    if (n == 0) break;  // end of file
    done += n;
    position_ += n;
  }
  return done;
}

std::int64_t TPhysicalFile::Write(int handle, const void* buffer, std::int64_t count) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ < 0 || FindHandle(handle) == nullptr || count < 0) return -1;
  if (count == 0) {
    if (TFileFaults::Due(TFileOperation::Truncate) || ::ftruncate(fd_, position_) != 0) {
      engine_.CaptureOSError();
      return -1;
    }
    TFileJournal::Note(TFileChange::TKind::Truncate, name_, position_);
    return 0;
  }
  if (TFileFaults::Due(TFileOperation::Write)) {
    engine_.CaptureOSError();
    return -1;
  }
  const auto* in = static_cast<const char*>(buffer);
  const std::int64_t start = position_;
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, in + done, static_cast<std::size_t>(count - done), position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      engine_.CaptureOSError();
      break;
    }
    done += n;
    position_ += n;
  }
  if (done > 0)
    TFileJournal::Note(TFileChange::TKind::Write, name_, start, in, static_cast<std::size_t>(done));
  return done > 0 ? done : -1;
}

int TPhysicalFile::Flush() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ < 0) return -VOREZI_OSEBADF;
  if (TFileFaults::Due(TFileOperation::Flush) || ::fdatasync(fd_) != 0) return OSFailure(engine_);
  TFileJournal::Note(TFileChange::TKind::Sync, name_);
  return 0;
}

std::int64_t TPhysicalFile::Seek(int handle, int origin, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ < 0 || FindHandle(handle) == nullptr) return -VOREZI_OSEBADF;
  std::int64_t base = 0;
  if (origin == 1) {
    base = position_;
  } else if (origin == 2) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return OSFailure(engine_);
    base = st.st_size;
  } else if (origin != 0) {
    return -VOREZI_OSUNKNOWN;
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
    return -VOREZI_OSUNKNOWN;  // Windows: negative seek
  }
  position_ = base + offset;
  return position_;
}

bool TPhysicalFile::LockRegion(int handle, std::int64_t offset, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ < 0 || FindHandle(handle) == nullptr) return false;
  // The process's own handles first: the system lock of one descriptor
  // cannot tell them apart.
  if (!locks_.Lock(handle, offset, length)) return false;
  // Every engine lock is exclusive, as Windows' are; a read-only descriptor
  // can only hold a read lock, which still keeps other programs' locks out.
  if (!RangeLock(fdWritable_ ? F_WRLCK : F_RDLCK, offset, length)) {
    locks_.Unlock(handle, offset, length);
    return false;
  }
  return true;
}

std::string TPhysicalFile::LockHolder(std::int64_t offset, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (locks_.Overlaps(offset, length)) return kOtherSessionHolds;
  if (fd_ < 0 || !plat::RangeLockedByOther(fd_, offset, length)) return {};
  return plat::DescribeLockHolders(plat::FindLockHolders(fd_, offset, length));
}

bool TPhysicalFile::UnlockRegion(int handle, std::int64_t offset, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ < 0 || !locks_.Unlock(handle, offset, length)) return false;
  if (!RangeLock(F_UNLCK, offset, length)) {
    engine_.CaptureOSError();
    return false;
  }
  return true;
}

}  // namespace vorezi
