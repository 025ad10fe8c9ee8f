/*
 * Maps each type name CAST accepts to its field type code and its length rules, through a constant
 * table that FindCastType scans in order. Names are compared with SameWord, the same ASCII
 * case-insensitive comparison the built-in function names use. Synonyms such as INT and INTEGER
 * are separate entries with equal values.
 */
#include "engine/expr/CastTypes.h"

#include "engine/data/TFieldDescriptor.h"
#include "engine/expr/BuiltinFunctions.h"

namespace vorezi {

namespace {

// The longest strings and byte strings a field may declare.
constexpr std::uint16_t kMaxString = 512;
constexpr std::uint16_t kMaxWideString = 256;
// The digits a BCD value holds.
constexpr std::uint16_t kMaxPrecision = 20;

// Fields left out are 0 or false, so DATE takes no length. CHAR defaults to 1 character and allows
// up to kMaxString; VARCHAR has no default and requires a length; DECIMAL takes a precision up to
// kMaxPrecision and a scale; AUTOINC is an integer with its own subtype.
constexpr TCastType kTypes[] = {
    {"SMALLINT", kFieldTypeSmallint},
    {"WORD", kFieldTypeWord},
    {"INTEGER", kFieldTypeInteger, 0, 0, 0, false, false, true},
    {"INT", kFieldTypeInteger, 0, 0, 0, false, false, true},
    {"LARGEINT", kFieldTypeLargeint},
    {"AUTOINC", kFieldTypeInteger, kSubTypeAutoInc},
    {"DECIMAL", kFieldTypeBcd, 0, 0, kMaxPrecision, false, true},
    {"NUMERIC", kFieldTypeBcd, 0, 0, kMaxPrecision, false, true},
    {"FLOAT", kFieldTypeFloat},
    {"MONEY", kFieldTypeFloat, kSubTypeCurrency},
    {"CHARACTER", kFieldTypeString, kSubTypeFixedChar, 1, kMaxString},
    {"CHAR", kFieldTypeString, kSubTypeFixedChar, 1, kMaxString},
    {"VARCHAR", kFieldTypeString, 0, 0, kMaxString, true},
    {"WIDECHAR", kFieldTypeString, kSubTypeWideString, 1, kMaxWideString},
    {"GUID", kFieldTypeString, kSubTypeGuid, 38},
    {"BYTES", kFieldTypeBytes, 0, 1, kMaxString},
    {"BINARY", kFieldTypeBytes, 0, 1, kMaxString},
    {"VARBYTES", kFieldTypeVarBytes, 0, 0, kMaxString, true},
    {"VARBINARY", kFieldTypeVarBytes, 0, 0, kMaxString, true},
    {"DATE", kFieldTypeDate},
    {"TIME", kFieldTypeTime},
    {"TIMESTAMP", kFieldTypeTimestamp},
    {"BOOLEAN", kFieldTypeBoolean},
    {"BOOL", kFieldTypeBoolean},
    {"BIT", kFieldTypeBoolean},
    {"BLOB", kFieldTypeBlob},
    {"LONGVARBINARY", kFieldTypeBlob},
    {"LONGVARCHAR", kFieldTypeBlob, kSubTypeMemo},
    {"MEMO", kFieldTypeBlob, kSubTypeMemo},
    {"GRAPHIC", kFieldTypeBlob, kSubTypeGraphic},
};

}  // namespace

// Returns null for a name that is not in the table.
const TCastType* FindCastType(std::string_view name) {
  for (const TCastType& t : kTypes) {
    if (SameWord(t.name, name)) return &t;
  }
  return nullptr;
}

}  // namespace vorezi
