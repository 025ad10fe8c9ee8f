#include "engine/files/TPhysicalFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/base/ErrorCodes.h"
#include "engine/files/FileFaults.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {

namespace {

// The Windows "read-only attribute": no write bit at all in the mode. Tests
// run as root, where a write open of such a file would succeed, so the open
// looks at the mode instead of waiting for a failure.
bool HasReadOnlyAttribute(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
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
  struct stat st;
  if (::stat(name_.c_str(), &st) != 0) return OSFailure(engine_);
  if (!S_ISREG(st.st_mode)) return -VOREZI_OSEACCES;  // a folder or a device
  readOnlyByAttribute_ = HasReadOnlyAttribute(st);
  bool readOnly = request.readOnly || readOnlyByAttribute_;
  int fd = -1;
  if (!readOnly) {
    fd = ::open(name_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) readOnly = true;  // read-only media, or no right to write
  }
  if (fd < 0) fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OSFailure(engine_);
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

int TPhysicalFile::Create(const TFileRequest& request) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  // Create truncates and is unshared: it cannot join users of an open file.
  if (fd_ >= 0) return -VOREZI_OSEACCES;
  struct stat st;
  if (::stat(name_.c_str(), &st) == 0) {
    if (request.mustNotExist) return -VOREZI_OSEACCES;
    if (!S_ISREG(st.st_mode) || HasReadOnlyAttribute(st)) return -VOREZI_OSEACCES;
  }
  // Never O_TRUNC here: a file another program has open must be refused, not
  // emptied under it, so the exclusive sharing lock comes before the cut.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (request.mustNotExist ? O_EXCL : 0);
  int fd = ::open(name_.c_str(), flags, 0666);
  if (fd < 0) return OSFailure(engine_);
  fd_ = fd;
  fdWritable_ = true;
  if (!TakeShareLock(true)) {
    CloseDescriptor();
    return -VOREZI_OSEACCES;
  }
  if (TFileFaults::Due(TFileOperation::Truncate) || ::ftruncate(fd_, 0) != 0) {
    int code = OSFailure(engine_);
    CloseDescriptor();
    return code;
  }
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
  readOnly_ = false;
  readOnlyByAttribute_ = false;
  position_ = 0;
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

int TPhysicalFile::RenameOnDisk(TDataEngine& engine, const std::string& from, const std::string& to) {
  if (TFileFaults::Due(TFileOperation::Rename)) return OSFailure(engine);
  // Windows refuses to rename onto an existing file; rename(2) would replace it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return OSFailure(engine);
  // A file system without RENAME_NOREPLACE: check, then rename.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return -VOREZI_OSEACCES;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : OSFailure(engine);
}

int TPhysicalFile::DeleteOnDisk(TDataEngine& engine, const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return -VOREZI_OSEACCES;
  return ::unlink(name.c_str()) == 0 ? 0 : OSFailure(engine);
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
    return 0;
  }
  if (TFileFaults::Due(TFileOperation::Write)) {
    engine_.CaptureOSError();
    return -1;
  }
  const auto* in = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, in + done, static_cast<std::size_t>(count - done), position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      engine_.CaptureOSError();
      return done > 0 ? done : -1;
    }
    done += n;
    position_ += n;
  }
  return done;
}

int TPhysicalFile::Flush() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  if (fd_ < 0) return -VOREZI_OSEBADF;
  return !TFileFaults::Due(TFileOperation::Flush) && ::fdatasync(fd_) == 0 ? 0 : OSFailure(engine_);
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
