// The one object per file name in the process that every engine file of that
// name shares. Each user gets its own handle number on it. Operations never
// throw: they return a negated engine error code, and their callers raise it
// with the name of the table or file they work on.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/files/TRangeLockList.h"
#include "engine/util/TScopedGuard.h"

namespace vorezi {

// What a user of a shared file asks for when it opens or creates it.
struct TFileRequest {
  bool readOnly = false;
  bool exclusive = false;
  bool hidden = false;
  bool temporary = false;  // delete the file when its last handle closes
  // Create only: fail when the file already exists. A disk create always
  // does; the flag matters to in-memory files, which Create otherwise empties.
  bool mustNotExist = false;
};

// Thread contract: thread-safe; every operation takes the object's own guard,
// which a user also holds from a seek to the end of the transfer that follows.
class TBaseFile {
 public:
  explicit TBaseFile(std::string name);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  // Size in bytes, or a negated error code.
  virtual std::int64_t GetSize() = 0;
  // Both return the new handle number (1, 2, ...) or a negated error code.
  // Only the first open of an object opens the file; later ones add a handle.
  virtual int Create(const TFileRequest& request) = 0;
  virtual int Open(const TFileRequest& request) = 0;
  // Removes the handle and releases the ranges it locked; the last handle
  // closes the file. 0 or a negated error code.
  virtual int Close(int handle) = 0;
  virtual int Rename(const std::string& newName) = 0;
  virtual int Delete() = 0;
  // Bytes transferred, or -1 when the transfer failed.
  virtual std::int64_t Read(int handle, void* buffer, std::int64_t count) = 0;
  // A count of 0 cuts the file at the current position.
  virtual std::int64_t Write(int handle, const void* buffer, std::int64_t count) = 0;
  virtual int Flush() = 0;
  // origin 0 from the start, 1 from the current position, 2 from the end.
  // The new position, or a negated error code.
  virtual std::int64_t Seek(int handle, int origin, std::int64_t offset) = 0;
  // Byte-range locks of one handle; false when the range is held elsewhere
  // (by another handle of this process or by another program).
  virtual bool LockRegion(int handle, std::int64_t offset, std::int64_t length) = 0;
  virtual bool UnlockRegion(int handle, std::int64_t offset, std::int64_t length) = 0;
  // Who holds a range that LockRegion could not get, as a phrase for a
  // message ("another session of this program", "process 1234 (vorezi)");
  // empty when nothing is known to hold it.
  virtual std::string LockHolder(std::int64_t offset, std::int64_t length);
  static constexpr const char* kOtherSessionHolds = "another session of this program";

  // The object's guard. A user holds it from a seek to the end of the
  // transfer that follows, because the handles may share one position.
  void Enter() { guard_.lock(); }
  void Leave() { guard_.unlock(); }

  std::string Name();
  int OpenCount();
  bool HasHandle(int handle);

  // Flags of the object; the registry sets them from each open request.
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyByAttribute() const { return readOnlyByAttribute_; }
  bool Exclusive() const { return exclusive_; }
  bool Temporary() const { return temporary_; }
  bool Hidden() const { return hidden_; }
  void TakeRequest(const TFileRequest& request);
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  virtual bool InMemory() const = 0;
  // Whether the open file can be written (a disk file opened for reading
  // only cannot, whatever a later user asks for).
  virtual bool CanWrite() = 0;

 protected:
  struct THandle {
    int number;
    std::int64_t position;  // used by the in-memory kind only
  };
  // Adds a handle with the next number; returns it.
  int AddHandle();
  // The handle's entry, or null when the object has no such handle.
  THandle* FindHandle(int handle);
  // Removes the handle and its locked ranges; false when unknown.
  bool RemoveHandle(int handle, std::vector<TRangeLockList::Range>* released);

  std::recursive_mutex guard_;
  std::string name_;
  std::vector<THandle> handles_;
  int lastHandle_ = 0;
  TRangeLockList locks_;
  bool readOnly_ = false;
  bool readOnlyByAttribute_ = false;
  bool exclusive_ = false;
  bool hidden_ = false;
  bool temporary_ = false;
};

// Holds a shared file's guard for a scope.
// Thread contract: used only by the thread that made it, for one scope.
using TFileGuard = TScopedGuard<TBaseFile, &TBaseFile::Enter, &TBaseFile::Leave>;

}  // namespace vorezi
