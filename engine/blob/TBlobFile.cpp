#include "engine/blob/TBlobFile.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cache/TableFileHeader.h"
#include "engine/util/ByteOrder.h"

namespace vorezi {

using namespace blob_layout;

namespace {

constexpr std::int64_t kBlobEntryOverhead = 56;  // per cached block

}  // namespace

TBlobFile::TBlobFile(TTableCacheHooks* table, TFileRegistry& registry)
    : TBufferedFile(table, registry) {}

TBlobFile::~TBlobFile() = default;

void TBlobFile::RaiseBlobError(std::uint16_t code) const { RaiseWithName(code); }

void TBlobFile::EncipherImage(std::uint8_t* image, std::size_t bytes) const {
  if (cipher_ != nullptr) Engine().EncryptBuffer(cipher_, image, static_cast<std::int32_t>(bytes));
}

void TBlobFile::DecipherImage(std::uint8_t* image, std::size_t bytes) const {
  if (cipher_ != nullptr) Engine().DecryptBuffer(cipher_, image, static_cast<std::int32_t>(bytes));
}

// ---- Open, create, empty ------------------------------------------------------

void TBlobFile::OpenBlobFile() {
  // The block size comes from the data file's header; a damaged one must not
  // reach the page cache, whose every offset is a multiple of it.
  if (!ValidBlockSize(blockSize_)) RaiseBlobError(VOREZI_HEADERCORRUPT);
  Open();
  ReadHeader();
  if (const std::uint16_t stamp =
          TableFileStampError(Engine(), FileVersion(), kFileVersion, SignatureDigest())) {
    RaiseBlobError(stamp);
  }
  // A NextBlockNumber of 0 would make the block count wrap to 2^32 - 1 and let
  // every number pass as a block of the file.
  if (NextBlockNumber() == 0) RaiseBlobError(VOREZI_HEADERCORRUPT);
  BeginUse();
}

void TBlobFile::ResetHeader(std::int32_t changeCount) {
  header_.fill(0);
  StoreU32LE(&header_[kChangeCountAt], static_cast<std::uint32_t>(changeCount));
  header_[kFileVersionAt] = kFileVersion;
  std::memcpy(&header_[kSignatureDigestAt], Engine().SignatureDigest().data(),
              kSignatureDigestBytes);
  StoreU32LE(&header_[kNextBlockNumberAt], 1);
  headerModified_ = true;
}

void TBlobFile::CreateBlobFile(bool mustNotExist) {
  if (!ValidBlockSize(blockSize_)) RaiseBlobError(VOREZI_BLOBLIMIT);
  Create(mustNotExist);
  ResetHeader(0);
  WriteHeader(true);
  BeginUse();
}

void TBlobFile::EmptyBlobFile() {
  DropAll();
  Truncate();
  // The change counter runs on instead of starting again at 0: other programs
  // and cursors compare it with the value they saw last, and a counter that
  // went back could meet that value again and hide the change.
  std::array<std::uint8_t, kSignatureDigestBytes> digest;
  std::memcpy(digest.data(), SignatureDigest(), kSignatureDigestBytes);
  ResetHeader(ChangeCount());
  std::memcpy(&header_[kSignatureDigestAt], digest.data(), kSignatureDigestBytes);
}

// ---- Header --------------------------------------------------------------------

void TBlobFile::SetU32(std::size_t at, std::uint32_t v) {
  if (LoadU32LE(&header_[at]) == v) return;
  StoreU32LE(&header_[at], v);
  headerModified_ = true;
}

std::int32_t TBlobFile::ChangeCount() const {
  return static_cast<std::int32_t>(LoadU32LE(&header_[kChangeCountAt]));
}
std::uint32_t TBlobFile::FirstFreeBlock() const { return LoadU32LE(&header_[kFirstFreeBlockAt]); }
void TBlobFile::SetFirstFreeBlock(std::uint32_t block) { SetU32(kFirstFreeBlockAt, block); }
std::uint32_t TBlobFile::NextBlockNumber() const { return LoadU32LE(&header_[kNextBlockNumberAt]); }
std::uint32_t TBlobFile::BlockCount() const {
  return NextBlockNumber() == 0 ? 0 : NextBlockNumber() - 1;
}

std::uint32_t TBlobFile::AllocationCandidate() const {
  return FirstFreeBlock() != 0 ? FirstFreeBlock() : NextBlockNumber();
}

void TBlobFile::IncPageCount() {
  StoreU32LE(&header_[kNextBlockNumberAt], NextBlockNumber() + 1);
  headerModified_ = true;
}

void TBlobFile::ReadHeader() {
  ReadTableFileHeader(*this, cipher_, header_, kHeaderModifiedAt);
  headerModified_ = false;
}

void TBlobFile::WriteHeader(bool force) {
  if (!headerModified_ && !force) return;
  WriteTableFileHeader(*this, cipher_, header_, kHeaderModifiedAt, headerModified_);
  headerModified_ = false;
}

bool TBlobFile::HeaderChanged() {
  const std::int32_t before = ChangeCount();
  ReadHeader();
  return ChangeCount() != before;
}

// ---- Blocks ----------------------------------------------------------------------

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() {
  return std::make_unique<TBlock>(*this, blockSize_);
}

std::uint16_t TBlobFile::CorruptErrorCode() const { return VOREZI_MEMOCORRUPT; }

std::size_t TBlobFile::CacheLimit() {
  return ComputeCacheLimit(Engine().MaxTableBlobBufferSize(), Engine().MaxTableBlobBufferCount(),
                           PageBytesInMemory(), kBlobEntryOverhead);
}

TBlock* TBlobFile::GetBlock(std::uint32_t block, TReadAheadSource* source) {
  // The page cache makes a new page for the number after the last one; a
  // block number read from the file that names it points at no block, and
  // following it must not grow the file.
  if (!ValidBlockNumber(block)) RaiseBlobError(VOREZI_MEMOCORRUPT);
  TBuffer* page = GetPage(source, source != nullptr ? TReadAhead::Forward : TReadAhead::None,
                          source != nullptr, block);
  if (page == nullptr) throw TTableRestart{};
  return static_cast<TBlock*>(page);
}

TBlock* TBlobFile::AllocateBlock() {
  const std::uint32_t candidate = AllocationCandidate();
  if (candidate == NextBlockNumber()) {
    TBuffer* page = GetPage(nullptr, TReadAhead::None, false, candidate);
    if (page == nullptr) throw TTableRestart{};
    TBlock* fresh = static_cast<TBlock*>(page);
    fresh->Clear();
    fresh->MarkDirty();
    return fresh;
  }
  TPinnedBlock block(GetBlock(candidate));
  // The free chain must lead to blocks of the file, and never back to the
  // block being taken: a chain that did would hand the same block out twice,
  // to two values.
  const std::uint32_t next = block->NextBlock();
  if (next == candidate || (next != 0 && !ValidBlockNumber(next))) {
    RaiseBlobError(VOREZI_MEMOCORRUPT);
  }
  SetFirstFreeBlock(next);
  block->Clear();
  block->MarkDirty();
  return block.Keep();
}

void TBlobFile::FreeBlock(TBlock* block) {
  // The payload is cleared too, so that a freed value does not linger in the
  // file until its block is used again.
  block->Clear();
  block->SetNextBlock(FirstFreeBlock());
  SetFirstFreeBlock(block->PageNumber());
}

std::vector<std::uint32_t> TBlobFile::ChainOf(std::uint32_t first, std::int32_t blobId) {
  std::vector<std::uint32_t> chain;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t n = first; n != 0;) {
    // A chain visits each block of the file at most once, so the walk ends
    // within the file's block count whatever the links say.
    if (!ValidBlockNumber(n) || !seen.insert(n).second) RaiseBlobError(VOREZI_MEMOCORRUPT);
    TPinnedBlock block(GetBlock(n));
    if (block->BlobID() != blobId) RaiseBlobError(VOREZI_MEMOCORRUPT);
    chain.push_back(n);
    n = block->NextBlock();
  }
  return chain;
}

void TBlobFile::FreeChain(std::uint32_t first, std::int32_t blobId) {
  for (std::uint32_t n : ChainOf(first, blobId)) FreeBlock(TPinnedBlock(GetBlock(n)).Get());
}

}  // namespace vorezi
