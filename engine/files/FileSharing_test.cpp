// Sharing and byte-range locks between two programs, and between two engine
// files of one program. The other program is this test program started again
// with "--file-helper" (see ChildProcessTestSupport.h).
#include <fcntl.h>
#include <gtest/gtest.h>

#include "engine/base/TDataEngine.h"
#include "engine/files/TFileRegistry.h"
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/base/ErrorCodes.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TPhysicalFile.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::ReplyToTest;
using testing::TChildProcess;
using testing::TTempDir;

// ---- The helper program ------------------------------------------------------

// Modes:
//   open PATH exclusive(0|1)  - opens the file, answers 0 or the error code
//   create PATH               - creates it, answers 0 or the error code
//   lock PATH OFFSET LENGTH   - opens it shared, locks, answers 1 or 0
// and then keeps the file open until standard input closes.
int RunHelper(const std::vector<std::string>& args) {
  const std::string& mode = args.at(2);
  TDataEngine engine;
  TEngineFile file{TFileRegistry::Of(engine)};
  file.SetName(args.at(3));
  if (mode == "open") {
    file.SetExclusive(args.at(4) == "1");
    ReplyToTest(std::to_string(EngineErrorOf([&] { file.Open(); })));
  } else if (mode == "create") {
    ReplyToTest(std::to_string(EngineErrorOf([&] { file.Create(); })));
  } else if (mode == "lock") {
    file.Open();
    ReplyToTest(file.Lock(std::stoll(args.at(4)), std::stoll(args.at(5))) ? "1" : "0");
  } else {
    return 2;
  }
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

[[maybe_unused]] const bool kIsHelper = testing::RunAsHelper("--file-helper", 1, RunHelper);

// ---- Sharing between programs ------------------------------------------------

class SharingBetweenPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "people.qeldat";
    testing::WriteBytes(path_, "0123456789");
  }
  int ChildAnswer(TChildProcess& child) { return std::stoi(child.ReadLine()); }

  TTempDir dir_;
  std::string path_;
};

TEST_F(SharingBetweenPrograms, AnExclusiveOpenKeepsEveryOtherOpenOut) {
  TDataEngine engine;
  TEngineFile mine{TFileRegistry::Of(engine)};
  mine.SetName(path_);
  mine.SetExclusive(true);
  mine.Open();
  for (std::vector<std::string> request :
       {std::vector<std::string>{"open", path_, "0"}, {"open", path_, "1"}, {"create", path_}}) {
    TChildProcess child("--file-helper", request);
    EXPECT_EQ(ChildAnswer(child), VOREZI_OSEACCES) << request[0] << " " << request.back();
  }
  // Create was refused without emptying the file under its user.
  EXPECT_EQ(testing::ReadBytes(path_), "0123456789");
}

TEST_F(SharingBetweenPrograms, AnotherProgramsOpenRefusesExclusiveAndCreate) {
  TChildProcess child("--file-helper", {"open", path_, "0"});
  ASSERT_EQ(ChildAnswer(child), 0);
  TDataEngine engine;
  TEngineFile mine{TFileRegistry::Of(engine)};
  mine.SetName(path_);
  mine.SetExclusive(true);
  EXPECT_EQ(EngineErrorOf([&] { mine.Open(); }), VOREZI_OSEACCES);
  EXPECT_EQ(EngineErrorOf([&] { mine.Create(); }), VOREZI_OSEACCES);
  EXPECT_EQ(testing::ReadBytes(path_), "0123456789");
  mine.SetExclusive(false);
  EXPECT_EQ(EngineErrorOf([&] { mine.Open(); }), 0);  // shared beside shared
  mine.Close();
  // Once the other program is gone (here: dies) the file is free.
  child.Kill();
  mine.SetExclusive(true);
  EXPECT_EQ(EngineErrorOf([&] { mine.Open(); }), 0);
}

TEST_F(SharingBetweenPrograms, ByteRangeLocksConflictAndDieWithTheirProgram) {
  // Ranges at the low end, around 2^32 (the normal lock offsets) and just
  // below 2^63 - 1 (the offsets with large file support).
  const std::int64_t kTop = INT64_MAX;
  struct Case {
    std::int64_t offset, length;
  } cases[] = {{0, 1},
               {4294967295LL - 65535, 65535},
               {4294967294LL, 1},
               {kTop - 2, 1},
               {kTop - 1000000000, 1000000000 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    TChildProcess child("--file-helper",
                        {"lock", path_, std::to_string(c.offset), std::to_string(c.length)});
    ASSERT_EQ(child.ReadLine(), "1");
    TDataEngine engine;
    TEngineFile mine{TFileRegistry::Of(engine)};
    mine.SetName(path_);
    mine.Open();
    EXPECT_FALSE(mine.Lock(c.offset, c.length));
    EXPECT_FALSE(mine.Lock(c.offset + c.length - 1, 1));  // any overlap
    EXPECT_TRUE(mine.Lock(c.offset + c.length, 1) || c.offset + c.length == kTop);
    child.Kill();
    EXPECT_TRUE(mine.Lock(c.offset, c.length));
  }
}

TEST_F(SharingBetweenPrograms, ClosingAHandleReleasesItsRangesForOtherPrograms) {
  TDataEngine engine;
  TEngineFile mine{TFileRegistry::Of(engine)}, other{TFileRegistry::Of(engine)};
  mine.SetName(path_);
  other.SetName(path_);
  mine.Open();
  other.Open();
  ASSERT_TRUE(mine.Lock(4294967294LL, 1));
  ASSERT_TRUE(other.Lock(100, 10));
  mine.Close();
  {
    TChildProcess child("--file-helper", {"lock", path_, "4294967294", "1"});
    EXPECT_EQ(child.ReadLine(), "1");  // released by the close
  }
  {
    TChildProcess child("--file-helper", {"lock", path_, "105", "1"});
    EXPECT_EQ(child.ReadLine(), "0");  // still held by the other handle
  }
}

// ---- Two engine files of one program -------------------------------------------

// Two engine files (two tables) named after one file, with a registry of
// their own.
class SharingInOneProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteBytes(path, "abcdef");
    first.SetName(path);
    second.SetName(path);
  }
  void OpenBoth() {
    first.Open();
    second.Open();
  }

  TTempDir dir;
  std::string path = dir / "a.dat";
  TDataEngine engine;
  TFileRegistry registry{engine};
  TEngineFile first{registry}, second{registry};
};

TEST_F(SharingInOneProgram, TwoHandlesShareOneSystemHandleUntilTheLastCloses) {
  OpenBoth();
  ASSERT_EQ(first.SharedFile(), second.SharedFile());
  EXPECT_NE(first.Handle(), second.Handle());
  // Kept here only to look at the object after its last user is gone.
  auto shared = std::dynamic_pointer_cast<TPhysicalFile>(first.SharedFile());
  ASSERT_NE(shared, nullptr);
  int fd = shared->Descriptor();
  EXPECT_GE(fd, 0);
  first.Close();
  char buffer[3];
  EXPECT_EQ(second.ReadAt(3, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "def");
  EXPECT_EQ(registry.PhysicalCount(), 1u);
  second.Close();
  EXPECT_EQ(registry.PhysicalCount(), 0u);
  EXPECT_EQ(shared->Descriptor(), -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the system handle is closed
}

TEST_F(SharingInOneProgram, ExclusiveConflictsGive11013) {
  struct Case {
    bool firstExclusive, secondExclusive;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    first.SetExclusive(c.firstExclusive);
    second.SetExclusive(c.secondExclusive);
    first.Open();
    EXPECT_EQ(EngineErrorOf([&] { second.Open(); }), VOREZI_OSEACCES);
    EXPECT_EQ(EngineErrorOf([&] { second.Create(); }), VOREZI_OSEACCES);
    first.Close();
  }
  // Rename and delete of an open file, and rename onto an open file's name.
  TEngineFile open(registry), other(registry);
  open.SetName(path);
  open.Open();
  testing::WriteBytes(dir / "b.dat", "b");
  other.SetName(dir / "b.dat");
  EXPECT_EQ(EngineErrorOf([&] { other.Rename(path); }), VOREZI_OSEACCES);
  EXPECT_EQ(registry.RenameShared(path, dir / "c.dat", false), -VOREZI_OSEACCES);
  EXPECT_EQ(registry.DeleteShared(path, false), -VOREZI_OSEACCES);
  // A name that differs only in case is the same file.
  EXPECT_EQ(registry.DeleteShared(dir / "A.DAT", false), -VOREZI_OSEACCES);
}

TEST_F(SharingInOneProgram, LocksOfTwoHandlesExcludeEachOther) {
  OpenBoth();
  const std::int64_t high = INT64_MAX - 10;
  ASSERT_TRUE(first.Lock(high, 5));
  EXPECT_FALSE(second.Lock(high + 4, 1));
  EXPECT_FALSE(first.Lock(high, 5));        // not recursive, even for its holder
  EXPECT_FALSE(second.Unlock(high, 5));     // only the holder can release it
  EXPECT_FALSE(first.Unlock(high, 4));      // and only the range it took
  EXPECT_TRUE(second.Lock(high + 5, 5));    // adjacent is free; ends at 2^63 - 1
  EXPECT_FALSE(second.Lock(INT64_MAX, 1));  // the sharing byte is not for locks
  EXPECT_TRUE(first.Unlock(high, 5));
  EXPECT_TRUE(second.Lock(high, 5));
  second.Close();  // releases its ranges
  EXPECT_TRUE(first.Lock(high, 10));
}

TEST_F(SharingInOneProgram, ThreadsSharingOnePositionReadWhatTheyAskFor) {
  // 64 slots of 8 bytes, slot i holding i. Every thread opens and closes its
  // own engine file while the others read: the shared position must never
  // move between one thread's seek and its read.
  std::string bytes;
  for (std::uint64_t i = 0; i < 64; ++i) bytes.append(reinterpret_cast<const char*>(&i), 8);
  testing::WriteBytes(path, bytes);
  first.Open();  // keeps the shared object alive throughout
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        TEngineFile mine(registry);
        mine.SetName(path);
        mine.Open();
        for (std::uint64_t i = 0; i < 64; ++i) {
          std::uint64_t slot = (i * 7 + static_cast<std::uint64_t>(t)) % 64, value = 0;
          mine.ReadAt(static_cast<std::int64_t>(slot * 8), &value, 8);
          if (value != slot) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(first.SharedFile()->OpenCount(), 1);
}

}  // namespace
}  // namespace vorezi
