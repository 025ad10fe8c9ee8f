// Shared by the tests that rewrite memos while things go wrong (a killed
// writer, failing file operations, several programs at once): the table
// "memos" (Code integer with the unique index ByCode, Version integer, Notes
// memo in 128-byte blocks, so that a value spans many blocks), the value each
// version of a record's memo has, and the memo writes and reads of a cursor.
// A record's memo must always be the one its Version names: a mixture of two
// values, or a value of another version, is a torn write.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldCodec.h"
#include "engine/table/TTableDefinition.h"

namespace vorezi::testing {

inline constexpr int kMemoCode = 1, kMemoVersion = 2, kMemoNotes = 3;

inline TTableDefinition MemosDefinition(const std::string& password) {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.properties.BlobBlockSize = 128;
  d.password = password;
  d.fields = {TFieldDescriptor::Make("Code", kFieldTypeInteger),
              TFieldDescriptor::Make("Version", kFieldTypeInteger),
              TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo)};
  d.secondaries = {IndexDefinitionOn("ByCode", {1}, true)};
  return d;
}

// The memo of version `version` of record `code`. Lengths go round so that
// successive versions grow, stay the same size, shrink and become empty.
inline std::vector<std::uint8_t> MemoValue(std::int64_t code, std::int64_t version) {
  static constexpr std::size_t kLengths[] = {700, 700, 2300, 40, 0, 1300};
  const std::size_t length = kLengths[static_cast<std::size_t>(version % 6)];
  std::mt19937 random(static_cast<unsigned>(code * 7919 + version));
  std::vector<std::uint8_t> value(length);
  for (std::uint8_t& b : value) b = static_cast<std::uint8_t>('a' + random() % 26);
  return value;
}

// Sets the record image's Code, Version and memo (left open for the post;
// CloseMemo after it).
inline void SetMemoRecord(TDataCursor& cursor, std::vector<std::uint8_t>& image, std::int64_t code,
                          std::int64_t version) {
  const TDataTable& table = cursor.Table();
  SetFieldValue(*table.FieldByNumber(kMemoCode), image.data(), TFieldValue::OfInteger(code), 0);
  SetFieldValue(*table.FieldByNumber(kMemoVersion), image.data(), TFieldValue::OfInteger(version),
                0);
  const std::vector<std::uint8_t> value = MemoValue(code, version);
  cursor.OpenBlob(kMemoNotes, image.data(), TBlobOpenMode::ReadWrite);
  cursor.TruncateBlob(kMemoNotes, image.data(), 0);
  cursor.WriteBlob(kMemoNotes, image.data(), 0, value.size(), value.data());
}

inline void CloseMemo(TDataCursor& cursor, std::vector<std::uint8_t>& image) {
  cursor.CloseBlob(kMemoNotes, image.data());
}

inline std::int64_t MemoField(const TDataCursor& cursor, const std::vector<std::uint8_t>& image,
                              int field) {
  return GetFieldValue(*cursor.Table().FieldByNumber(field), image.data()).integer;
}

// Code -> Version of every record read in ByCode order; a record whose memo
// is not the value its Version names is reported through `torn`.
template <typename TTorn>
std::map<std::int64_t, std::int64_t> ReadMemoVersions(TDataCursor& cursor, TTorn&& torn) {
  std::map<std::int64_t, std::int64_t> versions;
  cursor.SetIndexByName("ByCode");
  std::vector<std::uint8_t> image(cursor.Table().RecordSize());
  cursor.First();
  while (cursor.GetNextRecord(image.data()) == 0) {
    const std::int64_t code = MemoField(cursor, image, kMemoCode);
    const std::int64_t version = MemoField(cursor, image, kMemoVersion);
    versions[code] = version;
    if (cursor.BlobContents(kMemoNotes, image.data()) != MemoValue(code, version))
      torn(code, version);
  }
  return versions;
}

}  // namespace vorezi::testing
