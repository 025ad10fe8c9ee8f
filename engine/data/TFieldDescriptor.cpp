/*
 * Builds and reads 768-byte field descriptor images at fixed byte offsets, with 16-bit values
 * stored little-endian, and lays out a table's records from a list of descriptors. Make fills a
 * zeroed image and derives the physical size through ComputePhysicalSize. LayOutFields later
 * assigns numbers and offsets in list order and returns the record size rounded to 8; RecordSizeOf
 * recomputes that size from fields already laid out. Text members are length-prefixed: one length
 * byte, then up to a fixed capacity of characters.
 */
#include "engine/data/TFieldDescriptor.h"

#include <algorithm>
#include <cstring>

#include "engine/util/ByteOrder.h"
#include "engine/locale/TableLocaleText.h"
#include "platform/AsciiText.h"

namespace vorezi {

std::uint16_t ComputePhysicalSize(std::uint8_t type, std::uint8_t subType, std::uint16_t size) {
  switch (type) {
    case kFieldTypeString:
      // A string value carries a terminating byte. A 20-character string takes 21 bytes, and a
      // 20-character wide string takes 41.
      return static_cast<std::uint16_t>(subType == kSubTypeWideString ? 2 * size + 1 : size + 1);
    case kFieldTypeDate:
    case kFieldTypeInteger:
    case kFieldTypeTime:
      return 4;
    case kFieldTypeBlob:
    case kFieldTypeFloat:
    case kFieldTypeTimestamp:
    case kFieldTypeLargeint:
      return 8;
    case kFieldTypeBoolean:
    case kFieldTypeSmallint:
    case kFieldTypeWord:
      return 2;
    case kFieldTypeBcd:
      return 34;
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      // Byte fields take exactly their declared size, with no terminator.
      return size;
    case kFieldTypeLongWord:  // read as integer
      return 4;
    case kFieldTypeLargeWord:  // read as largeint
      return 8;
    // An unknown type gets 0 bytes, so in LayOutFields it occupies only its null-flag byte.
    default:
      return 0;
  }
}

TFieldDescriptor::TFieldDescriptor(const std::uint8_t* image) {
  std::memcpy(image_.data(), image, kFieldDescriptorSize);
}

TFieldDescriptor TFieldDescriptor::Make(std::string_view name, std::uint8_t type,
                                        std::uint8_t subType, std::uint16_t size,
                                        std::uint8_t scale) {
  TFieldDescriptor d;
  d.SetFieldName(name);
  d.SetFieldType(type);
  d.SetFieldSubType(subType);
  d.SetFieldSize(size);
  d.SetFieldScale(scale);
  d.SetPhysicalSize(ComputePhysicalSize(type, subType, size));
  return d;
}

const TFieldDescriptor& TFieldDescriptor::SystemField(int number) {
  static const TFieldDescriptor kRecordID = [] {
    TFieldDescriptor d = Make(kRecordIDFieldName, kFieldTypeInteger);
    d.SetFieldNo(kRecordIDFieldNo);
    // Offset 5 follows the status byte and the 4-byte link at the start of every record, and
    // RecordHash at 9 follows the 4-byte RecordID. TRecord reads both fields at these same
    // offsets.
    d.SetFieldOffset(5);
    return d;
  }();
  static const TFieldDescriptor kRecordHash = [] {
    TFieldDescriptor d = Make(kRecordHashFieldName, kFieldTypeBytes, 0, 16);
    d.SetFieldNo(kRecordHashFieldNo);
    d.SetFieldOffset(9);
    return d;
  }();
  // Any number other than -1 yields RecordHash.
  return number == kRecordIDFieldNo ? kRecordID : kRecordHash;
}

// The value is read as signed 16-bit, so the stored values 0xFFFF and 0xFFFE come back as the
// system numbers -1 and -2.
int TFieldDescriptor::FieldNo() const { return static_cast<std::int16_t>(LoadU16LE(&image_[0])); }
void TFieldDescriptor::SetFieldNo(int v) { StoreU16LE(&image_[0], static_cast<std::uint16_t>(v)); }
std::uint16_t TFieldDescriptor::FieldSize() const { return LoadU16LE(&image_[166]); }
void TFieldDescriptor::SetFieldSize(std::uint16_t v) { StoreU16LE(&image_[166], v); }
std::uint16_t TFieldDescriptor::PhysicalSize() const { return LoadU16LE(&image_[169]); }
void TFieldDescriptor::SetPhysicalSize(std::uint16_t v) { StoreU16LE(&image_[169], v); }
std::uint16_t TFieldDescriptor::FieldOffset() const { return LoadU16LE(&image_[172]); }
void TFieldDescriptor::SetFieldOffset(std::uint16_t v) { StoreU16LE(&image_[172], v); }

std::size_t TFieldDescriptor::MaxCharacters() const {
  // For a wide string of declared size 10, the physical size is 21, which gives 20. A physical
  // size of 0 gives 0 instead of wrapping below zero.
  return PhysicalSize() > 0 ? PhysicalSize() - 1u : 0u;
}

std::string TFieldDescriptor::GetText(std::size_t at, std::size_t capacity) const {
  // A damaged length byte must not read into the next field.
  std::size_t length = std::min<std::size_t>(image_[at], capacity);
  return std::string(reinterpret_cast<const char*>(&image_[at + 1]), length);
}

void TFieldDescriptor::PutText(std::size_t at, std::size_t capacity, std::string_view v) {
  // Text beyond the capacity is cut; for example, a 70-byte name keeps its first 60 bytes. The
  // capacity is at most 100, so the length always fits its byte.
  v = v.substr(0, capacity);
  // The length byte and the whole capacity are cleared, so a shorter new value leaves none of the
  // old bytes behind.
  std::memset(&image_[at], 0, capacity + 1);
  image_[at] = static_cast<std::uint8_t>(v.size());
  std::memcpy(&image_[at + 1], v.data(), v.size());
}

std::uint32_t LayOutFields(TFieldList& fields) {
  std::uint32_t offset = kRecordFieldsOffset;
  int number = 1;
  for (TFieldDescriptor& f : fields) {
    f.SetFieldNo(number++);
    f.SetPhysicalSize(ComputePhysicalSize(f.FieldType(), f.FieldSubType(), f.FieldSize()));
    f.SetFieldOffset(static_cast<std::uint16_t>(offset));
    // Each field takes one null-flag byte at its offset, followed by its value bytes. Starting at
    // 25, an Integer field spans 25..29 and the next field starts at 30.
    offset += f.PhysicalSize() + 1u;
  }
  // Rounds up to a multiple of 8: an end offset of 30 gives 32, and 40 stays 40.
  return (offset + 7u) & ~7u;
}

std::uint32_t RecordSizeOf(const TFieldList& fields) {
  std::uint32_t offset = kRecordFieldsOffset;
  // Uses the stored physical sizes, so the result agrees with LayOutFields only for a list that
  // was laid out by it.
  for (const TFieldDescriptor& f : fields) offset += f.PhysicalSize() + 1u;
  return (offset + 7u) & ~7u;
}

bool SameFieldName(std::string_view a, std::string_view b) {
  return plat::EqualsIgnoringAsciiCase(plat::TrimSpaces(a), plat::TrimSpaces(b));
}

}  // namespace vorezi
