/*
 * Converts index pages between their disk image and a vector of fixed-width slots. The disk image
 * is a 13-byte header (type, key count, prior page, next page, packed size) followed by the
 * entries; each slot holds a key, reference, count, prefix and suffix. LoadImage deciphers the
 * image and keeps the payload raw; Bind then unpacks it with the owning index's format. From then
 * on, entry edits work on slots while Repack keeps each compressed leaf entry's shared-prefix and
 * trailing-zero lengths and the running packed_ total current. Pack rebuilds the image from the
 * slots, StoreImage enciphers it, and PackingIsSound checks the piecewise bookkeeping by a full
 * round trip.
 */
#include "engine/index/TPage.h"

#include <algorithm>
#include <cstring>

#include "engine/util/ByteOrder.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/index/TIndexFile.h"

namespace vorezi {

namespace {

// Capped so that a run length fits in the single byte a packed entry stores it in.
constexpr std::size_t kMaxPackedRun = 254;  // longest prefix or suffix

// Length of the common start of two keys, at most 254; e.g. keys ABCD and ABXY give 2.
std::uint8_t CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t p = 0;
  const std::size_t limit = std::min(n, kMaxPackedRun);
  while (p < limit && a[p] == b[p]) ++p;
  return static_cast<std::uint8_t>(p);
}

}  // namespace

TPageFormat TPageFormat::Of(const TIndexDefinition& d) {
  return TPageFormat{d.KeyLength(), d.Unique(), d.TextIndex(), d.Compression()};
}

// The buffer holds only the payload, pageBytes less the 13 header bytes, which live in the fields.
TPage::TPage(TBufferedFile& owner, std::size_t pageBytes)
    : TBuffer(owner, pageBytes - kPageHeaderSize), pageBytes_(pageBytes) {}

void TPage::Corrupt() const {
  static_cast<const TIndexFile&>(Owner()).RaiseIndexError(VOREZI_INDEXCORRUPT);
}

// ---- Header -------------------------------------------------------------------

void TPage::SetPageType(std::uint8_t type) {
  const bool wasLeaf = IsLeaf();
  type_ = type;
  // Leaves are packed and internal pages are not, so a bound page whose leafness changes
  // recomputes every prefix, suffix and its packed size.
  if (bound_ && wasLeaf != IsLeaf()) RepackAll();
  Touched();
}

void TPage::SetPriorPage(std::uint32_t page) {
  prior_ = page;
  Touched();
}

void TPage::SetNextPage(std::uint32_t page) {
  next_ = page;
  Touched();
}

std::uint16_t TPage::PackedSize() const {
  if (!bound_) return storedPacked_;
  // Before binding, the header value read from disk is all there is; once bound, only a compressed
  // leaf has a packed size, clamped to the 16-bit header field.
  return IsCompressedLeaf() ? static_cast<std::uint16_t>(std::min<std::size_t>(packed_, 0xFFFF))
                            : 0;
}

// ---- Binding ------------------------------------------------------------------

void TPage::InitForIndex(const TPageFormat& format) {
  // A new page is bound at once with no entries, so it never goes through Unpack.
  Clear();
  format_ = format;
  bound_ = true;
  Touched();
}

void TPage::InitRaw() {
  Clear();
  Touched();
}

void TPage::Bind(const TPageFormat& format) {
  if (bound_ && format_ == format) return;
  if (bound_) {
    // Bound before with other parameters (a page reused by another index):
    // go through the disk form again.
    std::vector<std::uint8_t> image(pageBytes_);
    // Packing with the old format and copying the payload back into Data lets Unpack below read it
    // as if it had just been loaded.
    Pack(image.data());
    std::memcpy(Data(), image.data() + kPageHeaderSize, PayloadBytes());
  }
  format_ = format;
  Unpack();
}

// ---- Entries --------------------------------------------------------------------

std::uint32_t TPage::Reference(int slot) const {
  // In a slot the key is followed by the reference (4 bytes), the count (4), the prefix and the
  // suffix (1 each), so the reference starts at keyLength.
  std::uint32_t v;
  std::memcpy(&v, At(slot) + format_.keyLength, 4);
  return v;
}

std::uint32_t TPage::Count(int slot) const {
  std::uint32_t v;
  std::memcpy(&v, At(slot) + format_.keyLength + 4, 4);
  return v;
}

void TPage::SetReference(int slot, std::uint32_t value) {
  std::memcpy(At(slot) + format_.keyLength, &value, 4);
  Touched();
}

void TPage::SetCount(int slot, std::uint32_t value) {
  std::memcpy(At(slot) + format_.keyLength + 4, &value, 4);
  Touched();
}

void TPage::SetKey(int slot, const std::uint8_t* key) {
  std::memcpy(At(slot), key, format_.keyLength);
  if (IsCompressedLeaf()) {
    Repack(slot);
    // The next entry's prefix is measured against this key, so that entry is repacked too when
    // there is one.
    if (slot < count_) Repack(slot + 1);
  }
  Touched();
}

int TPage::InsertEntry(int afterSlot, const std::uint8_t* key, std::uint32_t reference,
                       std::uint32_t count) {
  const std::size_t w = Width();
  // Inserting at byte afterSlot*w puts a zero-filled slot right after slot afterSlot; afterSlot 0
  // puts it in front.
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(afterSlot * w), w, 0);
  ++count_;
  const int slot = afterSlot + 1;
  std::uint8_t* e = At(slot);
  std::memcpy(e, key, format_.keyLength);
  std::memcpy(e + format_.keyLength, &reference, 4);
  std::memcpy(e + format_.keyLength + 4, &count, 4);
  if (IsCompressedLeaf()) {
    // The zero-filled slot reads prefix and suffix 0, so adding StoredEntrySize(0, 0) here matches
    // the old size Repack subtracts.
    packed_ += StoredEntrySize(0, 0);
    Repack(slot);
    if (slot < count_) Repack(slot + 1);
  }
  Touched();
  return slot;
}

void TPage::DeleteEntry(int slot) {
  // The entry's stored size leaves the total before it goes. The entry that moves into its slot
  // had its prefix measured against the deleted key, so it is repacked against its new
  // predecessor.
  if (IsCompressedLeaf()) packed_ -= StoredEntrySize(Prefix(slot), Suffix(slot));
  const std::size_t w = Width();
  auto at = slots_.begin() + static_cast<std::ptrdiff_t>((slot - 1) * w);
  slots_.erase(at, at + static_cast<std::ptrdiff_t>(w));
  --count_;
  if (IsCompressedLeaf() && slot <= count_) Repack(slot);
  Touched();
}

void TPage::SetKeyCount(std::uint16_t n) {
  // New slots are zero-filled; RepackAll then recomputes sizes for whatever count remains.
  slots_.resize(n * Width(), 0);
  count_ = n;
  if (bound_) RepackAll();
  Touched();
}

void TPage::MoveEntries(TPage& target, int first, int count, int targetAfter) {
  if (count <= 0) return;
  const std::size_t w = Width();
  auto from = slots_.begin() + static_cast<std::ptrdiff_t>((first - 1) * w);
  auto to = from + static_cast<std::ptrdiff_t>(count * w);
  target.slots_.insert(target.slots_.begin() + static_cast<std::ptrdiff_t>(targetAfter * w), from,
                       to);
  slots_.erase(from, to);
  count_ = static_cast<std::uint16_t>(count_ - count);
  target.count_ = static_cast<std::uint16_t>(target.count_ + count);
  // Both pages are repacked whole, since the entries at each end of the moved block have new
  // predecessors; e.g. moving slots 5 to 7 of a 7-entry page to the front of an empty target
  // leaves counts 4 and 3.
  RepackAll();
  target.RepackAll();
  Touched();
  target.Touched();
}

void TPage::CopyFrom(const TPage& other) {
  type_ = other.type_;
  count_ = other.count_;
  prior_ = other.prior_;
  next_ = other.next_;
  storedPacked_ = other.storedPacked_;
  packed_ = other.packed_;
  bound_ = other.bound_;
  format_ = other.format_;
  slots_ = other.slots_;
  std::memcpy(Data(), other.Data(), std::min(PageBytes(), other.PageBytes()));
}

std::uint32_t TPage::SubtreeCount() const {
  // Each leaf entry is one record; an internal page sums the count of each slot.
  if (IsLeaf()) return count_;
  std::uint32_t sum = 0;
  for (int i = 1; i <= count_; ++i) sum += Count(i);
  return sum;
}

std::uint32_t TPage::CountBefore(int slot) const {
  // In a leaf slot 3 has 2 entries before it, and slot 0 or 1 has none.
  if (IsLeaf()) return static_cast<std::uint32_t>(std::max(slot - 1, 0));
  std::uint32_t sum = 0;
  for (int i = 1; i < slot && i <= count_; ++i) sum += Count(i);
  return sum;
}

// ---- Sizes ----------------------------------------------------------------------

std::size_t TPage::FixedEntrySize() const {
  // Internal pages of an ordinary index store a 4-byte reference and a 4-byte count after the key;
  // leaves and full-text internal pages store only the reference. E.g. key length 40 gives 48 or
  // 44.
  const bool counted = !IsLeaf() && !format_.textIndex;
  return format_.keyLength + (counted ? 8u : 4u);
}

std::size_t TPage::Capacity() const { return PayloadBytes() / FixedEntrySize(); }

bool TPage::IsOverfull() const {
  // A compressed leaf is judged by its packed bytes, not by Capacity, which assumes unpacked
  // entries.
  if (IsCompressedLeaf()) return packed_ > PayloadBytes();
  return count_ > Capacity();
}

std::size_t TPage::StoredEntrySize(std::uint8_t p, std::uint8_t s) const {
  const std::size_t kl = format_.keyLength;
  // A packed leaf entry is its run byte or bytes, the key bytes neither shared with the prior key
  // nor dropped as trailing zeros, and the 4-byte reference; e.g. icFull, key length 30, prefix
  // 10, suffix 5: 30-10-5+6 = 21.
  if (!IsLeaf()) return FixedEntrySize();
  switch (format_.compression) {
    case icDuplicateByte:
      return kl - p + 5;
    case icTrailingByte:
      return kl - s + 5;
    case icFull:
      return kl - p - s + 6;
    default:
      return kl + 4;
  }
}

namespace {

// Trailing zero bytes that a packed entry may drop. An index that is not
// unique always keeps its last four bytes (the record identifier), so the
// count runs backwards from the byte before them.
std::uint8_t TrailingZeros(const std::uint8_t* key, std::size_t kl, std::uint8_t p, bool unique) {
  const std::size_t tail = unique ? 0 : 4;
  // A key that leaves no byte after the prefix and the kept tail drops nothing. E.g. key length
  // 20, non-unique, prefix 2: the limit is 14, and zeros are counted from byte 15 down.
  if (kl < p + tail + 1) return 0;
  const std::size_t limit = std::min(kMaxPackedRun, kl - p - tail);
  std::size_t s = 0;
  while (s < limit && key[kl - tail - 1 - s] == 0) ++s;
  return static_cast<std::uint8_t>(s);
}

}  // namespace

void TPage::Repack(int slot) {
  std::uint8_t* e = At(slot);
  const std::size_t kl = format_.keyLength;
  // The old size comes from the slot's stored prefix and suffix before they are overwritten, so
  // packed_ changes only by the difference.
  const std::size_t old = StoredEntrySize(e[kl + 8], e[kl + 9]);
  std::uint8_t p = 0, s = 0;
  const std::uint8_t c = format_.compression;
  // The first slot has no predecessor and keeps prefix 0; the suffix is counted after the prefix
  // so that the two runs never overlap.
  if ((c == icDuplicateByte || c == icFull) && slot > 1) p = CommonPrefix(At(slot - 1), e, kl);
  if (c == icTrailingByte || c == icFull) s = TrailingZeros(e, kl, p, format_.unique);
  e[kl + 8] = p;
  e[kl + 9] = s;
  packed_ = packed_ - old + StoredEntrySize(p, s);
}

void TPage::RepackAll() {
  packed_ = 0;
  // Every slot's prefix and suffix are zeroed first, which is what uncompressed pages keep.
  for (int i = 1; i <= count_; ++i) {
    At(i)[format_.keyLength + 8] = 0;
    At(i)[format_.keyLength + 9] = 0;
  }
  if (!IsCompressedLeaf()) return;
  for (int i = 1; i <= count_; ++i) {
    // Each entry's base size is added before Repack subtracts it again as the old size.
    packed_ += StoredEntrySize(0, 0);
    Repack(i);
  }
}

std::size_t TPage::PackedSizeAfterInsert(int afterSlot, const std::uint8_t* key) const {
  const std::size_t kl = format_.keyLength;
  const std::uint8_t c = format_.compression;
  // Works on a copy of the numbers only: the new key is sized against its predecessor, and the
  // successor, if there is one, is sized against the new key in place of its current size.
  auto prefix = [&](const std::uint8_t* prev, const std::uint8_t* k) -> std::uint8_t {
    return (c == icDuplicateByte || c == icFull) && prev != nullptr ? CommonPrefix(prev, k, kl) : 0;
  };
  auto suffix = [&](const std::uint8_t* k, std::uint8_t p) -> std::uint8_t {
    return (c == icTrailingByte || c == icFull) ? TrailingZeros(k, kl, p, format_.unique) : 0;
  };
  std::uint8_t p = prefix(afterSlot > 0 ? Key(afterSlot) : nullptr, key);
  std::size_t size = packed_ + StoredEntrySize(p, suffix(key, p));
  if (afterSlot < count_) {
    const std::uint8_t* next = Key(afterSlot + 1);
    std::uint8_t np = prefix(key, next);
    size = size - StoredEntrySize(Prefix(afterSlot + 1), Suffix(afterSlot + 1)) +
           StoredEntrySize(np, suffix(next, np));
  }
  return size;
}

// ---- Disk image -------------------------------------------------------------------

void TPage::Pack(std::uint8_t* target) const {
  // Header layout: type at byte 0, key count at 1, prior page at 3, next page at 7, packed size at
  // 11, all little-endian; unused payload stays zero.
  std::memset(target, 0, pageBytes_);
  target[0] = type_;
  StoreU16LE(target + 1, count_);
  StoreU32LE(target + 3, prior_);
  StoreU32LE(target + 7, next_);
  StoreU16LE(target + 11, PackedSize());
  std::uint8_t* out = target + kPageHeaderSize;
  if (!bound_) {
    // An unbound page writes its payload exactly as it was loaded.
    std::memcpy(out, Data(), PayloadBytes());
    return;
  }
  const std::size_t kl = format_.keyLength;
  const std::size_t tail = format_.unique ? 0 : 4;
  std::uint8_t* const end = out + PayloadBytes();
  for (int i = 1; i <= count_; ++i) {
    const std::uint8_t* e = At(i);
    const std::size_t size = IsLeaf() ? StoredEntrySize(e[kl + 8], e[kl + 9]) : FixedEntrySize();
    if (out + size > end) Corrupt();  // an overfull page is never written
    if (!IsCompressedLeaf()) {
      std::memcpy(out, e, size);  // key, reference and (internal) count
      out += size;
      continue;
    }
    const std::uint8_t p = e[kl + 8], s = e[kl + 9];
    const std::uint8_t c = format_.compression;
    // Run bytes come first: the prefix for duplicate-byte and full compression, the suffix for
    // trailing-byte and full.
    if (c == icDuplicateByte || c == icFull) *out++ = p;
    if (c == icTrailingByte || c == icFull) *out++ = s;
    if (c == icDuplicateByte) {
      std::memcpy(out, e + p, kl - p);
      out += kl - p;
    } else {
      // E.g. icFull, non-unique, key length 20, prefix 5, suffix 3: keep is 13, so bytes 5 to 12
      // are written, then identifier bytes 16 to 19; with two run bytes and the reference that is
      // 18 = 20-5-3+6.
      const std::size_t keep = s > 0 ? kl - s - tail : kl;  // bytes p..keep-1
      std::memcpy(out, e + p, keep - p);
      out += keep - p;
      if (s > 0 && tail > 0) {
        std::memcpy(out, e + kl - tail, tail);
        out += tail;
      }
    }
    // The reference ends every entry; a leaf stores no count.
    std::memcpy(out, e + kl, 4);
    out += 4;
  }
}

void TPage::Unpack() {
  const std::size_t kl = format_.keyLength;
  const std::size_t w = Width();
  const std::size_t tail = format_.unique ? 0 : 4;
  // A damaged count gets no room for more entries than the payload can
  // hold, each at its smallest (a packed entry: its prefix and suffix bytes
  // and the reference).
  const std::size_t least = !IsCompressedLeaf()             ? FixedEntrySize()
                            : format_.compression == icFull ? 6
                                                            : 5;
  // E.g. a 1011-byte payload with icFull compression: a count above 168 is corruption before any
  // slot is allocated.
  if (static_cast<std::size_t>(count_) * least > PayloadBytes()) Corrupt();
  slots_.assign(count_ * w, 0);
  bound_ = true;
  packed_ = 0;
  const std::uint8_t* in = Data();
  const std::uint8_t* const end = in + PayloadBytes();
  for (int i = 1; i <= count_; ++i) {
    std::uint8_t* e = At(i);
    if (!IsCompressedLeaf()) {
      const std::size_t size = FixedEntrySize();
      if (in + size > end) Corrupt();
      std::memcpy(e, in, size);
      in += size;
      continue;
    }
    const std::uint8_t c = format_.compression;
    std::uint8_t p = 0, s = 0;
    if (c == icDuplicateByte || c == icFull) {
      if (in >= end) Corrupt();
      p = *in++;
    }
    if (c == icTrailingByte || c == icFull) {
      if (in >= end) Corrupt();
      s = *in++;
    }
    // Whatever prefix the first entry's byte says, it is read as 0.
    if (i == 1) p = 0;  // the first entry has nothing to share
    // The min stops keep from going below zero when a damaged suffix is longer than the key.
    const std::size_t keep = s > 0 ? kl - std::min<std::size_t>(kl, s + tail) : kl;
    if (p > kl || (s > 0 && (kl < p + s + tail))) Corrupt();
    // The prefix is copied from the entry just unpacked, so entries must be read in order.
    if (p > 0) std::memcpy(e, At(i - 1), p);
    const std::size_t body = keep - p;
    if (in + body > end) Corrupt();
    std::memcpy(e + p, in, body);
    in += body;
    // Dropped trailing zeros need no writing, since slots_ was zero-filled; only the identifier
    // tail is restored after them.
    if (s > 0 && tail > 0) {
      if (in + tail > end) Corrupt();
      std::memcpy(e + kl - tail, in, tail);
      in += tail;
    }
    if (in + 4 > end) Corrupt();
    std::memcpy(e + kl, in, 4);
    in += 4;
  }
  // The prefixes and suffixes read from disk are replaced by those computed from the keys, and
  // packed_ is summed again from them.
  RepackAll();
}

bool TPage::PackingIsSound() const {
  if (!bound_) return true;
  // Packs this page, unpacks the image into a fresh page with the same type, count and format, and
  // treats an exception from either step as unsound.
  std::vector<std::uint8_t> image(pageBytes_);
  try {
    Pack(image.data());
  } catch (const std::exception&) {
    return false;
  }
  TPage copy(Owner(), pageBytes_);
  copy.type_ = type_;
  copy.count_ = count_;
  copy.format_ = format_;
  std::memcpy(copy.Data(), image.data() + kPageHeaderSize, PayloadBytes());
  try {
    copy.Unpack();
  } catch (const std::exception&) {
    return false;
  }
  return copy.slots_ == slots_ && copy.packed_ == packed_ &&
         LoadU16LE(image.data() + 11) == PackedSize();
}

void TPage::LoadImage(const std::uint8_t* disk, std::size_t diskBytes) {
  // A shorter disk image is padded with zeros to the page size, and a longer one is cut to it.
  std::vector<std::uint8_t> plain(disk, disk + std::min(diskBytes, pageBytes_));
  plain.resize(pageBytes_, 0);
  static_cast<TIndexFile&>(Owner()).DecipherImage(plain.data(), plain.size());
  // Clearing after deciphering leaves the page unbound, with the payload raw until Bind.
  Clear();
  type_ = plain[0];
  count_ = LoadU16LE(&plain[1]);
  prior_ = LoadU32LE(&plain[3]);
  next_ = LoadU32LE(&plain[7]);
  storedPacked_ = LoadU16LE(&plain[11]);
  TBuffer::LoadImage(plain.data() + kPageHeaderSize, pageBytes_ - kPageHeaderSize);
}

void TPage::StoreImage(std::uint8_t* target, std::size_t diskBytes) {
  Pack(target);
  // storedPacked_ is kept equal to what is now on disk.
  storedPacked_ = LoadU16LE(target + 11);
  // Bytes past the page in a larger disk block are zeroed, and only the page itself is enciphered.
  if (diskBytes > pageBytes_) std::memset(target + pageBytes_, 0, diskBytes - pageBytes_);
  static_cast<TIndexFile&>(Owner()).EncipherImage(target, pageBytes_);
}

void TPage::Clear() {
  TBuffer::Clear();
  // A cleared page is an empty, unbound leaf with no format.
  type_ = ptLeaf;
  count_ = 0;
  prior_ = next_ = 0;
  storedPacked_ = 0;
  packed_ = 0;
  bound_ = false;
  format_ = TPageFormat{};
  slots_.clear();
}

}  // namespace vorezi
