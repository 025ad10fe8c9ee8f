// The rules a record's fields obey: defaults given at insert and the
// required, minimum and maximum constraints checked at post.
//
// Thread contract: pure functions over the caller's image; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/data/FieldCodec.h"

namespace vorezi {

class TDataEngine;

// Gives every field that has a default value (string, date, boolean,
// smallint, integer, float, BCD, time, timestamp, word, largeint) its default.
void ApplyFieldDefaults(const TFieldList& fields, std::uint8_t* image, std::uint32_t localeId);

// Checks the constraints in field order: a required NULL raises
// 9732 VOREZI_REQDERR, a value below the minimum 9730 VOREZI_MINVALERR, above
// the maximum 9731 VOREZI_MAXVALERR (strings are checked even when NULL, as the
// empty string), with the field and table names.
void CheckFieldConstraints(TDataEngine& engine, const TFieldList& fields, const std::uint8_t* image,
                           std::uint32_t localeId, std::string_view databaseName,
                           std::string_view tableName);

}  // namespace vorezi
