// The locks a table takes on its own data file: one byte per record (the
// record locks of editing), all records at once (the table lock of editing)
// and 1024 semaphores for applications. They lie beyond the end of the file
// (see LockLayout.h), belong to the data file's handle and vanish with it.
// Each operation reports success; the table layer raises its own errors and
// runs the retries that the session's lock settings ask for.
#pragma once

#include <cstdint>
#include <string>

#include "engine/locking/LockLayout.h"

namespace vorezi {

class TDataEngine;
class TEngineFile;

// Thread contract: used by one session's thread at a time.
class TDataFileLocks {
 public:
  // file: the table's open data file. With lockingDisabled (a folder on
  // read-only media) every operation succeeds at once.
  TDataFileLocks(TEngineFile& file, TDataEngine& engine, bool lockingDisabled = false);

  // Record n, 1-based; 0 and numbers beyond the maximum record count fail.
  bool LockRecord(std::uint32_t record);
  bool UnlockRecord(std::uint32_t record);
  bool LockAllRecords();
  bool UnlockAllRecords();
  // Semaphore n, 1..1024; other numbers fail.
  bool LockSemaphore(std::int32_t n);
  bool UnlockSemaphore(std::int32_t n);

  // The ranges, for M and R as the engine derived them at its start.
  TLockRange RecordRange(std::uint32_t record) const;
  TLockRange AllRecordsRange() const;
  TLockRange SemaphoreRange(std::int32_t n) const;

  // Who holds a record's lock or the all-records lock that could not be
  // taken (see TEngineFile::LockHolder).
  std::string RecordHolder(std::uint32_t record);
  std::string AllRecordsHolder();

  bool LockingDisabled() const { return lockingDisabled_; }

 private:
  bool ValidRecord(std::uint32_t record) const;
  bool Lock(const TLockRange& range);
  bool Unlock(const TLockRange& range);

  TEngineFile& file_;
  TDataEngine& engine_;
  bool lockingDisabled_;
};

}  // namespace vorezi
