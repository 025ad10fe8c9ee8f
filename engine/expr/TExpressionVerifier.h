// Checks and types an expression tree: every column name becomes a field of
// the table (number, type, subtype, size), every operator and function gets
// operands of the types it takes and a result type, and a filter must be
// boolean as a whole. A fault is raised through the error reporter at the
// line and column of the node it concerns.
#pragma once

#include <string_view>
#include <vector>

#include "engine/expr/ExpressionTypes.h"
#include "engine/expr/TExpToken.h"
#include "engine/expr/TExpressionColumns.h"
#include "engine/expr/TExpressionErrors.h"

namespace vorezi {

// Thread contract: one verifier checks one tree at a time on one thread; the
// columns and the reporter must outlive it.
class TExpressionVerifier {
 public:
  TExpressionVerifier(const TExpressionColumns& columns, const TExpressionErrors& errors)
      : columns_(columns), errors_(errors) {}

  // Types the tree and every node below it.
  void Verify(TExpToken& node);
  // Verify, and the whole expression must be boolean.
  void VerifyFilter(TExpToken& root);

 private:
  void Constant(TExpToken& node);
  void Column(TExpToken& node);
  void Unary(TExpToken& node);
  void Binary(TExpToken& node);
  void Arithmetic(TExpToken& node);
  void Extended(TExpToken& node);
  void Function(TExpToken& node);
  void StringFunction(TExpToken& node);
  void NumericFunction(TExpToken& node);
  void ChoiceFunction(TExpToken& node);
  void Cast(TExpToken& node);

  // Verifies the node and raises "Expected <types>" when its class is not in
  // the set.
  void Require(TExpToken& node, TTypeClassSet accepted);
  void RequireComparable(const TExpToken& left, TExpToken& right);
  // Gives `node` the type that a choice among `results` has (IF, IFNULL,
  // NULLIF, CASE, COALESCE): the NULL constants do not count, at least one
  // must be something else, and the rest must agree with it.
  void Choose(TExpToken& node, const std::vector<TExpToken*>& results, std::string_view name);
  static void SetType(TExpToken& node, std::uint8_t type, std::uint8_t subType = 0,
                      std::uint16_t size = 0);

  const TExpressionColumns& columns_;
  const TExpressionErrors& errors_;
};

// The class of a node's result type.
TTypeClass ClassOf(const TExpToken& node);

}  // namespace vorezi
