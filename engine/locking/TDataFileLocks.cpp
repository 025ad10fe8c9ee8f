/*
 * Maps a table's record, all-records and semaphore locks onto byte ranges of its data file and
 * takes or releases them through that file. Each range comes from lock_layout, given the engine's
 * lock region base and maximum record count. Record and semaphore numbers are checked before any
 * range is computed, so a bad number fails without reaching the file. With locking disabled, Lock
 * and Unlock report success and the holder queries return an empty string, all without calling the
 * file.
 */
#include "engine/locking/TDataFileLocks.h"

#include "engine/base/TDataEngine.h"
#include "engine/files/TEngineFile.h"

namespace vorezi {

TDataFileLocks::TDataFileLocks(TEngineFile& file, TDataEngine& engine, bool lockingDisabled)
    : file_(file), engine_(engine), lockingDisabled_(lockingDisabled) {}

TLockRange TDataFileLocks::RecordRange(std::uint32_t record) const {
  return lock_layout::RecordByte(static_cast<std::int64_t>(engine_.LockRegionBase()), record);
}

TLockRange TDataFileLocks::AllRecordsRange() const {
  return lock_layout::AllRecords(static_cast<std::int64_t>(engine_.LockRegionBase()),
                                 engine_.MaxRecordCount());
}

TLockRange TDataFileLocks::SemaphoreRange(std::int32_t n) const {
  return lock_layout::SemaphoreByte(static_cast<std::int64_t>(engine_.LockRegionBase()),
                                    engine_.MaxRecordCount(), n);
}

bool TDataFileLocks::ValidRecord(std::uint32_t record) const {
  // Record 0 would be byte M itself, and records past the maximum would lie
  // in the semaphores.
  return record >= 1 && static_cast<std::int64_t>(record) <= engine_.MaxRecordCount();
}

bool TDataFileLocks::Lock(const TLockRange& range) {
  // The flag is tested first, so a disabled instance never calls the file and every in-range lock
  // or unlock reports success.
  return lockingDisabled_ || file_.Lock(range.offset, range.length);
}

bool TDataFileLocks::Unlock(const TLockRange& range) {
  return lockingDisabled_ || file_.Unlock(range.offset, range.length);
}

std::string TDataFileLocks::RecordHolder(std::uint32_t record) {
  // An invalid record yields the same empty answer as disabled locking, so a caller cannot tell
  // the two cases apart.
  if (lockingDisabled_ || !ValidRecord(record)) return {};
  const TLockRange range = RecordRange(record);
  return file_.LockHolder(range.offset, range.length);
}

std::string TDataFileLocks::AllRecordsHolder() {
  if (lockingDisabled_) return {};
  const TLockRange range = AllRecordsRange();
  return file_.LockHolder(range.offset, range.length);
}

bool TDataFileLocks::LockRecord(std::uint32_t record) {
  // ValidRecord runs before Lock, so record 0 fails even when locking is disabled, while record 1
  // then succeeds without a call to the file.
  return ValidRecord(record) && Lock(RecordRange(record));
}

bool TDataFileLocks::UnlockRecord(std::uint32_t record) {
  return ValidRecord(record) && Unlock(RecordRange(record));
}

bool TDataFileLocks::LockAllRecords() { return Lock(AllRecordsRange()); }

bool TDataFileLocks::UnlockAllRecords() { return Unlock(AllRecordsRange()); }

bool TDataFileLocks::LockSemaphore(std::int32_t n) {
  // The range test precedes the disabled check inside Lock, so n = 0 or n = 1025 fails in every
  // mode.
  return n >= 1 && n <= lock_layout::kMaxSemaphores && Lock(SemaphoreRange(n));
}

bool TDataFileLocks::UnlockSemaphore(std::int32_t n) {
  return n >= 1 && n <= lock_layout::kMaxSemaphores && Unlock(SemaphoreRange(n));
}

}  // namespace vorezi
