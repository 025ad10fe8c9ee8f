// The BLOB file's checks: the open-time check of the header, which raises at
// the first fault, verify and repair of the header against the file's size,
// and the check of one record's chain, which report each fault in the words
// the tools print.
#include "engine/blob/TBlobFile.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TCheckReport.h"

namespace vorezi {

using namespace blob_layout;

std::int64_t TBlobFile::BlocksOnDisk() {
  return std::max<std::int64_t>(0, Size() - static_cast<std::int64_t>(kHeaderSize)) / blockSize_;
}

std::uint32_t TBlobFile::CheckedBlockCount() {
  return static_cast<std::uint32_t>(std::min<std::int64_t>(BlockCount(), BlocksOnDisk()));
}

void TBlobFile::CheckHeader() {
  if (FirstFreeBlock() != 0 && !ValidBlockNumber(FirstFreeBlock())) {
    RaiseBlobError(VOREZI_HEADERCORRUPT);
  }
  // Every block the header counts must be in the file: the count bounds every
  // walk over the blocks and every value a chain may hold.
  if (NextBlockNumber() == 0 || BlockCount() > BlocksOnDisk()) {
    RaiseBlobError(VOREZI_HEADERCORRUPT);
  }
}

bool TBlobFile::VerifyFile(const TVerifyCallback& progress, bool verifyOnly) {
  TCheckReport report(progress, !verifyOnly);
  const std::int64_t size = Size();
  const std::int64_t body =
      std::max<std::int64_t>(0, size - static_cast<std::int64_t>(kHeaderSize));
  if (body % blockSize_ != 0) {
    if (report.Fixable("BLOB blocks not aligned on even block size boundaries")) {
      // Blocks changed in the cache reach the file first, so that cutting
      // the tail loses nothing but the partial block.
      FlushDirty(false);
      DropAll();
      TruncateAt(static_cast<std::int64_t>(kHeaderSize) + body / blockSize_ * blockSize_);
    }
  }
  const std::int64_t blocks = body / blockSize_;
  if (static_cast<std::int64_t>(NextBlockNumber()) != blocks + 1) {
    if (report.Fixable("Physical BLOB block count not correct")) {
      SetU32(kNextBlockNumberAt, static_cast<std::uint32_t>(blocks + 1));
    }
  }
  if (FirstFreeBlock() != 0 && !ValidBlockNumber(FirstFreeBlock())) {
    if (report.Fixable("Invalid free BLOB block pointer in header")) SetFirstFreeBlock(0);
  }
  if (report.Repair()) {
    header_[kFileVersionAt] = kFileVersion;
    headerModified_ = true;
  }
  return report.Clean();
}

std::uint32_t TBlobFile::CheckChain(TCheckReport& report, std::uint32_t firstBlock,
                                    std::int32_t blobId, std::uint32_t physicalRecord,
                                    std::int32_t recordId, bool adoptIds) {
  if (firstBlock == 0) return 0;
  const std::string where =
      std::to_string(physicalRecord) + " (logical record ID of " + std::to_string(recordId) + ")";
  auto fault = [&](const char* text) { return report.Fixable(text + where); };

  if (!ValidBlockNumber(firstBlock)) {
    return fault("Invalid BLOB offset in BLOB file for physical record # ") ? 0 : firstBlock;
  }
  TPinnedBlock first(GetBlock(firstBlock));
  if (first->BlobID() != blobId) {
    if (!fault("Invalid BLOB offset in BLOB file for physical record # ")) return firstBlock;
    if (!adoptIds) return 0;
    first->SetBlobID(blobId);
  }
  if (first->TotalLength() <= 0) {
    return fault("BLOB size mismatch in BLOB file for physical record # ") ? 0 : firstBlock;
  }
  const std::size_t total = static_cast<std::size_t>(first->TotalLength());
  const std::size_t payload = Payload();
  std::unordered_set<std::uint32_t> seen{firstBlock};
  std::size_t sum = 0;
  std::uint32_t prior = 0;
  std::uint32_t current = firstBlock;
  TPinnedBlock later;  // the block after the first one being looked at
  for (;;) {
    TBlock* block = later.Get() != nullptr ? later.Get() : first.Get();
    if (report.Repair() && block->PriorBlock() != prior) block->SetPriorBlock(prior);
    const std::uint32_t next = block->NextBlock();
    const std::size_t used = std::min<std::size_t>(block->UsedBytes(), payload);
    const std::size_t remaining = total - std::min(total, sum);
    sum += used;
    // Ends the walk at this block: a repair run cuts the chain here.
    auto cut = [&](const char* text) {
      if (fault(text)) block->SetNextBlock(0);
    };
    if (next == 0) break;
    if (block->UsedBytes() != std::min(payload, remaining)) {
      cut("Invalid block size in BLOB file for physical record # ");
      break;
    }
    if (seen.count(next) != 0) {
      cut("Recursive intra-block pointer in BLOB file for physical record # ");
      break;
    }
    TPinnedBlock following(ValidBlockNumber(next) ? GetBlock(next) : nullptr);
    if (following.Get() == nullptr || following->BlobID() != blobId) {
      cut("Invalid intra-block pointer in BLOB file for physical record # ");
      break;
    }
    seen.insert(next);
    prior = current;
    current = next;
    later.Reset(following.Keep());
  }
  if (sum != total) {
    if (fault("BLOB size mismatch in BLOB file for physical record # ")) {
      first->SetTotalLength(static_cast<std::int32_t>(sum));
    }
  }
  return firstBlock;
}

bool TBlobFile::CheckFreeChain(TCheckReport& report, const std::vector<bool>& used) {
  const std::uint32_t blocks = CheckedBlockCount();
  std::vector<bool> free(static_cast<std::size_t>(blocks) + 1, false);
  bool sound = true;
  std::uint32_t onChain = 0;
  // The walk ends within the block count: a block met twice ends it.
  for (std::uint32_t n = FirstFreeBlock(); n != 0;) {
    if (n < 1 || n > blocks || free[n] || (n < used.size() && used[n])) {
      sound = false;
      break;
    }
    free[n] = true;
    ++onChain;
    n = TPinnedBlock(GetBlock(n))->NextBlock();
  }
  std::uint32_t inUse = 0;
  for (std::uint32_t n = 1; n <= blocks; ++n) {
    if (n < used.size() && used[n]) ++inUse;
  }
  if (sound && onChain + inUse == blocks) return true;
  if (!report.Fixable("Invalid free BLOB block chain")) return false;
  SetFirstFreeBlock(0);
  for (std::uint32_t n = blocks; n >= 1; --n) {
    if (n < used.size() && used[n]) continue;
    TPinnedBlock block(GetBlock(n));
    block->MarkDirty();
    FreeBlock(block.Get());
  }
  return false;
}

}  // namespace vorezi
