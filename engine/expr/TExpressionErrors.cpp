/*
 * Builds the standard messages for a faulty expression and sends each one through the engine's
 * RaiseError, with the instance's error code, database and table names, and the line and column.
 * Every message form ends in Raise and is declared [[noreturn]], so the engine call must not
 * return to it. Each message closes with the context name given at construction.
 */
#include "engine/expr/TExpressionErrors.h"

#include "engine/base/TDataEngine.h"

namespace vorezi {

TExpressionErrors::TExpressionErrors(TDataEngine& engine, std::uint16_t code, std::string tableName,
                                     std::string databaseName, std::string contextName)
    : engine_(engine),
      code_(code),
      tableName_(std::move(tableName)),
      databaseName_(std::move(databaseName)),
      contextName_(std::move(contextName)) {}

void TExpressionErrors::Expected(std::string_view what, std::string_view found, std::int32_t line,
                                 std::int32_t column) const {
  std::string message = "Expected ";
  // With what "column name", found ")" and context "filter expression", this gives "Expected
  // column name but instead found ) in filter expression".
  message.append(what).append(" but instead found ").append(found);
  message.append(" in ").append(contextName_);
  Raise(message, line, column);
}

void TExpressionErrors::Missing(std::string_view what, std::int32_t line,
                                std::int32_t column) const {
  std::string message = "Missing ";
  message.append(what).append(" in ").append(contextName_);
  Raise(message, line, column);
}

void TExpressionErrors::Invalid(std::string_view found, std::int32_t line,
                                std::int32_t column) const {
  // The two parts " found " and " in " meet with two blanks between them.
  std::string message = "Invalid expression ";
  message.append(found).append(" found ").append(" in ").append(contextName_);
  Raise(message, line, column);
}

void TExpressionErrors::Raise(std::string_view message, std::int32_t line,
                              std::int32_t column) const {
  // One error code serves every message of an instance; only the text and position vary per call.
  engine_.RaiseError({.code = code_,
                      .databaseName = databaseName_,
                      .tableName = tableName_,
                      .message = message,
                      .line = line,
                      .column = column});
}

}  // namespace vorezi
