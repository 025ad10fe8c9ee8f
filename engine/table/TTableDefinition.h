// Everything a new table is made from: the header properties, the table
// password, the user fields and the index definitions. The table layer's
// create takes it whole; ValidateTableDefinition checks it, and fills in what
// follows from it, before any file is made, so that a refused definition
// leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/data/TDataFile.h"
#include "engine/data/TFieldDescriptor.h"
#include "engine/index/TIndexDefinition.h"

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
};

// Checks every field and index definition and raises the first fault as the
// engine error for it: 10000 VOREZI_INVALIDFLDTYPE for a bad type or size,
// 10006 VOREZI_INVALIDVCHKSTRUCT for a bad default, minimum or maximum,
// 10038 VOREZI_INVALIDFIELDNAME for a missing or duplicate name,
// 9498 VOREZI_BLOBLIMIT above 128 BLOB fields, 9477 VOREZI_RECTOOBIG for a
// record of 65535 bytes or more, 9487 VOREZI_INDEXLIMIT for an index page size
// outside its bounds, and the index errors of index definitions. On success
// the fields are numbered and laid out and every index definition has its key
// length.
void ValidateTableDefinition(TDataEngine& engine, TTableDefinition& definition,
                             const std::string& tableName);

}  // namespace vorezi
