// The expression trees of a statement of the query language and the
// parameters (":name") in them: what a prepared statement takes values for,
// and what a query component lists for the whole of its text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/expr/SqlStatements.h"

namespace vorezi {

// Every expression tree of a statement (trees may be empty).
void ForEachSqlTree(TSqlStatementTree& statement, const std::function<void(TExpTree&)>& f);
// Every parameter token of a tree.
void ForEachSqlParameter(TExpToken& tree, const std::function<void(TExpToken&)>& f);
// The parameter names of a statement (without the ":"), in the order of
// their first use, each once (compared without regard to case).
std::vector<std::string> SqlParameterNames(TSqlStatementTree& statement);

}  // namespace vorezi
