// One cached page of an index file. On disk a page is a 13-byte header
// followed by its entries back to back, leaves packed by the index's
// compression; in memory every entry is widened to a fixed slot so that
// binary search and shifting are plain memory work.
//
// A page read from disk keeps its packed payload until the tree that owns it
// binds it (Bind, with the key length, uniqueness, text-index flag and
// compression of that index): the cache cannot know which index a page
// belongs to when it reads it. Text-parameter pages stay raw.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cache/TBuffer.h"
#include "engine/index/TIndexDefinition.h"

namespace vorezi {

inline constexpr std::size_t kPageHeaderSize = 13;

enum TPageType : std::uint8_t {
  ptInternalRoot = 0,
  ptInternal = 1,
  ptLeaf = 2,
  ptRootLeaf = 3,
  ptTextParameter = 4,
};

// The index parameters a page is unpacked with.
struct TPageFormat {
  std::uint16_t keyLength = 0;
  bool unique = false;
  bool textIndex = false;
  std::uint8_t compression = icNone;

  static TPageFormat Of(const TIndexDefinition& definition);
  bool operator==(const TPageFormat&) const = default;
};

// Thread contract: used by one session's thread at a time.
class TPage : public TBuffer {
 public:
  // Bytes a fixed slot adds to the key: reference, count, prefix, suffix.
  static constexpr std::size_t kSlotExtra = 10;

  // pageBytes is the whole page on disk, header included.
  TPage(TBufferedFile& owner, std::size_t pageBytes);

  // ---- Header ---------------------------------------------------------------
  std::uint8_t PageType() const { return type_; }
  void SetPageType(std::uint8_t type);
  bool IsLeaf() const { return type_ == ptLeaf || type_ == ptRootLeaf; }
  bool IsRoot() const { return type_ == ptInternalRoot || type_ == ptRootLeaf; }
  std::uint16_t KeyCount() const { return count_; }
  std::uint32_t PriorPage() const { return prior_; }
  void SetPriorPage(std::uint32_t page);
  std::uint32_t NextPage() const { return next_; }
  void SetNextPage(std::uint32_t page);
  // Bytes of the packed entries of a compressed leaf; 0 in other pages.
  std::uint16_t PackedSize() const;
  // The PackedSize the page carried on disk (for checks).
  std::uint16_t StoredPackedSize() const { return storedPacked_; }

  // ---- Index binding ------------------------------------------------------
  // Empties the page for the index of this format (an empty format for the
  // pseudo-slots).
  void InitForIndex(const TPageFormat& format);
  // Unpacks a page read from disk with the format of the index it belongs
  // to; a page already unpacked with that format stays as it is. Raises the
  // index corruption error for entries that overrun the page.
  void Bind(const TPageFormat& format);
  bool Bound() const { return bound_; }
  const TPageFormat& Format() const { return format_; }
  // Empties the page as a raw page (text parameters, free pages).
  void InitRaw();

  // ---- Entries (slots 1..KeyCount) ---------------------------------------
  const std::uint8_t* Key(int slot) const { return At(slot); }
  std::uint32_t Reference(int slot) const;
  std::uint32_t Count(int slot) const;
  std::uint8_t Prefix(int slot) const { return At(slot)[format_.keyLength + 8]; }
  std::uint8_t Suffix(int slot) const { return At(slot)[format_.keyLength + 9]; }
  void SetReference(int slot, std::uint32_t value);
  void SetCount(int slot, std::uint32_t value);
  void SetKey(int slot, const std::uint8_t* key);
  // Inserts after afterSlot (0 = in front); returns the new slot.
  int InsertEntry(int afterSlot, const std::uint8_t* key, std::uint32_t reference,
                  std::uint32_t count = 0);
  void DeleteEntry(int slot);
  // Cuts the page to n entries (or extends it with zero entries).
  void SetKeyCount(std::uint16_t n);
  // Moves count entries starting at slot first to target, after its slot
  // targetAfter.
  void MoveEntries(TPage& target, int first, int count, int targetAfter);
  // Copies page header and entries of another bound page.
  void CopyFrom(const TPage& other);

  // Sum of the entries' record counts in an internal page; KeyCount in a
  // leaf.
  std::uint32_t SubtreeCount() const;
  // The same sum over slots 1..slot-1.
  std::uint32_t CountBefore(int slot) const;

  // Fixed-entry capacity: the payload divided by the stored entry size.
  std::size_t Capacity() const;
  bool IsCompressedLeaf() const { return IsLeaf() && format_.compression != icNone; }
  bool IsOverfull() const;
  // The packed size a compressed leaf would have after inserting key after
  // afterSlot.
  std::size_t PackedSizeAfterInsert(int afterSlot, const std::uint8_t* key) const;
  std::size_t PayloadBytes() const { return pageBytes_ - kPageHeaderSize; }
  // The stored size of an entry with this prefix and suffix.
  std::size_t StoredEntrySize(std::uint8_t prefix, std::uint8_t suffix) const;

  // ---- Raw payload (text-parameter pages) ---------------------------------
  std::uint8_t* Payload() { return Data(); }
  const std::uint8_t* Payload() const { return Data(); }

  // ---- Disk image -----------------------------------------------------------
  // Fills the page from its disk image, deciphering it in an encrypted table.
  void LoadImage(const std::uint8_t* disk, std::size_t diskBytes) override;
  // Writes the packed disk image, enciphered in an encrypted table.
  void StoreImage(std::uint8_t* target, std::size_t diskBytes) override;
  void Clear() override;

  // The page image without encryption (for checks and tests).
  void Pack(std::uint8_t* target) const;
  void Unpack();
  // Whether the packed form reads back as exactly these entries, with the
  // same prefixes, suffixes and PackedSize (a check of the bookkeeping that
  // inserts, deletes and moves do piece by piece).
  bool PackingIsSound() const;

 private:
  std::size_t Width() const { return format_.keyLength + kSlotExtra; }
  std::uint8_t* At(int slot) { return slots_.data() + (slot - 1) * Width(); }
  const std::uint8_t* At(int slot) const { return slots_.data() + (slot - 1) * Width(); }
  std::size_t FixedEntrySize() const;
  // Recomputes prefix, suffix and the packed size contribution of a slot.
  void Repack(int slot);
  void RepackAll();
  void Touched() { MarkDirty(); }
  [[noreturn]] void Corrupt() const;

  std::size_t pageBytes_;
  std::uint8_t type_ = ptLeaf;
  std::uint16_t count_ = 0;
  std::uint32_t prior_ = 0;
  std::uint32_t next_ = 0;
  std::uint16_t storedPacked_ = 0;
  std::size_t packed_ = 0;
  bool bound_ = false;
  TPageFormat format_;
  std::vector<std::uint8_t> slots_;
};

}  // namespace vorezi
