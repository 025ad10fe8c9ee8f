// Locks between programs: table locks in the lock file and record locks in a
// data file, taken by other programs (this test program started again with
// "--lock-helper", see ChildProcessTestSupport.h), and a stress run of several
// programs that checks through a shared counter file that no writer ever
// overlaps a reader or another writer.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "engine/files/TFileRegistry.h"
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/EVOREZIEngineError.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/locking/TDataDirectoryLocks.h"
#include "engine/base/TDataEngine.h"
#include "engine/locking/TDataFileLocks.h"
#include "engine/files/TEngineFile.h"

namespace vorezi {
namespace {

using testing::ReplyToTest;
using testing::TChildProcess;
using testing::TTempDir;

// ---- The helper program ------------------------------------------------------

// Runs the stress loop for ms milliseconds on the table "stress": random read
// and write locks; while it holds one it counts itself in the counter file
// (readers, writers; updated under flock) and checks that nobody it excludes
// is counted. Answers "ok <violations> <reads> <writes> <failed locks>".
std::string Stress(TDataDirectoryLocks& locks, const std::string& counterPath, int ms) {
  const int fd = ::open(counterPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return "fail";
  // Adds to the two counters and returns them as they are afterwards.
  auto update = [fd](std::int32_t readers, std::int32_t writers) {
    std::int32_t counts[2] = {0, 0};
    ::flock(fd, LOCK_EX);
    if (::pread(fd, counts, sizeof counts, 0) != sizeof counts) counts[0] = counts[1] = -1000;
    counts[0] += readers;
    counts[1] += writers;
    if (::pwrite(fd, counts, sizeof counts, 0) != sizeof counts) counts[0] = -1000;
    ::flock(fd, LOCK_UN);
    return std::pair<std::int32_t, std::int32_t>(counts[0], counts[1]);
  };
  TDataTableLocks& slot = locks.FindOrAddTable("stress");
  int violations = 0, reads = 0, writes = 0, failures = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const bool write = TDataEngine::Random(3) == 0;
    const bool withTrans = TDataEngine::Random(2) == 0;
    try {
      if (write) {
        slot.TableWriteLock(withTrans);
        auto [r, w] = update(0, 1);
        if (r != 0 || w != 1) ++violations;
        std::this_thread::sleep_for(std::chrono::microseconds(100 + TDataEngine::Random(300)));
        update(0, -1);
        slot.TableWriteUnlock(withTrans);
        ++writes;
      } else {
        slot.TableReadLock();
        auto [r, w] = update(1, 0);
        if (w != 0 || r < 1) ++violations;
        std::this_thread::sleep_for(std::chrono::microseconds(100 + TDataEngine::Random(300)));
        update(-1, 0);
        slot.TableReadUnlock();
        ++reads;
      }
    } catch (const EVOREZIEngineError&) {
      ++failures;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(TDataEngine::Random(300)));
  }
  ::close(fd);
  std::ostringstream out;
  out << "ok " << violations << " " << reads << " " << writes << " " << failures;
  return out.str();
}

// Arguments: folder, retries, wait in milliseconds. Commands, one per line:
//   read T | readunlock T | write T W | writeunlock T W | trans T | transunlock T
//   range OFFSET LENGTH | record FILE N | allrecords FILE | exclusive FILE | release FILE
//   random | stress FILE MS
// Answers "ok ...", "err <code>" or "fail".
int RunLockHelper(const std::vector<std::string>& args) {
  TDataEngine engine;
  const auto retries = static_cast<std::uint16_t>(std::stoi(args.at(3)));
  const auto waitMs = static_cast<std::uint16_t>(std::stoi(args.at(4)));
  engine.SetTableReadLockRetryCount(retries);
  engine.SetTableReadLockWaitTime(waitMs);
  engine.SetTableWriteLockRetryCount(retries);
  engine.SetTableWriteLockWaitTime(waitMs);
  engine.SetTableTransLockRetryCount(retries);
  engine.SetTableTransLockWaitTime(waitMs);
  engine.Start();
  TDataDirectoryLocks locks(args.at(2) + "/", false, args.at(2), engine);
  locks.Open(nullptr);
  std::map<std::string, std::unique_ptr<TEngineFile>> dataFiles;
  auto dataFile = [&](const std::string& path) -> TEngineFile& {
    auto& file = dataFiles[path];
    if (!file) {
      file = std::make_unique<TEngineFile>(TFileRegistry::Of(engine));
      file->SetName(path);
      file->Open();
    }
    return *file;
  };
  std::string line;
  std::string buffer;
  char c;
  while (::read(0, &c, 1) == 1) {
    if (c != '\n') {
      buffer += c;
      continue;
    }
    std::istringstream in(buffer);
    buffer.clear();
    std::string command, name;
    in >> command;
    try {
      if (command == "state") {
        ReplyToTest(locks.LockingDisabled() ? "ok disabled" : "ok enabled");
      } else if (command == "read") {
        in >> name;
        TDataTableLocks& slot = locks.FindOrAddTable(name);
        slot.TableReadLock();
        ReplyToTest("ok " + std::to_string(slot.ReadLockPosition()));
      } else if (command == "readunlock") {
        in >> name;
        locks.FindOrAddTable(name).TableReadUnlock();
        ReplyToTest("ok");
      } else if (command == "write" || command == "writeunlock") {
        int withTrans = 0;
        in >> name >> withTrans;
        TDataTableLocks& slot = locks.FindOrAddTable(name);
        if (command == "write") {
          slot.TableWriteLock(withTrans != 0);
        } else {
          slot.TableWriteUnlock(withTrans != 0);
        }
        ReplyToTest("ok");
      } else if (command == "trans") {
        in >> name;
        locks.FindOrAddTable(name).TableTransLock();
        ReplyToTest("ok");
      } else if (command == "transunlock") {
        in >> name;
        locks.FindOrAddTable(name).TableTransUnlock();
        ReplyToTest("ok");
      } else if (command == "range") {
        std::int64_t offset = 0, length = 0;
        in >> offset >> length;
        ReplyToTest(locks.LockRange(0, 0, offset, length) ? "ok" : "fail");
      } else if (command == "record" || command == "allrecords") {
        std::uint32_t record = 0;
        in >> name >> record;
        TDataFileLocks fileLocks(dataFile(name), engine);
        const bool ok =
            command == "record" ? fileLocks.LockRecord(record) : fileLocks.LockAllRecords();
        ReplyToTest(ok ? "ok" : "fail");
      } else if (command == "exclusive") {
        // Holds a file open exclusively, as a program creating it does.
        in >> name;
        auto& file = dataFiles[name];
        file = std::make_unique<TEngineFile>(TFileRegistry::Of(engine));
        file->SetName(name);
        file->SetExclusive(true);
        file->Open();
        ReplyToTest("ok");
      } else if (command == "release") {
        in >> name;
        dataFiles.erase(name);
        ReplyToTest("ok");
      } else if (command == "random") {
        std::string numbers = "ok";
        for (int i = 0; i < 4; ++i) numbers += " " + std::to_string(TDataEngine::Random(65535));
        ReplyToTest(numbers);
      } else if (command == "stress") {
        int ms = 0;
        in >> name >> ms;
        ReplyToTest(Stress(locks, name, ms));
      } else {
        ReplyToTest("fail");
      }
    } catch (const EVOREZIEngineError& e) {
      ReplyToTest("err " + std::to_string(e.ErrorCode()));
    }
  }
  return 0;
}

[[maybe_unused]] const bool kIsLockHelper = testing::RunAsHelper("--lock-helper", 3, RunLockHelper);

// ---- Tests ---------------------------------------------------------------------

class LockingBetweenPrograms : public ::testing::Test {
 protected:
  // A helper on the test folder whose locks give up after retries attempts
  // waitMs apart.
  std::unique_ptr<TChildProcess> Helper(int retries, int waitMs) {
    return std::make_unique<TChildProcess>(
        "--lock-helper",
        std::vector<std::string>{dir_.Path(), std::to_string(retries), std::to_string(waitMs)});
  }
  TTempDir dir_;
};

TEST_F(LockingBetweenPrograms, WriterWaitsUntilBothReadersHaveReleased) {
  auto reader1 = Helper(5, 1);
  auto reader2 = Helper(5, 1);
  auto writer = Helper(3000, 2);  // about 6 s of patience
  ASSERT_EQ(reader1->Ask("read people").substr(0, 2), "ok");
  ASSERT_EQ(reader2->Ask("read people").substr(0, 2), "ok");

  writer->Send("write people 1");
  EXPECT_FALSE(writer->Answer(300).has_value()) << "the writer got in beside two readers";
  EXPECT_EQ(reader1->Ask("readunlock people"), "ok");
  EXPECT_FALSE(writer->Answer(200).has_value()) << "the writer got in beside a reader";
  EXPECT_EQ(reader2->Ask("readunlock people"), "ok");
  EXPECT_EQ(writer->Answer(10000).value_or("none"), "ok");

  // Now the readers wait (and give up after their few retries).
  EXPECT_EQ(reader1->Ask("read people"), "err " + std::to_string(VOREZI_READLOCK));
  // Another table is not affected.
  EXPECT_EQ(reader1->Ask("read places").substr(0, 2), "ok");
}

TEST_F(LockingBetweenPrograms, LocksOfAKilledProgramVanish) {
  auto doomed = Helper(5, 1);
  auto other = Helper(5, 1);
  ASSERT_EQ(doomed->Ask("write people 1"), "ok");
  ASSERT_EQ(doomed->Ask("trans places"), "ok");
  EXPECT_EQ(other->Ask("write people 1"), "err " + std::to_string(VOREZI_WRITELOCK));
  doomed->Kill();
  EXPECT_EQ(other->Ask("write people 1"), "ok");
  EXPECT_EQ(other->Ask("trans places"), "ok");
}

// Programs that start on a folder without a lock file all try to make it.
// Whichever makes it, every one must end up locking through the one file
// under its name: a file made and removed again under the other's feet once
// left one program locking a file no name led to and the other without locks.
TEST(LockFileMadeAtOnce, EveryProgramLocksThroughTheSameFile) {
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    TTempDir dir;
    std::vector<std::unique_ptr<TChildProcess>> programs;
    for (int i = 0; i < 4; ++i) {
      programs.push_back(std::make_unique<TChildProcess>(
          "--lock-helper", std::vector<std::string>{dir.Path(), "5", "1"}));
    }
    for (auto& program : programs) ASSERT_EQ(program->Ask("state"), "ok enabled");
    ASSERT_EQ(programs[0]->Ask("trans people"), "ok");
    for (std::size_t i = 1; i < programs.size(); ++i) {
      ASSERT_EQ(programs[i]->Ask("write people 1"), "err " + std::to_string(VOREZI_WRITELOCK));
    }
  }
}

TEST_F(LockingBetweenPrograms, HeldTransactionByteStopsWritersButNotReaders) {
  auto inTransaction = Helper(5, 1);
  auto other = Helper(5, 1);
  EXPECT_EQ(inTransaction->Ask("state"), "ok enabled");
  EXPECT_EQ(other->Ask("state"), "ok enabled");
  ASSERT_EQ(inTransaction->Ask("trans people"), "ok");
  EXPECT_EQ(other->Ask("write people 1"), "err " + std::to_string(VOREZI_WRITELOCK));
  EXPECT_EQ(other->Ask("read people").substr(0, 2), "ok");
  EXPECT_EQ(other->Ask("readunlock people"), "ok");
  EXPECT_EQ(inTransaction->Ask("transunlock people"), "ok");
  EXPECT_EQ(other->Ask("write people 1"), "ok");
}

// A lock that another still holds when the wait runs out is raised with the
// holder named, so that a user can find the program that keeps the table busy:
// another program by its process number and name, another session of this
// program as such.
TEST_F(LockingBetweenPrograms, ALockHeldTooLongNamesItsHolder) {
  TDataEngine engine;
  engine.SetTableWriteLockRetryCount(1);
  engine.SetTableWriteLockWaitTime(1);
  engine.SetTableTransLockRetryCount(1);
  engine.SetTableTransLockWaitTime(1);
  engine.SetTableReadLockRetryCount(1);
  engine.SetTableReadLockWaitTime(1);
  engine.Start();
  TDataDirectoryLocks locks(dir_.Path() + "/", false, dir_.Path(), engine);
  locks.Open(nullptr);
  auto holder = Helper(0, 0);
  const std::string byHelper = "held by process " + std::to_string(holder->Pid()) + " (";
  auto raisedMessage = [](auto&& call) -> std::pair<std::uint16_t, std::string> {
    try {
      call();
    } catch (const EVOREZIEngineError& e) {
      EXPECT_EQ(LockHolderNote(e).empty(), e.ErrorMessage().empty()) << e.what();
      return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, "not raised"};
  };

  ASSERT_EQ(holder->Ask("write people 0"), "ok");
  ASSERT_EQ(holder->Ask("trans places"), "ok");
  TDataTableLocks& people = locks.FindOrAddTable("people");
  TDataTableLocks& places = locks.FindOrAddTable("places");
  const struct {
    const char* what;
    std::function<void()> call;
    std::uint16_t code;
  } cases[] = {
      {"write lock", [&] { people.TableWriteLock(false); }, VOREZI_WRITELOCK},
      {"read lock", [&] { people.TableReadLock(); }, VOREZI_READLOCK},
      {"transaction byte", [&] { places.TableTransLock(); }, VOREZI_TRANSLOCK},
      {"database transaction", [&] { locks.DatabaseTransLock(); }, VOREZI_TRANSLOCK},
  };
  for (const auto& c : cases) {
    const auto [code, message] = raisedMessage(c.call);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(message.rfind(byHelper, 0), 0u) << c.what << ": " << message;
  }

  // A record lock in the data file names its holder the same way.
  const std::string data = dir_ / "people.qeldat";
  testing::WriteBytes(data, std::string(1024, 'x'));
  TEngineFile file{TFileRegistry::Of(engine)};
  file.SetName(data);
  file.Open();
  TDataFileLocks records(file, engine);
  ASSERT_EQ(holder->Ask("record " + data + " 7"), "ok");
  EXPECT_FALSE(records.LockRecord(7));
  EXPECT_EQ(records.RecordHolder(7).rfind(byHelper.substr(8), 0), 0u) << records.RecordHolder(7);
  EXPECT_EQ(records.RecordHolder(8), "") << "a free record has no holder";

  // Once the holder is gone, a second session of this program holding the
  // table is named as such.
  holder->Kill();
  TDataDirectoryLocks second(dir_.Path() + "/", false, dir_.Path(), engine);
  second.Open(nullptr);
  second.FindOrAddTable("people").TableWriteLock(false);
  const auto [code, message] = raisedMessage([&] { people.TableWriteLock(false); });
  EXPECT_EQ(code, VOREZI_WRITELOCK);
  EXPECT_EQ(message, "held by another session of this program");
  second.FindOrAddTable("people").TableWriteUnlock(false);
}

TEST_F(LockingBetweenPrograms, ReadersThatMeetOnAByteDrawAnother) {
  // The other program holds all but the last 1000 bytes of the table's read
  // area, so nearly every byte a reader draws is taken: the reader keeps
  // drawing until it finds a free one.
  TDataEngine engine;
  engine.Start();
  {
    TDataDirectoryLocks locks(dir_.Path() + "/", false, dir_.Path(), engine);
    locks.Open(nullptr);
    locks.FindOrAddTable("people");  // slot 1 for everybody
  }
  const std::int64_t base = lock_layout::TableArea(0xFFFFFFFF, 1).offset;
  auto holder = Helper(0, 0);
  ASSERT_EQ(holder->Ask("range " + std::to_string(base) + " 64534"), "ok");
  auto reader = Helper(20000, 0);
  const std::string answer = reader->Ask("read people");
  ASSERT_EQ(answer.substr(0, 3), "ok ");
  EXPECT_GT(std::stoi(answer.substr(3)), 64534);
}

TEST_F(LockingBetweenPrograms, EachProgramDrawsItsOwnRandomBytes) {
  auto first = Helper(0, 0);
  auto second = Helper(0, 0);
  const std::string a = first->Ask("random");
  const std::string b = second->Ask("random");
  ASSERT_EQ(a.substr(0, 2), "ok");
  EXPECT_NE(a, b);
}

TEST_F(LockingBetweenPrograms, RecordLocksInTheDataFile) {
  const std::string data = dir_ / "people.qeldat";
  testing::WriteBytes(data, std::string(1024, 'x'));
  TDataEngine engine;
  engine.Start();
  TEngineFile file{TFileRegistry::Of(engine)};
  file.SetName(data);
  file.Open();
  TDataFileLocks locks(file, engine);

  auto other = Helper(0, 0);
  ASSERT_EQ(other->Ask("record " + data + " 7"), "ok");
  EXPECT_FALSE(locks.LockRecord(7));
  EXPECT_FALSE(locks.LockAllRecords());
  EXPECT_TRUE(locks.LockRecord(8));
  EXPECT_TRUE(locks.LockSemaphore(1));
  other->Kill();
  EXPECT_TRUE(locks.LockRecord(7));
  EXPECT_TRUE(locks.UnlockRecord(7));
  EXPECT_TRUE(locks.UnlockRecord(8));
  EXPECT_TRUE(locks.LockAllRecords());
  // The semaphores lie outside the records.
  EXPECT_TRUE(locks.UnlockSemaphore(1));

  auto later = Helper(0, 0);
  EXPECT_EQ(later->Ask("record " + data + " 200000000"), "fail");
  EXPECT_EQ(later->Ask("allrecords " + data), "fail");
}

TEST_F(LockingBetweenPrograms, OpeningWaitsForAProgramThatHoldsTheLockFileAMoment) {
  const std::string lockFile = dir_ / "vorezi.lck";
  testing::WriteBytes(lockFile, std::string("\x01\0\0\0\x0b\0\0\0\x06people", 15));
  // The helper's own lock manager works elsewhere, so that the exclusive
  // open is its only use of this lock file.
  const std::string elsewhere = dir_ / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  auto creator = std::make_unique<TChildProcess>("--lock-helper",
                                                 std::vector<std::string>{elsewhere, "0", "0"});
  ASSERT_EQ(creator->Ask("exclusive " + lockFile), "ok");
  // The release is sent a moment after opening begins; the open must not
  // complete before it. Each time is taken at its event, so a slow machine
  // changes nothing in the order that is checked.
  TDataEngine engine;
  engine.Start();
  TDataDirectoryLocks locks(dir_.Path() + "/", false, dir_.Path(), engine);
  std::atomic<bool> opening{false};
  std::chrono::steady_clock::time_point releaseSent;
  std::thread release([&] {
    while (!opening.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    releaseSent = std::chrono::steady_clock::now();
    creator->Send("release " + lockFile);
  });
  opening = true;
  locks.Open(nullptr);
  const auto opened = std::chrono::steady_clock::now();
  release.join();
  EXPECT_FALSE(locks.LockingDisabled());
  EXPECT_EQ(locks.SlotCount(), 1u);
  EXPECT_GT(opened, releaseSent)
      << "the lock file opened while another program held it exclusively";
}

class LockStress : public LockingBetweenPrograms {
 protected:
  struct TTotals {
    int violations = 0, reads = 0, writes = 0, failures = 0;
  };
  TTotals Run(int programs, int ms) {
    const std::string counter = dir_ / "counter";
    testing::WriteBytes(counter, std::string(8, '\0'));
    std::vector<std::unique_ptr<TChildProcess>> helpers;
    for (int i = 0; i < programs; ++i) helpers.push_back(Helper(200, 1));
    for (auto& h : helpers) h->Send("stress " + counter + " " + std::to_string(ms));
    TTotals totals;
    for (auto& h : helpers) {
      const std::string answer = h->Answer(ms + 15000).value_or("none");
      std::istringstream in(answer);
      std::string ok;
      int v = 0, r = 0, w = 0, f = 0;
      in >> ok >> v >> r >> w >> f;
      EXPECT_EQ(ok, "ok") << answer;
      totals.violations += v;
      totals.reads += r;
      totals.writes += w;
      totals.failures += f;
    }
    return totals;
  }
};

TEST_F(LockStress, NoWriterEverOverlapsAReaderOrAnotherWriter) {
  const TTotals totals = Run(4, 1500);
  EXPECT_EQ(totals.violations, 0);
  EXPECT_GT(totals.reads, 20);
  EXPECT_GT(totals.writes, 5);
}

TEST_F(LockStress, TheCounterSeesOverlapsWhenNothingLocks) {
  // A lock file without write permission switches locking off: the same run
  // must then show overlaps, or the check above proves nothing.
  const std::string lockFile = dir_ / "vorezi.lck";
  testing::WriteBytes(lockFile, std::string("\x01\0\0\0\x04\0\0\0", 8));
  ASSERT_EQ(::chmod(lockFile.c_str(), 0444), 0);
  const TTotals totals = Run(4, 500);
  EXPECT_GT(totals.violations, 0);
}

}  // namespace
}  // namespace vorezi
