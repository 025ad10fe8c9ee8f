// The lock manager inside one program: where the locks lie, the lock file's
// slot list, and two lock managers of one process (two sessions) excluding
// each other exactly as two programs do.
#include "engine/locking/TDataDirectoryLocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/util/ByteOrder.h"
#include "engine/base/ErrorCodes.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/locking/LockLayout.h"
#include "engine/base/TDataEngine.h"
#include "engine/locking/TDataFileLocks.h"
#include "engine/files/TFileRegistry.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::TTempDir;

// The two top offsets that the layout is checked against: the largest 32-bit unsigned offset and
// the largest signed 64-bit one.
constexpr std::int64_t kM32 = 0xFFFFFFFFLL;
constexpr std::int64_t kM64 = 0x7FFFFFFFFFFFFFFFLL;

// A lock file image with the given counters and names bytes.
std::string RawImage(std::int32_t changeCount, std::int32_t namesSize, const std::string& list) {
  // The counters are stored exactly as given, so a test can build images whose namesSize disagrees
  // with list.
  std::string image(8, '\0');
  StoreU32LE(reinterpret_cast<std::uint8_t*>(image.data()),
             static_cast<std::uint32_t>(changeCount));
  StoreU32LE(reinterpret_cast<std::uint8_t*>(image.data()) + 4,
             static_cast<std::uint32_t>(namesSize));
  return image + list;
}

// The lock file image for a list of names.
std::string LockFileImage(std::int32_t changeCount, const std::vector<std::string>& names) {
  std::string list;
  // namesSize is the list's length plus 4, as WriteLockFile stores it.
  for (const std::string& n : names) list += static_cast<char>(n.size()) + n;
  return RawImage(changeCount, static_cast<std::int32_t>(list.size() + 4), list);
}

TEST(LockLayout, RangesForBothTopOffsets) {
  using namespace lock_layout;
  struct TCase {
    const char* what;
    TLockRange got;
    TLockRange want;
  };
  // The offset where the transaction bytes begin: M minus the 65535-byte lock-file area and the
  // 4096 transaction bytes, 4294897664 for kM32.
  const std::int64_t b32 = kM32 - 65535 - 4096;
  const std::int64_t b64 = kM64 - 65535 - 4096;
  // Worked values: the lock-file area is kM32 - 65535 = 4294901760; slot k's transaction byte lies
  // k below it; table area k lies at b32 - 65535·k; with N records, record n is at M - n, all
  // records start at M - N, and semaphore k is at M - N - k.
  const TCase cases[] = {
      {"lock-file area", LockFileArea(kM32), {4294901760LL, 65535}},
      {"transaction byte of slot 1", TransactionByte(kM32, 1), {4294901759LL, 1}},
      {"all transaction bytes", AllTransactionBytes(kM32), {4294897664LL, 4096}},
      {"table area of slot 1", TableArea(kM32, 1), {4294832129LL, 65535}},
      {"table area of slot 4096", TableArea(kM32, 4096), {b32 - 65535LL * 4096, 65535}},
      {"all table areas", AllTableAreas(kM32), {4026466304LL, 268431360LL}},
      {"record 1", RecordByte(kM32, 1), {4294967294LL, 1}},
      {"all records", AllRecords(kM32, 200000000), {4094967295LL, 200000000}},
      {"semaphore 1", SemaphoreByte(kM32, 200000000, 1), {4094967294LL, 1}},
      {"semaphore 1024", SemaphoreByte(kM32, 200000000, 1024), {4094967295LL - 1024, 1}},
      {"large: lock-file area", LockFileArea(kM64), {kM64 - 65535, 65535}},
      {"large: transaction byte of slot 7", TransactionByte(kM64, 7), {kM64 - 65535 - 7, 1}},
      {"large: table area of slot 2", TableArea(kM64, 2), {b64 - 131070, 65535}},
      {"large: all table areas", AllTableAreas(kM64), {b64 - 268431360LL, 268431360LL}},
      {"large: record 1", RecordByte(kM64, 1), {9223372036854775806LL, 1}},
      {"large: all records", AllRecords(kM64, 1000000000), {kM64 - 1000000000, 1000000000}},
      {"large: semaphore 3", SemaphoreByte(kM64, 1000000000, 3), {kM64 - 1000000003, 1}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.got.offset, c.want.offset) << c.what;
    EXPECT_EQ(c.got.length, c.want.length) << c.what;
  }
  // The areas follow each other without gaps or overlaps, top down.
  EXPECT_EQ(AllTransactionBytes(kM32).offset + 4096, LockFileArea(kM32).offset);
  EXPECT_EQ(TableArea(kM32, 1).offset + 65535, AllTransactionBytes(kM32).offset);
  EXPECT_EQ(AllTableAreas(kM32).offset, TableArea(kM32, 4096).offset);
  // Scratch owners lie below every table area, one byte each.
  EXPECT_EQ(ScratchOwnerByte(kM32, 1), (TLockRange{4026466303LL, 1}));
  EXPECT_EQ(ScratchOwnerByte(kM64, 4096).offset, AllTableAreas(kM64).offset - 4096);
}

class DirectoryLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two retries with 1 ms waits keep the tests quick when a lock is expected to fail: three
    // attempts in all.
    SetRetries(2, 1);
    engine_.Start();
  }
  void SetRetries(std::uint16_t retries, std::uint16_t waitMs) {
    engine_.SetTableReadLockRetryCount(retries);
    engine_.SetTableReadLockWaitTime(waitMs);
    engine_.SetTableWriteLockRetryCount(retries);
    engine_.SetTableWriteLockWaitTime(waitMs);
    engine_.SetTableTransLockRetryCount(retries);
    engine_.SetTableTransLockWaitTime(waitMs);
  }
  // Each call makes a new lock manager over the same folder, standing for another session or
  // program. names is used only when the lock file is still missing.
  std::unique_ptr<TDataDirectoryLocks> Open(std::vector<std::string> names = {}) {
    auto locks =
        std::make_unique<TDataDirectoryLocks>(dir_.Path() + "/", false, dir_.Path(), engine_);
    locks->Open([names] { return names; });
    return locks;
  }
  std::string LockFile() const { return dir_ / "vorezi.lck"; }

  TDataEngine engine_;
  TTempDir dir_;
};

TEST_F(DirectoryLocks, NewLockFileListsTheFolderTablesSortedWithoutRegardToCase) {
  auto locks = Open({"people", "Addresses", "phones", "aliases"});
  EXPECT_FALSE(locks->LockingDisabled());
  // Sorted without regard to case, "Addresses" comes before "aliases". The new file starts at
  // change count 1.
  EXPECT_EQ(testing::ReadBytes(LockFile()),
            LockFileImage(1, {"Addresses", "aliases", "people", "phones"}));
  ASSERT_EQ(locks->SlotCount(), 4u);
  EXPECT_EQ(locks->SlotAt(1).TableName(), "aliases");
  EXPECT_EQ(locks->SlotAt(1).Slot(), 2);
}

TEST_F(DirectoryLocks, SlotsAreFoundWithoutRegardToCaseAndNewOnesReachOtherSessions) {
  auto first = Open({"people"});
  // The file exists by now, so its names are read and the empty list is never consulted.
  auto second = Open();  // reads the existing file
  EXPECT_EQ(second->SlotCount(), 1u);

  EXPECT_EQ(&first->FindOrAddTable("PEOPLE"), &first->SlotAt(0));
  EXPECT_EQ(first->ChangeCount(), 1) << "finding a slot must not rewrite the file";

  TDataTableLocks& phones = first->FindOrAddTable("phones");
  EXPECT_EQ(phones.Slot(), 2);
  // Adding a slot rewrites the whole file with the counter advanced to 2.
  EXPECT_EQ(testing::ReadBytes(LockFile()), LockFileImage(2, {"people", "phones"}));

  // The other session sees the new slot when it next reads the file.
  EXPECT_EQ(second->FindOrAddTable("Phones").Slot(), 2);
  EXPECT_EQ(second->FindOrAddTable("places").Slot(), 3);
  EXPECT_EQ(first->FindOrAddTable("PLACES").Slot(), 3);
  EXPECT_EQ(testing::ReadBytes(LockFile()), LockFileImage(3, {"people", "phones", "places"}));
}

TEST_F(DirectoryLocks, The4097thNameFailsWith9480) {
  std::vector<std::string> names;
  // 4095 names are written directly, so one more name still fits as slot 4096 and the name after
  // it raises.
  for (int i = 1; i <= 4095; ++i) names.push_back(std::string("t").append(std::to_string(i)));
  testing::WriteBytes(LockFile(), LockFileImage(7, names));
  auto locks = Open();
  ASSERT_EQ(locks->SlotCount(), 4095u);
  EXPECT_EQ(locks->FindOrAddTable("last").Slot(), 4096);
  EXPECT_EQ(EngineErrorOf([&] { locks->FindOrAddTable("one more"); }), VOREZI_DATABASEFULL);
  // A known name needs no new slot, so lookups still work in a full list.
  EXPECT_EQ(locks->FindOrAddTable("T17").Slot(), 17);  // known names still work
  // The failure left the lock file's write lock free.
  auto other = Open();
  // Shows that the error path of FindOrAddTable released the lock-file area.
  EXPECT_NO_THROW(other->LockFileWriteLock());
}

TEST_F(DirectoryLocks, ChangeCountWrapsToOne) {
  // 2147483647 is the largest count; the next rewrite stores 1, not a negative number.
  testing::WriteBytes(LockFile(), LockFileImage(2147483647, {"people"}));
  auto locks = Open();
  locks->FindOrAddTable("phones");
  EXPECT_EQ(locks->ChangeCount(), 1);
  EXPECT_EQ(testing::ReadBytes(LockFile()), LockFileImage(1, {"people", "phones"}));
}

TEST_F(DirectoryLocks, DamagedLockFileIsNeverReadPastItsEnd) {
  struct TCase {
    const char* what;
    std::string image;
  } cases[] = {
      {"names size beyond the file", RawImage(9, 18, "\x06people\x06ph")},
      {"name running past the end", RawImage(9, 14,
                                             "\x06people\x09"
                                             "ab")},
      {"negative names size", RawImage(9, -1, "\x06people")},
      {"names size below 4", RawImage(9, 3, "")},
      {"more than 4096 names", RawImage(9, 4 + 4097, std::string(4097, '\0'))},
      {"shorter than its counters", std::string("\x09\0\0", 3)},
  };
  // A damaged file found while opening: after its attempts the folder runs
  // without locks.
  testing::WriteBytes(LockFile(), cases[0].image);
  // The first damaged image is on disk before opening, so every open attempt fails to read it,
  // about 1 s of pauses with the default wait, and locking ends disabled.
  EXPECT_TRUE(Open()->LockingDisabled());

  // A file damaged while a session uses it: the next read fails cleanly,
  // keeps the slots it had and leaves the lock file unlocked.
  for (const TCase& c : cases) {
    // Each case starts from a good file with count 1. Every damaged image carries 9 or is too
    // short for counters, so the next lookup really rereads it.
    testing::WriteBytes(LockFile(), LockFileImage(1, {"people"}));
    auto locks = Open();
    ASSERT_FALSE(locks->LockingDisabled());
    testing::WriteBytes(LockFile(), c.image);
    EXPECT_EQ(EngineErrorOf([&] { locks->FindOrAddTable("phones"); }), VOREZI_HEADERCORRUPT)
        << c.what;
    // The list is checked before anything is applied, so no slot from the damaged list was added.
    EXPECT_EQ(locks->SlotCount(), 1u) << c.what;
    // FindOrAddTable released the area despite the error, so the write lock is free.
    EXPECT_NO_THROW(locks->LockFileWriteLock()) << c.what;
    locks->LockFileWriteUnlock();
  }
}

TEST_F(DirectoryLocks, EmptyLockFileCountsAsOneWithoutNames) {
  // A zero-length file, as left by a creator that died before writing.
  testing::WriteBytes(LockFile(), "");
  // The file exists, so the given names are ignored and no slot is made from them.
  auto locks = Open({"ignored"});
  EXPECT_FALSE(locks->LockingDisabled());
  EXPECT_EQ(locks->SlotCount(), 0u);
  EXPECT_EQ(locks->FindOrAddTable("people").Slot(), 1);
  // With no names read, changeCount_ is still 0, so the first write stores count 1.
  EXPECT_EQ(testing::ReadBytes(LockFile()), LockFileImage(1, {"people"}));
}

TEST_F(DirectoryLocks, LockFileWithoutWritePermissionDisablesLocking) {
  const std::string image = LockFileImage(5, {"people"});
  testing::WriteBytes(LockFile(), image);
  // Only read access: Open gets the file read-only, so lockingDisabled_ follows and nothing is
  // locked or written.
  ASSERT_EQ(::chmod(LockFile().c_str(), 0444), 0);
  auto reader = Open();
  auto other = Open();
  EXPECT_TRUE(reader->LockingDisabled());
  ASSERT_EQ(reader->SlotCount(), 1u);
  // Every lock succeeds at once, even against each other.
  TDataTableLocks& a = reader->FindOrAddTable("people");
  TDataTableLocks& b = other->FindOrAddTable("people");
  // Both write locks on the same table succeed, since no lock reaches the system.
  EXPECT_TRUE(a.TableWriteLock(true));
  EXPECT_TRUE(b.TableWriteLock(true));
  EXPECT_NO_THROW(other->DatabaseTransLock());
  // The new slot exists only in memory; the unchanged file is checked below.
  EXPECT_EQ(reader->FindOrAddTable("phones").Slot(), 2);
  EXPECT_EQ(testing::ReadBytes(LockFile()), image) << "a read-only lock file is never written";
}

TEST_F(DirectoryLocks, FolderWhereNoLockFileCanBeMadeRunsWithoutLocks) {
  // The folder does not exist, so the lock file can be neither created nor opened.
  auto locks = std::make_unique<TDataDirectoryLocks>(dir_.Path() + "/missing/", false, "", engine_);
  locks->Open(nullptr);
  EXPECT_TRUE(locks->LockingDisabled());
  EXPECT_TRUE(locks->FindOrAddTable("people").TableReadLock());
}

TEST_F(DirectoryLocks, TwoSessionsOfOneProgramExcludeEachOther) {
  auto first = Open({"people"});
  auto second = Open();
  auto third = Open();
  TDataTableLocks& a = first->FindOrAddTable("people");
  TDataTableLocks& b = second->FindOrAddTable("people");
  TDataTableLocks& c = third->FindOrAddTable("people");

  // A true result means the lock was newly taken; false means this slot already holds it.
  EXPECT_TRUE(a.TableReadLock());
  EXPECT_FALSE(a.TableReadLock()) << "a held lock is not taken twice";
  EXPECT_TRUE(b.TableReadLock());
  EXPECT_EQ(EngineErrorOf([&] { c.TableWriteLock(true); }), VOREZI_WRITELOCK);
  EXPECT_EQ(c.Flags(), 0) << "a failed write lock gives back the transaction byte";
  a.TableReadUnlock();
  // Even without the transaction byte, the write lock fails while b still reads.
  EXPECT_EQ(EngineErrorOf([&] { c.TableWriteLock(false); }), VOREZI_WRITELOCK);
  b.TableReadUnlock();
  EXPECT_TRUE(c.TableWriteLock(true));
  // Flags 2 and 4: the table area and the transaction byte are both held.
  EXPECT_EQ(c.Flags(), TDataTableLocks::kWriteLocked | TDataTableLocks::kTransHeld);
  EXPECT_FALSE(c.TableWriteLock(true));

  const std::string table = "people";
  // The error carries the table's name and the database name given to the lock manager.
  try {
    a.TableReadLock();
    ADD_FAILURE() << "a reader got in beside a writer";
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VOREZI_READLOCK);
    EXPECT_EQ(e.ErrorTableName(), table);
    EXPECT_EQ(e.ErrorDatabaseName(), dir_.Path());
  }
  c.TableWriteUnlock(true);
  EXPECT_EQ(c.Flags(), 0);
  EXPECT_TRUE(a.TableReadLock());
  a.TableReadUnlock();
}

// Each user of a folder holds an owner byte of its own while its lock file
// is open; another owner can be taken only once its holder is gone, never
// while it lives, and never without locks (nothing then tells the living).
TEST_F(DirectoryLocks, ScratchOwnersAreHeldForLifeAndTakenOnlyWhenGone) {
  // Three managers of one process; owner numbers follow the order in which ScratchOwner is first
  // called.
  auto first = Open();
  auto second = Open();
  auto sweeper = Open();
  EXPECT_EQ(first->ScratchOwner(), 1);
  EXPECT_EQ(first->ScratchOwner(), 1);  // claimed once
  EXPECT_EQ(second->ScratchOwner(), 2);
  // Owners 1 and 2 belong to living handles, and 0 and one past the maximum are out of range, so
  // all four fail.
  EXPECT_FALSE(sweeper->TakeDeadScratchOwner(1));
  EXPECT_FALSE(sweeper->TakeDeadScratchOwner(2));
  EXPECT_FALSE(sweeper->TakeDeadScratchOwner(0));
  EXPECT_FALSE(sweeper->TakeDeadScratchOwner(lock_layout::kMaxScratchOwners + 1));
  // Destroying first closes its handle, which frees owner byte 1.
  first.reset();
  EXPECT_TRUE(sweeper->TakeDeadScratchOwner(1));
  // The sweeper holds byte 1 and second holds 2, so a new handle claims 3. That handle is
  // destroyed at once, freeing 3 again.
  EXPECT_EQ(Open()->ScratchOwner(), 3) << "an owner being swept is nobody's to claim";
  sweeper->ReleaseScratchOwner(1);
  // After the release, byte 1 is the first free one a new handle finds.
  EXPECT_EQ(Open()->ScratchOwner(), 1);

  second.reset();
  sweeper.reset();  // the lock file is closed before it turns read-only
  ASSERT_EQ(::chmod(LockFile().c_str(), 0444), 0);
  // With a read-only lock file, no owner byte can be claimed and no owner is taken for dead.
  auto withoutLocks = Open();
  ASSERT_TRUE(withoutLocks->LockingDisabled());
  EXPECT_EQ(withoutLocks->ScratchOwner(), 0);
  EXPECT_FALSE(withoutLocks->TakeDeadScratchOwner(5));
}

TEST_F(DirectoryLocks, TransactionByteKeepsWritersOutButNotReaders) {
  auto first = Open({"people", "phones"});
  auto second = Open();
  TDataTableLocks& mine = first->FindOrAddTable("people");
  TDataTableLocks& theirs = second->FindOrAddTable("people");

  // A second TableTransLock on the same slot returns false: the byte is already held.
  EXPECT_TRUE(mine.TableTransLock());
  EXPECT_FALSE(mine.TableTransLock());
  // Inside the transaction a change takes only the table area.
  EXPECT_FALSE(mine.TableWriteLock(false));
  mine.TableWriteUnlock(false);
  EXPECT_EQ(mine.Flags(), TDataTableLocks::kTransHeld);

  // Another session's write lock needs the transaction byte that mine holds, so it fails; a read
  // lock does not need it.
  EXPECT_EQ(EngineErrorOf([&] { theirs.TableWriteLock(true); }), VOREZI_WRITELOCK);
  EXPECT_TRUE(theirs.TableReadLock());
  theirs.TableReadUnlock();
  try {
    theirs.TableTransLock();
    ADD_FAILURE();
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VOREZI_TRANSLOCK);
    // The error from a table transaction lock carries no table name.
    EXPECT_EQ(e.ErrorTableName(), "");
  }
  mine.TableTransUnlock();
  // Once the byte is released, the other session can write.
  EXPECT_TRUE(theirs.TableWriteLock(true));
  theirs.TableWriteUnlock(true);
}

TEST_F(DirectoryLocks, DatabaseLocksCoverEverySlotAndSlotsAddedMeanwhile) {
  auto first = Open({"people", "phones"});
  auto second = Open();
  // The database transaction lock sets kTransHeld on each existing slot.
  first->DatabaseTransLock();
  for (std::size_t i = 0; i < first->SlotCount(); ++i) {
    EXPECT_EQ(first->SlotAt(i).Flags(), TDataTableLocks::kTransHeld);
  }
  // A slot added while the lock is held gets the flag through databaseFlags_.
  EXPECT_EQ(first->FindOrAddTable("places").Flags(), TDataTableLocks::kTransHeld);
  // Slot 3's transaction byte lies inside the range that first holds, so the other session cannot
  // write "places".
  EXPECT_EQ(EngineErrorOf([&] { second->FindOrAddTable("places").TableWriteLock(true); }),
            VOREZI_WRITELOCK);
  EXPECT_EQ(EngineErrorOf([&] { second->DatabaseTransLock(); }), VOREZI_TRANSLOCK);
  // A table read lock of the transaction's own session is not taken anew.
  EXPECT_FALSE(first->FindOrAddTable("people").TableReadLock());

  // A reader in another session holds a byte inside a table area, which keeps the database write
  // lock out.
  EXPECT_TRUE(second->FindOrAddTable("phones").TableReadLock());
  EXPECT_EQ(EngineErrorOf([&] { first->DatabaseWriteLock(); }), VOREZI_TRANSLOCK);
  second->FindOrAddTable("phones").TableReadUnlock();
  first->DatabaseWriteLock();
  // Slot 3 now carries both database-wide flags.
  EXPECT_EQ(first->SlotAt(2).Flags(), TDataTableLocks::kTransHeld | TDataTableLocks::kWriteLocked);
  EXPECT_EQ(EngineErrorOf([&] { second->FindOrAddTable("phones").TableReadLock(); }),
            VOREZI_READLOCK);
  // Released in reverse order. Every slot's flags return to 0, and the other session can take the
  // transaction bytes.
  first->DatabaseWriteUnlock();
  first->DatabaseTransUnlock();
  for (std::size_t i = 0; i < first->SlotCount(); ++i) EXPECT_EQ(first->SlotAt(i).Flags(), 0);
  EXPECT_NO_THROW(second->DatabaseTransLock());
}

TEST_F(DirectoryLocks, LockFileLocksGuardTheSlotList) {
  auto first = Open();
  auto second = Open();
  first->LockFileReadLock();
  // Each reader holds one random byte, so two readers can hold the area at once.
  second->LockFileReadLock();  // readers share
  EXPECT_EQ(EngineErrorOf([&] {
              // A second release of the same byte is refused and raises 10222.
              second->LockFileReadUnlock();
              second->LockFileReadUnlock();
            }),
            VOREZI_LOCKREADUNLOCK);
  const TLockRange area = lock_layout::LockFileArea(kM32);
  // Zero retries means one attempt at the whole area, refused while first's read byte lies inside
  // it.
  EXPECT_FALSE(second->LockRange(0, 0, area.offset, area.length))
      << "a reader keeps the writer out";
  first->LockFileReadUnlock();
  first->LockFileWriteLock();
  // The area's last byte, at +65534, is outside every reader position but inside the writer's
  // range.
  EXPECT_FALSE(second->LockRange(0, 0, area.offset + 65534, 1))
      << "the writer holds the whole area";
  EXPECT_EQ(EngineErrorOf([&] {
              first->LockFileWriteUnlock();
              first->LockFileWriteUnlock();
            }),
            VOREZI_LOCKWRITEUNLOCK);
}

TEST_F(DirectoryLocks, UnlocksThatTheSystemRefusesRaiseTheirErrors) {
  // The lock file's handle is closed under the lock manager (as an engine
  // that stops closes every file), so no unlock can reach the system.
  struct TCase {
    const char* what;
    std::function<void(TDataDirectoryLocks&, TDataTableLocks&)> lock;
    std::function<void(TDataDirectoryLocks&, TDataTableLocks&)> unlock;
    std::uint16_t code;
  } cases[] = {
      {"table read", [](auto&, auto& t) { t.TableReadLock(); },
       [](auto&, auto& t) { t.TableReadUnlock(); }, VOREZI_READUNLOCK},
      {"table write", [](auto&, auto& t) { t.TableWriteLock(true); },
       [](auto&, auto& t) { t.TableWriteUnlock(true); }, VOREZI_WRITEUNLOCK},
      {"transaction byte", [](auto&, auto& t) { t.TableTransLock(); },
       [](auto&, auto& t) { t.TableTransUnlock(); }, VOREZI_TRANSUNLOCK},
      {"lock-file read", [](auto& d, auto&) { d.LockFileReadLock(); },
       [](auto& d, auto&) { d.LockFileReadUnlock(); }, VOREZI_LOCKREADUNLOCK},
      {"lock-file write", [](auto& d, auto&) { d.LockFileWriteLock(); },
       [](auto& d, auto&) { d.LockFileWriteUnlock(); }, VOREZI_LOCKWRITEUNLOCK},
      {"database transaction", [](auto& d, auto&) { d.DatabaseTransLock(); },
       [](auto& d, auto&) { d.DatabaseTransUnlock(); }, VOREZI_TRANSUNLOCK},
      {"database write", [](auto& d, auto&) { d.DatabaseWriteLock(); },
       [](auto& d, auto&) { d.DatabaseWriteUnlock(); }, VOREZI_TRANSUNLOCK},
  };
  for (const TCase& c : cases) {
    // A fresh engine for each case, so CloseAllFiles closes only this manager's files.
    TDataEngine engine;
    TDataDirectoryLocks locks(dir_.Path() + "/", false, dir_.Path(), engine);
    locks.Open(nullptr);
    TDataTableLocks& slot = locks.FindOrAddTable("people");
    c.lock(locks, slot);
    // Closing the handle under the manager drops its system locks, so the unlock that follows is
    // refused.
    TFileRegistry::Of(engine).CloseAllFiles();
    EXPECT_EQ(EngineErrorOf([&] { c.unlock(locks, slot); }), c.code) << c.what;
    EXPECT_EQ(slot.Flags(), 0) << c.what << ": a lock the handle cannot release is not held";
  }
}

TEST_F(DirectoryLocks, InMemoryDatabaseHasItsLockFileInMemory) {
  TFileRegistry& registry = TFileRegistry::Of(engine_);
  // With an empty folder and inMemory set, both managers use the registry's in-memory
  // "vorezi.lck".
  auto first = std::make_unique<TDataDirectoryLocks>("", true, "Memory", engine_);
  first->Open(nullptr);
  auto second = std::make_unique<TDataDirectoryLocks>("", true, "Memory", engine_);
  second->Open(nullptr);
  EXPECT_FALSE(first->LockingDisabled());
  EXPECT_TRUE(registry.InMemoryFileExists("vorezi.lck"));
  EXPECT_FALSE(testing::FileExists("vorezi.lck"));
  // The two in-memory managers still exclude each other like two on disk.
  EXPECT_TRUE(first->FindOrAddTable("people").TableWriteLock(true));
  EXPECT_EQ(EngineErrorOf([&] { second->FindOrAddTable("PEOPLE").TableReadLock(); }),
            VOREZI_READLOCK);
  first.reset();  // its locks go with its handle
  EXPECT_TRUE(second->FindOrAddTable("people").TableReadLock());
}

// ---- Data-file locks -----------------------------------------------------------

class DataFileLocks : public DirectoryLocks {
 protected:
  void SetUp() override {
    DirectoryLocks::SetUp();
    // A 512-byte data file opened through two handles, as two tables over one file.
    path_ = dir_ / "people.qeldat";
    testing::WriteBytes(path_, std::string(512, '\0'));
    for (TEngineFile* f : {&first_, &second_}) {
      f->SetName(path_);
      f->Open();
    }
  }
  std::string path_;
  TDataEngine engine;
  TEngineFile first_{TFileRegistry::Of(engine)};
  TEngineFile second_{TFileRegistry::Of(engine)};
};

TEST_F(DataFileLocks, RecordLockedThroughOneTableIsLockedForAnother) {
  TDataFileLocks a(first_, engine_);
  TDataFileLocks b(second_, engine_);
  EXPECT_TRUE(a.LockRecord(5));
  EXPECT_FALSE(a.LockRecord(5)) << "never recursive";
  EXPECT_FALSE(b.LockRecord(5));
  // The all-records range covers record 5, which a holds.
  EXPECT_FALSE(b.LockAllRecords());
  EXPECT_TRUE(b.LockRecord(6));
  EXPECT_FALSE(b.UnlockRecord(5)) << "only the holder releases";
  EXPECT_TRUE(a.UnlockRecord(5));
  EXPECT_TRUE(b.UnlockRecord(6));
  EXPECT_TRUE(b.LockAllRecords());
  // While b holds every record, even the highest, 200000000, is refused to a.
  EXPECT_FALSE(a.LockRecord(200000000));
  EXPECT_TRUE(a.LockSemaphore(1));
  // Semaphores lie below the records range, at M - N - k, so LockAllRecords does not cover them.
  EXPECT_TRUE(a.LockSemaphore(1024));
  EXPECT_FALSE(b.LockSemaphore(1024));
  EXPECT_TRUE(b.UnlockAllRecords());
}

TEST_F(DataFileLocks, NumbersOutsideTheirRangesFail) {
  TDataFileLocks a(first_, engine_);
  // Here records run 1..200000000 and semaphores 1..1024; numbers outside these ranges fail.
  EXPECT_FALSE(a.LockRecord(0));
  EXPECT_FALSE(a.LockRecord(200000001));
  EXPECT_FALSE(a.LockSemaphore(0));
  EXPECT_FALSE(a.LockSemaphore(1025));
  EXPECT_FALSE(a.UnlockSemaphore(-1));
  // The third argument true disables locking, so the lock succeeds without touching the file and
  // a's later lock on 9 is unaffected.
  TDataFileLocks disabled(first_, engine_, true);
  EXPECT_TRUE(disabled.LockRecord(9));
  EXPECT_TRUE(a.LockRecord(9)) << "a folder without locks touches nothing";
}

TEST(DataFileLocksLarge, RecordOneLiesJustBelowTheTop) {
  TDataEngine engine;
  // Large file support moves M to the 64-bit top, so record 1 lies at kM64 - 1 and there are
  // 1000000000 records.
  engine.SetLargeFileSupport(true);
  engine.Start();
  TTempDir dir;
  const std::string path = dir / "people.qeldat";
  testing::WriteBytes(path, "x");
  TEngineFile file{TFileRegistry::Of(engine)}, other{TFileRegistry::Of(engine)};
  for (TEngineFile* f : {&file, &other}) {
    f->SetName(path);
    f->Open();
  }
  TDataFileLocks locks(file, engine);
  EXPECT_EQ(locks.RecordRange(1), (TLockRange{9223372036854775806LL, 1}));
  EXPECT_EQ(locks.AllRecordsRange(), (TLockRange{kM64 - 1000000000, 1000000000}));
  EXPECT_TRUE(locks.LockRecord(1));
  EXPECT_TRUE(locks.LockRecord(1000000000));
  // The system lock is really there: a second handle cannot take the byte.
  EXPECT_FALSE(other.Lock(9223372036854775806LL, 1));
  EXPECT_TRUE(locks.LockSemaphore(1));
}

}  // namespace
}  // namespace vorezi
