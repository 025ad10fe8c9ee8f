// Everything a new table is made from: the header properties, the table
// password, the user fields and the index definitions. The table layer's
// create takes it whole; ValidateTableDefinition checks it, and fills in what
// follows from it, before any file is made, so that a refused definition
// leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/TDataFile.h"
#include "engine/data/TFieldDescriptor.h"
#include "engine/index/TIndexDefinition.h"
#include "engine/index/TIndexFile.h"
#include "engine/index/TTextParameters.h"

namespace vorezi {

class TDataEngine;

// Thread contract: a plain value; one object is used by one thread at a time.
struct TTableDefinition {
  // Locale, user versions, last auto-increment value (-1 is stored as 0),
  // BLOB block size, index page size, description, encrypted flag. The
  // password check is computed when the table is created.
  TTableProperties properties;
  // The table password; with it the table is encrypted.
  std::string password;
  // The user fields in their order; validation numbers and lays them out.
  TFieldList fields;
  // The primary index; an empty definition gives the default primary index
  // (the record identifiers in order).
  TIndexDefinition primary;
  // The secondary indexes, at most 30.
  std::vector<TIndexDefinition> secondaries;
  // The fields of the full-text index (string and memo fields); none for
  // a table without one.
  std::vector<std::uint16_t> textIndexFields;
  // The full-text index's word rules, stored in its text-parameter chain;
  // none: the index keeps the engine's defaults and stores no chain.
  std::optional<TTextParameters> textParameters;
};

// An index definition over the given fields (1-based numbers, or the system
// field numbers), each descending where `descending` says so; its key length
// is left to ValidateTableDefinition.
TIndexDefinition IndexDefinitionOn(std::string_view name, const std::vector<std::uint16_t>& fields,
                                   bool unique = false, const std::vector<bool>& descending = {});

// Whether two definitions make the same table: equal properties (the
// password check aside, which creation computes), password, descriptor and
// index definition images byte for byte, and full-text fields.
bool operator==(const TTableDefinition& a, const TTableDefinition& b);

// Checks every field and index definition and raises the first fault as the
// engine error for it: 10000 VOREZI_INVALIDFLDTYPE for a bad type or size,
// 10006 VOREZI_INVALIDVCHKSTRUCT for a bad default, minimum or maximum,
// 10038 VOREZI_INVALIDFIELDNAME for a missing or duplicate name,
// 9498 VOREZI_BLOBLIMIT above 128 BLOB fields, 9477 VOREZI_RECTOOBIG for a
// record of 65535 bytes or more, 9487 VOREZI_INDEXLIMIT for an index page size
// outside its bounds, and the index errors of index definitions. On success
// the fields are numbered and laid out and every index definition has its key
// length.
//
// Also refused: more than 1024 fields (9492 VOREZI_FLDLIMIT), a BLOB block
// size outside 64..65536 (9498 VOREZI_BLOBLIMIT), a locale that is not
// installed (15878 VOREZI_CANNOTLOADLDDRV), a password above 255 bytes
// (10015 VOREZI_INVALIDPASSWORD). Index faults: more than 30 secondary
// indexes, more than 128 key fields or a compression code above icFull
// (9487 VOREZI_INDEXLIMIT); a key field number that names no field
// (10023 VOREZI_INVALIDIDXDESC); a BLOB key field, or a full-text field that
// is neither a string nor a memo (12292 VOREZI_SEARCHCOLREQD); key segments
// outside 1..4106 bytes or above a third of the page payload
// (10026 VOREZI_INVALIDKEY, index name "Primary" for the primary index); a
// secondary name that is empty (10010 VOREZI_INDEXNAMEREQUIRED), starts with
// a character that may not start a name (10022 VOREZI_INVALIDINDEXNAME) or
// repeats another's (10027 VOREZI_INDEXEXISTS).
//
// What follows from the definition is filled in: the encrypted flag from the
// password; the primary index's empty name and unique flag (an empty primary
// becomes the default primary index).
void ValidateTableDefinition(TDataEngine& engine, TTableDefinition& definition,
                             const std::string& tableName);

// The definition of an existing table from its open files: the header's
// properties, the table's password when the data file was opened with one,
// the descriptors as stored, the index definitions of slots 0 and
// 1..SecondaryIndexCount as stored, and the fields of the full-text index in
// slot 31. Validating it and creating a table from it makes an empty table
// with the same structure.
TTableDefinition DefinitionOfTable(const TDataFile& data, TIndexFile& index);

}  // namespace vorezi
