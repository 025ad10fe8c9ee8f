// The lock manager of one open database folder. Programs (and sessions of one
// program) that use the same folder coordinate only through byte-range locks
// on the folder's lock file and on the tables' data files; nothing about who
// holds what is written anywhere, so a lock lives exactly as long as the
// handle that took it and vanishes when its program ends or dies.
//
// The lock file also keeps the folder's table names in the order in which
// they were first seen. A table's position in that list (its slot, 1..4096)
// says where its table locks lie (see LockLayout.h). The list only grows;
// its change counter tells other programs to read it again.
//
// File layout (little-endian):
//   0  int32  ChangeCount   +1 on every rewrite, 2,147,483,647 goes to 1
//   4  int32  NamesSize     4 + the bytes of the names
//   8  names  one per slot: a length byte and that many bytes of the name
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/locking/LockLayout.h"
#include "engine/locking/TDataTableLocks.h"
#include "engine/files/TEngineFile.h"

namespace vorezi {

class TDataEngine;

// Thread contract: used by one session's thread at a time.
class TDataDirectoryLocks {
 public:
  // Retries and wait of the lock-file read and write locks (fixed).
  static constexpr std::uint32_t kLockFileRetries = 32768;
  static constexpr std::uint32_t kLockFileWaitMs = 3;
  // Attempts at opening an existing lock file, and the pause after a failed one.
  static constexpr int kOpenAttempts = 11;
  static constexpr std::uint32_t kOpenRetryWaitMs = 100;

  // folder: the database folder with a trailing "/" (may be empty for the
  // in-memory database); databaseName: the name that errors carry.
  TDataDirectoryLocks(std::string folder, bool inMemory, std::string databaseName,
                      TDataEngine& engine);
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Opens the folder's lock file and reads its slot list. A missing file is
  // created first, with one slot for each name that tableNames gives. When
  // the file cannot be created, opened for writing or read, the folder runs
  // without locks (LockingDisabled); nothing here raises. The file is only
  // ever the name itself: a link under its name is not followed, and counts
  // as a file that cannot be opened.
  void Open(const std::function<std::vector<std::string>()>& tableNames);

  // The pause between attempts at opening an existing lock file that reads
  // as damaged (another program may be half-way through writing it): the
  // fuzz target over lock files sets 0, so that an input takes no second.
  void SetOpenRetryWait(std::uint32_t ms) { openRetryWaitMs_ = ms; }

  bool LockingDisabled() const { return lockingDisabled_; }
  // Locking is disabled because the file could not be made, opened or read
  // within its attempts (damaged, a link, not a file, no right to read it),
  // rather than because it opened for reading only (read-only media). Such
  // a folder may be read, but its tables must not be written: another
  // program may be writing them under locks that this one cannot see.
  bool LockFileUnusable() const { return lockFileUnusable_; }
  const std::string& LockFilePath() const { return path_; }
  const std::string& DatabaseName() const { return databaseName_; }
  TDataEngine& Engine() const { return engine_; }

  // ---- Primitives: success as a boolean, never raise ----------------------
  // With locking disabled they succeed at once without touching the file.

  // Locks one byte of the area at base: (base + s - 1, 1) with s drawn at
  // random from 1..65534 and stored in position; a failed attempt draws a
  // new s, sleeps waitMs and tries again, retries times at most.
  bool LockRandomByte(std::uint16_t& position, std::uint32_t retries, std::uint32_t waitMs,
                      std::int64_t base);
  bool UnlockRandomByte(std::uint16_t position, std::int64_t base);
  // Up to retries + 1 attempts with waitMs of sleep between them.
  bool LockRange(std::uint32_t retries, std::uint32_t waitMs, std::int64_t offset,
                 std::int64_t length);
  bool UnlockRange(std::int64_t offset, std::int64_t length);

  // ---- Lock-file and database locks: raise with the database name ---------

  void LockFileReadLock();     // 10221 VOREZI_LOCKREADLOCK
  void LockFileReadUnlock();   // 10222 VOREZI_LOCKREADUNLOCK
  void LockFileWriteLock();    // 10223 VOREZI_LOCKWRITELOCK
  void LockFileWriteUnlock();  // 10224 VOREZI_LOCKWRITEUNLOCK
  // Every transaction byte at once; then every slot holds flag 4.
  void DatabaseTransLock();    // 10229 VOREZI_TRANSLOCK
  void DatabaseTransUnlock();  // 10230 VOREZI_TRANSUNLOCK
  // Every table area at once; then every slot holds flag 2.
  void DatabaseWriteLock();    // 10229 VOREZI_TRANSLOCK
  void DatabaseWriteUnlock();  // 10230 VOREZI_TRANSUNLOCK

  // The slot of a table name (compared without regard to case), added to the
  // lock file when it is new. The 4097th name raises 9480 VOREZI_DATABASEFULL.
  TDataTableLocks& FindOrAddTable(std::string_view name);

  // ---- Scratch owners ------------------------------------------------------
  // A temporary-table place tells the scratch tables of living programs
  // from those a killed program left through owner bytes of its lock file
  // (see LockLayout.h): each user of the place holds one owner byte while
  // its lock file is open and names its scratch tables after that owner.

  // This handle's owner number, claimed on first use: the first owner byte
  // that no handle holds. 0 when the folder runs without locks or every
  // owner byte is taken: such scratch tables are never taken for dead.
  std::int32_t ScratchOwner();
  // Locks another owner's byte when no handle holds it (its owner is gone);
  // the caller removes that owner's scratch tables, then releases it.
  // Always false without locks, since nothing then tells the living apart.
  bool TakeDeadScratchOwner(std::int32_t owner);
  void ReleaseScratchOwner(std::int32_t owner);

  // Re-reads the slot list when another program has rewritten it. A damaged
  // file (a size or a name beyond its end) raises 8961 VOREZI_HEADERCORRUPT.
  void ReadLockFile();

  // ---- State --------------------------------------------------------------

  std::size_t SlotCount() const { return tables_.size(); }
  // Slot k is SlotAt(k - 1).
  TDataTableLocks& SlotAt(std::size_t index) const { return *tables_[index]; }
  std::int32_t ChangeCount() const { return changeCount_; }
  // M, the top lock offset, as the engine derived it when it started.
  std::int64_t TopOffset() const;

  // Raises code with the database name (and a table name when given).
  [[noreturn]] void Raise(std::uint16_t code, std::string_view tableName = {}) const;
  // The same for a lock still held by someone else after its retries: the
  // error's message names the holder that the last failed primitive found.
  [[noreturn]] void RaiseBusy(std::uint16_t code, std::string_view tableName = {}) const;

 private:
  // The whole-database locks: the range with the engine's retries, the
  // flag set on the directory and on every table slot (cleared last slot
  // first on the way out, the flags going whatever the system says).
  void LockDatabase(const TLockRange& all, std::uint32_t retries, std::uint32_t waitMs,
                    std::uint8_t flag);
  void UnlockDatabase(const TLockRange& all, std::uint8_t flag);

  // The folder runs without locks because its lock file cannot be used.
  void DisableUnusable();
  // One attempt at opening the existing file and reading it; false on error.
  bool TryOpenExisting();
  // Creates the file with the given names as its slots; false on error.
  bool CreateLockFile(const std::vector<std::string>& names);
  // Writes the whole file with the next change count and flushes it.
  void WriteLockFile();
  void AppendSlot(std::string name);
  // The slot list as stored in the file, after the two counters.
  std::vector<std::uint8_t> NamesImage() const;

  TDataEngine& engine_;
  std::string path_;
  bool inMemory_;
  std::string databaseName_;
  TEngineFile file_;
  std::int32_t changeCount_ = 0;
  std::uint16_t readLockPosition_ = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> tables_;
  bool lockingDisabled_ = false;
  bool lockFileUnusable_ = false;
  std::uint32_t openRetryWaitMs_ = kOpenRetryWaitMs;
  std::int32_t scratchOwner_ = -1;  // not claimed yet
  std::string heldBy_;              // who held the range of the last primitive that gave up
  // Flags that every slot holds because of a database-wide lock (4 while
  // the transaction bytes are held, 2 while the table areas are); a slot
  // added meanwhile gets them too, since its bytes are inside those ranges.
  std::uint8_t databaseFlags_ = 0;
};

}  // namespace vorezi
