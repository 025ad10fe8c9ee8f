// The table locks of one slot of a folder's lock file: a shared read lock
// (one random byte of the table's area), an exclusive write lock (the whole
// area) and the transaction byte. Writers of other programs wait on the
// transaction byte; readers do not.
//
// The flags say which of them this directory holds for the slot. A table
// object of the folder reaches its slot through the directory's lock manager
// (FindOrAddTable); the slot belongs to the lock manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorezi {

class TDataDirectoryLocks;

// Thread contract: used by one session's thread at a time.
class TDataTableLocks {
 public:
  static constexpr std::uint8_t kReadLocked = 1;
  static constexpr std::uint8_t kWriteLocked = 2;
  static constexpr std::uint8_t kTransHeld = 4;

  TDataTableLocks(TDataDirectoryLocks& owner, std::int32_t slot, std::string tableName);

  TDataDirectoryLocks& Owner() const { return owner_; }
  std::int32_t Slot() const { return slot_; }
  const std::string& TableName() const { return tableName_; }
  std::uint8_t Flags() const { return flags_; }
  std::uint16_t ReadLockPosition() const { return readLockPosition_; }

  // Returns false at once when any lock of the slot is held already (the writer
  // and the transaction also keep other writers out); otherwise takes a random
  // byte of the table area and returns true. Raises 10225 VOREZI_READLOCK.
  bool TableReadLock();
  // Releases the read lock when held. Raises 10226 VOREZI_READUNLOCK.
  void TableReadUnlock();
  // Takes the table area (false at once when already held). With withTrans
  // the transaction byte is taken first unless held; the result says
  // whether it was taken now. A failure gives back a byte taken now and
  // raises 10227 VOREZI_WRITELOCK.
  bool TableWriteLock(bool withTrans);
  // Releases the table area, and with withTrans a held transaction byte.
  // Raises 10228 VOREZI_WRITEUNLOCK.
  void TableWriteUnlock(bool withTrans);
  // Takes the transaction byte; false when held already. Raises
  // 10229 VOREZI_TRANSLOCK.
  bool TableTransLock();
  // Raises 10230 VOREZI_TRANSUNLOCK.
  void TableTransUnlock();

  // Used by the lock manager: its database-wide locks cover every slot.
  void AddFlags(std::uint8_t flags) { flags_ |= flags; }
  void ClearFlags(std::uint8_t flags) { flags_ &= static_cast<std::uint8_t>(~flags); }

 private:
  [[noreturn]] void Raise(std::uint16_t code) const;
  // A lock still held by another after the retries: the holder goes along.
  [[noreturn]] void RaiseBusy(std::uint16_t code) const;
  [[noreturn]] void RaiseDatabase(std::uint16_t code) const;

  TDataDirectoryLocks& owner_;
  std::int32_t slot_;
  std::string tableName_;
  std::uint8_t flags_ = 0;
  std::uint16_t readLockPosition_ = 0;
};

}  // namespace vorezi
