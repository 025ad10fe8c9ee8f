// The custom functions an expression may call, as the engine's collection of
// function definitions declares them: a name, a number of arguments and a
// result type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorezi {

struct TCustomFunction {
  std::string name;
  int argumentCount = 0;
  std::uint8_t resultType = 0;  // field type code
  std::uint8_t resultSubType = 0;
  std::uint16_t resultSize = 0;  // value bytes of a string result
};

// Thread contract: lookups only; an implementation is read by one parser at
// a time unless it says otherwise.
class TCustomFunctionCatalog {
 public:
  virtual ~TCustomFunctionCatalog() = default;
  // The function of that name (compared without regard to case), or null.
  virtual const TCustomFunction* FindFunction(std::string_view name) const = 0;
};

}  // namespace vorezi
