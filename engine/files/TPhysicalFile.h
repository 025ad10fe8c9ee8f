// A disk file shared by every engine file of the process that names it: one
// system descriptor, one file position, and the sharing and byte-range locks
// of all its handles.
//
// Sharing with other programs. Windows opens a file shared or exclusive, and
// a program that asks for a conflicting open is refused. Linux has no share
// modes, so every open takes an open-file-description lock on the byte
// kShareByte, which no engine lock may cover: a shared open takes a read
// lock, an exclusive open (and Create, which is always unshared) a write
// lock. Open-file-description locks belong to the descriptor rather than the
// process, so they conflict across processes and across separate descriptors
// of one process, and they vanish when the descriptor closes or the program
// dies. A descriptor opened read-only cannot hold a write lock; such an
// exclusive open takes the read lock, which keeps writers and exclusive
// users of other programs out but not their shared readers.
//
// Names in shared folders. A table's folder may be writable by other users,
// who could plant a link or a file of another kind under a name the engine
// is about to use. Open therefore takes only a regular file by its own name
// (never through a final link), checking the type on the opened descriptor,
// and Create only ever makes a new file (O_EXCL): a name that exists in any
// form is reported as existing and left alone. New files take their
// permissions from their folder (see NewFileMode in the source).
#pragma once

#include <cstdint>
#include <string>

#include "engine/files/TBaseFile.h"

namespace vorezi {

class TDataEngine;

// Thread contract: thread-safe; every operation takes the object's own guard.
class TPhysicalFile final : public TBaseFile {
 public:
  // The byte that carries the sharing lock: 2^63 - 1, the last byte a lock
  // can name. Engine locks must end below it.
  static constexpr std::int64_t kShareByte = INT64_MAX;

  // name must already be resolved (ResolvePath).
  // `engine` keeps the last operating-system error of a failed call.
  TPhysicalFile(TDataEngine& engine, std::string name);
  ~TPhysicalFile() override;

  std::int64_t GetSize() override;
  int Create(const TFileRequest& request) override;
  int Open(const TFileRequest& request) override;
  int Close(int handle) override;
  int Rename(const std::string& newName) override;
  int Delete() override;
  std::int64_t Read(int handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(int handle, const void* buffer, std::int64_t count) override;
  int Flush() override;
  std::int64_t Seek(int handle, int origin, std::int64_t offset) override;
  bool LockRegion(int handle, std::int64_t offset, std::int64_t length) override;
  std::string LockHolder(std::int64_t offset, std::int64_t length) override;
  bool UnlockRegion(int handle, std::int64_t offset, std::int64_t length) override;
  bool InMemory() const override { return false; }
  bool CanWrite() override;

  // The system descriptor while open, else -1 (for tests of sharing).
  int Descriptor();

  // Renames or deletes a disk file that no object holds. 0 or a negated
  // error code; a rename never replaces an existing file.
  static int RenameOnDisk(TDataEngine& engine, const std::string& from, const std::string& to);
  // Puts a finished file in the place of `to`, replacing a regular file of
  // that name in one step (rename(2)). A `to` that exists as anything else
  // (a link, a folder, a device) is refused, never replaced or followed.
  static int ReplaceOnDisk(TDataEngine& engine, const std::string& from, const std::string& to);
  static int DeleteOnDisk(TDataEngine& engine, const std::string& name);

 private:
  // Records errno with the engine and returns its negated engine code.
  static int OSFailure(TDataEngine& engine);

  TDataEngine& engine_;
  // Takes the sharing lock on fd_; false when another open conflicts.
  bool TakeShareLock(bool exclusive);
  // fcntl open-file-description lock or unlock of a range; false on failure.
  bool RangeLock(short type, std::int64_t offset, std::int64_t length);
  void CloseDescriptor();
  // Create's way where the folder cannot link: made and locked under the
  // name itself.
  int CreateInPlace();
  // The state of a file just made, and its first handle.
  int CreatedFile();

  int fd_ = -1;
  bool fdWritable_ = false;
  std::int64_t position_ = 0;  // the position all handles share
};

}  // namespace vorezi
