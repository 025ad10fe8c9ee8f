// Turns the text of an expression into a tree of TExpToken nodes, from the
// or-expression down to the primaries, with the built-in functions in all
// their written forms and the custom functions of a catalog. A fault is raised
// through the error reporter with the line and column of the offending token,
// or of the end of the text where something is missing.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/TCustomFunctionCatalog.h"
#include "engine/expr/TExpToken.h"
#include "engine/expr/TExpressionLexer.h"

namespace vorezi {

// Thread contract: one parser parses one text on one thread; the text, the
// reporter and the catalog must outlive it.
class TExpressionParser {
 public:
  TExpressionParser(std::string_view text, const TExpressionErrors& errors,
                    const TCustomFunctionCatalog* functions = nullptr, std::int32_t line = 1,
                    std::int32_t column = 1);

  // The whole text as one or-expression.
  TExpTree Parse();

  // ---- The query language's use --------------------------------------------
  // A statement parser reads the words between expressions itself, through
  // Current and Advance, and asks for an expression where one stands. In
  // this mode a column may be qualified with a table name or alias ("t.c",
  // kept as that text), the aggregates COUNT(*), COUNT, SUM, MIN, MAX and
  // AVG are read (function nodes with the kFnAgg codes), a colon before a
  // name is a parameter (a parameter node whose text is ":name"), and
  // IN (SELECT ...) reads its SELECT with the statement parser's reader,
  // called on the word SELECT, which leaves the closing parenthesis.
  using TSubqueryReader = std::function<std::unique_ptr<TExpStatement>()>;
  void EnableQueryLanguage(TSubqueryReader subqueries) {
    queryLanguage_ = true;
    subqueries_ = std::move(subqueries);
  }
  // Reads the first token; call once before anything else.
  void Begin() { Advance(); }
  const TExpLexeme& Current() const { return current_; }
  void Advance() { current_ = lexer_.Next(); }
  // An or-expression from the current token, up to the first token that
  // cannot continue it.
  TExpTree Expression() { return OrExpression(); }
  // A sum (no comparison), as list items of IN are read.
  TExpTree SumExpression() { return Sum(); }
  // Raises "Missing <what>" at the end of the text, otherwise "Expected <what>
  // but instead found <token>".
  [[noreturn]] void Unexpected(std::string_view what) const;
  [[noreturn]] void InvalidHere() const;
  void ExpectSymbol(char c);
  void ExpectWord(std::string_view keyword);
  // A type name as CAST takes it, with its length, scale or IDENTITY, into
  // the node's cast fields; "Expected SQL data type" otherwise.
  void TypeName(TExpToken& node);

 private:
  // Steps over a separator: the keyword or a comma (the keyword "," is the
  // comma alone). False when neither stands here.
  bool AcceptSeparator(std::string_view keyword);

  TExpTree OrExpression();
  TExpTree AndExpression();
  // operand { keyword operand }, associating to the left.
  TExpTree Chain(std::string_view keyword, std::uint8_t code,
                 TExpTree (TExpressionParser::*operand)());
  TExpTree NotExpression();
  TExpTree Comparison();
  TExpTree Sum();
  TExpTree Product();
  TExpTree Unary();
  TExpTree Primary();
  TExpTree Argument(TArgumentLevel level);

  TExpTree Constant();
  TExpTree Column(std::string name);
  TExpTree CompareTail(TExpTree left);
  TExpTree InTail(TExpTree left, const TExpLexeme& op, bool negated);
  TExpTree Function(const TBuiltinFunction& function);
  void PlainArguments(const TBuiltinFunction& function, TExpToken& node);
  void TrimArguments(TExpToken& node);
  void ExtractArguments(TExpToken& node);
  void CastArguments(TExpToken& node);
  void RandArguments(TExpToken& node);
  void CaseArguments(TExpToken& node);
  TExpTree CustomFunction(const TCustomFunction& function);
  TExpTree Aggregate();
  TExpTree Parameter();

  // Records the depth of a finished node and raises when it, or the nesting
  // being read, goes past kMaxExpressionDepth.
  TExpTree Measured(TExpTree node) const;
  void Nest();

  // A node of the given kind and code at the current token.
  TExpTree Node(TExpKind kind, std::uint8_t code) const;
  static TExpTree Binary(TExpKind kind, std::uint8_t code, const TExpLexeme& op, TExpTree left,
                         TExpTree right);

  const TExpressionErrors& errors_;
  const TCustomFunctionCatalog* functions_;
  TExpressionLexer lexer_;
  TExpLexeme current_;
  int nesting_ = 0;  // parentheses and calls open around the current token
  bool queryLanguage_ = false;
  TSubqueryReader subqueries_;
};

}  // namespace vorezi
