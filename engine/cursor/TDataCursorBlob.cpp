// The cursor's BLOB operations: a BLOB is read whole into a buffer when it is
// opened, read and changed there, and written back as a chain of blocks when
// the record it belongs to is posted. The record image of the caller names
// the open buffer through a handle in the BLOB's slot, so that the value in
// memory travels with the image until it is posted or closed.
#include <cstring>

#include "engine/base/ErrorCodes.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/util/ByteOrder.h"
#include "engine/util/Quietly.h"

namespace vorezi {

namespace {

std::int32_t SlotWord(const TFieldDescriptor& field, const std::uint8_t* record) {
  return static_cast<std::int32_t>(LoadU32LE(record + field.FieldOffset() + 1));
}

std::int32_t SlotBlobID(const TFieldDescriptor& field, const std::uint8_t* record) {
  return static_cast<std::int32_t>(LoadU32LE(record + field.FieldOffset() + 5));
}

void SetSlot(const TFieldDescriptor& field, std::uint8_t* record, std::int32_t word,
             std::int32_t blobId, bool hasValue) {
  record[field.FieldOffset()] = hasValue ? 1 : 0;
  StoreU32LE(record + field.FieldOffset() + 1, static_cast<std::uint32_t>(word));
  StoreU32LE(record + field.FieldOffset() + 5, static_cast<std::uint32_t>(blobId));
}

std::int32_t HandleOf(std::size_t index) { return -static_cast<std::int32_t>(index) - 1; }

}  // namespace

const TFieldDescriptor& TDataCursor::BlobField(int field) const {
  const TFieldDescriptor* f = table_.FieldByNumber(field);
  if (f == nullptr || !f->IsBlob()) {
    table_.RaiseError({.code = VOREZI_NOTABLOB,
                       .fieldName = f != nullptr ? f->FieldName() : std::to_string(field)});
  }
  return *f;
}

TBlobBuffer* TDataCursor::OpenBuffer(const TFieldDescriptor& field,
                                     const std::uint8_t* record) const {
  const std::int32_t word = SlotWord(field, record);
  if (word >= 0) return nullptr;
  const std::size_t index = static_cast<std::size_t>(-(static_cast<std::int64_t>(word) + 1));
  // A handle is only good on the field it was given for: another slot that
  // carries it was copied, and writing through it would mix two values.
  if (index >= blobs_.size() || !blobs_[index] ||
      blobs_[index]->Field().FieldNo() != field.FieldNo()) {
    table_.RaiseError({.code = VOREZI_INVALIDBLOBOFFSET, .fieldName = field.FieldName()});
  }
  return blobs_[index].get();
}

TBlobBuffer& TDataCursor::RequireOpen(int field, const std::uint8_t* record) {
  const TFieldDescriptor& f = BlobField(field);
  TBlobBuffer* buffer = OpenBuffer(f, record);
  if (buffer == nullptr)
    table_.RaiseError({.code = VOREZI_INVALIDBLOBHANDLE, .fieldName = f.FieldName()});
  return *buffer;
}

int TDataCursor::OpenBlobCount() const {
  int n = 0;
  for (const auto& b : blobs_) n += b ? 1 : 0;
  return n;
}

std::size_t TDataCursor::OpenBlob(int field, std::uint8_t* record, TBlobOpenMode mode) {
  const TFieldDescriptor& f = BlobField(field);
  if (TBlobBuffer* open = OpenBuffer(f, record)) {
    open->AddOpen();
    if (mode == TBlobOpenMode::ReadWrite) open->SetMode(mode);
    return open->Size();
  }
  if (OpenBlobCount() >= kMaxOpenBlobs)
    table_.RaiseError({.code = VOREZI_OPENBLOBLIMIT, .fieldName = f.FieldName()});
  TBlobFile* file = table_.BlobFile();
  if (file == nullptr) table_.RaiseError({.code = VOREZI_NOTABLOB, .fieldName = f.FieldName()});
  const std::uint32_t physical = LoadU32LE(record + 1);
  auto buffer = std::make_unique<TBlobBuffer>(*file, f, physical, mode);
  const auto first = static_cast<std::uint32_t>(SlotWord(f, record));
  const std::int32_t blobId = SlotBlobID(f, record);
  if (first != 0) {
    Frame([&] {
      // The blocks carry another identifier when the record was rewritten
      // since the caller read it: its slot is read again from the file.
      buffer->Load(first, blobId, [&](std::uint32_t& newFirst, std::int32_t& newId) {
        std::vector<std::uint8_t> stored;
        if (physical == 0 || physical > table_.DataFile().PageSlots() ||
            !table_.DataFile().ReadRecord(physical, stored) ||
            std::memcmp(stored.data() + 5, record + 5, 4) != 0) {
          table_.RaiseError({.code = VOREZI_KEYORRECDELETED});
        }
        newFirst = static_cast<std::uint32_t>(SlotWord(f, stored.data()));
        newId = SlotBlobID(f, stored.data());
      });
    });
  }
  std::size_t index = 0;
  while (index < blobs_.size() && blobs_[index]) ++index;
  if (index == blobs_.size()) blobs_.emplace_back();
  blobs_[index] = std::move(buffer);
  TBlobBuffer& b = *blobs_[index];
  // The slot names the buffer from now on, with the identifier it holds.
  SetSlot(f, record, HandleOf(index), b.BlobID(), b.Size() > 0);
  return b.Size();
}

std::size_t TDataCursor::ReadBlob(int field, const std::uint8_t* record, std::size_t offset,
                                  std::size_t count, void* target) {
  return RequireOpen(field, record).Read(offset, count, target);
}

void TDataCursor::WriteBlob(int field, std::uint8_t* record, std::size_t offset, std::size_t count,
                            const void* source) {
  TBlobBuffer& b = RequireOpen(field, record);
  if (b.Write(offset, count, source)) record[b.Field().FieldOffset()] = b.Size() > 0 ? 1 : 0;
}

void TDataCursor::TruncateBlob(int field, std::uint8_t* record, std::size_t length) {
  TBlobBuffer& b = RequireOpen(field, record);
  if (b.Truncate(length)) record[b.Field().FieldOffset()] = b.Size() > 0 ? 1 : 0;
}

std::size_t TDataCursor::BlobSize(int field, const std::uint8_t* record) {
  return RequireOpen(field, record).Size();
}

const std::vector<std::uint8_t>& TDataCursor::BlobValue(int field, const std::uint8_t* record) {
  return RequireOpen(field, record).Value();
}

void TDataCursor::CloseBlob(int field, std::uint8_t* record) {
  const TFieldDescriptor& f = BlobField(field);
  TBlobBuffer* b = OpenBuffer(f, record);
  if (b == nullptr)
    table_.RaiseError({.code = VOREZI_INVALIDBLOBHANDLE, .fieldName = f.FieldName()});
  if (!b->ReleaseOpen()) return;
  // The slot gets the chain the file holds for it: a change that was not
  // posted is dropped with the buffer.
  SetSlot(f, record, static_cast<std::int32_t>(b->FirstBlock()), b->BlobID(), b->FirstBlock() != 0);
  for (auto& owned : blobs_) {
    if (owned.get() == b) owned.reset();
  }
}

std::vector<std::uint8_t> TDataCursor::BlobContents(int field, const std::uint8_t* record) {
  const TFieldDescriptor& f = BlobField(field);
  if (const TBlobBuffer* open = OpenBuffer(f, record)) return open->Value();
  std::vector<std::uint8_t> copy(record, record + table_.RecordSize());
  OpenBlob(field, copy.data(), TBlobOpenMode::Read);
  std::vector<std::uint8_t> value = BlobValue(field, copy.data());
  CloseBlob(field, copy.data());
  return value;
}

TFieldValue TDataCursor::BlobFieldValue(int field, const std::uint8_t* record) {
  const TFieldDescriptor& f = BlobField(field);
  if (OpenBuffer(f, record) == nullptr && GetFieldValue(f, record).IsNull())
    return TFieldValue::Null();
  const std::vector<std::uint8_t> bytes = BlobContents(field, record);
  if (bytes.empty()) return TFieldValue::Null();
  std::string value(bytes.begin(), bytes.end());
  return f.IsMemo() ? TFieldValue::OfText(std::move(value))
                    : TFieldValue::OfBytes(std::move(value));
}

// ---- Posting ----------------------------------------------------------------------

std::vector<std::uint8_t> TDataCursor::WriteModifiedBlobs(std::vector<std::uint8_t>& image,
                                                          const std::uint8_t* old,
                                                          std::uint32_t physicalRecord,
                                                          TBlobChains& written,
                                                          TBlobChains& replaced) {
  std::vector<std::uint8_t> stored = image;
  TBlobFile* file = table_.BlobFile();
  if (file == nullptr) return stored;
  for (const TFieldDescriptor& f : table_.DataFile().Fields()) {
    if (!f.IsBlob()) continue;
    const std::int32_t oldFirst = old != nullptr ? SlotWord(f, old) : 0;
    const std::int32_t oldId = old != nullptr ? SlotBlobID(f, old) : 0;
    std::int32_t first = SlotWord(f, image.data());
    std::int32_t blobId = SlotBlobID(f, image.data());
    if (TBlobBuffer* b = OpenBuffer(f, image.data())) {
      // A value read from another record's chain (a copied image) gets a
      // chain of its own: two records never share one.
      const bool ownsOld = b->FirstBlock() != 0 &&
                           b->FirstBlock() == static_cast<std::uint32_t>(oldFirst) &&
                           b->BlobID() == oldId;
      if (b->FirstBlock() != 0 && !ownsOld) b->Detach();
      if (b->Modified() && b->Mode() != TBlobOpenMode::Internal) {
        b->SetPhysicalRecord(physicalRecord);
        // A new chain beside the stored one, which goes in `replaced` below.
        b->WriteBack(table_.DataFile().NextBlobID());
        if (b->FirstBlock() != 0) written.emplace_back(b->FirstBlock(), b->BlobID());
      }
      first = static_cast<std::int32_t>(b->FirstBlock());
      blobId = b->BlobID();
      // The image keeps its handle, with the identifier the chain now has.
      StoreU32LE(image.data() + f.FieldOffset() + 5, static_cast<std::uint32_t>(blobId));
    } else if (first != 0 && (first != oldFirst || blobId != oldId)) {
      // A closed slot that names another record's chain: the value is copied.
      TBlobBuffer copy(*file, f, physicalRecord, TBlobOpenMode::Internal);
      copy.Load(static_cast<std::uint32_t>(first), blobId);
      copy.Detach();
      copy.WriteBack(table_.DataFile().NextBlobID());
      first = static_cast<std::int32_t>(copy.FirstBlock());
      blobId = copy.BlobID();
      if (first != 0) written.emplace_back(copy.FirstBlock(), blobId);
    }
    if (oldFirst > 0 && (first != oldFirst || blobId != oldId)) {
      replaced.emplace_back(static_cast<std::uint32_t>(oldFirst), oldId);
    }
    SetSlot(f, stored.data(), first, blobId, first != 0);
  }
  return stored;
}

void TDataCursor::ReleaseBlobChains(const TBlobChains& chains) {
  for (const auto& chain : chains) table_.ReleaseBlobChainAfterFlush(chain.first, chain.second);
}

void TDataCursor::FreeBlobChains(const TBlobChains& chains, std::vector<std::uint8_t>* image) {
  TBlobFile* file = table_.BlobFile();
  if (file == nullptr) return;
  for (const auto& chain : chains) {
    // A damaged chain stays where it is; the table's repair gives its blocks
    // back when it rebuilds the free chain.
    Quietly([&] { file->FreeChain(chain.first, chain.second); });
  }
  if (image == nullptr) return;
  // Buffers whose new chain was given up write their value again at the
  // next post.
  for (const TFieldDescriptor& f : table_.DataFile().Fields()) {
    if (!f.IsBlob()) continue;
    TBlobBuffer* b = OpenBuffer(f, image->data());
    if (b == nullptr) continue;
    for (const auto& chain : chains) {
      if (chain.first == b->FirstBlock()) b->Detach();
    }
  }
}

}  // namespace vorezi
