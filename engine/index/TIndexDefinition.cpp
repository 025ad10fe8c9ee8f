/*
 * Keeps an index definition as its raw 768-byte image and reads and writes its fields at fixed
 * byte offsets: the length-prefixed name at 0..60, the key length at 61, flags at 126..129, the
 * field count at 130, a descending flag per key field at 131..258, and two-byte little-endian
 * field numbers at 259..514. DefaultPrimary and TextIndexOver build whole definitions.
 * IsDefaultPrimary compares a slot with DefaultPrimary byte for byte. Name checks are free
 * functions: IsNameStartCharacter and SameIndexName.
 */
#include "engine/index/TIndexDefinition.h"

#include <algorithm>
#include <cstring>

#include "engine/util/ByteOrder.h"
#include "engine/locale/TableLocaleText.h"
#include "platform/AsciiText.h"

namespace vorezi {

TIndexDefinition::TIndexDefinition(const std::uint8_t* image) {
  // The source must hold at least kIndexDefinitionSize bytes; every byte is copied, including ones
  // no accessor reads.
  std::memcpy(image_.data(), image, kIndexDefinitionSize);
}

TIndexDefinition TIndexDefinition::DefaultPrimary() {
  TIndexDefinition d;
  d.SetUnique(true);
  d.SetFieldCount(1);
  d.SetFieldNumber(1, kKeyFieldRecordID);
  d.SetKeyLength(5);
  return d;
}

TIndexDefinition TIndexDefinition::TextIndexOver(const std::vector<std::uint16_t>& fields) {
  TIndexDefinition d;
  d.SetName(kTextIndexName);
  d.SetKeyLength(kTextKeyLength);
  d.SetCompression(icFull);
  d.SetTextIndex(true);
  d.SetFields(fields);
  return d;
}

bool TIndexDefinition::IsEmpty() const {
  return std::all_of(image_.begin(), image_.end(), [](std::uint8_t b) { return b == 0; });
}

std::string TIndexDefinition::Name() const {
  // The length byte is capped at 60, so a damaged slot with a larger value still reads only the
  // name area (bytes 1..60) and never the key length at 61.
  std::size_t n = std::min<std::size_t>(image_[0], kMaxIndexNameLength);
  return std::string(reinterpret_cast<const char*>(&image_[1]), n);
}

void TIndexDefinition::SetName(std::string_view name) {
  name = name.substr(0, kMaxIndexNameLength);
  // The length byte and all 60 name bytes are zeroed first, so a shorter name leaves none of the
  // old name's bytes behind.
  std::memset(&image_[0], 0, kMaxIndexNameLength + 1);
  image_[0] = static_cast<std::uint8_t>(name.size());
  std::memcpy(&image_[1], name.data(), name.size());
}

std::uint16_t TIndexDefinition::KeyLength() const { return LoadU16LE(&image_[61]); }
void TIndexDefinition::SetKeyLength(std::uint16_t v) { StoreU16LE(&image_[61], v); }

std::uint16_t TIndexDefinition::FieldNumber(int i) const {
  // Key field i (1..128) sits at 259 + 2*(i-1); field 128 takes bytes 513..514, just before the
  // full-text flag at 515.
  return LoadU16LE(&image_[259 + 2 * (i - 1)]);
}
void TIndexDefinition::SetFieldNumber(int i, std::uint16_t v) {
  StoreU16LE(&image_[259 + 2 * (i - 1)], v);
}

void TIndexDefinition::SetFields(const std::vector<std::uint16_t>& numbers,
                                 const std::vector<bool>& descending) {
  // Both tables are cleared so that fields beyond the new list read as 0 and ascending. Numbers
  // past 128 are dropped, and a missing descending entry means ascending.
  std::memset(&image_[131], 0, kMaxKeyFields);
  std::memset(&image_[259], 0, 2 * kMaxKeyFields);
  const std::size_t n = std::min<std::size_t>(numbers.size(), kMaxKeyFields);
  for (std::size_t i = 0; i < n; ++i) {
    SetFieldNumber(static_cast<int>(i + 1), numbers[i]);
    SetFieldDescending(static_cast<int>(i + 1), i < descending.size() && descending[i]);
  }
  SetFieldCount(static_cast<std::uint8_t>(n));
}

void TIndexDefinition::RemoveField(int i) {
  // Fields i+1..128 shift down one place and the 128th is then zeroed. Removing field 2 from
  // {5,7,9} gives {5,9,0}. The FieldCount byte is not touched here.
  for (int j = i; j < kMaxKeyFields; ++j) {
    SetFieldNumber(j, FieldNumber(j + 1));
    SetFieldDescending(j, FieldDescending(j + 1));
  }
  SetFieldNumber(kMaxKeyFields, 0);
  SetFieldDescending(kMaxKeyFields, false);
}

int TIndexDefinition::CountedFields() const {
  int n = 0;
  while (n < kMaxKeyFields && FieldNumber(n + 1) != 0) ++n;
  return n;
}

// All 768 bytes must match, so a name or any flag set on an otherwise default slot makes this
// false.
bool TIndexDefinition::IsDefaultPrimary() const { return Bytes() == DefaultPrimary().Bytes(); }

bool IsNameStartCharacter(std::uint8_t c) {
  // Code 255 is excluded from the range 128..254.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool SameIndexName(std::string_view a, std::string_view b) {
  return plat::EqualsIgnoringAsciiCase(plat::TrimSpaces(a), plat::TrimSpaces(b));
}

}  // namespace vorezi
