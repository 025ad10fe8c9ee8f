// One open BLOB of a cursor: the whole value in memory, read from its chain
// of blocks when the BLOB is opened, read and changed there by the component,
// and written back as a chain when the record is posted. The stored bytes
// are the value itself, or one zlib stream of it when the field has a
// compression level above 0; in memory the value is always plain.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/base/TSafeObject.h"
#include "engine/blob/TBlobFile.h"
#include "engine/cache/TReadAheadSource.h"
#include "engine/data/TFieldDescriptor.h"

namespace vorezi {

enum class TBlobOpenMode : std::uint8_t { Read = 1, ReadWrite = 2, Internal = 3 };

// The largest value a BLOB can hold: its stored length is a 32-bit signed
// number.
inline constexpr std::size_t kMaxBlobBytes = 2147483647;

// Thread contract: belongs to one cursor and is used by its session's thread,
// one at a time.
class TBlobBuffer : public TSafeObject {
 public:
  // Gives the record slot's current first block and BlobID after the record
  // was read again (raising 8708 VOREZI_KEYORRECDELETED when it was
  // deleted): the cursor's answer when the blocks no longer belong to the
  // identifier its record image holds.
  using TRereadSlot = std::function<void(std::uint32_t& firstBlock, std::int32_t& blobId)>;

  TBlobBuffer(TBlobFile& file, const TFieldDescriptor& field, std::uint32_t physicalRecord,
              TBlobOpenMode mode);
  ~TBlobBuffer() override;
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  // Reads the value of the BLOB whose chain starts at firstBlock (0: empty).
  // A block that carries another identifier means the record changed under
  // the cursor: with `reread` the slot is read again and the load made once
  // more, and a second mismatch (or one without `reread`) raises
  // 8963 VOREZI_MEMOCORRUPT. A chain that leaves the file or loops raises
  // 8963, one that ends before TotalLength bytes 8711 VOREZI_ENDOFBLOB; a
  // compressed value that expands beyond maxValueBytes raises
  // 15002 VOREZI_UNCOMPRESS. The walk visits each block of the file at most
  // once. Throws TTableRestart when the table found itself changed by another
  // program (the cursor restarts its operation).
  void Load(std::uint32_t firstBlock, std::int32_t blobId, const TRereadSlot& reread = {},
            std::size_t maxValueBytes = kMaxBlobBytes);

  // ---- The value in memory ---------------------------------------------------
  std::size_t Size() const { return value_.size(); }
  const std::vector<std::uint8_t>& Value() const { return value_; }
  // Copies min(count, Size() - offset) bytes from offset (none at or beyond
  // the end); returns the count copied.
  std::size_t Read(std::size_t offset, std::size_t count, void* target) const;
  // Read/write mode only (else nothing happens and false is returned): grows
  // the value to offset + count when needed and copies. A value beyond
  // kMaxBlobBytes raises 10029 VOREZI_INVALIDBLOBLEN.
  bool Write(std::size_t offset, std::size_t count, const void* source);
  // Read/write mode only: sets the value's length (new bytes are zero).
  bool Truncate(std::size_t length);

  // ---- Writing back ------------------------------------------------------------
  // Stores the value under a new identifier in blocks that no chain uses
  // (the free chain's first, then new ones at the end of the file); an
  // empty value has no chain (FirstBlock() becomes 0). The chain the value
  // was read from is left whole: the record names it until the record is
  // written, and its owner frees it after that (a writer killed before then
  // leaves the old value, not a mixture). That chain is checked whole first
  // (8963 for a chain fault), so a damaged chain changes nothing, and a free
  // chain that leads into it is refused rather than overwriting it. Blocks
  // taken for a write that fails go back on the free chain.
  void WriteBack(std::int32_t newBlobId);

  // ---- State ---------------------------------------------------------------------
  std::uint32_t FirstBlock() const { return firstBlock_; }
  std::int32_t BlobID() const { return blobId_; }
  std::uint32_t PhysicalRecord() const { return physicalRecord_; }
  const TFieldDescriptor& Field() const { return field_; }
  TBlobOpenMode Mode() const { return mode_; }
  // Forgets the chain the value was read from, so that the next WriteBack
  // writes the value into a chain of its own: for a value copied into
  // another record, whose chain it must not share.
  void Detach() {
    firstBlock_ = 0;
    blobId_ = 0;
    modified_ = true;
  }
  // A BLOB opened again for writing may be written from then on.
  void SetMode(TBlobOpenMode mode) { mode_ = mode; }
  // The record the BLOB belongs to, once an insert has given it its slot.
  void SetPhysicalRecord(std::uint32_t record) { physicalRecord_ = record; }
  bool Modified() const { return modified_; }
  // The value as it was when loaded, kept for a field of the full-text index
  // (whose words must be taken out of the index when the value changes).
  void KeepOriginal() { keepOriginal_ = true; }
  const std::vector<std::uint8_t>& Original() const { return original_; }
  // Opening the same BLOB again shares the buffer; the last close frees it.
  int OpenCount() const { return openCount_; }
  void AddOpen() { ++openCount_; }
  // One close; whether it was the last.
  bool ReleaseOpen() { return --openCount_ <= 0; }

 private:
  // Tells the page cache how many blocks the walk still needs.
  struct TChainReadAhead : TReadAheadSource {
    std::size_t payload = 1;
    std::size_t remaining = 0;
    std::uint32_t PagesAhead(TReadAhead) override {
      return static_cast<std::uint32_t>(std::max<std::size_t>(
          1, std::min<std::size_t>((remaining + payload - 1) / payload, 0xFFFFFFFFu)));
    }
  };

  // One load; false when a block carries another identifier.
  bool LoadChain(std::uint32_t firstBlock, std::int32_t blobId, std::size_t maxValueBytes);
  // `count` newly allocated blocks, none of them one of `live` (the chain
  // still in use); all freed again if an allocation fails.
  std::vector<std::uint32_t> PlaceBlocks(const std::vector<std::uint32_t>& live, std::size_t count);

  TBlobFile& file_;
  TFieldDescriptor field_;
  std::uint32_t physicalRecord_;
  TBlobOpenMode mode_;
  std::uint32_t firstBlock_ = 0;
  std::int32_t blobId_ = 0;
  std::vector<std::uint8_t> value_;
  std::vector<std::uint8_t> original_;
  bool keepOriginal_ = false;
  bool modified_ = false;
  int openCount_ = 1;
};

}  // namespace vorezi
