/*
 * Implements the folder lock manager. Open either creates the lock file from the folder's table
 * names or opens the existing one, and falls back to running without locks when neither works. The
 * slot list in tables_ is brought up to date only under the lock file's own locks: readers hold
 * one random byte of the lock-file area, and FindOrAddTable holds the whole area while it rereads,
 * extends and rewrites the file. Every lock goes through four primitives, which retry with pauses
 * and record the holder when they give up, so that RaiseBusy can name it. Database-wide locks put
 * a flag in databaseFlags_ and on every slot, so slots added later get it too.
 */
#include "engine/locking/TDataDirectoryLocks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/util/ByteOrder.h"
#include "engine/util/Counter32.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/EVOREZIEngineError.h"
#include "engine/files/FilePaths.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {

namespace {

// The two int32 counters before the names. A file that is not empty but shorter than this reads as
// damaged.
constexpr std::int64_t kHeaderBytes = 8;  // ChangeCount and NamesSize
// A name's length is stored in one byte. Longer names are cut in FindOrAddTable and skipped in
// CreateLockFile.
constexpr std::size_t kMaxNameBytes = 255;

// A wait of 0 yields instead of sleeping, so a retry loop with no wait still lets other threads
// run between attempts.
void Pause(std::uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// A random byte position 1..65534 within a lock area.
std::uint16_t DrawPosition() {
  // A draw of 0 is moved to 1, so position is never 0 and base + position - 1 never falls below
  // base.
  std::uint32_t s = TDataEngine::Random(lock_layout::kRandomPositions + 1);
  return static_cast<std::uint16_t>(s == 0 ? 1 : s);
}

}  // namespace

// Only names and configures the file; nothing is opened until Open. The engine's lock file name is
// appended to folder as it stands, so folder needs its trailing "/" or must be empty.
TDataDirectoryLocks::TDataDirectoryLocks(std::string folder, bool inMemory,
                                         std::string databaseName, TDataEngine& engine)
    : engine_(engine),
      path_(folder + engine.LockFileName()),
      inMemory_(inMemory),
      databaseName_(std::move(databaseName)),
      file_(TFileRegistry::Of(engine)) {
  file_.SetName(path_);
  file_.SetInMemory(inMemory_);
}

// Closing the handle releases every lock that it still holds.
TDataDirectoryLocks::~TDataDirectoryLocks() = default;

// Read from the engine on each call. Every offset this class locks is derived from it through
// lock_layout.
std::int64_t TDataDirectoryLocks::TopOffset() const {
  return static_cast<std::int64_t>(engine_.LockRegionBase());
}

void TDataDirectoryLocks::Raise(std::uint16_t code, std::string_view tableName) const {
  engine_.RaiseError({.code = code, .databaseName = databaseName_, .tableName = tableName});
}

// Differs from Raise only by the holder text that the last failed primitive left in heldBy_, so it
// must follow that failure with no other primitive in between.
void TDataDirectoryLocks::RaiseBusy(std::uint16_t code, std::string_view tableName) const {
  engine_.RaiseError({.code = code,
                      .databaseName = databaseName_,
                      .tableName = tableName,
                      .message = HeldByMessage(heldBy_)});
}

// ---- Opening -----------------------------------------------------------------

void TDataDirectoryLocks::Open(const std::function<std::vector<std::string>()>& tableNames) {
  // tableNames is called only for a missing file. A throw from it, like a failed create, disables
  // locking, but Open goes on to the second existence check instead of returning.
  if (!file_.Exists()) {
    std::vector<std::string> names;
    bool listed = true;
    try {
      if (tableNames) names = tableNames();
    } catch (const std::exception&) {
      listed = false;
    }
    // A create also fails when another program made the file first (mustNotExist). The flags set
    // here are reset by a later successful TryOpenExisting.
    if (!listed || !CreateLockFile(names)) DisableUnusable();
  }
  if (!file_.Exists()) {
    DisableUnusable();
    return;
  }
  // Up to kOpenAttempts tries, with openRetryWaitMs_ between them but not after the last. With the
  // defaults that is 10 pauses of 100 ms, about 1 s, before the folder gives up on a file that
  // keeps reading as damaged.
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    if (TryOpenExisting()) {
      lockFileUnusable_ = false;  // made by another program meanwhile
      return;
    }
    if (attempt < kOpenAttempts) Pause(openRetryWaitMs_);
  }
  DisableUnusable();
}

void TDataDirectoryLocks::DisableUnusable() {
  lockingDisabled_ = true;
  lockFileUnusable_ = true;
}

bool TDataDirectoryLocks::CreateLockFile(const std::vector<std::string>& names) {
  // Linux lists a folder in no particular order; the slots of a new lock
  // file follow the names sorted without regard to case, so that programs
  // that create it at the same moment agree on them.
  std::vector<std::string> sorted = names;
  // TFileNameLess and CompareFileNames both ignore case, so names equal without regard to case end
  // up side by side, and the check on the previous slot below drops all but the first of them.
  std::stable_sort(sorted.begin(), sorted.end(), TFileNameLess());
  tables_.clear();
  for (std::string& name : sorted) {
    // Names beyond kMaxSlots are dropped, and empty or over-long names are skipped. The slots are
    // numbered in the order of the names that remain.
    if (tables_.size() >= static_cast<std::size_t>(lock_layout::kMaxSlots)) break;
    if (name.empty() || name.size() > kMaxNameBytes) continue;
    if (!tables_.empty() && CompareFileNames(tables_.back()->TableName(), name) == 0) continue;
    AppendSlot(std::move(name));
  }
  // WriteLockFile stores the counter after this one, so a new file starts at the successor of 0.
  changeCount_ = 0;
  bool created = false;
  try {
    // Never truncate a lock file that another program has just made: the
    // names it wrote may already be in use.
    file_.SetReadOnly(false);
    file_.Create(/*mustNotExist=*/true);
    created = true;
    WriteLockFile();
    file_.Close();
    return true;
  } catch (const std::exception&) {
    // created separates a file this call made, which is deleted, from one that another program
    // made, which is left alone.
    try {
      file_.Close();
      if (created) file_.Delete();  // a partly written file would only mislead
    } catch (const std::exception&) {
    }
    // The slots are dropped so that TryOpenExisting, which reads names only into an empty list,
    // rebuilds them from whichever file exists.
    tables_.clear();
    changeCount_ = 0;
    return false;
  }
}

bool TDataDirectoryLocks::TryOpenExisting() {
  try {
    file_.SetReadOnly(false);
    file_.SetExclusive(false);
    file_.Open();
    // A lock file that can only be read (read-only media, no write bit)
    // means that nobody writes here: the folder runs without locks.
    lockingDisabled_ = file_.ReadOnly();
    // After a successful create, tables_ already matches the file and changeCount_ holds its
    // counter, so the file is not read again.
    if (tables_.empty()) {
      // One random byte of the area is enough to keep out a writer, who must lock the whole area
      // before rewriting the file.
      LockFileReadLock();
      try {
        ReadLockFile();
      } catch (...) {
        // The byte is released directly rather than through LockFileReadUnlock, which raises on
        // failure and would replace the error being rethrown.
        UnlockRandomByte(readLockPosition_, lock_layout::LockFileArea(TopOffset()).offset);
        throw;
      }
      LockFileReadUnlock();
    }
    return true;
  } catch (const std::exception&) {
    try {
      file_.Close();
    } catch (const std::exception&) {
    }
    // Clears any read-only verdict from this attempt; Open sets the flags itself once the attempts
    // are spent.
    lockingDisabled_ = false;
    return false;
  }
}

// ---- Reading and writing the file -------------------------------------------

void TDataDirectoryLocks::ReadLockFile() {
  const std::int64_t size = file_.Size();
  // An empty file is one whose creator died before writing it: no names yet.
  if (size == 0) return;
  auto corrupt = [this] {
    engine_.RaiseError(
        {.code = VOREZI_HEADERCORRUPT, .databaseName = databaseName_, .tableName = path_});
  };
  if (size < kHeaderBytes) corrupt();
  std::uint8_t header[kHeaderBytes];
  file_.ReadAt(0, header, kHeaderBytes);
  const std::int32_t changeCount = static_cast<std::int32_t>(LoadU32LE(header));
  // FindOrAddTable rereads the file on every lookup, and an unchanged counter means the slots
  // already match, so the names are not read.
  if (changeCount == changeCount_) return;
  const std::int32_t namesSize = static_cast<std::int32_t>(LoadU32LE(header + 4));
  // namesSize counts its own 4 bytes, must be at least 4, and its names must fit in the file. For
  // "people" alone it is 4 + 1 + 6 = 11.
  if (namesSize < 4 || namesSize - 4 > size - kHeaderBytes) corrupt();
  std::vector<std::uint8_t> names(static_cast<std::size_t>(namesSize - 4));
  if (!names.empty())
    file_.ReadAt(kHeaderBytes, names.data(), static_cast<std::int64_t>(names.size()));
  // Check the whole list before taking anything from it.
  std::vector<std::string> entries;
  // Each entry is a length byte followed by that many bytes; a length past the end of the buffer
  // is damage. Nothing is applied until the whole list has passed, so a damaged file leaves
  // tables_ as it was.
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t length = names[at++];
    if (length > names.size() - at) corrupt();
    entries.emplace_back(reinterpret_cast<const char*>(names.data() + at), length);
    at += length;
  }
  if (entries.size() > static_cast<std::size_t>(lock_layout::kMaxSlots)) corrupt();
  // The list only grows, so the first tables_.size() entries are taken to match the slots already
  // held, and only the rest are added.
  for (std::size_t i = tables_.size(); i < entries.size(); ++i) AppendSlot(std::move(entries[i]));
  changeCount_ = changeCount;
}

std::vector<std::uint8_t> TDataDirectoryLocks::NamesImage() const {
  std::vector<std::uint8_t> image;
  for (const auto& slot : tables_) {
    const std::string& name = slot->TableName();
    // The length fits one byte because every slot's name has at most kMaxNameBytes bytes.
    image.push_back(static_cast<std::uint8_t>(name.size()));
    image.insert(image.end(), name.begin(), name.end());
  }
  return image;
}

void TDataDirectoryLocks::WriteLockFile() {
  // changeCount_ advances only after the write and flush succeed, so a failed write leaves it
  // unchanged. NextCounter turns 2147483647 into 1.
  const std::int32_t next = NextCounter(changeCount_);
  const std::vector<std::uint8_t> names = NamesImage();
  std::vector<std::uint8_t> image(kHeaderBytes + names.size());
  StoreU32LE(image.data(), static_cast<std::uint32_t>(next));
  // NamesSize includes its own 4 bytes, and ReadLockFile subtracts them again.
  StoreU32LE(image.data() + 4, static_cast<std::uint32_t>(names.size() + 4));
  std::copy(names.begin(), names.end(), image.begin() + kHeaderBytes);
  file_.WriteAt(0, image.data(), static_cast<std::int64_t>(image.size()));
  file_.Flush();
  changeCount_ = next;
}

// Slot numbers start at 1, the list position plus one. The new slot also takes every database-wide
// flag in force, since its bytes lie inside those ranges.
void TDataDirectoryLocks::AppendSlot(std::string name) {
  auto slot = std::make_unique<TDataTableLocks>(
      *this, static_cast<std::int32_t>(tables_.size() + 1), std::move(name));
  slot->AddFlags(databaseFlags_);
  tables_.push_back(std::move(slot));
}

TDataTableLocks& TDataDirectoryLocks::FindOrAddTable(std::string_view name) {
  // Names are cut to 255 bytes before comparing, so two names that agree in their first 255 bytes
  // share one slot.
  const std::string wanted(name.substr(0, kMaxNameBytes));
  auto find = [&]() -> TDataTableLocks* {
    for (const auto& slot : tables_) {
      if (CompareFileNames(slot->TableName(), wanted) == 0) return slot.get();
    }
    return nullptr;
  };
  if (lockingDisabled_) {
    // Nothing is shared here: the slot only has to exist for the table.
    if (TDataTableLocks* slot = find()) return *slot;
    if (tables_.size() >= static_cast<std::size_t>(lock_layout::kMaxSlots))
      Raise(VOREZI_DATABASEFULL);
    AppendSlot(wanted);
    return *tables_.back();
  }
  // The whole lock-file area stays held while the list is reread, searched and extended, so two
  // programs cannot give one slot number to two different names.
  LockFileWriteLock();
  TDataTableLocks* result = nullptr;
  try {
    // Rereading first picks up slots that other programs added, so a name one of them added keeps
    // its slot number here.
    ReadLockFile();
    result = find();
    if (result == nullptr) {
      if (tables_.size() >= static_cast<std::size_t>(lock_layout::kMaxSlots)) {
        Raise(VOREZI_DATABASEFULL);
      }
      AppendSlot(wanted);
      try {
        WriteLockFile();
      } catch (...) {
        // Not in the file, so another program may give the slot to another
        // name: forget it.
        tables_.pop_back();
        throw;
      }
      result = tables_.back().get();
    }
  } catch (...) {
    // Released directly, not through LockFileWriteUnlock, so a refused release cannot replace the
    // error being rethrown. The area is freed on every failure, including 9480.
    const TLockRange area = lock_layout::LockFileArea(TopOffset());
    UnlockRange(area.offset, area.length);
    throw;
  }
  LockFileWriteUnlock();
  return *result;
}

// ---- Scratch owners ------------------------------------------------------------

std::int32_t TDataDirectoryLocks::ScratchOwner() {
  // Claimed at most once: later calls return the same number, even when it is 0.
  if (scratchOwner_ >= 0) return scratchOwner_;
  scratchOwner_ = 0;
  if (lockingDisabled_) return scratchOwner_;
  // The first owner byte that this handle can lock becomes its own. It stays locked for the
  // handle's life, which is what marks the owner as alive.
  for (std::int32_t k = 1; k <= lock_layout::kMaxScratchOwners; ++k) {
    const TLockRange byte = lock_layout::ScratchOwnerByte(TopOffset(), k);
    if (file_.Lock(byte.offset, byte.length)) return scratchOwner_ = k;
  }
  return scratchOwner_;
}

bool TDataDirectoryLocks::TakeDeadScratchOwner(std::int32_t owner) {
  if (lockingDisabled_ || owner < 1 || owner > lock_layout::kMaxScratchOwners ||
      owner == scratchOwner_) {
    return false;
  }
  const TLockRange byte = lock_layout::ScratchOwnerByte(TopOffset(), owner);
  // Success means no other handle holds the byte. The byte stays locked until ReleaseScratchOwner,
  // so a newly opened handle cannot claim that owner while its tables are being removed.
  return file_.Lock(byte.offset, byte.length);
}

void TDataDirectoryLocks::ReleaseScratchOwner(std::int32_t owner) {
  // The handle's own byte is never released here; it must stay held while the handle lives.
  if (lockingDisabled_ || owner == scratchOwner_) return;
  const TLockRange byte = lock_layout::ScratchOwnerByte(TopOffset(), owner);
  file_.Unlock(byte.offset, byte.length);
}

// ---- Primitives ----------------------------------------------------------------

bool TDataDirectoryLocks::LockRandomByte(std::uint16_t& position, std::uint32_t retries,
                                         std::uint32_t waitMs, std::int64_t base) {
  std::uint32_t failures = 0;
  // A position is drawn even with locking disabled, so the caller's later unlock gets a nonzero
  // position.
  position = DrawPosition();
  if (lockingDisabled_) return true;
  for (;;) {
    // Byte s lies at base + s - 1, so positions 1..65534 cover offsets base..base+65533 of the
    // area.
    if (file_.Lock(base + position - 1, 1)) return true;
    // A retries value of 2 gives three attempts. The holder is looked up only when the call gives
    // up, for RaiseBusy's message.
    if (++failures > retries) {
      heldBy_ = file_.LockHolder(base + position - 1, 1);
      return false;
    }
    // Another reader may hold this very byte: try another one.
    position = DrawPosition();
    Pause(waitMs);
  }
}

bool TDataDirectoryLocks::UnlockRandomByte(std::uint16_t position, std::int64_t base) {
  return lockingDisabled_ || file_.Unlock(base + position - 1, 1);
}

bool TDataDirectoryLocks::LockRange(std::uint32_t retries, std::uint32_t waitMs,
                                    std::int64_t offset, std::int64_t length) {
  if (lockingDisabled_) return true;
  // Unlike LockRandomByte, each retry asks for the same range again.
  for (std::uint32_t failures = 0;;) {
    if (file_.Lock(offset, length)) return true;
    if (++failures > retries) {
      heldBy_ = file_.LockHolder(offset, length);
      return false;
    }
    Pause(waitMs);
  }
}

bool TDataDirectoryLocks::UnlockRange(std::int64_t offset, std::int64_t length) {
  return lockingDisabled_ || file_.Unlock(offset, length);
}

// ---- Lock-file and database locks --------------------------------------------

void TDataDirectoryLocks::LockFileReadLock() {
  // With the fixed 32768 retries and 3 ms waits, a reader may wait about 98 s in pauses before
  // raising.
  if (!LockRandomByte(readLockPosition_, kLockFileRetries, kLockFileWaitMs,
                      lock_layout::LockFileArea(TopOffset()).offset)) {
    RaiseBusy(VOREZI_LOCKREADLOCK);
  }
}

void TDataDirectoryLocks::LockFileReadUnlock() {
  if (!UnlockRandomByte(readLockPosition_, lock_layout::LockFileArea(TopOffset()).offset)) {
    Raise(VOREZI_LOCKREADUNLOCK);
  }
}

void TDataDirectoryLocks::LockFileWriteLock() {
  const TLockRange area = lock_layout::LockFileArea(TopOffset());
  if (!LockRange(kLockFileRetries, kLockFileWaitMs, area.offset, area.length)) {
    RaiseBusy(VOREZI_LOCKWRITELOCK);
  }
}

void TDataDirectoryLocks::LockFileWriteUnlock() {
  const TLockRange area = lock_layout::LockFileArea(TopOffset());
  if (!UnlockRange(area.offset, area.length)) Raise(VOREZI_LOCKWRITEUNLOCK);
}

void TDataDirectoryLocks::DatabaseTransLock() {
  // Retries and waits come from the engine's table settings, unlike the fixed lock-file ones.
  LockDatabase(lock_layout::AllTransactionBytes(TopOffset()), engine_.TableTransLockRetryCount(),
               engine_.TableTransLockWaitTime(), TDataTableLocks::kTransHeld);
}

void TDataDirectoryLocks::DatabaseTransUnlock() {
  UnlockDatabase(lock_layout::AllTransactionBytes(TopOffset()), TDataTableLocks::kTransHeld);
}

void TDataDirectoryLocks::DatabaseWriteLock() {
  LockDatabase(lock_layout::AllTableAreas(TopOffset()), engine_.TableWriteLockRetryCount(),
               engine_.TableWriteLockWaitTime(), TDataTableLocks::kWriteLocked);
}

void TDataDirectoryLocks::DatabaseWriteUnlock() {
  UnlockDatabase(lock_layout::AllTableAreas(TopOffset()), TDataTableLocks::kWriteLocked);
}

void TDataDirectoryLocks::LockDatabase(const TLockRange& all, std::uint32_t retries,
                                       std::uint32_t waitMs, std::uint8_t flag) {
  // RaiseBusy does not return, so a failed lock sets no flag. The flag goes on only once the range
  // is held.
  if (!LockRange(retries, waitMs, all.offset, all.length)) RaiseBusy(VOREZI_TRANSLOCK);
  databaseFlags_ |= flag;
  for (const auto& slot : tables_) slot->AddFlags(flag);
}

void TDataDirectoryLocks::UnlockDatabase(const TLockRange& all, std::uint8_t flag) {
  // The flags are cleared even when the system refuses the unlock, and the error comes only
  // afterwards, so a lock that the handle cannot release is not counted as held.
  const bool ok = UnlockRange(all.offset, all.length);
  databaseFlags_ &= static_cast<std::uint8_t>(~flag);
  for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) (*it)->ClearFlags(flag);
  if (!ok) Raise(VOREZI_TRANSUNLOCK);
}

}  // namespace vorezi
