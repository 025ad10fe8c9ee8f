// The text forms of field values: minimum, maximum and default texts and
// literals, read into values of a field's type and written back.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/data/FieldCodec.h"

namespace vorezi {

enum class TTextUse : std::uint8_t { Constraint, Default };

// Converts a text form to a value of the field's type. "CURRENT_DATE",
// "CURRENT_TIME", "CURRENT_TIMESTAMP" and "CURRENT_GUID" are evaluated now
// where the type accepts them. Returns false when the text is not acceptable.
bool ParseFieldText(const TFieldDescriptor& field, std::string_view text, TTextUse use,
                    TFieldValue& value);

// Whether a minimum, maximum or default text is acceptable for the field
// (empty texts are; a BLOB field accepts none).
bool IsAcceptableFieldText(const TFieldDescriptor& field, std::string_view text, TTextUse use);

// The text form of a value (parseable again by ParseFieldText): dates
// "yyyy-mm-dd", times "hh:mm:ss.zzz", timestamps "yyyy-mm-dd hh:mm:ss.zzz",
// booleans "TRUE"/"FALSE", numbers in decimal; NULL gives "".
std::string FormatFieldText(const TFieldValue& value);

// A new GUID in its 38-character braced upper-case text form.
std::string NewGuidText();

}  // namespace vorezi
