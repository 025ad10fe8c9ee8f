// One 768-byte field descriptor of a table data file, kept as its raw image so
// that bytes outside the known fields travel unchanged, with accessors for the
// fields at their fixed offsets. Also the field type and subtype codes and the
// two system fields every record carries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorezi {

inline constexpr std::size_t kFieldDescriptorSize = 768;
inline constexpr std::size_t kMaxFieldNameLength = 60;
inline constexpr std::size_t kMaxFieldTextLength = 100;   // description, min, max, default
inline constexpr std::uint16_t kRecordFieldsOffset = 25;  // first field's null-flag byte

// Stored field type codes.
enum : std::uint8_t {
  kFieldTypeNone = 0,
  kFieldTypeString = 1,
  kFieldTypeDate = 2,
  kFieldTypeBlob = 3,
  kFieldTypeBoolean = 4,
  kFieldTypeSmallint = 5,
  kFieldTypeInteger = 6,
  kFieldTypeFloat = 7,
  kFieldTypeBcd = 8,
  kFieldTypeBytes = 9,
  kFieldTypeTime = 10,
  kFieldTypeTimestamp = 11,
  kFieldTypeWord = 12,
  // 4-byte and 8-byte companions of Word and Largeint; the engine reads and
  // writes their values as Integer and Largeint values.
  kFieldTypeLongWord = 13,
  kFieldTypeVarBytes = 15,
  kFieldTypeLargeint = 18,
  kFieldTypeLargeWord = 19,
};

// Stored subtype codes.
enum : std::uint8_t {
  kSubTypeNone = 0,
  kSubTypeCurrency = 21,
  kSubTypeMemo = 22,
  kSubTypeGraphic = 26,
  kSubTypeAutoInc = 29,
  kSubTypeFixedChar = 31,
  kSubTypeWideString = 32,
  kSubTypeGuid = 50,
};

enum : std::uint8_t { kCharCaseUnchanged = 0, kCharCaseLower = 1, kCharCaseUpper = 2 };

// Field numbers and names of the system fields.
inline constexpr int kRecordIDFieldNo = -1;
inline constexpr int kRecordHashFieldNo = -2;
inline constexpr std::string_view kRecordIDFieldName = "RecordID";
inline constexpr std::string_view kRecordHashFieldName = "RecordHash";

// Bytes a value of this type and declared size takes in a record (the
// null-flag byte not included).
std::uint16_t ComputePhysicalSize(std::uint8_t type, std::uint8_t subType, std::uint16_t size);

// Thread contract: a plain value; copies are independent and one object is used
// by one thread at a time.
class TFieldDescriptor {
 public:
  using Image = std::array<std::uint8_t, kFieldDescriptorSize>;

  TFieldDescriptor() { image_.fill(0); }
  explicit TFieldDescriptor(const std::uint8_t* image);

  // A user field of the given type; the physical size follows from type and
  // size, the number and offset are set when the field list is laid out.
  static TFieldDescriptor Make(std::string_view name, std::uint8_t type, std::uint8_t subType = 0,
                               std::uint16_t size = 0, std::uint8_t scale = 0);
  // The system fields -1 "RecordID" and -2 "RecordHash".
  static const TFieldDescriptor& SystemField(int number);

  const Image& Bytes() const { return image_; }
  Image& Bytes() { return image_; }

  // Field number: 1-based for user fields, -1 and -2 for the system fields.
  int FieldNo() const;
  void SetFieldNo(int v);
  std::string FieldName() const { return GetText(2, kMaxFieldNameLength); }
  void SetFieldName(std::string_view v) { PutText(2, kMaxFieldNameLength, v); }
  std::string FieldDescription() const { return GetText(63, kMaxFieldTextLength); }
  void SetFieldDescription(std::string_view v) { PutText(63, kMaxFieldTextLength, v); }
  std::uint8_t FieldType() const { return image_[164]; }
  void SetFieldType(std::uint8_t v) { image_[164] = v; }
  std::uint8_t FieldSubType() const { return image_[165]; }
  void SetFieldSubType(std::uint8_t v) { image_[165] = v; }
  std::uint16_t FieldSize() const;
  void SetFieldSize(std::uint16_t v);
  std::uint8_t FieldScale() const { return image_[168]; }
  void SetFieldScale(std::uint8_t v) {
    image_[168] = v;
    image_[171] = v;
  }
  std::uint16_t PhysicalSize() const;
  void SetPhysicalSize(std::uint16_t v);
  std::uint16_t FieldOffset() const;
  void SetFieldOffset(std::uint16_t v);
  bool Required() const { return image_[174] != 0; }
  void SetRequired(bool v) { image_[174] = v ? 1 : 0; }
  std::uint8_t CharCase() const { return image_[175]; }
  void SetCharCase(std::uint8_t v) { image_[175] = v; }
  std::string MinValue() const { return GetText(176, kMaxFieldTextLength); }
  void SetMinValue(std::string_view v) { PutText(176, kMaxFieldTextLength, v); }
  std::string MaxValue() const { return GetText(277, kMaxFieldTextLength); }
  void SetMaxValue(std::string_view v) { PutText(277, kMaxFieldTextLength, v); }
  std::string DefaultValue() const { return GetText(378, kMaxFieldTextLength); }
  void SetDefaultValue(std::string_view v) { PutText(378, kMaxFieldTextLength, v); }
  std::uint8_t Compression() const { return image_[479]; }
  void SetCompression(std::uint8_t v) { image_[479] = v; }
  bool Virtual() const { return image_[480] != 0; }
  void SetVirtual(bool v) { image_[480] = v ? 1 : 0; }

  bool IsSystemField() const { return FieldNo() < 0; }
  bool IsBlob() const { return FieldType() == kFieldTypeBlob; }
  // A BLOB field whose value is text in the table's code page: the
  // subtypes 22, 24 and 33.
  bool IsMemo() const {
    const std::uint8_t sub = FieldSubType();
    return IsBlob() && (sub == kSubTypeMemo || sub == 24 || sub == 33);
  }
  bool IsAutoInc() const {
    return FieldType() == kFieldTypeInteger && FieldSubType() == kSubTypeAutoInc;
  }
  // Characters a string value may hold: its value bytes less the terminating
  // 0 (for a wide string twice the declared size).
  std::size_t MaxCharacters() const;

 private:
  std::string GetText(std::size_t at, std::size_t capacity) const;
  void PutText(std::size_t at, std::size_t capacity, std::string_view v);

  Image image_;
};

using TFieldList = std::vector<TFieldDescriptor>;

// Lays fields out one after the other from offset 25: numbers 1..n, physical
// sizes from type and size, offsets. Returns the record size (rounded up to a
// multiple of 8; may be 65535 or more, which the caller refuses).
std::uint32_t LayOutFields(TFieldList& fields);

// Record size of a laid-out field list.
std::uint32_t RecordSizeOf(const TFieldList& fields);

// Name comparison for field names: trimmed, case-insensitive.
bool SameFieldName(std::string_view a, std::string_view b);

}  // namespace vorezi
