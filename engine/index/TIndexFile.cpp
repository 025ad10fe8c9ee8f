/*
 * Manages a table's index file on top of TBufferedFile: a 512-byte header holding the change
 * counter, version, signature digest, free-chain head, next page number, secondary count and two
 * root-page tables, then 32 definition slots stored as one block, then pages. Opening checks the
 * page size, the version stamp, the secondary count and the page count before the definitions are
 * read. Setters change header_ and definitions_ in memory and raise headerModified_ and
 * definitionsModified_, and WriteHeader and WriteDefinitions write only when those flags are set
 * or writing is forced. Pages are handed out from the free chain first, else from NextPageNumber,
 * and freed pages go back onto the head of the chain.
 */
#include "engine/index/TIndexFile.h"

#include <algorithm>
#include <cstring>

#include "engine/util/ByteOrder.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cache/TableFileHeader.h"
#include "platform/AsciiText.h"

namespace vorezi {

namespace {

// Header layout: the change counter at 0..3, the version at 8, the digest at 9..24, the free-chain
// head at 25, the next page number at 29 and the secondary count at 33. The roots of the 32 slots
// take 34..161 (4 bytes each), the data roots take 162..289, and 290 is passed to the header read
// and write.
constexpr std::size_t kFirstFreeAt = 25;
constexpr std::size_t kNextPageAt = 29;
constexpr std::size_t kSecondaryCountAt = 33;
constexpr std::size_t kRootsAt = 34;
constexpr std::size_t kDataRootsAt = 162;
constexpr std::size_t kModifiedAt = 290;
constexpr std::size_t kIndexEntryOverhead = 56;  // per cached page

}  // namespace

TIndexFile::TIndexFile(TTableCacheHooks* table, TFileRegistry& registry)
    : TBufferedFile(table, registry) {}

TIndexFile::~TIndexFile() = default;

void TIndexFile::RaiseIndexError(std::uint16_t code, std::string_view indexName) const {
  Engine().RaiseError({.code = code, .tableName = ErrorName(), .indexName = indexName});
}

void TIndexFile::EncipherImage(std::uint8_t* image, std::size_t bytes) const {
  // A null cipher context means a plain table, and the image is left unchanged.
  if (cipher_ != nullptr) Engine().EncryptBuffer(cipher_, image, static_cast<std::int32_t>(bytes));
}

void TIndexFile::DecipherImage(std::uint8_t* image, std::size_t bytes) const {
  if (cipher_ != nullptr) Engine().DecryptBuffer(cipher_, image, static_cast<std::int32_t>(bytes));
}

// ---- Open, create, empty ------------------------------------------------------

void TIndexFile::OpenIndexFile() {
  // The page size comes from the data file's header; a damaged one must not
  // reach the page cache, whose every size and offset is a multiple of it.
  if (!ValidPageSize(pageSize_)) RaiseIndexError(VOREZI_HEADERCORRUPT);
  // The page size is checked before Open, so a file with a bad size is never opened.
  Open();
  ReadHeader();
  if (const std::uint16_t stamp =
          TableFileStampError(Engine(), FileVersion(), kIndexFileVersion, SignatureDigest())) {
    RaiseIndexError(stamp);
  }
  // Secondary slots run 1..30, and the loops over them rely on this count.
  if (SecondaryIndexCount() > kMaxSecondaryIndexes) RaiseIndexError(VOREZI_HEADERCORRUPT);
  // Every page the header counts must be in the file: the page count bounds
  // every walk over the pages, and a damaged count would send one through
  // pages that do not exist.
  const std::int64_t pagesInFile = std::max<std::int64_t>(0, Size() - kIndexFirstPageOffset) /
                                   static_cast<std::int64_t>(pageSize_);
  // Example with 4096-byte pages: a file of kIndexFirstPageOffset + 3*4096 bytes holds pages 1..3,
  // so NextPageNumber 4 passes and 5 raises. A NextPageNumber of 0 skips the check.
  if (NextPageNumber() > 0 && static_cast<std::int64_t>(NextPageNumber()) - 1 > pagesInFile) {
    RaiseIndexError(VOREZI_HEADERCORRUPT);
  }
  ReadDefinitions();
  BeginUse();
}

void TIndexFile::ResetHeader() {
  header_.fill(0);
  // Next page 1 means the file has no pages yet. Every root, the free chain and the secondary
  // count start at 0.
  header_[8] = kIndexFileVersion;
  std::memcpy(&header_[9], Engine().SignatureDigest().data(), 16);
  SetU32(kNextPageAt, 1);
}

void TIndexFile::CreateIndexFile(bool mustNotExist) {
  if (!ValidPageSize(pageSize_)) RaiseIndexError(VOREZI_INDEXLIMIT);
  Create(mustNotExist);
  ResetHeader();
  for (auto& d : definitions_) d.Clear();
  // The primary slot gets the default RecordID index, and slot 31 gets the full-text definition
  // with no fields.
  definitions_[kPrimaryIndexSlot] = TIndexDefinition::DefaultPrimary();
  definitions_[kTextIndexSlot] = TIndexDefinition::TextIndexOver({});
  headerModified_ = true;
  definitionsModified_ = true;
  // Both writes are forced, because a new file has nothing on disk yet.
  WriteHeader(true);
  WriteDefinitions(true);
  BeginUse();
}

void TIndexFile::EmptyIndexFile() {
  DropAll();
  Truncate();
  // The secondary count and the digest are saved before fill() wipes the header. Every root and
  // data root becomes 0, so each index is empty while its definition stays.
  const std::uint8_t secondary = SecondaryIndexCount();
  std::array<std::uint8_t, 16> digest;
  std::memcpy(digest.data(), SignatureDigest(), 16);
  // The change counter runs on: other programs compare it with the value
  // they saw last, and a counter that went back could meet that value again.
  const std::int32_t changes = ChangeCount();
  header_.fill(0);
  StoreU32LE(&header_[0], static_cast<std::uint32_t>(changes));
  header_[8] = kIndexFileVersion;
  std::memcpy(&header_[9], digest.data(), 16);
  header_[kSecondaryCountAt] = secondary;
  SetU32(kNextPageAt, 1);
  headerModified_ = true;
}

void TIndexFile::Close() {
  TBufferedFile::Close();
  for (auto& d : definitions_) d.Clear();
}

// ---- Header --------------------------------------------------------------------

void TIndexFile::SetU32(std::size_t at, std::uint32_t v) {
  // An unchanged value does not mark the header, so rewriting the same root or free-chain head
  // causes no write.
  if (LoadU32LE(&header_[at]) == v) return;
  StoreU32LE(&header_[at], v);
  headerModified_ = true;
}

std::int32_t TIndexFile::ChangeCount() const {
  return static_cast<std::int32_t>(LoadU32LE(&header_[0]));
}
std::uint32_t TIndexFile::FirstFreePage() const { return LoadU32LE(&header_[kFirstFreeAt]); }
void TIndexFile::SetFirstFreePage(std::uint32_t page) { SetU32(kFirstFreeAt, page); }
std::uint32_t TIndexFile::NextPageNumber() const { return LoadU32LE(&header_[kNextPageAt]); }
std::uint32_t TIndexFile::RootPage(int slot) const {
  return LoadU32LE(&header_[kRootsAt + 4 * slot]);
}
void TIndexFile::SetRootPage(int slot, std::uint32_t page) { SetU32(kRootsAt + 4 * slot, page); }
std::uint32_t TIndexFile::DataRootPage(int slot) const {
  return LoadU32LE(&header_[kDataRootsAt + 4 * slot]);
}
void TIndexFile::SetDataRootPage(int slot, std::uint32_t page) {
  SetU32(kDataRootsAt + 4 * slot, page);
}

std::uint32_t TIndexFile::AllocationCandidate() const {
  // A non-zero free-chain head is taken first, so the file grows only when the chain is empty.
  return FirstFreePage() != 0 ? FirstFreePage() : NextPageNumber();
}

void TIndexFile::IncPageCount() {
  StoreU32LE(&header_[kNextPageAt], NextPageNumber() + 1);
  headerModified_ = true;
}

void TIndexFile::ReadHeader() {
  ReadTableFileHeader(*this, cipher_, header_, kModifiedAt);
  // The header now matches the disk, so nothing is pending.
  headerModified_ = false;
}

void TIndexFile::WriteHeader(bool force) {
  if (!headerModified_ && !force) return;
  WriteTableFileHeader(*this, cipher_, header_, kModifiedAt, headerModified_);
  headerModified_ = false;
}

bool TIndexFile::HeaderChanged() {
  // ReadHeader replaces header_ with the disk copy, so a header change made in memory and not yet
  // written is lost here.
  const std::int32_t before = ChangeCount();
  ReadHeader();
  return ChangeCount() != before;
}

// ---- Definitions ---------------------------------------------------------------

void TIndexFile::ReadDefinitions() {
  std::vector<std::uint8_t> block(kIndexDefinitionsSize);
  // The 32 slots are read and deciphered as one 24576-byte block starting right after the header.
  ReadAt(kIndexHeaderSize, block.data(), static_cast<std::int64_t>(block.size()));
  DecipherImage(block.data(), block.size());
  for (std::size_t i = 0; i < kIndexSlotCount; ++i) {
    definitions_[i] = TIndexDefinition(block.data() + i * kIndexDefinitionSize);
  }
  definitionsModified_ = false;
}

void TIndexFile::WriteDefinitions(bool force) {
  if (!definitionsModified_ && !force) return;
  std::vector<std::uint8_t> block(kIndexDefinitionsSize);
  for (std::size_t i = 0; i < kIndexSlotCount; ++i) {
    std::memcpy(block.data() + i * kIndexDefinitionSize, definitions_[i].Bytes().data(),
                kIndexDefinitionSize);
  }
  EncipherImage(block.data(), block.size());
  WriteAt(kIndexHeaderSize, block.data(), static_cast<std::int64_t>(block.size()));
  // A file with no table hooks only writes; with hooks it notifies the table and flushes when the
  // table asks for it.
  if (Table() != nullptr) {
    Table()->MarkWritten();
    if (Table()->ForceBufferFlush()) Flush();
  }
  definitionsModified_ = false;
}

int TIndexFile::FindIndex(std::string_view name) const {
  // A blank name selects the primary slot.
  if (plat::TrimSpaces(name).empty()) return kPrimaryIndexSlot;
  // The search also stops at slot 30, so a damaged count byte cannot reach the full-text slot or
  // beyond.
  for (int slot = 1; slot <= SecondaryIndexCount() && slot <= kMaxSecondaryIndexes; ++slot) {
    if (SameIndexName(definitions_[slot].Name(), name)) return slot;
  }
  return -1;
}

std::size_t TIndexFile::KeyFieldWidth(std::uint16_t number, bool& exists, bool& blob,
                                      bool& text) const {
  exists = blob = text = false;
  // System fields have fixed widths: 4 bytes for RecordID and 16 for the hash. Table fields are
  // numbered from 1, and 0 or a number past the list gives width 0 with exists false.
  if (number == kKeyFieldRecordID || number == kKeyFieldRecordHash) {
    exists = true;
    return number == kKeyFieldRecordID ? 4 : 16;
  }
  if (fields_ == nullptr || number == 0 || number > fields_->size()) return 0;
  const TFieldDescriptor& f = (*fields_)[number - 1];
  exists = true;
  blob = f.IsBlob();
  text = f.FieldType() == kFieldTypeString ||
         (blob &&
          (f.FieldSubType() == kSubTypeMemo || f.FieldSubType() == 24 || f.FieldSubType() == 33));
  // A BCD field's key value is 8 bytes wide whatever its physical size.
  return f.FieldType() == kFieldTypeBcd ? 8 : f.PhysicalSize();
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& d) {
  const TIndexDefinition& current = definitions_[kPrimaryIndexSlot];
  // A primary index may be defined only while the slot is empty (key length 0) or still on
  // RecordID; otherwise the call raises.
  if (current.KeyLength() != 0 && current.FieldNumber(1) != kKeyFieldRecordID) {
    RaiseIndexError(VOREZI_PRIMARYKEYREDEFINE, d.Name());
  }
  if (d.FieldCount() > kMaxKeyFields) RaiseIndexError(VOREZI_INDEXLIMIT, d.Name());
  // Only the blob flag is checked here, so a field number the table lacks is not refused.
  for (int i = 1; i <= d.FieldCount(); ++i) {
    bool exists, blob, text;
    KeyFieldWidth(d.FieldNumber(i), exists, blob, text);
    if (blob) RaiseIndexError(VOREZI_SEARCHCOLREQD, d.Name());
  }
  TIndexDefinition& slot = definitions_[kPrimaryIndexSlot];
  // Clearing first drops the old name and the remove mark. Only the key length, flags, compression
  // and fields are copied from d, and Unique is forced on.
  slot.Clear();
  slot.SetKeyLength(d.KeyLength());
  slot.SetDescending(d.Descending());
  slot.SetCaseInsensitive(d.CaseInsensitive());
  slot.SetUnique(true);
  slot.SetTextIndex(d.TextIndex());
  slot.SetCompression(d.Compression());
  for (int i = 1; i <= kMaxKeyFields; ++i) {
    slot.SetFieldNumber(i, d.FieldNumber(i));
    slot.SetFieldDescending(i, d.FieldDescending(i));
  }
  slot.SetFieldCount(d.FieldCount());
  // Zeroing both roots leaves the primary index with no tree.
  SetRootPage(kPrimaryIndexSlot, 0);
  SetDataRootPage(kPrimaryIndexSlot, 0);
  definitionsModified_ = true;
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& d) {
  const std::string name = d.Name();
  const int count = SecondaryIndexCount();
  if (count >= kMaxSecondaryIndexes || d.FieldCount() > kMaxKeyFields) {
    RaiseIndexError(VOREZI_INDEXLIMIT, name);
  }
  if (plat::TrimSpaces(name).empty()) RaiseIndexError(VOREZI_INDEXNAMEREQUIRED, name);
  // The trimmed name is non-empty, so the untrimmed name has a first byte; a leading space fails
  // this check.
  if (!IsNameStartCharacter(static_cast<std::uint8_t>(name[0]))) {
    RaiseIndexError(VOREZI_INVALIDINDEXNAME, name);
  }
  for (int slot = 1; slot <= count; ++slot) {
    if (SameIndexName(definitions_[slot].Name(), name)) RaiseIndexError(VOREZI_INDEXEXISTS, name);
  }
  for (int i = 1; i <= d.FieldCount(); ++i) {
    bool exists, blob, text;
    KeyFieldWidth(d.FieldNumber(i), exists, blob, text);
    if (blob) RaiseIndexError(VOREZI_SEARCHCOLREQD, name);
  }
  // New indexes go after the last one: with 2 secondaries, d takes slot 3 and the count byte
  // becomes 3.
  const int slot = count + 1;
  definitions_[slot] = d;
  definitions_[slot].SetRemoveMark(false);
  SetRootPage(slot, 0);
  SetDataRootPage(slot, 0);
  // The count byte is written directly, not through SetU32, so headerModified_ is raised by hand.
  header_[kSecondaryCountAt] = static_cast<std::uint8_t>(slot);
  headerModified_ = true;
  definitionsModified_ = true;
}

void TIndexFile::RemoveIndex(int slot, bool deleteDefinition) {
  const int count = SecondaryIndexCount();
  if (slot >= 1 && slot <= count) {
    if (deleteDefinition) {
      // Later slots move down with their roots and data roots. Removing slot 1 of 3 moves slots 2
      // and 3 to 1 and 2, clears slot 3 and leaves a count of 2.
      for (int s = slot; s < count; ++s) {
        definitions_[s] = definitions_[s + 1];
        SetRootPage(s, RootPage(s + 1));
        SetDataRootPage(s, DataRootPage(s + 1));
      }
      definitions_[count].Clear();
      SetRootPage(count, 0);
      SetDataRootPage(count, 0);
      header_[kSecondaryCountAt] = static_cast<std::uint8_t>(count - 1);
      headerModified_ = true;
      definitionsModified_ = true;
    } else {
      // Keeping the definition only drops the tree root; the data root and the definition stay.
      SetRootPage(slot, 0);
    }
  } else if (slot == kPrimaryIndexSlot) {
    // A primary slot that is already the default is left alone, so nothing is marked modified.
    if (!definitions_[kPrimaryIndexSlot].IsDefaultPrimary()) {
      SetRootPage(kPrimaryIndexSlot, 0);
      definitions_[kPrimaryIndexSlot] = TIndexDefinition::DefaultPrimary();
      definitionsModified_ = true;
    }
  } else if (slot == kTextIndexSlot) {
    SetRootPage(kTextIndexSlot, 0);
  }
}

void TIndexFile::ReplaceDefinition(int slot, const TIndexDefinition& d) {
  TIndexDefinition& target = definitions_[slot];
  // Only the name and the key fields are replaced; key length, flags, compression and the roots
  // keep their current values.
  target.SetName(d.Name());
  for (int i = 1; i <= kMaxKeyFields; ++i) {
    target.SetFieldNumber(i, d.FieldNumber(i));
    target.SetFieldDescending(i, d.FieldDescending(i));
  }
  target.SetFieldCount(d.FieldCount());
  definitionsModified_ = true;
}

// ---- Pages -------------------------------------------------------------------------

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() {
  // A cache page has the file's full page size; PageBytesInMemory reports that size less
  // kPageHeaderSize.
  return std::make_unique<TPage>(*this, pageSize_);
}

std::unique_ptr<TPage> TIndexFile::NewScratchPage() {
  return std::make_unique<TPage>(*this, pageSize_);
}

std::uint16_t TIndexFile::CorruptErrorCode() const { return VOREZI_INDEXCORRUPT; }

// The engine's byte and count limits for index buffers set the cache size, with
// kIndexEntryOverhead counted per cached page.
std::size_t TIndexFile::CacheLimit() {
  return ComputeCacheLimit(Engine().MaxTableIndexBufferSize(), Engine().MaxTableIndexBufferCount(),
                           PageBytesInMemory(), kIndexEntryOverhead);
}

TPage* TIndexFile::GetIndexPage(std::uint32_t page) {
  // The page cache makes a new page for the number after the last one; a
  // reference read from the file that names it points at no page, and
  // following it must not grow the file.
  if (page == 0 || page >= NextPageNumber()) RaiseIndexError(VOREZI_INDEXCORRUPT);
  return static_cast<TPage*>(GetPage(nullptr, TReadAhead::None, false, page));
}

TPage* TIndexFile::AllocatePage(const TPageFormat& format) {
  const bool fromChain = FirstFreePage() != 0;
  // A chain head is read through GetIndexPage, so a head outside the file raises; a new page asks
  // the cache for NextPageNumber.
  TPage* page =
      fromChain ? GetIndexPage(FirstFreePage())
                : static_cast<TPage*>(GetPage(nullptr, TReadAhead::None, false, NextPageNumber()));
  // Null means the caches were dropped, and the caller starts over.
  if (page == nullptr) return nullptr;
  if (fromChain) {
    // A page on the free chain holds no entries; anything else means the
    // chain runs into a live page.
    if (page->KeyCount() != 0) {
      // The page is released before raising, so the pin is not left behind.
      ReleasePage(page);
      RaiseCorrupt();
    }
    // The head moves to the taken page's link. With chain 7→3, taking 7 leaves 3 as the head.
    SetFirstFreePage(page->NextPage());
  }
  page->InitForIndex(format);
  return page;
}

void TIndexFile::FreePage(TPage* page) {
  page->InitRaw();
  // Pages are pushed on the head: freeing 9 on chain 7→3 gives 9→7→3.
  page->SetNextPage(FirstFreePage());
  SetFirstFreePage(page->PageNumber());
}

void TIndexFile::CheckRootPage(const TPage& page) const {
  // Both root types must hold at least one key.
  if ((page.PageType() != ptInternalRoot && page.PageType() != ptRootLeaf) ||
      page.KeyCount() == 0) {
    RaiseIndexError(VOREZI_INDEXCORRUPT);
  }
}

// ---- Full-text parameters -------------------------------------------------------

TTextParameters TIndexFile::ReadTextParameters() { return TTextParameterChain(*this).Read(); }

void TIndexFile::WriteTextParameters(const TTextParameters& parameters) {
  // The chain reuses, and frees through, this file's pages, so it changes the free chain and the
  // slot-31 data root.
  TTextParameterChain(*this).Write(parameters);
}

}  // namespace vorezi
