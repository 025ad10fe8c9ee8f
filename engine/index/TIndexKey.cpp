/*
 * Turns record images into fixed-length index keys and puts those keys in order. The constructor
 * resolves each key field of the definition into a TKeyField holding its offsets, width and type.
 * From the locale and the field types it then decides how keys compare: as whole byte strings,
 * segment by segment with a direction, or through the locale's collation. BuildKey and
 * BuildTextKey write each value in an encoding whose byte order is its value order. CompareKeys
 * walks the same segment layout that BuildKey writes, and Pad and PartialLength use that layout to
 * make search keys that bracket a prefix.
 */
#include "engine/index/TIndexKey.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/util/BcdValue.h"
#include "engine/util/ByteOrder.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/locale/TLocaleText.h"

namespace vorezi {

namespace {

// Big-endian with the sign bit flipped: signed values then sort as unsigned
// bytes.
void PutFlipped32(std::uint8_t* out, std::uint32_t v) {
  // Flipping the sign bit puts negatives below positives in unsigned order: -1 (0xFFFFFFFF) is
  // written 7F FF FF FF, 0 is written 80 00 00 00 and 1 is written 80 00 00 01.
  v ^= 0x80000000u;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void PutFlipped64(std::uint8_t* out, std::uint64_t v) {
  v ^= 0x8000000000000000ull;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

// Doubles: non-negative values (and -0.0, which so equals +0.0) with the top
// bit set, negative ones (and NaN) with every bit inverted.
void PutDouble(std::uint8_t* out, double d) {
  std::uint64_t bits;
  // The test -0.0 >= 0.0 holds, so -0.0 takes this branch and fabs gives it the bits of +0.0; NaN
  // fails the test and takes the other branch.
  if (d >= 0.0) {
    d = std::fabs(d);
    std::memcpy(&bits, &d, 8);
    bits |= 0x8000000000000000ull;
  } else {
    std::memcpy(&bits, &d, 8);
    // Inverting every bit makes a larger magnitude sort lower. -1.0 (0xBFF0...) becomes 0x400F...
    // and -1.5 (0xBFF8...) becomes 0x4007..., so -1.5 comes first. The cleared top bit puts every
    // negative below every non-negative.
    bits = ~bits;
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

// A BCD record as a currency value: the number times 10 000, rounded half
// away from zero to four decimal places, held to the 64-bit range.
std::int64_t BcdToCurrency(const std::uint8_t* image) {
  // A first byte of zero gives 0 without decoding, and so does a record that DecodeBcd cannot
  // read.
  if (image[0] == 0) return 0;
  const std::optional<std::string> text = DecodeBcd(image);
  if (!text) return 0;
  std::string_view s = *text;
  const bool negative = !s.empty() && s.front() == '-';
  if (negative || (!s.empty() && s.front() == '+')) s.remove_prefix(1);
  const std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  constexpr std::uint64_t kLimit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  bool overflow = false;
  // Appends one decimal digit. The test keeps v * 10 + digit at most the int64 maximum; once the
  // test fails, v stays as it is and only the overflow flag records it.
  auto push = [&](char c) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (v > (kLimit - digit) / 10)
      overflow = true;
    else
      v = v * 10 + digit;
  };
  for (char c : whole) push(c);
  // Exactly four fraction digits are pushed, with short fractions padded by '0': "-123.45" pushes
  // 1,2,3,4,5,0,0 and gives -1234500.
  for (std::size_t i = 0; i < 4; ++i) push(i < fraction.size() ? fraction[i] : '0');
  // Only the fifth fraction digit decides the rounding, and it is applied to the magnitude before
  // the sign, so halves round away from zero: "0.00005" gives 1 and "-0.00005" gives -1.
  if (fraction.size() > 4 && fraction[4] >= '5' && !overflow) {
    if (v == kLimit)
      overflow = true;
    else
      ++v;
  }
  // Overflow saturates to the int64 limit that matches the value's sign.
  if (overflow)
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  return negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

}  // namespace

std::uint16_t TIndexKey::KeyWidth(const TFieldDescriptor& field) {
  // A BCD key holds the 8-byte currency integer from BcdToCurrency, whatever the field's physical
  // size.
  return field.FieldType() == kFieldTypeBcd ? 8 : field.PhysicalSize();
}

std::size_t TIndexKey::SegmentsLength(const TIndexDefinition& d, const TFieldList& fields) {
  std::size_t sum = 0;
  // Field numbers count from 1. The two system numbers take 4 and 16 value bytes plus a null byte
  // each, and a number outside the field list counts only its null byte.
  for (int i = 1; i <= d.FieldCount(); ++i) {
    const std::uint16_t n = d.FieldNumber(i);
    if (n == kKeyFieldRecordID)
      sum += 5;
    else if (n == kKeyFieldRecordHash)
      sum += 17;
    else if (n >= 1 && n <= fields.size())
      sum += KeyWidth(fields[n - 1]) + 1u;
    else
      sum += 1;
  }
  return sum;
}

TIndexKey::TIndexKey(TDataEngine& engine, const TIndexDefinition& d, const TFieldList& fields,
                     std::uint32_t localeId)
    : definition_(d),
      unique_(d.Unique()),
      textIndex_(d.TextIndex()),
      caseInsensitive_(d.CaseInsensitive()) {
  locale_ = TLocaleText::Find(localeId);
  // A locale id that Find cannot resolve raises VOREZI_CANNOTLOADLDDRV through the engine.
  if (locale_ == nullptr) engine.RaiseError({.code = VOREZI_CANNOTLOADLDDRV});
  bool anyString = false;
  bool anyDescending = false;
  for (int i = 1; i <= d.FieldCount(); ++i) {
    TKeyField k;
    k.number = d.FieldNumber(i);
    k.descending = d.FieldDescending(i);
    // System fields read from fixed record offsets: the identifier's 4 bytes at offset 5 and the
    // hash's 16 bytes at offset 9. They have no null flag of their own, so BuildKey writes 1 in
    // their null byte.
    if (k.number == kKeyFieldRecordID || k.number == kKeyFieldRecordHash) {
      k.system = true;
      const bool id = k.number == kKeyFieldRecordID;
      k.type = id ? kFieldTypeInteger : kFieldTypeBytes;
      k.valueOffset = id ? 5 : 9;
      k.physicalSize = k.width = id ? 4 : 16;
    } else {
      if (k.number == 0 || k.number > fields.size()) {
        engine.RaiseError({.code = VOREZI_HEADERCORRUPT, .indexName = d.Name()});
      }
      const TFieldDescriptor& f = fields[k.number - 1];
      k.type = f.FieldType();
      // A field's null-flag byte sits at its offset, and its value starts in the next byte.
      k.nullOffset = f.FieldOffset();
      k.valueOffset = static_cast<std::uint16_t>(f.FieldOffset() + 1);
      k.physicalSize = f.PhysicalSize();
      k.width = KeyWidth(f);
      k.isString = k.type == kFieldTypeString;
    }
    anyString = anyString || k.isString;
    anyDescending = anyDescending || k.descending;
    // segmentsLength_ is the sum of width + 1 over all key fields, as in SegmentsLength, except
    // that unknown field numbers are raised here instead of counted.
    segmentsLength_ += k.width + 1u;
    fields_.push_back(k);
  }
  // A full-text index uses the fixed key layout of BuildTextKey and never counts as unique.
  // Because it always holds a word, it compares by collation whenever a locale is set.
  if (textIndex_) {
    keyLength_ = kTextKeyLength;
    unique_ = false;
    anyString = true;
  } else {
    // A stored key length wins. Otherwise a non-unique key gets 4 more bytes for the record
    // identifier that BuildKey appends, so one integer field gives a length of 5, or 9 when not
    // unique.
    keyLength_ = d.KeyLength() != 0
                     ? d.KeyLength()
                     : static_cast<std::uint16_t>(segmentsLength_ + (unique_ ? 0 : 4));
  }
  // Locale 0, or a key without strings, needs only byte comparison per segment. If no field is
  // descending either, one memcmp orders whole keys.
  bytewise_ = localeId == 0 || !anyString;
  plain_ = bytewise_ && !anyDescending;
}

bool TIndexKey::OrderIsExact() const { return bytewise_ || locale_->ExactOrder(); }

const std::array<std::uint8_t, 256>& TIndexKey::CharacterOrder() const {
  return locale_->CharacterOrder();
}

void TIndexKey::BuildKey(const std::uint8_t* record, std::uint8_t* key) const {
  // A damaged definition may give a key of no bytes, and the caller's key
  // buffer of no bytes may then be no buffer at all.
  if (keyLength_ == 0) return;
  // Zeroing first leaves string padding and any unwritten bytes at 0, which is how CompareStrings
  // finds where a value ends.
  std::memset(key, 0, keyLength_);
  std::size_t o = 0;
  for (const TKeyField& f : fields_) {
    // When the stored key length is shorter than the segments, the fields that would not fit whole
    // are dropped.
    if (o + f.width + 1 > keyLength_) break;
    std::uint8_t* out = key + o + 1;
    const std::uint8_t* in = record + f.valueOffset;
    key[o] = f.system ? 1 : record[f.nullOffset];
    switch (f.type) {
      case kFieldTypeString: {
        // Only the bytes before the first zero are copied, so the trailing bytes of a shorter
        // string stay 0. Upper-casing covers just those copied bytes.
        const std::size_t n = strnlen(reinterpret_cast<const char*>(in), f.physicalSize);
        std::memcpy(out, in, n);
        if (caseInsensitive_) locale_->KeyUpperCase(out, n);
        break;
      }
      case kFieldTypeDate:
      case kFieldTypeInteger:
      case kFieldTypeTime:
        PutFlipped32(out, LoadU32LE(in));
        break;
      case kFieldTypeBoolean:
      case kFieldTypeWord: {
        // Boolean and word are unsigned, so writing them big-endian is enough.
        const std::uint16_t v = LoadU16LE(in);
        out[0] = static_cast<std::uint8_t>(v >> 8);
        out[1] = static_cast<std::uint8_t>(v);
        break;
      }
      case kFieldTypeSmallint: {
        // Smallint flips its sign bit as PutFlipped32 does: -32768 becomes 00 00 and 0 becomes 80
        // 00.
        const std::uint16_t v = static_cast<std::uint16_t>(LoadU16LE(in) ^ 0x8000u);
        out[0] = static_cast<std::uint8_t>(v >> 8);
        out[1] = static_cast<std::uint8_t>(v);
        break;
      }
      case kFieldTypeFloat:
      case kFieldTypeTimestamp:
        PutDouble(out, LoadDoubleLE(in));
        break;
      case kFieldTypeBcd:
        PutFlipped64(out, static_cast<std::uint64_t>(BcdToCurrency(in)));
        break;
      case kFieldTypeLargeint:
        PutFlipped64(out, LoadU64LE(in));
        break;
      default:
        // Other types are copied raw, so their key order is their byte order.
        std::memcpy(out, in, std::min(f.width, f.physicalSize));
        break;
    }
    o += f.width + 1u;
  }
  // A non-unique key ends with the record identifier from record offset 5, sign-flipped, so equal
  // values order by identifier; identifier 1 gives 80 00 00 01.
  if (!unique_ && keyLength_ >= 4) PutFlipped32(key + keyLength_ - 4, LoadU32LE(record + 5));
}

void TIndexKey::BuildTextKey(std::uint16_t fieldNumber, std::string_view word,
                             std::int32_t recordId, std::uint8_t* key) const {
  // Byte 0 is a null flag of 1 and bytes 1 and 2 hold the field number big-endian (258 gives 01
  // 02). Next come up to kTextKeyWordLength bytes of the word, cut beyond that and zero after it.
  // The sign-flipped record identifier starts at kTextKeyIdAt.
  std::memset(key, 0, kTextKeyLength);
  key[0] = 1;
  key[1] = static_cast<std::uint8_t>(fieldNumber >> 8);
  key[2] = static_cast<std::uint8_t>(fieldNumber);
  const std::size_t n = std::min(word.size(), kTextKeyWordLength);
  std::memcpy(key + kTextKeyWordAt, word.data(), n);
  // The word is upper-cased whether or not the index is case-insensitive.
  locale_->KeyUpperCase(key + kTextKeyWordAt, n);
  PutFlipped32(key + kTextKeyIdAt, static_cast<std::uint32_t>(recordId));
}

int TIndexKey::CompareStrings(const std::uint8_t* a, const std::uint8_t* b,
                              std::size_t length) const {
  // The value ends at its first zero byte; the zeros after it are padding.
  const std::size_t la = strnlen(reinterpret_cast<const char*>(a), length);
  // Both lengths are bounded by length, so a value that fills its whole segment needs no
  // terminating zero.
  const std::size_t lb = strnlen(reinterpret_cast<const char*>(b), length);
  return Sign(locale_->Compare(a, la, b, lb));
}

int TIndexKey::CompareText(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) const {
  // The parts are compared in key order, and each is cut where n ends: with n = 10, the 3 header
  // bytes and the first 7 word bytes are compared, and the identifier is not compared at all.
  const std::size_t head = std::min<std::size_t>(n, kTextKeyWordAt);
  int c = std::memcmp(a, b, head);
  if (c != 0 || n <= kTextKeyWordAt) return Sign(c);
  const std::size_t word = std::min(n, kTextKeyIdAt) - kTextKeyWordAt;
  c = bytewise_ ? std::memcmp(a + kTextKeyWordAt, b + kTextKeyWordAt, word)
                : CompareStrings(a + kTextKeyWordAt, b + kTextKeyWordAt, word);
  if (c != 0 || n <= kTextKeyIdAt) return Sign(c);
  return Sign(std::memcmp(a + kTextKeyIdAt, b + kTextKeyIdAt, n - kTextKeyIdAt));
}

int TIndexKey::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) const {
  if (n == 0) return 0;  // keys of no bytes, from a damaged definition, are all equal
  // With plain_ set, the byte encoding already gives the full order.
  if (plain_) return Sign(std::memcmp(a, b, n));
  if (textIndex_) return CompareText(a, b, n);
  std::size_t o = 0;
  for (const TKeyField& f : fields_) {
    if (o >= n) return 0;
    // A segment that n cuts short is compared only up to n, so a prefix length compares keys on
    // their leading fields alone.
    const std::size_t s = std::min<std::size_t>(f.width + 1u, n - o);
    int c;
    if (bytewise_ || !f.isString) {
      c = std::memcmp(a + o, b + o, s);
    } else {
      // For collated strings the null byte decides first, and only when both flags are equal does
      // the collation compare the values.
      c = static_cast<int>(a[o]) - static_cast<int>(b[o]);
      if (c == 0 && s > 1) c = CompareStrings(a + o + 1, b + o + 1, s - 1);
    }
    // Descending negates the whole segment result, null byte included, so nulls sort last in a
    // descending field.
    if (c != 0) return f.descending ? -Sign(c) : Sign(c);
    o += s;
  }
  if (o >= n) return 0;
  // Any bytes after the last segment, which hold the record identifier in a non-unique key, always
  // ascend.
  return Sign(std::memcmp(a + o, b + o, n - o));
}

void TIndexKey::Pad(std::uint8_t* key, std::size_t length, bool high) const {
  const auto& order = CharacterOrder();
  // String segments are filled with the first and last entries of the character order, which are
  // 0x00 and 0xFF for locale 0 because its order is the identity. Other segments use raw 0x00 and
  // 0xFF.
  const std::uint8_t low = order[0], top = order[255];
  if (textIndex_) {
    if (length + 2 <= kTextKeyIdAt) {
      const std::size_t from = length > 0 ? kTextKeyWordAt + length - 1 : kTextKeyWordAt;
      std::memset(key + from, high ? top : low, kTextKeyIdAt - from);
    }
    // The identifier part is compared as raw bytes, so it takes 0x00 or 0xFF.
    std::memset(key + kTextKeyIdAt, high ? 0xFF : 0x00, kTextKeyLength - kTextKeyIdAt);
    return;
  }
  std::size_t o = 0;
  for (const TKeyField& f : fields_) {
    const std::size_t end = o + f.width + 1u;
    if (end > length) {
      // Only the part of a segment past length is filled, so a segment that length cuts inside
      // keeps its leading bytes.
      const std::size_t from = std::max(o, length);
      std::uint8_t fill;
      if (f.isString)
        fill = (high != f.descending) ? top : low;
      else
        fill = (high != f.descending) ? 0xFF : 0x00;
      std::memset(key + from, fill, end - from);
    }
    o = end;
  }
  const std::size_t from = std::max(o, length);
  // The bytes after the segments, the record identifier of a non-unique key, are filled raw.
  if (from < keyLength_) std::memset(key + from, high ? 0xFF : 0x00, keyLength_ - from);
}

std::size_t TIndexKey::PartialLength(int k, int p) const {
  std::size_t length = 0;
  // The length is k whole segments plus, when p > 0, p characters and their null byte. With a
  // 9-character string field (an 11-byte segment) followed by the record identifier (5 bytes),
  // PartialLength(2, 0) is 16 and PartialLength(1, 2) is 14.
  for (int i = 0; i < k && i < static_cast<int>(fields_.size()); ++i)
    length += fields_[i].width + 1u;
  if (p > 0) length += static_cast<std::size_t>(p) + 1;
  return length;
}

}  // namespace vorezi
