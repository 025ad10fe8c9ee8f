/*
 * Converts a BLOB block between its disk image and its cached form. Loading deciphers a copy of
 * the image, reads the header fields into members and hands the payload to the plain buffer;
 * storing writes the fields and payload into the target, then enciphers the whole image in place.
 * Each setter marks the block dirty so the cache writes it back before reusing the buffer.
 */
#include "engine/blob/TBlock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/blob/BlobLayout.h"
#include "engine/blob/TBlobFile.h"
#include "engine/util/ByteOrder.h"

namespace vorezi {

using namespace blob_layout;

TBlock::TBlock(TBlobFile& owner, std::uint32_t blockSize)
    : TBuffer(owner, Payload(blockSize)), file_(owner) {}

void TBlock::LoadImage(const std::uint8_t* disk, std::size_t diskBytes) {
  // The disk image belongs to the cache's read buffer, which may hold the
  // following blocks too: decipher a copy.
  std::vector<std::uint8_t> image(disk, disk + diskBytes);
  file_.DecipherImage(image.data(), image.size());
  const std::uint8_t* h = image.data();
  prior_ = LoadU32LE(h + kPriorBlockAt);
  next_ = LoadU32LE(h + kNextBlockAt);
  used_ = LoadU16LE(h + kUsedBytesAt);
  blobId_ = static_cast<std::int32_t>(LoadU32LE(h + kBlobIdAt));
  totalLength_ = static_cast<std::int32_t>(LoadU32LE(h + kTotalLengthAt));
  // An image shorter than the header gives an empty payload, which the buffer fills with zeros.
  const std::size_t payload = diskBytes > kBlockHeaderSize ? diskBytes - kBlockHeaderSize : 0;
  TBuffer::LoadImage(h + std::min(diskBytes, kBlockHeaderSize), payload);
}

void TBlock::StoreImage(std::uint8_t* target, std::size_t diskBytes) {
  std::uint8_t* h = target;
  // Zeroing first leaves any header bytes between the fields zero on disk.
  std::memset(h, 0, kBlockHeaderSize);
  StoreU32LE(h + kPriorBlockAt, prior_);
  StoreU32LE(h + kNextBlockAt, next_);
  StoreU16LE(h + kUsedBytesAt, used_);
  StoreU32LE(h + kBlobIdAt, static_cast<std::uint32_t>(blobId_));
  StoreU32LE(h + kTotalLengthAt, static_cast<std::uint32_t>(totalLength_));
  TBuffer::StoreImage(target + kBlockHeaderSize, diskBytes - kBlockHeaderSize);
  // Enciphering comes last, once header and payload are both in target.
  file_.EncipherImage(target, diskBytes);
}

void TBlock::Clear() {
  TBuffer::Clear();
  prior_ = next_ = 0;
  used_ = 0;
  blobId_ = totalLength_ = 0;
}

void TBlock::SetPriorBlock(std::uint32_t block) {
  prior_ = block;
  // Dirty blocks are never evicted unwritten.
  MarkDirty();
}

void TBlock::SetNextBlock(std::uint32_t block) {
  next_ = block;
  MarkDirty();
}

void TBlock::SetUsedBytes(std::uint16_t bytes) {
  used_ = bytes;
  MarkDirty();
}

void TBlock::SetBlobID(std::int32_t id) {
  blobId_ = id;
  MarkDirty();
}

void TBlock::SetTotalLength(std::int32_t length) {
  totalLength_ = length;
  MarkDirty();
}

void TPinnedBlock::Reset(TBlock* block) {
  // Releases the previous block through the file that owns it before holding the new one; Reset()
  // with no block only releases.
  if (block_ != nullptr) block_->Owner().ReleasePage(block_);
  block_ = block;
}

}  // namespace vorezi
