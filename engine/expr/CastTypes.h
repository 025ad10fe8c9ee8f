// The type names CAST accepts and the field type each names.
//
// Thread contract: a constant table; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorezi {

struct TCastType {
  std::string_view name;
  std::uint8_t type;
  std::uint8_t subType = 0;
  std::uint16_t defaultSize = 0;  // characters or bytes when no length is given
  std::uint16_t maxLength = 0;    // 0: the type takes no length
  bool lengthRequired = false;
  bool takesScale = false;  // DECIMAL (precision, scale)
  bool identity = false;    // may be followed by IDENTITY
};

// The type of that name (compared without regard to case), or null.
const TCastType* FindCastType(std::string_view name);

}  // namespace vorezi
