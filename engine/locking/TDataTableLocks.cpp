/*
 * Takes and releases one slot's read, write and transaction locks in the folder's lock file
 * through the owning directory lock manager, which supplies the top offset, the retry settings and
 * the error routines. Each byte range comes from lock_layout, given the top offset and the slot.
 * flags_ records what is held, so a second take returns false and a release of something not held
 * does nothing. The Raise routines never return, so each line after a failed take runs only on
 * success.
 */
#include "engine/locking/TDataTableLocks.h"

#include "engine/base/ErrorCodes.h"
#include "engine/locking/LockLayout.h"
#include "engine/locking/TDataDirectoryLocks.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& owner, std::int32_t slot,
                                 std::string tableName)
    : owner_(owner), slot_(slot), tableName_(std::move(tableName)) {}

// Raise and RaiseBusy pass the table name to the owner; RaiseDatabase passes only the code.
void TDataTableLocks::Raise(std::uint16_t code) const { owner_.Raise(code, tableName_); }

void TDataTableLocks::RaiseDatabase(std::uint16_t code) const { owner_.Raise(code); }

void TDataTableLocks::RaiseBusy(std::uint16_t code) const { owner_.RaiseBusy(code, tableName_); }

bool TDataTableLocks::TableReadLock() {
  // Any held flag blocks the read lock, including a transaction byte or write lock taken alone.
  if (flags_ != 0) return false;
  const TDataEngine& engine = owner_.Engine();
  const TLockRange area = lock_layout::TableArea(owner_.TopOffset(), slot_);
  // The same readLockPosition_ and area offset are passed to UnlockRandomByte later, so both calls
  // work on the same byte position.
  if (!owner_.LockRandomByte(readLockPosition_, engine.TableReadLockRetryCount(),
                             engine.TableReadLockWaitTime(), area.offset)) {
    RaiseBusy(VOREZI_READLOCK);
  }
  flags_ |= kReadLocked;
  return true;
}

void TDataTableLocks::TableReadUnlock() {
  if ((flags_ & kReadLocked) == 0) return;
  // The flag goes whatever the system says: a lock that cannot be released
  // through this handle is not held by it.
  ClearFlags(kReadLocked);
  const TLockRange area = lock_layout::TableArea(owner_.TopOffset(), slot_);
  if (!owner_.UnlockRandomByte(readLockPosition_, area.offset)) Raise(VOREZI_READUNLOCK);
}

bool TDataTableLocks::TableWriteLock(bool withTrans) {
  if ((flags_ & kWriteLocked) != 0) return false;
  const TDataEngine& engine = owner_.Engine();
  const std::uint32_t retries = engine.TableWriteLockRetryCount();
  const std::uint32_t waitMs = engine.TableWriteLockWaitTime();
  const std::int64_t m = owner_.TopOffset();
  bool transTakenNow = false;
  // transTakenNow records whether this call took the byte, so that a later failure gives back only
  // what this call took.
  if (withTrans && (flags_ & kTransHeld) == 0) {
    const TLockRange trans = lock_layout::TransactionByte(m, slot_);
    if (!owner_.LockRange(retries, waitMs, trans.offset, trans.length)) RaiseBusy(VOREZI_WRITELOCK);
    flags_ |= kTransHeld;
    transTakenNow = true;
  }
  const TLockRange area = lock_layout::TableArea(m, slot_);
  if (!owner_.LockRange(retries, waitMs, area.offset, area.length)) {
    // If the byte was already held on entry, transTakenNow is false, so both the byte and
    // kTransHeld stay as they were when the area cannot be taken.
    if (withTrans && transTakenNow) {
      const TLockRange trans = lock_layout::TransactionByte(m, slot_);
      owner_.UnlockRange(trans.offset, trans.length);
      ClearFlags(kTransHeld);
    }
    RaiseBusy(VOREZI_WRITELOCK);
  }
  flags_ |= kWriteLocked;
  return transTakenNow;
}

void TDataTableLocks::TableWriteUnlock(bool withTrans) {
  const std::int64_t m = owner_.TopOffset();
  bool ok = true;
  // Each part is released only when its flag is set, and each flag is cleared before its release
  // is attempted.
  if ((flags_ & kWriteLocked) != 0) {
    ClearFlags(kWriteLocked);
    const TLockRange area = lock_layout::TableArea(m, slot_);
    ok = owner_.UnlockRange(area.offset, area.length);
  }
  if (withTrans && (flags_ & kTransHeld) != 0) {
    ClearFlags(kTransHeld);
    const TLockRange trans = lock_layout::TransactionByte(m, slot_);
    // UnlockRange stands before && ok, so the byte is released even when the area release already
    // failed.
    ok = owner_.UnlockRange(trans.offset, trans.length) && ok;
  }
  // A single error is raised only after both releases have been attempted.
  if (!ok) Raise(VOREZI_WRITEUNLOCK);
}

bool TDataTableLocks::TableTransLock() {
  if ((flags_ & kTransHeld) != 0) return false;
  const TDataEngine& engine = owner_.Engine();
  const TLockRange trans = lock_layout::TransactionByte(owner_.TopOffset(), slot_);
  if (!owner_.LockRange(engine.TableTransLockRetryCount(), engine.TableTransLockWaitTime(),
                        trans.offset, trans.length)) {
    owner_.RaiseBusy(VOREZI_TRANSLOCK);
  }
  flags_ |= kTransHeld;
  return true;
}

void TDataTableLocks::TableTransUnlock() {
  if ((flags_ & kTransHeld) == 0) return;
  ClearFlags(kTransHeld);
  const TLockRange trans = lock_layout::TransactionByte(owner_.TopOffset(), slot_);
  if (!owner_.UnlockRange(trans.offset, trans.length)) RaiseDatabase(VOREZI_TRANSUNLOCK);
}

}  // namespace vorezi
