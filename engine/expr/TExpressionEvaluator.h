// Computes the value of a verified expression tree for one record, with
// two-valued NULL rules: `=` holds between two NULLs, the other comparisons
// fail on a NULL, arithmetic with a NULL gives NULL (string concatenation
// takes it as empty), and a boolean NULL counts as false. Division by zero
// gives NULL; a string result never grows past its verified size.
#pragma once

#include <optional>
#include <random>

#include "engine/expr/TExpToken.h"
#include "engine/expr/TExpressionErrors.h"
#include "engine/expr/TExpressionRecord.h"

namespace vorezi {

// Thread contract: one evaluator is used by one thread at a time (it keeps
// the state of RAND); the tree is only read, so several evaluators may share
// it.
class TExpressionEvaluator {
 public:
  explicit TExpressionEvaluator(const TExpressionErrors& errors);

  TFieldValue Evaluate(const TExpToken& node, const TExpressionRecord& record);
  // Whether the record passes a boolean expression.
  bool Accepts(const TExpToken& root, const TExpressionRecord& record);

 private:
  TFieldValue Unary(const TExpToken& node, const TExpressionRecord& record);
  TFieldValue Binary(const TExpToken& node, const TExpressionRecord& record);
  TFieldValue Arithmetic(const TExpToken& node, std::uint8_t op, const TExpToken& leftNode,
                         const TFieldValue& left, const TExpToken& rightNode,
                         const TFieldValue& right);
  TFieldValue Extended(const TExpToken& node, const TExpressionRecord& record);
  TFieldValue Function(const TExpToken& node, const TExpressionRecord& record);
  TFieldValue TextFunction(const TExpToken& node, const std::vector<TFieldValue>& args);
  TFieldValue NumberFunction(const TExpToken& node, const std::vector<TFieldValue>& args);
  TFieldValue Choice(const TExpToken& node, const TExpressionRecord& record);
  TFieldValue Cast(const TExpToken& node, const TFieldValue& value);

  // The order of two values (compare node for the prepared string options),
  // or none when either is NULL. A string constant beside a date, time,
  // timestamp or boolean is read in that type's text form first.
  std::optional<int> Compare(const TExpToken& compare, const TExpToken& leftNode,
                             const TFieldValue& left, const TExpToken& rightNode,
                             const TFieldValue& right, const TExpressionRecord& record);
  bool Equal(const TExpToken& compare, const TExpToken& leftNode, const TFieldValue& left,
             const TExpToken& rightNode, const TFieldValue& right, const TExpressionRecord& record);
  // A text read as a value of the kind `like` has; raises "'<text>' is not a
  // valid date" (time, date and time, boolean) at the text's node.
  TFieldValue ReadAs(const TFieldValue& text, const TExpToken& textNode, TFieldValue::Kind like);

  const TExpressionErrors& errors_;
  // Seeded at the first RAND: asking the system for a seed costs more than
  // a whole point query, and most evaluators never draw a number.
  std::optional<std::mt19937_64> random_;
};

}  // namespace vorezi
