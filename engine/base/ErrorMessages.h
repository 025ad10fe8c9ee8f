// The engine's message table: the constant name and message template of every
// error code, and the composition of a message text from a template and the
// names of an error record.
//
// Thread contract: pure functions over a constant table; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/TErrorRecord.h"

namespace vorezi {

struct TErrorMessageEntry {
  std::uint16_t Code;
  const char* ConstantName;  // "" for a code without a constant name
  const char* Template;      // nullptr for a code without a message of its own
};

// Text of a code that has no message of its own.
inline constexpr std::string_view kUnknownErrorText = "An unknown error occurred";

// Longest message text handed to callers (the caller buffer holds this many
// bytes plus the terminating zero).
inline constexpr std::size_t kMaxErrorMessage = 254;

// The row of a code, or nullptr when the table has none.
const TErrorMessageEntry* FindErrorMessage(std::uint16_t code);

// All rows, ascending by code.
const TErrorMessageEntry* ErrorMessageTable(std::size_t* count);

// The constant name of a code; empty when it has none.
std::string_view ErrorConstantName(std::uint16_t code);

// The message text of a code filled from the record's names, cut to 254 bytes.
std::string FormatErrorMessage(std::uint16_t code, const TErrorRecord& record);

}  // namespace vorezi
