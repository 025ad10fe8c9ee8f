#include "engine/blob/TBlobBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/testing/BlobTestSupport.h"

namespace vorezi {
namespace {

using namespace blob_layout;
using testing::EngineErrorOf;
using testing::ReadBlobFileByHand;
using testing::TBlobBytes;
using testing::TScratchBlobFile;

TFieldDescriptor MemoField(std::uint8_t compression) {
  TFieldDescriptor field = TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo);
  field.SetCompression(compression);
  return field;
}

// Text-like bytes: compressible, but not trivially.
TBlobBytes Text(std::size_t size, unsigned seed = 1) {
  static const char kWords[][8] = {"alder ", "birch ", "cedar ", "elm ", "fir\n", "oak, ", "yew. "};
  std::mt19937 random(seed);
  TBlobBytes out;
  out.reserve(size);
  while (out.size() < size) {
    for (const char* c = kWords[random() % 7]; *c != 0 && out.size() < size; ++c) out.push_back(*c);
  }
  return out;
}

struct TSlot {
  std::uint32_t first = 0;
  std::int32_t blobId = 0;
};

// Stores `value` in the BLOB of `slot` under `newId`, as posting a record
// does: the new chain is written, the slot changed, and then the old chain
// freed. `newChain` gets the blocks the value was written to, while the old
// chain was still whole.
void Store(TBlobFile& file, const TFieldDescriptor& field, TSlot& slot, const TBlobBytes& value,
           std::int32_t newId, std::vector<std::uint32_t>* newChain = nullptr) {
  TBlobBuffer buffer(file, field, 1, TBlobOpenMode::ReadWrite);
  buffer.Load(slot.first, slot.blobId);
  buffer.Truncate(0);
  buffer.Write(0, value.size(), value.data());
  buffer.WriteBack(newId);
  if (newChain != nullptr) {
    *newChain = buffer.FirstBlock() != 0 ? file.ChainOf(buffer.FirstBlock(), buffer.BlobID())
                                         : std::vector<std::uint32_t>{};
  }
  const TSlot old = slot;
  slot = {buffer.FirstBlock(), buffer.BlobID()};
  if (old.first != 0) file.FreeChain(old.first, old.blobId);
}

TBlobBytes LoadValue(TBlobFile& file, const TFieldDescriptor& field, TSlot slot) {
  TBlobBuffer buffer(file, field, 1, TBlobOpenMode::Read);
  buffer.Load(slot.first, slot.blobId);
  return buffer.Value();
}

std::vector<std::pair<std::uint32_t, std::int32_t>> Chains(const std::vector<TSlot>& slots) {
  std::vector<std::pair<std::uint32_t, std::int32_t>> chains;
  for (const TSlot& s : slots) {
    if (s.first != 0) chains.emplace_back(s.first, s.blobId);
  }
  return chains;
}

TEST(TBlobBuffer, ValuesRoundTripAtEveryLevelPlainAndEncrypted) {
  constexpr std::uint32_t kBlockSize = 512;
  constexpr std::size_t kPayload = kBlockSize - kBlockHeaderSize;
  const std::vector<std::size_t> sizes = {0, 1, kPayload - 1, kPayload, kPayload + 1, 3 << 20};
  for (bool encrypted : {false, true}) {
    for (std::uint8_t level = 0; level <= 9; ++level) {
      SCOPED_TRACE(std::string(encrypted ? "encrypted" : "plain") + ", level " +
                   std::to_string(level));
      TScratchBlobFile scratch(kBlockSize, encrypted);
      TBlobFile& file = scratch.File();
      const TFieldDescriptor field = MemoField(level);
      std::vector<TSlot> slots(sizes.size());
      std::vector<TBlobBytes> values;
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        values.push_back(Text(sizes[i], static_cast<unsigned>(i + 1)));
        Store(file, field, slots[i], values.back(), static_cast<std::int32_t>(i + 1));
      }
      scratch.Reopen();
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(slots[i].first == 0, sizes[i] == 0) << sizes[i];
        EXPECT_TRUE(LoadValue(file, field, slots[i]) == values[i]) << sizes[i];
      }
      // The file read by hand: sound chains whose stored bytes are the value
      // or a zlib stream of it.
      const auto reading = ReadBlobFileByHand(testing::ReadBytes(scratch.Path()), kBlockSize,
                                              Chains(slots), encrypted);
      EXPECT_TRUE(reading.faults.empty()) << ::testing::PrintToString(reading.faults);
      for (std::size_t i = 1; i < sizes.size(); ++i) {
        const TBlobBytes& stored = reading.stored.at(slots[i].first);
        EXPECT_TRUE((level == 0 ? stored : testing::ZlibValue(stored, sizes[i])) == values[i])
            << sizes[i];
      }
    }
  }
}

TEST(TBlobBuffer, AThousandBytesInHalfKilobyteBlocksTakeThreeBlocks) {
  TScratchBlobFile scratch(512);
  TSlot slot;
  Store(scratch.File(), MemoField(0), slot, Text(1000), 42);
  scratch.FlushAndDrop();
  const std::string bytes = testing::ReadBytes(scratch.Path());
  ASSERT_EQ(bytes.size(), 512u + 3 * 512);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) {
    return testing::HandU32(reinterpret_cast<const std::uint8_t*>(&bytes[at]));
  };
  const std::size_t b1 = BlockOffset(512, 1), b2 = BlockOffset(512, 2), b3 = BlockOffset(512, 3);
  EXPECT_EQ(u16(b1 + kUsedBytesAt), 494);
  EXPECT_EQ(u16(b2 + kUsedBytesAt), 494);
  EXPECT_EQ(u16(b3 + kUsedBytesAt), 12);
  EXPECT_EQ(u32(b1 + kTotalLengthAt), 1000u);
  EXPECT_EQ(u32(b2 + kTotalLengthAt), 0u);
  EXPECT_EQ(u32(b1 + kNextBlockAt), 2u);
  EXPECT_EQ(u32(b3 + kNextBlockAt), 0u);
  EXPECT_EQ(u32(b3 + kPriorBlockAt), 2u);
  EXPECT_EQ(u32(b2 + kBlobIdAt), 42u);
}

// A rewrite writes the new value into blocks that the old chain does not
// use (the free chain's first, then new ones at the end), so that the old
// value is whole until the record names the new one; the old chain's blocks
// are freed after, and the next rewrite takes them, so that rewrites of the
// same size keep the file at the live value plus one value's worth of
// blocks.
TEST(TBlobBuffer, RewritesGoBesideTheOldChainAndReuseItsBlocksAfterwards) {
  TScratchBlobFile scratch(512);
  TBlobFile& file = scratch.File();
  const TFieldDescriptor field = MemoField(0);
  TSlot slot;
  // The free chain as it must be: freed blocks go on its front in chain
  // order, and allocations take from its front.
  std::vector<std::uint32_t> freeChain;
  auto rewrite = [&](const char* step, const TBlobBytes& value, std::int32_t id) {
    SCOPED_TRACE(step);
    const std::vector<std::uint32_t> old =
        slot.first != 0 ? file.ChainOf(slot.first, slot.blobId) : std::vector<std::uint32_t>{};
    std::vector<std::uint32_t> written;
    Store(file, field, slot, value, id, &written);
    for (std::uint32_t b : written) {
      EXPECT_EQ(std::count(old.begin(), old.end(), b), 0)
          << "block " << b << " of the old chain was written over";
    }
    const std::size_t fromFree = std::min(written.size(), freeChain.size());
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(fromFree),
                           freeChain.begin()))
        << "free blocks are taken before the file grows";
    freeChain.erase(freeChain.begin(), freeChain.begin() + static_cast<std::ptrdiff_t>(fromFree));
    freeChain.insert(freeChain.begin(), old.rbegin(), old.rend());

    scratch.FlushAndDrop();
    const auto reading =
        ReadBlobFileByHand(testing::ReadBytes(scratch.Path()), 512, Chains({slot}), false);
    EXPECT_TRUE(reading.faults.empty()) << ::testing::PrintToString(reading.faults);
    EXPECT_EQ(reading.freeChain, freeChain);
    EXPECT_TRUE(LoadValue(file, field, slot) == value);
    return testing::ReadBytes(scratch.Path()).size();
  };
  EXPECT_EQ(rewrite("written", Text(1000), 1), 512u + 3 * 512);
  // Shrunk: one new block at the end, then the three old ones freed.
  EXPECT_EQ(rewrite("shrunk", Text(10), 2), 512u + 4 * 512);
  // Grown: the freed blocks are taken back; the file does not grow.
  EXPECT_EQ(rewrite("grown", Text(1200, 5), 3), 512u + 4 * 512);
  // Rewritten at the same size again and again: the file grows once by what
  // the free chain lacked, and then no more.
  const std::size_t settled = rewrite("rewritten", Text(1200, 6), 4);
  EXPECT_EQ(settled, 512u + 6 * 512);
  for (std::int32_t id = 5; id < 10; ++id) {
    EXPECT_EQ(rewrite("rewritten again", Text(1200, static_cast<unsigned>(id)), id), settled);
  }
  // Emptied: no chain, and every block free.
  rewrite("emptied", {}, 10);
  EXPECT_EQ(slot.first, 0u);
  EXPECT_EQ(slot.blobId, 10);
  EXPECT_EQ(freeChain.size(), 6u);
  // A new value of another record takes free blocks only.
  TSlot fresh;
  Store(file, field, fresh, Text(1400, 7), 11);
  EXPECT_EQ(file.NextBlockNumber(), 7u);
  EXPECT_TRUE(LoadValue(file, field, fresh) == Text(1400, 7));
}

// A chain of 100 bytes in 64-byte blocks (46 payload bytes each), blocks
// 1..3, built by hand, then damaged.
TEST(TBlobBuffer, DamagedChainsFailWithTheirErrorsAndNeverHang) {
  constexpr std::int32_t kId = 7;
  struct Case {
    const char* what;
    std::function<void(testing::THandBlobFile&)> damage;
    int code;
  };
  auto set = [](std::uint32_t block, std::size_t at, std::uint32_t v) {
    return [=](testing::THandBlobFile& f) { testing::HandPutU32(&f.Block(block)[at], v); };
  };
  const std::vector<Case> cases = {
      {"sound", [](testing::THandBlobFile&) {}, 0},
      {"loop back to the first block", set(2, kNextBlockAt, 1), VOREZI_MEMOCORRUPT},
      {"block leads to itself", set(1, kNextBlockAt, 1), VOREZI_MEMOCORRUPT},
      {"ends early", set(2, kNextBlockAt, 0), VOREZI_ENDOFBLOB},
      {"next block beyond the file", set(2, kNextBlockAt, 4), VOREZI_MEMOCORRUPT},
      {"next block far beyond the file", set(1, kNextBlockAt, 0x7FFFFFFF), VOREZI_MEMOCORRUPT},
      {"a later block of another BLOB", set(3, kBlobIdAt, 8), VOREZI_MEMOCORRUPT},
      {"first block of another BLOB", set(1, kBlobIdAt, 8), VOREZI_MEMOCORRUPT},
      {"length beyond every block of the file", set(1, kTotalLengthAt, 0x7FFFFFFF),
       VOREZI_ENDOFBLOB},
      {"negative length", set(1, kTotalLengthAt, 0x80000000), VOREZI_MEMOCORRUPT},
      {"blocks that carry nothing, looping",
       [](testing::THandBlobFile& f) {
         for (std::uint32_t n = 1; n <= 3; ++n) f.Block(n)[kUsedBytesAt] = 0;
         testing::HandPutU32(&f.Block(3)[kNextBlockAt], 2);
       },
       VOREZI_MEMOCORRUPT},
  };
  const TBlobBytes value = Text(100);
  for (const Case& c : cases) {
    testing::THandBlobFile hand(64);
    const std::uint32_t first = hand.AddChain(value, kId);
    c.damage(hand);
    TScratchBlobFile opened(hand.Bytes(false), 64);
    TBlobBuffer buffer(opened.File(), MemoField(0), 1, TBlobOpenMode::Read);
    EXPECT_EQ(EngineErrorOf([&] { buffer.Load(first, kId); }), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_TRUE(buffer.Value() == value);
    }
    // A failed load leaves no block pinned.
    for (std::uint32_t n = 1; n <= opened.File().BlockCount(); ++n) {
      const TBuffer* cached = opened.File().CachedPage(n);
      EXPECT_TRUE(cached == nullptr || cached->PinCount() == 0) << c.what << ", block " << n;
    }
  }
}

// The tail of a chain beyond its value is checked before a write: one that
// loops back or leads into another BLOB fails the write, and nothing in the
// file changes.
TEST(TBlobBuffer, AWriteOverADamagedTailChangesNothing) {
  for (std::uint32_t badNext : {1u, 4u}) {
    testing::THandBlobFile hand(64);
    const std::uint32_t first = hand.AddChain(Text(100), 7);
    hand.AddChain(Text(40), 9);                                  // block 4
    testing::HandPutU32(&hand.Block(3)[kNextBlockAt], badNext);  // past TotalLength
    const std::string before = hand.Bytes(false);
    TScratchBlobFile opened(before, 64);
    TBlobBuffer buffer(opened.File(), MemoField(0), 1, TBlobOpenMode::ReadWrite);
    buffer.Load(first, 7);
    EXPECT_TRUE(buffer.Value() == Text(100));
    buffer.Write(0, 5, "fresh");
    EXPECT_EQ(EngineErrorOf([&] { buffer.WriteBack(10); }), VOREZI_MEMOCORRUPT) << badNext;
    EXPECT_EQ(opened.Flushed(), before) << badNext;
  }
}

TEST(TBlobBuffer, ARecordChangedUnderTheCursorIsReadAgainOnce) {
  testing::THandBlobFile hand(64);
  const std::uint32_t oldFirst = hand.AddChain(Text(100, 1), 7);
  const std::uint32_t newFirst = hand.AddChain(Text(60, 2), 8);
  // The record's BLOB was rewritten as BlobID 8 over the old first block.
  testing::HandPutU32(&hand.Block(oldFirst)[kBlobIdAt], 8);
  TScratchBlobFile opened(hand.Bytes(false), 64);
  TBlobBuffer buffer(opened.File(), MemoField(0), 1, TBlobOpenMode::Read);
  int rereads = 0;
  buffer.Load(oldFirst, 7, [&](std::uint32_t& first, std::int32_t& id) {
    ++rereads;
    first = newFirst;
    id = 8;
  });
  EXPECT_EQ(rereads, 1);
  EXPECT_TRUE(buffer.Value() == Text(60, 2));
  EXPECT_EQ(buffer.FirstBlock(), newFirst);
  EXPECT_EQ(buffer.BlobID(), 8);
  // A slot that still does not fit after the re-read is corruption; a
  // deleted record's error passes through.
  EXPECT_EQ(EngineErrorOf([&] { buffer.Load(oldFirst, 7, [](std::uint32_t&, std::int32_t&) {}); }),
            VOREZI_MEMOCORRUPT);
  EXPECT_EQ(EngineErrorOf([&] {
              buffer.Load(oldFirst, 7, [&](std::uint32_t&, std::int32_t&) {
                opened.Engine().RaiseError({.code = VOREZI_KEYORRECDELETED, .tableName = "T"});
              });
            }),
            VOREZI_KEYORRECDELETED);
}

// A file built by hand from the format's tables, enciphered by the reference
// cipher, with a compressed and a plain value and a free block.
TEST(TBlobBuffer, AHandBuiltEncryptedFileReadsBackValueForValue) {
  testing::THandBlobFile hand(128);
  const TBlobBytes memo = Text(5000, 3);
  const TBlobBytes picture = Text(300, 4);
  const std::uint32_t memoFirst = hand.AddChain(testing::ZlibStream(memo, 6), 11);
  const std::uint32_t pictureFirst = hand.AddChain(picture, 12);
  const std::uint32_t freeBlock = hand.AddFreeBlock(0);
  hand.SetFirstFreeBlock(freeBlock);
  TScratchBlobFile opened(hand.Bytes(true), 128, true);
  TBlobFile& file = opened.File();
  EXPECT_NO_THROW(file.CheckHeader());
  EXPECT_TRUE(LoadValue(file, MemoField(6), {memoFirst, 11}) == memo);
  EXPECT_TRUE(LoadValue(file, MemoField(0), {pictureFirst, 12}) == picture);
  // A new one-block value takes the free block; the file does not grow.
  const std::uint32_t blocks = file.BlockCount();
  TSlot slot;
  Store(file, MemoField(0), slot, Text(20), 13);
  EXPECT_EQ(slot.first, freeBlock);
  EXPECT_EQ(file.BlockCount(), blocks);
  const auto reading = ReadBlobFileByHand(
      opened.Flushed(), 128, {{memoFirst, 11}, {pictureFirst, 12}, {slot.first, 13}}, true);
  EXPECT_TRUE(reading.faults.empty()) << ::testing::PrintToString(reading.faults);
  EXPECT_TRUE(reading.stored.at(slot.first) == Text(20));
}

// A block read that finds the table changed by another program (the table
// dropped its caches) ends the load with a restart, and the load made again
// reads the value.
TEST(TBlobBuffer, ALoadRestartsWhenTheTableChangedUnderIt) {
  struct TChangingTable : TPlainTableHooks {
    TChangingTable() : TPlainTableHooks("T") {}
    bool changed = false;
    bool ReadLockAndCheckChanges() override { return std::exchange(changed, false); }
  } table;
  testing::THandBlobFile hand(64);
  const std::uint32_t first = hand.AddChain(Text(100), 7);
  testing::TTempDir dir;
  testing::WriteBytes(dir / "t.blb", hand.Bytes(false));
  TDataEngine engine;
  TFileRegistry registry{engine};
  TBlobFile file(&table, registry);
  file.SetName(dir / "t.blb");
  file.SetBlockSize(64);
  file.OpenBlobFile();
  TBlobBuffer buffer(file, MemoField(0), 1, TBlobOpenMode::Read);
  table.changed = true;
  EXPECT_THROW(buffer.Load(first, 7), TTableRestart);
  buffer.Load(first, 7);
  EXPECT_TRUE(buffer.Value() == Text(100));
  file.Close();
}

TEST(TBlobBuffer, AValueThatInflatesBeyondTheLimitFails) {
  TScratchBlobFile scratch(512);
  TBlobFile& file = scratch.File();
  const TFieldDescriptor field = MemoField(9);
  TSlot slot;
  Store(file, field, slot, TBlobBytes(100000, 0), 1);
  scratch.Reopen();
  TBlobBuffer buffer(file, field, 1, TBlobOpenMode::Read);
  EXPECT_EQ(EngineErrorOf([&] { buffer.Load(slot.first, slot.blobId, {}, 99999); }),
            VOREZI_UNCOMPRESS);
  EXPECT_EQ(EngineErrorOf([&] { buffer.Load(slot.first, slot.blobId, {}, 100000); }), 0);
  EXPECT_EQ(buffer.Size(), 100000u);
}

TEST(TBlobBuffer, ReadsCopyWhatIsThereAndOnlyReadWriteBuffersChange) {
  TScratchBlobFile scratch(64);
  TBlobFile& file = scratch.File();
  TSlot slot;
  Store(file, MemoField(0), slot, Text(100), 1);
  TBlobBuffer reader(file, MemoField(0), 1, TBlobOpenMode::Read);
  reader.Load(slot.first, slot.blobId);
  EXPECT_FALSE(reader.Write(0, 3, "abc"));
  EXPECT_FALSE(reader.Truncate(0));
  EXPECT_FALSE(reader.Modified());
  EXPECT_EQ(reader.Size(), 100u);
  char target[10] = {};
  EXPECT_EQ(reader.Read(95, 10, target), 5u);
  const TBlobBytes value = Text(100);
  EXPECT_EQ(std::string(target, 5), std::string(value.begin() + 95, value.end()));
  EXPECT_EQ(reader.Read(100, 10, target), 0u);
  EXPECT_EQ(reader.Read(500, 10, target), 0u);

  TBlobBuffer writer(file, MemoField(0), 1, TBlobOpenMode::ReadWrite);
  writer.KeepOriginal();
  writer.Load(slot.first, slot.blobId);
  EXPECT_TRUE(writer.Write(110, 2, "zz"));  // past the end: the gap is zeros
  EXPECT_TRUE(writer.Modified());
  EXPECT_EQ(writer.Size(), 112u);
  EXPECT_EQ(writer.Value()[105], 0);
  EXPECT_TRUE(writer.Original() == Text(100));
  EXPECT_EQ(EngineErrorOf([&] { writer.Write(kMaxBlobBytes, 1, "x"); }), VOREZI_INVALIDBLOBLEN);
}

// Reading a chain asks the cache for the blocks it still needs, so a chain
// of consecutive blocks comes in one read after its first block.
TEST(TBlobBuffer, ALongChainIsReadAheadInOneRun) {
  TScratchBlobFile scratch(512);
  TBlobFile& file = scratch.File();
  TSlot slot;
  Store(file, MemoField(0), slot, Text(20 * 494), 1);
  scratch.Reopen();
  ASSERT_GE(file.Capacity(), 20u);
  EXPECT_TRUE(LoadValue(file, MemoField(0), slot) == Text(20 * 494));
  EXPECT_EQ(file.Statistics().physicalReads, 20u);
  EXPECT_EQ(file.Statistics().readOperations, 2u);
}

}  // namespace
}  // namespace vorezi
