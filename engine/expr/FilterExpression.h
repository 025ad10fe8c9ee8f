// A table filter's text turned into the tree its filter evaluates: parsed as
// an or-expression from line 1, column 1, verified against the table's
// fields, required to be boolean, and prepared for the filter options. Every
// fault is raised as 10051 VOREZI_INVALIDFILTER with the table and database
// names and the place in the text.
//
// Thread contract: a function of its arguments; the engine's raising is
// thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/FilterPreparation.h"
#include "engine/expr/TCustomFunctionCatalog.h"
#include "engine/expr/TExpToken.h"
#include "engine/expr/TExpressionColumns.h"

namespace vorezi {

class TDataEngine;

TExpTree BuildFilterTree(TDataEngine& engine, std::string_view text, std::uint8_t options,
                         const TExpressionColumns& columns, const TCustomFunctionCatalog* functions,
                         std::string_view tableName, std::string_view databaseName);

}  // namespace vorezi
