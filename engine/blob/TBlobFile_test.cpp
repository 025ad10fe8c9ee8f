#include "engine/blob/TBlobFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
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
  for (std::uint32_t n = file.FirstFreeBlock(); n != 0 && chain.size() <= file.BlockCount();) {
    chain.push_back(n);
    TBlock* block = file.GetBlock(n);
    n = block->NextBlock();
    file.ReleasePage(block);
  }
  return chain;
}

std::uint32_t Allocate(TBlobFile& file) {
  TBlock* block = file.AllocateBlock();
  const std::uint32_t n = block->PageNumber();
  file.ReleasePage(block);
  return n;
}

void Free(TBlobFile& file, std::uint32_t n) {
  TBlock* block = file.GetBlock(n);
  file.FreeBlock(block);
  file.ReleasePage(block);
}

TEST(TBlobFile, ANewFileIsItsHeaderOnly) {
  for (bool encrypted : {false, true}) {
    TScratchBlobFile scratch(512, encrypted);
    TBlobFile& file = scratch.File();
    const std::string bytes = testing::ReadBytes(scratch.Path());
    ASSERT_EQ(bytes.size(), kHeaderSize);
    const auto reading = ReadBlobFileByHand(bytes, 512, {}, encrypted);
    EXPECT_TRUE(reading.faults.empty()) << ::testing::PrintToString(reading.faults);
    EXPECT_EQ(reading.nextBlockNumber, 1u);
    EXPECT_EQ(reading.changeCount, 1);
    EXPECT_EQ(std::memcmp(bytes.data() + kSignatureDigestAt, file.Engine().SignatureDigest().data(),
                          16) == 0,
              !encrypted);
    scratch.Reopen();
    EXPECT_EQ(file.FileVersion(), 6);
    EXPECT_EQ(file.NextBlockNumber(), 1u);
    EXPECT_EQ(file.FirstFreeBlock(), 0u);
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
    if (file.IsOpen()) file.Close();
  }
  file.SetBlockSize(70000);
  EXPECT_EQ(EngineErrorOf([&] { file.CreateBlobFile(); }), VOREZI_BLOBLIMIT);
}

TEST(TBlobFile, HeaderWritesCountChangesThatAnotherReaderNotices) {
  TScratchBlobFile scratch(128, true);
  TBlobFile& file = scratch.File();
  scratch.Reopen();
  file.SetFirstFreeBlock(0);  // unchanged: the header stays clean
  EXPECT_FALSE(file.HeaderModified());
  file.WriteHeader(false);
  EXPECT_EQ(file.ChangeCount(), 1);
  Allocate(file);  // a new block moves NextBlockNumber
  EXPECT_TRUE(file.HeaderModified());
  scratch.FlushAndDrop();
  EXPECT_EQ(file.ChangeCount(), 2);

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
  Free(file, 2);
  Free(file, 1);
  EXPECT_EQ(FreeChain(file), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(file.AllocationCandidate(), 1u);
  EXPECT_EQ(Allocate(file), 1u);
  EXPECT_EQ(Allocate(file), 2u);
  EXPECT_EQ(file.FirstFreeBlock(), 0u);
  EXPECT_EQ(Allocate(file), 4u);
  EXPECT_EQ(file.NextBlockNumber(), 5u);
  // A block number from the file that names no block is corruption, never a
  // new block.
  EXPECT_EQ(EngineErrorOf([&] { file.GetBlock(5); }), VOREZI_MEMOCORRUPT);
  EXPECT_EQ(EngineErrorOf([&] { file.GetBlock(0); }), VOREZI_MEMOCORRUPT);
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
  block->SetNextBlock(2);  // the free block leads to itself
  file.ReleasePage(block);
  EXPECT_EQ(EngineErrorOf([&] { Allocate(file); }), VOREZI_MEMOCORRUPT);
  block = file.GetBlock(2);
  block->SetNextBlock(9);  // beyond the file
  file.ReleasePage(block);
  EXPECT_EQ(EngineErrorOf([&] { Allocate(file); }), VOREZI_MEMOCORRUPT);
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
  EXPECT_EQ(file.ChangeCount(), changes + 1);
  EXPECT_EQ(testing::ReadBytes(scratch.Path()).size(), kHeaderSize);
  EXPECT_EQ(Allocate(file), 1u);
}

TEST(TBlobFile, TheCacheHoldsPayloadsWithinTheBlobSettings) {
  TScratchBlobFile scratch(512);
  TBlobFile& file = scratch.File();
  EXPECT_EQ(file.PageBytesInMemory(), 494);
  EXPECT_EQ(file.PageBytesOnDisk(), 512);
  EXPECT_EQ(file.FirstPageOffset(), 512);
  file.Engine().SetMaxTableBlobBufferSize(32768);
  file.Engine().SetMaxTableBlobBufferCount(8192);
  EXPECT_EQ(file.CacheLimit(), 32768u / (494 + 56));
  file.Engine().SetMaxTableBlobBufferCount(40);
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
    EXPECT_EQ(testing::ReadBytes(scratch.Path()), bytes) << "verify changes nothing";
    messages.clear();
    EXPECT_FALSE(file.VerifyFile(progress, false));
    EXPECT_EQ(messages, std::vector<std::string>{std::string(c.text) + ", error fixed"});
    file.WriteHeader(false);
    messages.clear();
    EXPECT_TRUE(file.VerifyFile(progress, true)) << c.text;
    EXPECT_TRUE(messages.empty());
    const auto reading = ReadBlobFileByHand(testing::ReadBytes(scratch.Path()), 64, {}, false);
    EXPECT_EQ(reading.nextBlockNumber, c.nextAfterRepair);
    EXPECT_EQ(testing::ReadBytes(scratch.Path()).size(), c.sizeAfterRepair);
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
  EXPECT_FALSE(file.VerifyFile([&](const std::string& m) { messages.push_back(m); }, false));
  EXPECT_EQ(messages,
            std::vector<std::string>{"Physical BLOB block count not correct, error fixed"});
  EXPECT_EQ(file.NextBlockNumber(), 2u);
  EXPECT_NO_THROW(file.CheckHeader());
}

}  // namespace
}  // namespace vorezi
