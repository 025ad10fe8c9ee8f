// What the evaluator reads a record through: the values of its fields, the
// table's order of strings, and the answers only the engine has (custom
// functions, the last auto-increment value of a table).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/FieldCodec.h"

namespace vorezi {

// Thread contract: read by one evaluation at a time unless an implementation
// says otherwise.
class TExpressionRecord {
 public:
  virtual ~TExpressionRecord() = default;
  // The value of the field with that number; a memo field as Text.
  virtual TFieldValue FieldValue(int fieldNo) const = 0;
  // The table's order of two strings (<0, 0, >0); by default byte order,
  // ASCII letters folded when asked.
  virtual int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) const;
  // The result of a custom function; NULL by default.
  virtual TFieldValue CallFunction(std::string_view name,
                                   const std::vector<TFieldValue>& arguments) const;
  // The last auto-increment value of a table, when known.
  virtual std::optional<std::int64_t> LastAutoInc(std::string_view tableName) const;
};

}  // namespace vorezi
