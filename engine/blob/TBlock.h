// One cached block of a BLOB file. On disk a block is an 18-byte header and a
// payload; in memory the buffer holds the payload and the block keeps the
// header's fields beside it. In an encrypted table the whole block, header
// and payload together, is deciphered when it is loaded and enciphered when
// it is stored, so the plain form exists only in memory.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/cache/TBuffer.h"

namespace vorezi {

class TBlobFile;

// Thread contract: used by one session's thread at a time, with the BLOB file
// that owns it.
class TBlock : public TBuffer {
 public:
  TBlock(TBlobFile& owner, std::uint32_t blockSize);

  void LoadImage(const std::uint8_t* disk, std::size_t diskBytes) override;
  void StoreImage(std::uint8_t* target, std::size_t diskBytes) override;
  // Header and payload all zero.
  void Clear() override;

  std::uint32_t PriorBlock() const { return prior_; }
  void SetPriorBlock(std::uint32_t block);
  std::uint32_t NextBlock() const { return next_; }
  void SetNextBlock(std::uint32_t block);
  std::uint16_t UsedBytes() const { return used_; }
  void SetUsedBytes(std::uint16_t bytes);
  std::int32_t BlobID() const { return blobId_; }
  void SetBlobID(std::int32_t id);
  std::int32_t TotalLength() const { return totalLength_; }
  void SetTotalLength(std::int32_t length);

 private:
  TBlobFile& file_;
  std::uint32_t prior_ = 0;
  std::uint32_t next_ = 0;
  std::uint16_t used_ = 0;
  std::int32_t blobId_ = 0;
  std::int32_t totalLength_ = 0;
};

// Holds a pinned block and releases it when it goes out of scope, also when
// an error is raised while the block is held.
//
// Thread contract: as the block it holds.
class TPinnedBlock {
 public:
  explicit TPinnedBlock(TBlock* block = nullptr) : block_(block) {}
  ~TPinnedBlock() { Reset(); }
  TPinnedBlock(const TPinnedBlock&) = delete;
  TPinnedBlock& operator=(const TPinnedBlock&) = delete;

  TBlock* operator->() const { return block_; }
  TBlock* Get() const { return block_; }
  // Releases the block held and holds `block` instead.
  void Reset(TBlock* block = nullptr);
  // Hands the block, still pinned, to the caller, who releases it.
  TBlock* Keep() { return std::exchange(block_, nullptr); }

 private:
  TBlock* block_;
};

}  // namespace vorezi
