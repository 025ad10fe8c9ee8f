// The keys of one index: how a key is built from a record image, how two keys
// compare (per-field direction, the table locale's collation for strings),
// how search keys are padded for prefix searches and ranges, and the form of
// the full-text index's keys. A key is a fixed-length byte string: one
// segment per key field (a null byte, then the value encoded so that byte
// order is value order), followed in an index that is not unique by the
// record's identifier.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/TFieldDescriptor.h"
#include "engine/index/TIndexDefinition.h"

namespace vorezi {

class TDataEngine;

class TLocaleText;

// Offsets of the parts of a full-text key.
inline constexpr std::size_t kTextKeyWordAt = 3;
inline constexpr std::size_t kTextKeyWordLength = 61;
inline constexpr std::size_t kTextKeyIdAt = 64;

struct TKeyField {
  std::uint16_t number = 0;       // as in the definition (0xFFFF, 0xFFFE: system fields)
  std::uint8_t type = 0;          // field type code
  std::uint16_t nullOffset = 0;   // record offset of the null-flag byte (none for system fields)
  std::uint16_t valueOffset = 0;  // record offset of the value bytes
  std::uint16_t physicalSize = 0;
  std::uint16_t width = 0;  // key value bytes (segment = width + 1)
  bool descending = false;
  bool system = false;
  bool isString = false;
};

// Thread contract: used by one session's thread at a time.
class TIndexKey {
 public:
  // The keys of an index with this definition over the table's fields, in
  // the table's locale (0 = bytewise). Unknown key fields raise 8961
  // VOREZI_HEADERCORRUPT through `engine`.
  TIndexKey(TDataEngine& engine, const TIndexDefinition& definition, const TFieldList& fields,
            std::uint32_t localeId = 0);

  const TIndexDefinition& Definition() const { return definition_; }
  std::uint16_t KeyLength() const { return keyLength_; }
  bool Unique() const { return unique_; }
  bool TextIndex() const { return textIndex_; }
  bool CaseInsensitive() const { return caseInsensitive_; }
  const std::vector<TKeyField>& Fields() const { return fields_; }
  // The locale's character order (identity for locale 0).
  const std::array<std::uint8_t, 256>& CharacterOrder() const;

  // Bytes a field's value takes in a key: 8 for BCD, else the physical size.
  static std::uint16_t KeyWidth(const TFieldDescriptor& field);
  // The length of the field segments of a definition (without the record
  // identifier): Σ (width + 1).
  static std::size_t SegmentsLength(const TIndexDefinition& definition, const TFieldList& fields);

  // The key of a record image (keyBuffer holds KeyLength bytes).
  void BuildKey(const std::uint8_t* record, std::uint8_t* key) const;
  // The key of one word of a record's text field in the full-text index.
  void BuildTextKey(std::uint16_t fieldNumber, std::string_view word, std::int32_t recordId,
                    std::uint8_t* key) const;

  // -1, 0 or 1 over the first `length` bytes.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const;
  int Compare(const std::uint8_t* a, const std::uint8_t* b) const {
    return CompareKeys(a, b, keyLength_);
  }

  // Whether Compare is exactly the order the Windows programs that share the
  // index keep: always, but for string keys of a locale compared without
  // measured tables. Checks judge key order only when it is.
  bool OrderIsExact() const;

  // Keep the first `length` bytes and fill the rest so that the key sorts
  // before (low) or after (high) every key that shares that prefix.
  void PadKeyLow(std::uint8_t* key, std::size_t length) const { Pad(key, length, false); }
  void PadKeyHigh(std::uint8_t* key, std::size_t length) const { Pad(key, length, true); }

  // The compared length of a search on k complete key values and, when
  // p > 0, the first p characters of the next key field.
  std::size_t PartialLength(int k, int p) const;

 private:
  int CompareText(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const;
  int CompareStrings(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const;
  void Pad(std::uint8_t* key, std::size_t length, bool high) const;

  TIndexDefinition definition_;
  std::vector<TKeyField> fields_;
  std::uint16_t keyLength_ = 0;
  std::size_t segmentsLength_ = 0;
  bool unique_ = false;
  bool textIndex_ = false;
  bool caseInsensitive_ = false;
  // No field needs more than a byte comparison in its direction.
  bool bytewise_ = true;
  // ... and every field ascends: one memcmp compares whole keys.
  bool plain_ = true;
  const TLocaleText* locale_ = nullptr;
};

}  // namespace vorezi
