/*
 * Walks the expression trees of a parsed statement of the query language and collects its ":name"
 * parameters. ForEachSqlTree hands every tree slot of a select, insert, update, delete or
 * create-table part to a callback, empty slots included. ForEachSqlParameter descends one tree.
 * SqlParameterNames joins the two to list each name once, in the order the walk first meets it.
 */
#include "engine/expr/SqlParameters.h"

#include "engine/expr/BuiltinFunctions.h"

namespace vorezi {

namespace {

// The clause order here (items, joins, WHERE, GROUP BY, HAVING, ORDER BY) is the order in which
// first uses are counted.
void ForEachSelectTree(TSqlSelect& s, const std::function<void(TExpTree&)>& f) {
  for (auto& i : s.items) f(i.expression);
  for (auto& j : s.joins) f(j.on);
  f(s.where);
  for (auto& g : s.groupBy) f(g);
  f(s.having);
  for (auto& o : s.orderBy) f(o.expression);
}

}  // namespace

void ForEachSqlTree(TSqlStatementTree& s, const std::function<void(TExpTree&)>& f) {
  if (s.select) ForEachSelectTree(*s.select, f);
  if (s.insert) {
    for (auto& row : s.insert->rows) {
      for (auto& v : row) f(v);
    }
    if (s.insert->select) ForEachSelectTree(*s.insert->select, f);
  }
  if (s.update) {
    for (auto& a : s.update->assignments) f(a.value);
    f(s.update->where);
  }
  if (s.del) f(s.del->where);
  if (s.createTable) {
    for (auto& c : s.createTable->columns) f(c.defaultValue);
  }
}

void ForEachSqlParameter(TExpToken& tree, const std::function<void(TExpToken&)>& f) {
  // A parameter is found as a column token whose text starts with ':'. The walk goes left, then
  // right, then the arguments, depth first.
  if (tree.kind == TExpKind::Column && !tree.text.empty() && tree.text[0] == ':') f(tree);
  if (tree.left) ForEachSqlParameter(*tree.left, f);
  if (tree.right) ForEachSqlParameter(*tree.right, f);
  for (auto& a : tree.arguments) ForEachSqlParameter(*a, f);
}

std::vector<std::string> SqlParameterNames(TSqlStatementTree& statement) {
  std::vector<std::string> names;
  ForEachSqlTree(statement, [&](TExpTree& tree) {
    // Slots may hold no tree, such as a SELECT without HAVING.
    if (!tree) return;
    ForEachSqlParameter(*tree, [&](TExpToken& p) {
      // The ':' is dropped. ":id" followed later by ":ID" yields the single entry "id", keeping
      // the first spelling; each token is checked against the list so far.
      const std::string name = p.text.substr(1);
      for (const std::string& known : names) {
        if (SameWord(known, name)) return;
      }
      names.push_back(name);
    });
  });
  return names;
}

}  // namespace vorezi
