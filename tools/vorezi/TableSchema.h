// The tool's table schema file: a JSON text that describes a table's
// properties, fields and indexes, read into the definition a new table is
// made from and written from the definition of an existing table.
//
//   {"description": "...", "password": "...", "locale": 0,
//    "indexPageSize": 4096, "blobBlockSize": 512, "userVersion": [1, 0],
//    "lastAutoInc": 0,
//    "fields": [{"name": "Family_Number", "type": "ftString", "size": 6,
//                "required": true, "default": "...", "min": "...", "max": "...",
//                "charCase": "upper", "compression": 0, "description": "..."}],
//    "primary": {"fields": ["Family_Number", "Individual_Number"],
//                "descending": ["Individual_Number"], "caseInsensitive": false,
//                "compression": "icFull"},
//    "indexes": [{"name": "ByName", "fields": [...], "descending": [...],
//                 "caseInsensitive": true, "unique": false,
//                 "compression": "icDuplicateByte"}],
//    "textIndex": ["Notes"],
//    "textParameters": {"stopWords": ["THE", "A"], "spaceCharacters": " ,.;",
//                       "includeCharacters": "ABC...xyz0123456789"}}
//
// Field types are the dataset field type names (ftString, ftFixedChar,
// ftWideString, ftGuid, ftDate, ftBlob, ftMemo, ftGraphic, ftBoolean,
// ftSmallint, ftInteger, ftAutoInc, ftFloat, ftCurrency, ftBCD, ftBytes,
// ftTime, ftDateTime, ftWord, ftVarBytes, ftLargeint, ...). "size" is the
// declared size of string and bytes fields and the scale of a BCD field,
// which may also give a "precision" (1..32, not stored: every BCD value is
// stored with 32 digits). A BLOB field whose stored subtype no type name
// makes carries it as "subType". "descending" is a list of key field names,
// or true for an index that sorts descending on every field. Index field
// lists may name the system fields RecordID and RecordHash. Text is UTF-8;
// names and value texts are stored in the code page of the table's locale,
// the password in windows-1252 as the tool's --password option takes it.
// "textParameters" gives the full-text index's word rules (each member left
// out keeps the engine's default): its stop words, and the characters that
// separate words and those words are made of, each set as one text.
// Members left out take the engine's defaults.
#pragma once

#include <stdexcept>
#include <cstdint>
#include <string>

#include "engine/table/TTableDefinition.h"

namespace vorezi::tool {

// A schema text that cannot be read as a table definition; the message names
// the member or field at fault. The tool reports it as an input error.
class ESchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a schema text. Malformed JSON, unknown members, members of the wrong
// JSON type or out of the range their stored form holds, unknown type or
// compression names, texts too long for their stored form and field names
// that no field has raise ESchemaError. The engine's own rules are left to
// ValidateTableDefinition, which the caller runs next.
TTableDefinition ParseTableSchema(const std::string& jsonText);

// The schema text of a definition (pretty-printed; members at their default
// left out), the password only when asked for. Reading it back gives the same
// definition. A field of a type no schema type name makes raises
// ESchemaError.
// The schema's name of an index compression code ("icFull"), or "code N"
// for a code the engine does not know.
std::string IndexCompressionName(std::uint8_t code);

std::string TableSchemaJson(const TTableDefinition& definition, bool includePassword);

}  // namespace vorezi::tool
