/*
 * Exercises the BLOB file end to end on scratch files: a new file's header, the checks made at
 * open, change counting seen by a second reader, block allocation and the free chain, emptying,
 * the cache size, and verify and repair of the header and of one record's chain. Results are
 * checked both through the file's accessors and by reading the bytes on disk with
 * ReadBlobFileByHand, which reads the file on its own. Helpers below pin and release every block
 * they touch, so no test leaves a block pinned.
 */
#include "engine/blob/TBlobFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TCheckReport.h"
#include "engine/crypto/TMD5.h"
#include "engine/testing/BlobTestSupport.h"

namespace vorezi {
namespace {

using namespace blob_layout;
using testing::EngineErrorOf;
using testing::ReadBlobFileByHand;
using testing::TScratchBlobFile;

// The blocks on the free chain, in chain order.
std::vector<std::uint32_t> FreeChain(TBlobFile& file) {
  std::vector<std::uint32_t> chain;
  // The size bound ends a chain that loops after BlockCount()+1 entries, so a cycle shows up as an
  // over-long list instead of an endless walk.
  for (std::uint32_t n = file.FirstFreeBlock(); n != 0 && chain.size() <= file.BlockCount();) {
    chain.push_back(n);
    TBlock* block = file.GetBlock(n);
    // The next link is read before the release, while the block is still pinned.
    n = block->NextBlock();
    file.ReleasePage(block);
  }
  return chain;
}

// A value of 100 bytes, 0, 1, 2, ...
std::vector<std::uint8_t> Text100() {
  std::vector<std::uint8_t> value(100);
  // At 100 bytes the values never wrap, so byte i holds i.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
  return value;
}

// Returns the number of the block handed out; the pin AllocateBlock takes is released at once.
std::uint32_t Allocate(TBlobFile& file) {
  TBlock* block = file.AllocateBlock();
  const std::uint32_t n = block->PageNumber();
  file.ReleasePage(block);
  return n;
}

// Freed blocks go to the head of the free chain: freeing 2 then 1 gives the chain 1, 2.
void Free(TBlobFile& file, std::uint32_t n) {
  TBlock* block = file.GetBlock(n);
  file.FreeBlock(block);
  file.ReleasePage(block);
}

TEST(TBlobFile, ANewFileIsItsHeaderOnly) {
  for (bool encrypted : {false, true}) {
    TScratchBlobFile scratch(512, encrypted);
    TBlobFile& file = scratch.File();
    // A new file is its header alone, with no block written yet.
    const std::string bytes = testing::ReadBytes(scratch.Path());
    ASSERT_EQ(bytes.size(), kHeaderSize);
    const auto reading = ReadBlobFileByHand(bytes, 512, {}, encrypted);
    EXPECT_TRUE(reading.faults.empty()) << ::testing::PrintToString(reading.faults);
    EXPECT_EQ(reading.nextBlockNumber, 1u);
    EXPECT_EQ(reading.changeCount, 1);
    // An unencrypted header carries the engine's signature digest as it is; in an encrypted one
    // the 16 bytes there differ from it.
    EXPECT_EQ(std::memcmp(bytes.data() + kSignatureDigestAt, file.Engine().SignatureDigest().data(),
                          16) == 0,
              !encrypted);
    // Reopening makes the values below come from the stored header, not from memory.
    scratch.Reopen();
    EXPECT_EQ(file.FileVersion(), 6);
    EXPECT_EQ(file.NextBlockNumber(), 1u);
    EXPECT_EQ(file.FirstFreeBlock(), 0u);
    // With an empty free chain the next block to hand out is NextBlockNumber, here 1.
    EXPECT_EQ(file.AllocationCandidate(), 1u);
    EXPECT_NO_THROW(file.CheckHeader());
  }
}

TEST(TBlobFile, OpenChecksBlockSizeVersionSignatureAndBlockNumber) {
  TScratchBlobFile scratch(256);
  TBlobFile& file = scratch.File();
  file.Close();
  const std::string good = testing::ReadBytes(scratch.Path());
  const TMD5Digest third = TMD5::Digest("THIRD");
  struct Case {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    int width;
    std::uint32_t blockSize;
    int code;
  };
  // Code 0 means the open succeeds; the cases that store 1 at offset 0 differ from "as made" only
  // in the block size set before opening.
  const std::vector<Case> cases = {
      {"as made", 0, 1, 4, 256, 0},
      {"version 5", kFileVersionAt, 5, 1, 256, VOREZI_OLDVERSION},
      {"version 7", kFileVersionAt, 7, 1, 256, VOREZI_BADSIGNATURE},
      {"foreign signature", kSignatureDigestAt,
       std::uint64_t{third[0]} | (std::uint64_t{third[1]} << 8), 2, 256, VOREZI_BADSIGNATURE},
      {"no next block number", kNextBlockNumberAt, 0, 4, 256, VOREZI_HEADERCORRUPT},
      {"block size below 64", 0, 1, 4, 32, VOREZI_HEADERCORRUPT},
      {"block size above 65536", 0, 1, 4, 65544, VOREZI_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    testing::StoreLE(bytes, c.at, c.value, c.width);
    testing::WriteBytes(scratch.Path(), bytes);
    file.SetBlockSize(c.blockSize);
    EXPECT_EQ(EngineErrorOf([&] { file.OpenBlobFile(); }), c.code) << c.what;
    // An open that raised may or may not have left the file open.
    if (file.IsOpen()) file.Close();
  }
  // A block size beyond the limit is refused when creating with VOREZI_BLOBLIMIT.
  file.SetBlockSize(70000);
  EXPECT_EQ(EngineErrorOf([&] { file.CreateBlobFile(); }), VOREZI_BLOBLIMIT);
}

TEST(TBlobFile, HeaderWritesCountChangesThatAnotherReaderNotices) {
  TScratchBlobFile scratch(128, true);
  TBlobFile& file = scratch.File();
  scratch.Reopen();
  // Setting a value to what it already is leaves the header clean, so the WriteHeader(false) below
  // does not count a change.
  file.SetFirstFreeBlock(0);  // unchanged: the header stays clean
  EXPECT_FALSE(file.HeaderModified());
  file.WriteHeader(false);
  EXPECT_EQ(file.ChangeCount(), 1);
  Allocate(file);  // a new block moves NextBlockNumber
  EXPECT_TRUE(file.HeaderModified());
  // The first block moved NextBlockNumber from 1 to 2; flushing writes the header and counts the
  // change.
  scratch.FlushAndDrop();
  EXPECT_EQ(file.ChangeCount(), 2);

  // A second engine and registry with the same key open the same path independently.
  TDataEngine otherEngine;
  TFileRegistry otherRegistry{otherEngine};
  TCryptoContext otherContext = otherEngine.CryptoInit(testing::kBlobTestKey, 16);
  TBlobFile other(nullptr, otherRegistry);
  other.SetName(scratch.Path());
  other.SetBlockSize(128);
  other.SetCipher(otherContext.Data());
  other.OpenBlobFile();
  EXPECT_EQ(other.NextBlockNumber(), 2u);
  // The flag was stored set; a reader takes the header as unmodified.
  EXPECT_FALSE(other.HeaderModified());
  file.WriteHeader(true);
  // HeaderChanged reports the first writer's new change count once and then takes it as seen.
  EXPECT_TRUE(other.HeaderChanged());
  EXPECT_FALSE(other.HeaderChanged());
  other.Close();
}

TEST(TBlobFile, BlocksComeFromTheFreeChainBeforeTheFileGrows) {
  TScratchBlobFile scratch(64);
  TBlobFile& file = scratch.File();
  EXPECT_EQ(Allocate(file), 1u);
  EXPECT_EQ(Allocate(file), 2u);
  EXPECT_EQ(Allocate(file), 3u);
  // Blocks 2 and then 1 are freed, so 1 heads the chain and is handed out first.
  Free(file, 2);
  Free(file, 1);
  EXPECT_EQ(FreeChain(file), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(file.AllocationCandidate(), 1u);
  EXPECT_EQ(Allocate(file), 1u);
  EXPECT_EQ(Allocate(file), 2u);
  EXPECT_EQ(file.FirstFreeBlock(), 0u);
  // Only with the free chain empty does the file grow, to block 4.
  EXPECT_EQ(Allocate(file), 4u);
  EXPECT_EQ(file.NextBlockNumber(), 5u);
  // A block number from the file that names no block is corruption, never a
  // new block.
  EXPECT_EQ(EngineErrorOf([&] { file.GetBlock(5); }), VOREZI_MEMOCORRUPT);
  // Block 0 is the chain terminator and never a block.
  EXPECT_EQ(EngineErrorOf([&] { file.GetBlock(0); }), VOREZI_MEMOCORRUPT);
  // The failed reads did not grow the block count.
  EXPECT_EQ(file.NextBlockNumber(), 5u);
  scratch.FlushAndDrop();
  const auto reading = ReadBlobFileByHand(testing::ReadBytes(scratch.Path()), 64, {}, false);
  EXPECT_EQ(reading.nextBlockNumber, 5u);
  EXPECT_TRUE(reading.freeChain.empty());
}

TEST(TBlobFile, AFreeChainThatLeadsBackIsNotHandedOutTwice) {
  TScratchBlobFile scratch(64);
  TBlobFile& file = scratch.File();
  Allocate(file);
  Allocate(file);
  Free(file, 2);
  TBlock* block = file.GetBlock(2);
  // The free chain now loops on block 2.
  block->SetNextBlock(2);  // the free block leads to itself
  file.ReleasePage(block);
  // Handing out block 2 here would leave it at the head of the free chain while in use; allocation
  // raises instead.
  EXPECT_EQ(EngineErrorOf([&] { Allocate(file); }), VOREZI_MEMOCORRUPT);
  block = file.GetBlock(2);
  block->SetNextBlock(9);  // beyond the file
  file.ReleasePage(block);
  EXPECT_EQ(EngineErrorOf([&] { Allocate(file); }), VOREZI_MEMOCORRUPT);
  // Both failed allocations left the free chain head where it was.
  EXPECT_EQ(file.FirstFreeBlock(), 2u);
}

TEST(TBlobFile, EmptyingCutsTheBlocksAndKeepsCountingChanges) {
  TScratchBlobFile scratch(64);
  TBlobFile& file = scratch.File();
  for (int i = 0; i < 3; ++i) Allocate(file);
  Free(file, 2);
  scratch.FlushAndDrop();
  const std::int32_t changes = file.ChangeCount();
  file.EmptyBlobFile();
  EXPECT_EQ(file.NextBlockNumber(), 1u);
  EXPECT_EQ(file.FirstFreeBlock(), 0u);
  EXPECT_TRUE(file.HeaderModified());
  file.WriteHeader(false);
  // Emptying resets the block count but the change count keeps rising, so another reader still
  // sees the change.
  EXPECT_EQ(file.ChangeCount(), changes + 1);
  // The file is cut back to its header.
  EXPECT_EQ(testing::ReadBytes(scratch.Path()).size(), kHeaderSize);
  EXPECT_EQ(Allocate(file), 1u);
}

TEST(TBlobFile, TheCacheHoldsPayloadsWithinTheBlobSettings) {
  TScratchBlobFile scratch(512);
  TBlobFile& file = scratch.File();
  // A 512-byte block keeps 494 payload bytes in memory; its 18-byte header lives in fields beside
  // the buffer.
  EXPECT_EQ(file.PageBytesInMemory(), 494);
  EXPECT_EQ(file.PageBytesOnDisk(), 512);
  EXPECT_EQ(file.FirstPageOffset(), 512);
  file.Engine().SetMaxTableBlobBufferSize(32768);
  file.Engine().SetMaxTableBlobBufferCount(8192);
  // The limit is the size setting over payload plus 56 bytes per entry: 32768 / 550 = 59, below
  // the count of 8192.
  EXPECT_EQ(file.CacheLimit(), 32768u / (494 + 56));
  file.Engine().SetMaxTableBlobBufferCount(40);
  // With a count of 40 the count is the smaller bound.
  EXPECT_EQ(file.CacheLimit(), 40u);
}

// The header checks of verify and repair, each fault alone.
TEST(TBlobFile, VerifyReportsAndRepairFixesTheHeader) {
  struct Case {
    const char* text;
    std::function<void(std::string&)> damage;
    int openCheck;  // what the check at open raises
    std::uint32_t nextAfterRepair;
    std::size_t sizeAfterRepair;
  };
  // Each case starts from three 64-byte blocks, 512 + 192 bytes with NextBlockNumber 4; 10 extra
  // bytes leave 202 bytes of blocks, cut back to 192.
  const std::vector<Case> cases = {
      {"BLOB blocks not aligned on even block size boundaries",
       [](std::string& b) { b.append(10, 'x'); }, 0, 4, 512 + 3 * 64},
      {"Physical BLOB block count not correct",
       [](std::string& b) { testing::StoreLE(b, kNextBlockNumberAt, 3, 4); }, 0, 4, 512 + 3 * 64},
      {"Invalid free BLOB block pointer in header",
       [](std::string& b) { testing::StoreLE(b, kFirstFreeBlockAt, 4, 4); }, VOREZI_HEADERCORRUPT,
       4, 512 + 3 * 64},
  };
  for (const Case& c : cases) {
    TScratchBlobFile scratch(64);
    TBlobFile& file = scratch.File();
    for (int i = 0; i < 3; ++i) Allocate(file);
    scratch.FlushAndDrop();
    file.Close();
    std::string bytes = testing::ReadBytes(scratch.Path());
    c.damage(bytes);
    testing::WriteBytes(scratch.Path(), bytes);
    file.OpenBlobFile();
    EXPECT_EQ(EngineErrorOf([&] { file.CheckHeader(); }), c.openCheck) << c.text;
    std::vector<std::string> messages;
    auto progress = [&](const std::string& m) { messages.push_back(m); };
    EXPECT_FALSE(file.VerifyFile(progress, true));
    EXPECT_EQ(messages, std::vector<std::string>{c.text});
    // A verify-only run leaves the file as it was.
    EXPECT_EQ(testing::ReadBytes(scratch.Path()), bytes) << "verify changes nothing";
    messages.clear();
    EXPECT_FALSE(file.VerifyFile(progress, false));
    EXPECT_EQ(messages, std::vector<std::string>{std::string(c.text) + ", error fixed"});
    // The repaired header reaches disk only through this write.
    file.WriteHeader(false);
    messages.clear();
    EXPECT_TRUE(file.VerifyFile(progress, true)) << c.text;
    EXPECT_TRUE(messages.empty());
    const auto reading = ReadBlobFileByHand(testing::ReadBytes(scratch.Path()), 64, {}, false);
    EXPECT_EQ(reading.nextBlockNumber, c.nextAfterRepair);
    EXPECT_EQ(testing::ReadBytes(scratch.Path()).size(), c.sizeAfterRepair);
    // None of the three blocks was freed, so a repaired free pointer must be 0.
    EXPECT_EQ(file.FirstFreeBlock(), 0u);
  }
}

TEST(TBlobFile, AHeaderThatCountsBlocksBeyondTheFileFailsItsCheck) {
  TScratchBlobFile scratch(64);
  TBlobFile& file = scratch.File();
  Allocate(file);
  scratch.FlushAndDrop();
  file.Close();
  std::string bytes = testing::ReadBytes(scratch.Path());
  testing::StoreLE(bytes, kNextBlockNumberAt, 1000, 4);
  testing::WriteBytes(scratch.Path(), bytes);
  file.OpenBlobFile();
  EXPECT_EQ(EngineErrorOf([&] { file.CheckHeader(); }), VOREZI_HEADERCORRUPT);
  std::vector<std::string> messages;
  // Repair sets the count from the file's size: one 64-byte block gives NextBlockNumber 2; the
  // other header checks find no fault.
  EXPECT_FALSE(file.VerifyFile([&](const std::string& m) { messages.push_back(m); }, false));
  EXPECT_EQ(messages,
            std::vector<std::string>{"Physical BLOB block count not correct, error fixed"});
  EXPECT_EQ(file.NextBlockNumber(), 2u);
  EXPECT_NO_THROW(file.CheckHeader());
}

// One record's chain (100 bytes in blocks 1..3 of 46 payload bytes, BlobID 7,
// physical record 5, RecordID 9), built by hand and damaged: verify reports
// each fault, repair fixes it so that a second verify finds none.
TEST(TBlobFile, VerifyAndRepairOfARecordsChain) {
  using testing::HandPutU32;
  const std::string kOffset = "Invalid BLOB offset in BLOB file for physical record # ";
  const std::string kSize = "BLOB size mismatch in BLOB file for physical record # ";
  const std::string kBlockSize = "Invalid block size in BLOB file for physical record # ";
  const std::string kPointer = "Invalid intra-block pointer in BLOB file for physical record # ";
  const std::string kRecursive =
      "Recursive intra-block pointer in BLOB file for physical record # ";
  struct Case {
    const char* what;
    std::function<void(testing::THandBlobFile&)> damage;
    std::vector<std::string> faults;
    std::uint32_t firstAfterRepair;
    std::size_t lengthAfterRepair;  // of the chain that is left
  };
  // Builds a damage step that stores a 32-bit value at an offset inside a block's disk image.
  auto set = [](std::uint32_t block, std::size_t at, std::uint32_t v) {
    return [=](testing::THandBlobFile& f) { HandPutU32(&f.Block(block)[at], v); };
  };
  // The chain holds 46 + 46 + 8 bytes. A short middle block reports both its size and a total of
  // 40; a bad link after block 2 leaves 92; a link back from block 3 is cut with all 100 bytes
  // still counted, so no size fault.
  const std::vector<Case> cases = {
      {"sound", [](testing::THandBlobFile&) {}, {}, 1, 100},
      {"wrong prior links only", set(3, kPriorBlockAt, 0), {}, 1, 100},
      {"first block of another BLOB", set(1, kBlobIdAt, 8), {kOffset}, 0, 0},
      {"no length", set(1, kTotalLengthAt, 0), {kSize}, 0, 0},
      {"short middle block",
       [](testing::THandBlobFile& f) { f.Block(1)[kUsedBytesAt] = 40; },
       {kBlockSize, kSize},
       1,
       40},
      {"link beyond the file", set(2, kNextBlockAt, 9), {kPointer, kSize}, 1, 92},
      {"link into another BLOB", set(3, kBlobIdAt, 8), {kPointer, kSize}, 1, 92},
      {"link back into the chain", set(3, kNextBlockAt, 1), {kRecursive}, 1, 100},
      {"length beyond the chain", set(1, kTotalLengthAt, 120), {kSize}, 1, 100},
  };
  // Matches the text CheckChain appends for physical record 5 with RecordID 9.
  const std::string where = "5 (logical record ID of 9)";
  for (const Case& c : cases) {
    testing::THandBlobFile hand(64);
    hand.AddChain(Text100(), 7);
    c.damage(hand);
    TScratchBlobFile scratch(hand.Bytes(false), 64);
    TBlobFile& file = scratch.File();
    std::vector<std::string> messages;
    // The report keeps a reference to the callback.
    const TVerifyCallback progress = [&](const std::string& m) { messages.push_back(m); };
    std::vector<std::string> expected;
    for (const std::string& f : c.faults) expected.push_back(f + where);
    {
      TCheckReport verify(progress, false);
      // A verify run returns the first block even where repair would drop the chain.
      EXPECT_EQ(file.CheckChain(verify, 1, 7, 5, 9, false), 1u) << c.what;
      EXPECT_EQ(messages, expected) << c.what;
    }
    EXPECT_EQ(scratch.Flushed(), hand.Bytes(false)) << c.what << ": verify changes nothing";
    messages.clear();
    for (std::string& e : expected) e += ", error fixed";
    TCheckReport repair(progress, true);
    // Repair returns 0 when it drops the chain and the first block otherwise.
    const std::uint32_t first = file.CheckChain(repair, 1, 7, 5, 9, false);
    EXPECT_EQ(messages, expected) << c.what;
    EXPECT_EQ(first, c.firstAfterRepair) << c.what;
    const std::string repaired = scratch.Flushed();
    // A dropped chain leaves nothing to check again.
    if (first != 0) {
      messages.clear();
      TCheckReport again(progress, false);
      file.CheckChain(again, first, 7, 5, 9, false);
      EXPECT_TRUE(messages.empty()) << c.what << ": " << ::testing::PrintToString(messages);
      const auto reading = ReadBlobFileByHand(repaired, 64, {{first, 7}}, false);
      EXPECT_EQ(reading.stored.at(first).size(), c.lengthAfterRepair) << c.what;
      for (const std::string& f : reading.faults) {
        // Repair rewrote every prior link along the chain it kept.
        EXPECT_FALSE(f.starts_with("PriorBlock")) << c.what << ": " << f;
      }
    }
  }
}

TEST(TBlobFile, RepairThatAdoptsIdentifiersKeepsAForeignFirstBlock) {
  testing::THandBlobFile hand(64);
  hand.AddChain(Text100(), 7);
  // All three blocks carry BlobID 8 while the record expects 7.
  for (std::uint32_t n = 1; n <= 3; ++n) testing::HandPutU32(&hand.Block(n)[kBlobIdAt], 8);
  TScratchBlobFile scratch(hand.Bytes(false), 64);
  std::vector<std::string> messages;
  const TVerifyCallback progress = [&](const std::string& m) { messages.push_back(m); };
  TCheckReport repair(progress, true);
  // Adoption rewrites block 1 to 7; block 2 still carries 8, so the chain is cut after block 1 and
  // its total set to the 46 bytes counted.
  EXPECT_EQ(scratch.File().CheckChain(repair, 1, 7, 5, 9, true), 1u);
  // The first block takes the slot's identifier; the next one still carries
  // the other, so the chain is cut after the first block.
  EXPECT_EQ(messages.front(),
            "Invalid BLOB offset in BLOB file for physical record # 5 (logical record ID of 9), "
            "error fixed");
  const auto reading = ReadBlobFileByHand(scratch.Flushed(), 64, {{1, 7}}, false);
  EXPECT_EQ(reading.stored.at(1).size(), 46u);
}

}  // namespace
}  // namespace vorezi
