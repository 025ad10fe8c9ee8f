/*
 * Builds a filter tree in three steps: parse, verify as a filter, then prepare comparisons. All
 * three report through one TExpressionErrors that carries the table and database names, so a fault
 * from any step arrives with the same error code and those names.
 */
#include "engine/expr/FilterExpression.h"

#include <string>

#include "engine/base/ErrorCodes.h"
#include "engine/expr/TExpressionParser.h"
#include "engine/expr/TExpressionVerifier.h"

namespace vorezi {

TExpTree BuildFilterTree(TDataEngine& engine, std::string_view text, std::uint8_t options,
                         const TExpressionColumns& columns, const TCustomFunctionCatalog* functions,
                         std::string_view tableName, std::string_view databaseName) {
  const TExpressionErrors errors(engine, VOREZI_INVALIDFILTER, std::string(tableName),
                                 std::string(databaseName), "filter expression");
  TExpTree tree = TExpressionParser(text, errors, functions).Parse();
  TExpressionVerifier(columns, errors).VerifyFilter(*tree);
  PrepareFilterComparisons(*tree, options);
  return tree;
}

}  // namespace vorezi
