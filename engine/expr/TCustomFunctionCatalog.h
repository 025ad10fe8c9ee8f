// The custom functions an expression may call, as the engine's collection of
// function definitions declares them: a name, a number of arguments with
// their types, and a result type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorezi {

struct TCustomFunction {
  std::string name;
  int argumentCount = 0;
  std::uint8_t resultType = 0;  // field type code
  std::uint8_t resultSubType = 0;
  std::uint16_t resultSize = 0;  // value bytes of a string result
  // The field type code each argument is declared with, in order; 0, or an
  // argument beyond the list, takes any type. An argument must be of the
  // declared type's family (a number for a numeric type, text for a string
  // or memo, a date or timestamp for either) or NULL, and reaches the
  // function as a value of the declared type.
  std::vector<std::uint8_t> parameterTypes = {};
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
