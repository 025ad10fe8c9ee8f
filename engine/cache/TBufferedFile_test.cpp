#include "engine/cache/TBufferedFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TFakePagedFile.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::TTempDir;

constexpr std::int64_t kPage = 512;
constexpr std::int64_t kFirst = 512;

class TFakeTable : public TTableCacheHooks {
 public:
  bool ReadLockAndCheckChanges() override {
    ++checks;
    if (changed && onChange) onChange();
    bool dropped = changed;
    changed = false;
    return dropped;
  }
  bool StrictChangeDetection() const override { return strict; }
  bool InTransaction() const override { return inTransaction; }
  bool HasWritten() const override { return written; }
  void MarkWritten() override { written = true; }
  bool ForceBufferFlush() const override { return false; }
  std::string ErrorTableName() const override { return "people"; }

  bool strict = false, inTransaction = false, written = false, changed = false;
  int checks = 0;
  std::function<void()> onChange;
};

// Pages of 512 bytes after a 512-byte header; page n holds n in its first
// four bytes.
using TPagedFile = testing::TFakePagedFile;

std::uint32_t NumberIn(const TBuffer* b) {
  std::uint32_t n;
  std::memcpy(&n, b->Data(), 4);
  return n;
}

class BufferedFileTest : public ::testing::Test {
 protected:
  // A file with pages 1..pages on disk (and the header slots to match).
  void MakeFile(std::uint32_t pages) {
    std::string bytes(static_cast<std::size_t>(kFirst + pages * kPage), 0);
    for (std::uint32_t n = 1; n <= pages; ++n) {
      std::memcpy(&bytes[static_cast<std::size_t>(kFirst + (n - 1) * kPage)], &n, 4);
    }
    testing::WriteBytes(path_, bytes);
    file_.SetName(path_);
    file_.Open();
    file_.slots = pages;
    file_.BeginUse();
  }
  // Takes and releases a page; its number as read.
  std::uint32_t Visit(std::uint32_t page, TReadAhead direction = TReadAhead::None) {
    TBuffer* b = file_.GetPage(nullptr, direction, direction != TReadAhead::None, page);
    EXPECT_NE(b, nullptr);
    std::uint32_t n = NumberIn(b);
    file_.ReleasePage(b);
    return n;
  }

  TTempDir dir_;
  std::string path_ = dir_ / "t.dat";
  TDataEngine engine_;
  TFileRegistry registry_{engine_};
  TFakeTable table_;
  TPagedFile file_{&table_, registry_};
};

TEST(BufferedFileLimits, CacheLimitFromSizeAndCountSettings) {
  struct Case {
    std::int64_t size, count, pageBytes, overhead;
    std::size_t limit;
  } cases[] = {
      {32768, 8192, 512, 36, 59},  // the site's data file with 512-byte records
      {32768, 16, 512, 36, 16},    // the count bounds it
      {8192, 8192, 65536, 56, 1},  // at least one
      {32768, 8192, 0, 36, 8192},  // no page size: the count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TBufferedFile::ComputeCacheLimit(c.size, c.count, c.pageBytes, c.overhead), c.limit);
  }
}

TEST_F(BufferedFileTest, PageAfterTheLastIsMadeWithoutReadingTheDisk) {
  MakeFile(2);
  TBuffer* fresh = file_.GetPage(nullptr, TReadAhead::None, false, 3);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(file_.reads, 0);
  EXPECT_EQ(file_.slots, 3u);
  EXPECT_EQ(fresh->PageNumber(), 3u);
  EXPECT_TRUE(fresh->Dirty());
  EXPECT_EQ(NumberIn(fresh), 0u);
  fresh->Data()[0] = 3;
  file_.ReleasePage(fresh);
  EXPECT_TRUE(file_.FlushDirty(true));
  EXPECT_EQ(file_.Size(), kFirst + 3 * kPage);
  EXPECT_EQ(file_.ProjectedSize(), kFirst + 3 * kPage);
  // Page 0 and pages beyond the next new one are bad page numbers.
  EXPECT_EQ(EngineErrorOf([&] { file_.GetPage(nullptr, TReadAhead::None, false, 0); }),
            VOREZI_FILECORRUPT);
  EXPECT_EQ(EngineErrorOf([&] { file_.GetPage(nullptr, TReadAhead::None, false, 5); }),
            VOREZI_FILECORRUPT);
}

TEST_F(BufferedFileTest, GrowthBeyondTheFileSizeLimitIsRefused) {
  MakeFile(0);
  file_.pageBytes = 1000000;
  file_.slots = 3999;  // 512 + 4000 pages of 10^6 bytes pass 4,000,000,000
  EXPECT_EQ(EngineErrorOf([&] { file_.GetPage(nullptr, TReadAhead::None, false, 4000); }),
            VOREZI_TABLEFULL);
  EXPECT_EQ(file_.slots, 3999u);
  EXPECT_EQ(file_.CachedCount(), 0u);
}

TEST_F(BufferedFileTest, ReadAheadFillsTheCacheInOneReadInEitherDirection) {
  MakeFile(100);
  file_.request = 4;
  EXPECT_EQ(Visit(10, TReadAhead::Forward), 10u);
  EXPECT_EQ(file_.reads, 1);
  for (std::uint32_t p = 11; p <= 13; ++p) EXPECT_EQ(Visit(p), p);
  EXPECT_EQ(file_.reads, 1);
  EXPECT_EQ(Visit(50, TReadAhead::Backward), 50u);
  for (std::uint32_t p = 47; p <= 49; ++p) EXPECT_EQ(Visit(p), p);
  EXPECT_EQ(file_.reads, 2);
  // Never past either end of the file.
  EXPECT_EQ(Visit(99, TReadAhead::Forward), 99u);
  EXPECT_EQ(Visit(2, TReadAhead::Backward), 2u);
  EXPECT_EQ(file_.reads, 4);
  EXPECT_NE(file_.CachedPage(1), nullptr);
  EXPECT_NE(file_.CachedPage(100), nullptr);
  EXPECT_EQ(file_.Statistics().readOperations, 4u);
}

TEST_F(BufferedFileTest, LeastRecentlyUsedCleanPageMakesRoom) {
  MakeFile(10);
  file_.limit = 3;
  file_.BeginUse();
  Visit(1);
  Visit(2);
  Visit(3);
  Visit(1);
  Visit(4);  // evicts 2, the least recently used
  EXPECT_EQ(file_.CachedPage(2), nullptr);
  EXPECT_NE(file_.CachedPage(1), nullptr);
  EXPECT_EQ(file_.CachedCount(), 3u);
}

TEST_F(BufferedFileTest, WriteBehindJoinsConsecutiveDirtyPagesIntoOneWrite) {
  MakeFile(20);
  file_.limit = 20;
  file_.BeginUse();
  for (std::uint32_t p : {3u, 4u, 5u, 9u, 10u, 15u}) {
    TBuffer* b = file_.GetPage(nullptr, TReadAhead::None, false, p);
    std::uint32_t changed = p + 1000;
    std::memcpy(b->Data(), &changed, 4);
    b->MarkDirty();
    file_.ReleasePage(b);
  }
  Visit(7);  // a clean page between them is not written
  EXPECT_TRUE(file_.FlushDirty(false));
  EXPECT_EQ(file_.writes, 3);
  EXPECT_EQ(file_.Statistics().writeRuns, 3u);
  EXPECT_TRUE(table_.written);
  EXPECT_FALSE(file_.FlushDirty(false));
  file_.DropAll();
  for (std::uint32_t p : {3u, 4u, 5u, 9u, 10u, 15u}) EXPECT_EQ(Visit(p), p + 1000);
  EXPECT_EQ(Visit(7), 7u);
}

TEST_F(BufferedFileTest, FullFlushOfAPinnedDirtyPageIsCorruption) {
  MakeFile(3);
  TBuffer* b = file_.GetPage(nullptr, TReadAhead::None, false, 2);
  b->MarkDirty();
  EXPECT_FALSE(file_.FlushDirty(false));  // skipped while pinned
  EXPECT_EQ(EngineErrorOf([&] { file_.FlushDirty(true); }), VOREZI_FILECORRUPT);
  file_.ReleasePage(b);
  EXPECT_TRUE(file_.FlushDirty(true));
}

TEST_F(BufferedFileTest, CacheGrowsByItsStepWhenEveryEntryIsPinnedOrDirty) {
  MakeFile(10);
  file_.limit = 1;
  file_.BeginUse();
  TBuffer* pinned = file_.GetPage(nullptr, TReadAhead::None, false, 1);
  EXPECT_EQ(Visit(2), 2u);
  EXPECT_EQ(file_.Capacity(), 5u);  // 1 + the growth step of 4
  EXPECT_EQ(pinned->PageNumber(), 1u);
  file_.ReleasePage(pinned);
  file_.Trim();
  EXPECT_EQ(file_.Capacity(), 1u);
  EXPECT_EQ(file_.CachedCount(), 1u);

  // Dirty pages: outside a transaction they are written to make room ...
  TBuffer* b = file_.GetPage(nullptr, TReadAhead::None, false, 3);
  b->MarkDirty();
  file_.ReleasePage(b);
  Visit(4);
  EXPECT_EQ(file_.writes, 1);
  EXPECT_EQ(file_.Capacity(), 1u);
  // ... inside one nothing is written and the cache grows instead.
  table_.inTransaction = true;
  b = file_.GetPage(nullptr, TReadAhead::None, false, 5);
  b->MarkDirty();
  file_.ReleasePage(b);
  Visit(6);
  EXPECT_EQ(file_.writes, 1);
  EXPECT_EQ(file_.Capacity(), 5u);
}

TEST_F(BufferedFileTest, ShortReadAtTheEndIsAnErrorUnlessTheTableWroteThePage) {
  MakeFile(3);
  file_.slots = 5;  // the header counts two pages the file does not hold yet
  struct Case {
    bool written, inTransaction, exclusive;
    int code;
  } cases[] = {
      {false, false, false, VOREZI_READERR},
      {true, false, false, VOREZI_READERR},
      {false, true, true, VOREZI_READERR},
      {true, true, false, 0},
      {true, false, true, 0},
  };
  for (const Case& c : cases) {
    table_.written = c.written;
    table_.inTransaction = c.inTransaction;
    file_.SetExclusive(c.exclusive);
    file_.DropAll();
    EXPECT_EQ(EngineErrorOf([&] { EXPECT_EQ(Visit(4), 0u); }), c.code)
        << c.written << c.inTransaction << c.exclusive;
  }
  // A read-ahead that runs past the end keeps what it read without error.
  table_.written = false;
  file_.SetExclusive(false);
  file_.DropAll();
  file_.request = 4;
  EXPECT_EQ(Visit(2, TReadAhead::Forward), 2u);
  EXPECT_NE(file_.CachedPage(3), nullptr);
  EXPECT_EQ(file_.CachedPage(4), nullptr);
}

TEST_F(BufferedFileTest, AMissAfterAnotherProgramsChangeRestarts) {
  MakeFile(5);
  Visit(1);  // a miss, checked: nothing changed
  ASSERT_EQ(table_.checks, 1);
  table_.checks = 0;
  table_.changed = true;
  table_.onChange = [&] { file_.DropAll(); };
  TBuffer* hit = file_.GetPage(nullptr, TReadAhead::None, false, 1);
  ASSERT_NE(hit, nullptr);
  file_.ReleasePage(hit);
  EXPECT_EQ(table_.checks, 0);  // a hit trusts the cache
  EXPECT_EQ(file_.GetPage(nullptr, TReadAhead::None, false, 2), nullptr);
  EXPECT_EQ(table_.checks, 1);
  EXPECT_EQ(file_.CachedCount(), 0u);
  EXPECT_EQ(Visit(2), 2u);  // the restarted operation reads the page
  EXPECT_EQ(table_.checks, 2);
  // With strict change detection the cursor checks, not the page miss.
  table_.strict = true;
  Visit(3);
  EXPECT_EQ(table_.checks, 2);
}

TEST_F(BufferedFileTest, DroppingTheCacheKeepsAPinnedPageUntilReleased) {
  MakeFile(3);
  TBuffer* held = file_.GetPage(nullptr, TReadAhead::None, false, 2);
  file_.DropAll();
  EXPECT_EQ(file_.CachedCount(), 0u);
  EXPECT_EQ(NumberIn(held), 2u);  // still readable by its user
  EXPECT_EQ(Visit(2), 2u);        // a fresh copy for everyone else
  file_.ReleasePage(held);
  file_.Close();
  EXPECT_FALSE(file_.IsOpen());
}

}  // namespace
}  // namespace vorezi
