// The measured text tables of the Windows locales: how each locale orders and
// case-maps the bytes of its ANSI code page, and how those code pages convert
// to and from Unicode. LocaleTables.cpp is generated from what the Windows
// text calls answered (tools/localeprobe); these are its shapes.
//
// Thread contract: constant data; share freely.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorezi::locale_tables {

// The weights one byte (or one contraction) adds to a sort key: primary
// weights, which decide first, and case weights, which decide between texts
// whose primary weights are equal. A byte that weighs as two letters (an
// expansion) has two primary weights; a byte that is ignored has none.
struct TWeights {
  std::uint8_t primary[4];
  std::uint8_t primaryLength;
  std::uint8_t caseWeights[2];
  std::uint8_t caseLength;
};

// Two or three bytes that weigh as one letter ("ch" in traditional Spanish,
// "aa" in Danish).
struct TContraction {
  std::uint8_t text[3];
  std::uint8_t length;
  TWeights weights;
};

struct TSortTable {
  const TWeights* bytes;             // 256 entries
  const TContraction* contractions;  // sorted by text
  std::size_t contractionCount;
};

struct TCaseMap {
  std::uint8_t upper[256];
  std::uint8_t lower[256];
};

struct TUnicodeByte {
  std::uint16_t unicode;
  std::uint8_t byte;
};

struct TCodePageTable {
  int codePage;
  std::uint16_t toUnicode[256];
  std::uint8_t undefined[32];       // bit b: byte b has no character of its own
  const TUnicodeByte* fromUnicode;  // sorted by character, best fit included
  std::size_t fromUnicodeCount;
};

struct TLocaleEntry {
  std::uint32_t id;
  int codePage;
  int sortTable;  // index into kSortTables; -1: no measured order (double-byte code page)
  int caseMap;    // index into kCaseMaps; -1 as above
  const char* shortName;
  const char* displayName;  // windows-1252
};

extern const TSortTable kSortTables[];
extern const std::size_t kSortTableCount;
extern const TCaseMap kCaseMaps[];
extern const std::size_t kCaseMapCount;
extern const TCodePageTable kCodePages[];
extern const std::size_t kCodePageCount;
extern const TLocaleEntry kLocales[];  // sorted by identifier
extern const std::size_t kLocaleCount;

// The entry of a locale identifier; nullptr for 0 and for identifiers that
// were not measured.
const TLocaleEntry* FindLocale(std::uint32_t id);

}  // namespace vorezi::locale_tables
