// The values a statement writes into records: a value stored in a field as
// the field's type needs, BLOB values written with the post of their record,
// and the scratch tables that hold results and sort runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/FieldCodec.h"

namespace vorezi {

struct TTableDefinition;

class TDataCursor;
class TDataDirectory;

// Stores a value in a field of a record image, converted as the field's type
// needs: numbers between integer, floating and decimal types when nothing is
// lost, any value into a string field as its text, a text into another type
// as that type's text form. Returns the reason when the value does not fit
// (a string longer than the field, a number out of range, a NULL in a
// required field), leaving the image as it was.
std::string StoreValue(const TFieldDescriptor& field, std::uint8_t* image, const TFieldValue& value,
                       std::uint32_t localeId);

// Values for BLOB fields of a record a statement writes: field number and
// value (NULL or empty: the field is emptied; other than text or bytes: its
// text form).
using TSqlBlobValues = std::vector<std::pair<int, TFieldValue>>;

// Writes the BLOB values into BLOBs opened on the image, runs the post
// (InsertRecord or ModifyRecord of the image), and closes the BLOBs again
// whatever happens.
void PostWithBlobs(TDataCursor& cursor, std::vector<std::uint8_t>& image,
                   const TSqlBlobValues& blobs, const std::function<void()>& post);

// Makes a scratch table of the definition in the folder (encrypted and the
// user's alone on disk: CreateScratchTableFiles) and opens it exclusively:
// it keeps its records in its caches until they fill, and its files go with
// the cursor.
std::unique_ptr<TDataCursor> CreateScratchTable(TDataDirectory& folder,
                                                const TTableDefinition& definition);

}  // namespace vorezi
