/*
 * Tests TMemoryFile on its own, without a registry. It checks that the size stays exact while
 * whole chunks hold the bytes, that reads cross chunk borders and stop at the end, and that each
 * handle keeps its own position. It also checks that truncation frees chunks and regrowth reads
 * zeros, and that byte-range locks belong to handles and are released on close.
 */
#include "engine/files/TMemoryFile.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"

namespace vorezi {
namespace {

constexpr std::int64_t kChunk = TMemoryFile::kChunkBytes;

TEST(MemoryFile, SizeIsExactWhileWholeChunksHoldTheBytes) {
  TMemoryFile file("mem");
  int h = file.Create({});
  ASSERT_GT(h, 0);
  // kChunk + 100 bytes need a second chunk that holds only 100 of them.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(kChunk + 100));
  // The values wrap at 256, so each byte is its index mod 256.
  std::iota(data.begin(), data.end(), 0);
  ASSERT_EQ(file.Write(h, data.data(), static_cast<std::int64_t>(data.size())),
            static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(file.GetSize(), kChunk + 100);
  EXPECT_EQ(file.ChunkCount(), 2u);
  // Read across the chunk border.
  std::vector<std::uint8_t> back(200);
  // Reading 200 bytes from 100 before the border takes 100 bytes from each chunk.
  ASSERT_EQ(file.Seek(h, 0, kChunk - 100), kChunk - 100);
  ASSERT_EQ(file.Read(h, back.data(), 200), 200);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + (kChunk - 100)));
  // A read at the end returns what is left.
  file.Seek(h, 2, -10);
  EXPECT_EQ(file.Read(h, back.data(), 200), 10);
  EXPECT_EQ(file.Read(h, back.data(), 200), 0);
}

TEST(MemoryFile, HandlesKeepTheirOwnPositions) {
  TMemoryFile file("mem");
  int a = file.Create({});
  int b = file.Open({});
  ASSERT_NE(a, b);
  file.Write(a, "hello world", 11);
  char buffer[5];
  ASSERT_EQ(file.Read(b, buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(file.Seek(a, 1, 0), 11);
  EXPECT_EQ(file.Seek(b, 1, 0), 5);
  EXPECT_EQ(file.Seek(b, 1, -6), -VOREZI_OSUNKNOWN);  // before the start
}

TEST(MemoryFile, TruncationReleasesChunksAndRegrowthReadsZeros) {
  TMemoryFile file("mem");
  int h = file.Create({});
  std::vector<std::uint8_t> ones(static_cast<std::size_t>(3 * kChunk), 1);
  file.Write(h, ones.data(), static_cast<std::int64_t>(ones.size()));
  // The zero-byte write at position 10 truncates three chunks' worth of bytes to 10 bytes in one
  // chunk.
  file.Seek(h, 0, 10);
  ASSERT_EQ(file.Write(h, nullptr, 0), 0);
  EXPECT_EQ(file.GetSize(), 10);
  EXPECT_EQ(file.ChunkCount(), 1u);
  // Writing past the end leaves a gap of zeros, not the old bytes.
  file.Seek(h, 0, 100);
  file.Write(h, "x", 1);
  std::vector<std::uint8_t> back(101);
  file.Seek(h, 0, 0);
  ASSERT_EQ(file.Read(h, back.data(), 101), 101);
  // Byte 9 survives the truncation; bytes 10 through 99 read zero rather than the old ones.
  EXPECT_EQ(back[9], 1);
  EXPECT_EQ(back[10], 0);
  EXPECT_EQ(back[99], 0);
  EXPECT_EQ(back[100], 'x');
  // Create empties the content.
  file.Close(h);
  h = file.Create({});
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.ChunkCount(), 0u);
}

TEST(MemoryFile, LocksBelongToHandlesAndCloseReleasesThem) {
  TMemoryFile file("mem");
  int a = file.Create({});
  int b = file.Open({});
  // Offsets above 32 bits work. 4294967290 with length 5 covers the byte a already holds, so even
  // a is refused.
  ASSERT_TRUE(file.LockRegion(a, 4294967294LL, 1));
  EXPECT_FALSE(file.LockRegion(b, 4294967294LL, 1));
  EXPECT_FALSE(file.LockRegion(a, 4294967290LL, 5));
  EXPECT_FALSE(file.UnlockRegion(b, 4294967294LL, 1));
  file.Close(a);
  // Closing a released its lock, so b now gets it.
  EXPECT_TRUE(file.LockRegion(b, 4294967294LL, 1));
  EXPECT_FALSE(file.LockRegion(a, 0, 1));  // a closed handle locks nothing
  // Reads through a closed handle give -1.
  EXPECT_EQ(file.Read(a, nullptr, 0), -1);
}

}  // namespace
}  // namespace vorezi
