// How the parser and the verifier report a faulty expression: one error code,
// the table and database it belongs to, the name of the context ("filter
// expression") and the standard message forms, each at a line and column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorezi {

class TDataEngine;

// Thread contract: immutable after construction; the engine it raises
// through is thread-safe.
class TExpressionErrors {
 public:
  TExpressionErrors(TDataEngine& engine, std::uint16_t code, std::string tableName,
                    std::string databaseName, std::string contextName);

  // "Expected <what> but instead found <found> in <context>".
  [[noreturn]] void Expected(std::string_view what, std::string_view found, std::int32_t line,
                             std::int32_t column) const;
  // "Missing <what> in <context>", at the end of the text.
  [[noreturn]] void Missing(std::string_view what, std::int32_t line, std::int32_t column) const;
  // "Invalid expression <found> found  in <context>".
  [[noreturn]] void Invalid(std::string_view found, std::int32_t line, std::int32_t column) const;
  // Any other message, as given.
  [[noreturn]] void Raise(std::string_view message, std::int32_t line, std::int32_t column) const;

  const std::string& ContextName() const { return contextName_; }

 private:
  TDataEngine& engine_;
  std::uint16_t code_;
  std::string tableName_;
  std::string databaseName_;
  std::string contextName_;
};

}  // namespace vorezi
