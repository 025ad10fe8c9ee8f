// One 768-byte index definition slot of an index file, kept as its raw image
// so that bytes this engine does not interpret travel unchanged, with
// accessors for the fields at their fixed offsets. Slot 0 is the primary
// index, slots 1..30 the secondary indexes, slot 31 the full-text index.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorezi {

inline constexpr std::size_t kIndexDefinitionSize = 768;
inline constexpr std::size_t kIndexSlotCount = 32;
inline constexpr int kPrimaryIndexSlot = 0;
inline constexpr int kTextIndexSlot = 31;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kMaxKeyFields = 128;
inline constexpr std::size_t kMaxIndexNameLength = 60;
// Upper bound of the field segments of a key (the key without the record
// identifier of an index that is not unique).
inline constexpr std::size_t kMaxKeySegments = 4106;
// Key field numbers of the record's system fields.
inline constexpr std::uint16_t kKeyFieldRecordID = 0xFFFF;
inline constexpr std::uint16_t kKeyFieldRecordHash = 0xFFFE;
// Key length and name of the full-text index.
inline constexpr std::uint16_t kTextKeyLength = 68;
inline constexpr std::string_view kTextIndexName = "Sys Text";

enum TIndexCompression : std::uint8_t {
  icNone = 0,
  icDuplicateByte = 1,
  icTrailingByte = 2,
  icFull = 3,
};

// Thread contract: a plain value; copies are independent and one object is used
// by one thread at a time.
class TIndexDefinition {
 public:
  using Image = std::array<std::uint8_t, kIndexDefinitionSize>;

  TIndexDefinition() { image_.fill(0); }
  explicit TIndexDefinition(const std::uint8_t* image);

  // The primary index used when a table defines none: unique, on RecordID.
  static TIndexDefinition DefaultPrimary();
  // The full-text index over the given fields.
  static TIndexDefinition TextIndexOver(const std::vector<std::uint16_t>& fields);

  const Image& Bytes() const { return image_; }
  Image& Bytes() { return image_; }
  void Clear() { image_.fill(0); }
  bool IsEmpty() const;

  // The name as stored (length byte, at most 60 characters).
  std::string Name() const;
  void SetName(std::string_view name);  // cut to 60 characters
  // The stored length byte, which a damaged slot may set above 60.
  std::uint8_t NameLength() const { return image_[0]; }
  std::uint16_t KeyLength() const;
  void SetKeyLength(std::uint16_t v);
  bool Descending() const { return image_[126] != 0; }
  void SetDescending(bool v) { image_[126] = v ? 1 : 0; }
  bool CaseInsensitive() const { return image_[127] != 0; }
  void SetCaseInsensitive(bool v) { image_[127] = v ? 1 : 0; }
  bool Unique() const { return image_[128] != 0; }
  void SetUnique(bool v) { image_[128] = v ? 1 : 0; }
  std::uint8_t Compression() const { return image_[129]; }
  void SetCompression(std::uint8_t v) { image_[129] = v; }
  std::uint8_t FieldCount() const { return image_[130]; }
  void SetFieldCount(std::uint8_t v) { image_[130] = v; }
  // Key fields are numbered 1..128.
  bool FieldDescending(int i) const { return image_[131 + i - 1] != 0; }
  void SetFieldDescending(int i, bool v) { image_[131 + i - 1] = v ? 1 : 0; }
  std::uint16_t FieldNumber(int i) const;
  void SetFieldNumber(int i, std::uint16_t v);
  bool TextIndex() const { return image_[515] != 0; }
  void SetTextIndex(bool v) { image_[515] = v ? 1 : 0; }
  bool RemoveMark() const { return image_[517] != 0; }
  void SetRemoveMark(bool v) { image_[517] = v ? 1 : 0; }

  // Sets the key fields (numbers and directions); FieldCount follows.
  void SetFields(const std::vector<std::uint16_t>& numbers,
                 const std::vector<bool>& descending = {});
  // Removes key field i; the later ones move down.
  void RemoveField(int i);
  // The number of leading non-zero field numbers (at most 128).
  int CountedFields() const;

  // Whether the slot holds the default primary definition.
  bool IsDefaultPrimary() const;

 private:
  Image image_;
};

// A name-start character of index and field names: A-Z, a-z, "_" or a code
// 128..254.
bool IsNameStartCharacter(std::uint8_t c);

// Index names compare trimmed and without regard to case.
bool SameIndexName(std::string_view a, std::string_view b);

}  // namespace vorezi
