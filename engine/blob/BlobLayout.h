// Where every byte of a BLOB file lies: the 512-byte header, the blocks after
// it, the 18-byte header at the start of each block, and the 8-byte slot a
// BLOB field holds in its record. The file code and the tests that build BLOB
// files by hand both read the offsets from here. Integers are little-endian;
// block numbers are 1-based, 0 meaning none.
//
// Header:
//   0  ChangeCount (4)        4  reserved (4)          8  FileVersion (1)
//   9  SignatureDigest (16)  25  FirstFreeBlock (4)   29  NextBlockNumber (4)
//  33  header-modified flag (1), then reserved up to 512
// Block n at 512 + (n - 1) * block size; its header:
//   0  PriorBlock (4)   4  NextBlock (4)   8  UsedBytes (2, unsigned)
//  10  BlobID (4)      14  TotalLength (4, in the first block only)
// then the payload of block size - 18 bytes.
// Record slot (after the field's null flag):
//   0  first block (4)  4  BlobID (4)
//
// Thread contract: constants and pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorezi::blob_layout {

// ---- File header --------------------------------------------------------------
inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kChangeCountAt = 0;
inline constexpr std::size_t kFileVersionAt = 8;
inline constexpr std::size_t kSignatureDigestAt = 9;
inline constexpr std::size_t kSignatureDigestBytes = 16;
inline constexpr std::size_t kFirstFreeBlockAt = 25;
inline constexpr std::size_t kNextBlockNumberAt = 29;
inline constexpr std::size_t kHeaderModifiedAt = 33;
inline constexpr std::uint8_t kFileVersion = 6;

// ---- Blocks ---------------------------------------------------------------------
inline constexpr std::uint32_t kMinBlockSize = 64;
inline constexpr std::uint32_t kMaxBlockSize = 65536;
inline constexpr std::size_t kBlockHeaderSize = 18;
inline constexpr std::size_t kPriorBlockAt = 0;
inline constexpr std::size_t kNextBlockAt = 4;
inline constexpr std::size_t kUsedBytesAt = 8;
inline constexpr std::size_t kBlobIdAt = 10;
inline constexpr std::size_t kTotalLengthAt = 14;

constexpr bool ValidBlockSize(std::uint32_t blockSize) {
  return blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize;
}
// Value bytes one block carries.
constexpr std::size_t Payload(std::uint32_t blockSize) { return blockSize - kBlockHeaderSize; }
constexpr std::int64_t BlockOffset(std::uint32_t blockSize, std::uint32_t block) {
  return static_cast<std::int64_t>(kHeaderSize) +
         static_cast<std::int64_t>(block - 1) * static_cast<std::int64_t>(blockSize);
}

// ---- Record slot ----------------------------------------------------------------
inline constexpr std::size_t kSlotFirstBlockAt = 0;
inline constexpr std::size_t kSlotBlobIdAt = 4;
inline constexpr std::size_t kSlotBytes = 8;

}  // namespace vorezi::blob_layout
