#include "engine/blob/TBlobBuffer.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {

TBlobBuffer::TBlobBuffer(TBlobFile& file, const TFieldDescriptor& field,
                         std::uint32_t physicalRecord, TBlobOpenMode mode)
    : file_(file), field_(field), physicalRecord_(physicalRecord), mode_(mode) {}

TBlobBuffer::~TBlobBuffer() = default;

// ---- Loading ---------------------------------------------------------------------

void TBlobBuffer::Load(std::uint32_t firstBlock, std::int32_t blobId, const TRereadSlot& reread,
                       std::size_t maxValueBytes) {
  modified_ = false;
  if (LoadChain(firstBlock, blobId, maxValueBytes)) return;
  // The blocks belong to another value: the record was rewritten since the
  // cursor read it. Its slot as it is now gets one more try.
  if (reread) {
    reread(firstBlock, blobId);
    if (LoadChain(firstBlock, blobId, maxValueBytes)) return;
  }
  value_.clear();
  file_.RaiseBlobError(VOREZI_MEMOCORRUPT);
}

bool TBlobBuffer::LoadChain(std::uint32_t firstBlock, std::int32_t blobId,
                            std::size_t maxValueBytes) {
  value_.clear();
  original_.clear();
  firstBlock_ = firstBlock;
  blobId_ = blobId;
  if (firstBlock == 0) return true;
  const std::size_t payload = file_.Payload();
  TChainReadAhead ahead;
  ahead.payload = payload;

  TPinnedBlock block(file_.GetBlock(firstBlock));
  if (block->BlobID() != blobId) return false;
  const std::int32_t totalLength = block->TotalLength();
  if (totalLength < 0) file_.RaiseBlobError(VOREZI_MEMOCORRUPT);
  // A chain holds at most every block of the file; a length beyond that is
  // one the chain is bound to end before, and is refused before anything is
  // allocated for it.
  const std::size_t total = static_cast<std::size_t>(totalLength);
  if (total > static_cast<std::size_t>(file_.BlockCount()) * payload) {
    file_.RaiseBlobError(VOREZI_ENDOFBLOB);
  }
  std::vector<std::uint8_t> stored;
  // What is reserved ahead is bounded by the blocks on disk as well; the rest
  // grows with the blocks actually read.
  stored.reserve(std::min(total, static_cast<std::size_t>(file_.BlocksOnDisk()) * payload));
  std::unordered_set<std::uint32_t> seen{firstBlock};
  for (;;) {
    const std::size_t take =
        std::min({payload, total - stored.size(), static_cast<std::size_t>(block->UsedBytes())});
    stored.insert(stored.end(), block->Data(), block->Data() + take);
    const std::uint32_t next = block->NextBlock();
    block.Reset();
    if (stored.size() == total || next == 0) break;
    if (!file_.ValidBlockNumber(next) || !seen.insert(next).second) {
      file_.RaiseBlobError(VOREZI_MEMOCORRUPT);
    }
    ahead.remaining = total - stored.size();
    block.Reset(file_.GetBlock(next, &ahead));
    if (block->BlobID() != blobId) return false;
  }
  if (stored.size() < total) file_.RaiseBlobError(VOREZI_ENDOFBLOB);
  if (field_.Compression() > 0) {
    value_ = file_.Engine().Decompress(stored.data(), static_cast<std::int32_t>(stored.size()),
                                       maxValueBytes);
  } else {
    value_ = std::move(stored);
  }
  if (keepOriginal_) original_ = value_;
  return true;
}

// ---- The value in memory ---------------------------------------------------------

std::size_t TBlobBuffer::Read(std::size_t offset, std::size_t count, void* target) const {
  if (offset >= value_.size()) return 0;
  const std::size_t n = std::min(count, value_.size() - offset);
  std::memcpy(target, value_.data() + offset, n);
  return n;
}

bool TBlobBuffer::Write(std::size_t offset, std::size_t count, const void* source) {
  if (mode_ != TBlobOpenMode::ReadWrite) return false;
  if (offset > kMaxBlobBytes || count > kMaxBlobBytes - offset) {
    file_.RaiseBlobError(VOREZI_INVALIDBLOBLEN);
  }
  if (offset + count > value_.size()) value_.resize(offset + count);
  if (count > 0) std::memcpy(value_.data() + offset, source, count);
  modified_ = true;
  return true;
}

bool TBlobBuffer::Truncate(std::size_t length) {
  if (mode_ != TBlobOpenMode::ReadWrite) return false;
  if (length > kMaxBlobBytes) file_.RaiseBlobError(VOREZI_INVALIDBLOBLEN);
  value_.resize(length);
  modified_ = true;
  return true;
}

// ---- Writing back -------------------------------------------------------------------

std::vector<std::uint32_t> TBlobBuffer::PlaceBlocks(const std::vector<std::uint32_t>& live,
                                                    std::size_t count) {
  std::vector<std::uint32_t> blocks;
  blocks.reserve(count);
  std::unordered_set<std::uint32_t> taken(live.begin(), live.end());
  try {
    while (blocks.size() < count) {
      const std::uint32_t n = TPinnedBlock(file_.AllocateBlock())->PageNumber();
      // A free chain that runs into a block in use, or back into one handed
      // out already, would give the same block to two values.
      if (!taken.insert(n).second) file_.RaiseBlobError(VOREZI_MEMOCORRUPT);
      blocks.push_back(n);
    }
  } catch (...) {
    // Blocks taken so far go back, so that a failed write loses none.
    for (const std::uint32_t n : blocks) file_.FreeBlock(TPinnedBlock(file_.GetBlock(n)).Get());
    throw;
  }
  return blocks;
}

void TBlobBuffer::WriteBack(std::int32_t newBlobId) {
  if (value_.empty()) {
    firstBlock_ = 0;
    blobId_ = newBlobId;
    modified_ = false;
    return;
  }
  std::vector<std::uint8_t> compressed;
  if (field_.Compression() > 0) {
    compressed = file_.Engine().Compress(value_.data(), static_cast<std::int32_t>(value_.size()),
                                         field_.Compression());
  }
  const std::vector<std::uint8_t>& stored = field_.Compression() > 0 ? compressed : value_;
  if (stored.size() > kMaxBlobBytes) file_.RaiseBlobError(VOREZI_INVALIDBLOBLEN);

  // The chain the value was read from stays as it is: the record names it
  // until the record itself is written.
  const std::vector<std::uint32_t> old =
      firstBlock_ != 0 ? file_.ChainOf(firstBlock_, blobId_) : std::vector<std::uint32_t>{};
  const std::size_t payload = file_.Payload();
  const std::size_t count = (stored.size() + payload - 1) / payload;
  const std::vector<std::uint32_t> blocks = PlaceBlocks(old, count);

  std::size_t written = 0;
  for (std::size_t i = 0; i < count; ++i) {
    TPinnedBlock block(file_.GetBlock(blocks[i]));
    const std::size_t take = std::min(payload, stored.size() - written);
    std::memcpy(block->Data(), stored.data() + written, take);
    std::memset(block->Data() + take, 0, payload - take);
    block->SetPriorBlock(i > 0 ? blocks[i - 1] : 0);
    block->SetNextBlock(i + 1 < count ? blocks[i + 1] : 0);
    block->SetUsedBytes(static_cast<std::uint16_t>(take));
    block->SetBlobID(newBlobId);
    block->SetTotalLength(i == 0 ? static_cast<std::int32_t>(stored.size()) : 0);
    written += take;
  }
  if (written != stored.size()) file_.RaiseBlobError(VOREZI_ENDOFBLOB);
  firstBlock_ = blocks.front();
  blobId_ = newBlobId;
  modified_ = false;
}

}  // namespace vorezi
