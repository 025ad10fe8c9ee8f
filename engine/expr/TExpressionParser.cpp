/*
 * Builds an expression tree from tokens by recursive descent, with one method per precedence level
 * from OR down through AND, NOT, comparisons, sums, products and signs to Primary; each level
 * calls the next one for its operands. current_ holds the single token of lookahead, and every
 * method leaves it on the first token it did not consume. Nodes come from Node or Binary and are
 * then passed to Measured, which records their depth and raises past kMaxExpressionDepth. Nest
 * separately counts Primary calls, so parentheses, which make no nodes, are limited too.
 * queryLanguage_ switches on parameters, qualified columns and aggregates, and errors_ raises at
 * the first fault.
 */
#include "engine/expr/TExpressionParser.h"

#include <algorithm>
#include <string>

#include "engine/expr/CastTypes.h"

namespace vorezi {

namespace {

// Drops bytes up to and including space from both ends, so '[ First ]' yields 'First'.
std::string Trimmed(std::string_view s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ') --last;
  return std::string(s.substr(first, last - first));
}

// The order matters, because ExtractArguments turns the index of the matching word into an offset
// from kFnExtractYear.
constexpr std::string_view kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                              "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

}  // namespace

TExpressionParser::TExpressionParser(std::string_view text, const TExpressionErrors& errors,
                                     const TCustomFunctionCatalog* functions, std::int32_t line,
                                     std::int32_t column)
    : errors_(errors), functions_(functions), lexer_(text, errors, line, column) {}

TExpTree TExpressionParser::Parse() {
  // This loads the first token, and current_ must be set before any level reads it. Anything left
  // after a complete expression, such as the ')' in 'a = 1)', is reported at that token.
  Advance();
  TExpTree tree = OrExpression();
  if (current_.type != TExpLexeme::Type::End) InvalidHere();
  return tree;
}

void TExpressionParser::Unexpected(std::string_view what) const {
  // Missing raises, so Expected is reached only when a real token is present. At the end of the
  // text the message names what is missing instead of what was found.
  if (current_.type == TExpLexeme::Type::End) {
    errors_.Missing(what, current_.line, current_.column);
  }
  errors_.Expected(what, current_.text, current_.line, current_.column);
}

void TExpressionParser::InvalidHere() const {
  if (current_.type == TExpLexeme::Type::End) {
    errors_.Missing("expression", current_.line, current_.column);
  }
  errors_.Invalid(current_.text, current_.line, current_.column);
}

void TExpressionParser::ExpectSymbol(char c) {
  if (!current_.IsSymbol(c)) Unexpected(std::string(1, c));
  Advance();
}

void TExpressionParser::ExpectWord(std::string_view keyword) {
  if (!current_.IsWord(keyword)) Unexpected(keyword);
  Advance();
}

bool TExpressionParser::AcceptSeparator(std::string_view keyword) {
  // A comma is always a separator, and the keyword is accepted too unless the keyword is ','. So
  // CAST(x AS INTEGER) and CAST(x, INTEGER) both pass.
  if (current_.IsSymbol(',') || (keyword != "," && current_.IsWord(keyword))) {
    Advance();
    return true;
  }
  return false;
}

// A node's depth is one more than its deepest child among left, right and arguments, so children
// at depths 2 and 4 give 5. Callers measure only once every argument is attached, or extended
// nodes would miss their arguments.
TExpTree TExpressionParser::Measured(TExpTree node) const {
  std::uint16_t below = 0;
  for (const TExpToken* child : {node->left.get(), node->right.get()}) {
    if (child != nullptr) below = std::max(below, child->depth);
  }
  for (const auto& arg : node->arguments) below = std::max(below, arg->depth);
  node->depth = static_cast<std::uint16_t>(below + 1);
  if (node->depth > kMaxExpressionDepth) {
    errors_.Raise("Expression nested too deeply in " + errors_.ContextName(), node->line,
                  node->column);
  }
  return node;
}

void TExpressionParser::Nest() {
  // Counts open Primary calls, which covers parentheses: '((a))' builds no extra nodes, so
  // Measured alone would not see that nesting.
  if (++nesting_ > kMaxExpressionDepth) {
    errors_.Raise("Expression nested too deeply in " + errors_.ContextName(), current_.line,
                  current_.column);
  }
}

TExpTree TExpressionParser::Node(TExpKind kind, std::uint8_t code) const {
  auto node = std::make_unique<TExpToken>();
  node->kind = kind;
  node->code = code;
  // Text and position come from current_, so this must be called before Advance moves past the
  // token the node stands for.
  node->text = current_.text;
  node->line = current_.line;
  node->column = current_.column;
  return node;
}

TExpTree TExpressionParser::Binary(TExpKind kind, std::uint8_t code, const TExpLexeme& op,
                                   TExpTree left, TExpTree right) {
  auto node = std::make_unique<TExpToken>();
  node->kind = kind;
  node->code = code;
  node->text = op.text;
  node->line = op.line;
  node->column = op.column;
  node->left = std::move(left);
  node->right = std::move(right);
  return node;  // measured by the caller once its arguments are in
}

TExpTree TExpressionParser::OrExpression() {
  return Chain("OR", kOpOr, &TExpressionParser::AndExpression);
}

TExpTree TExpressionParser::AndExpression() {
  return Chain("AND", kOpAnd, &TExpressionParser::NotExpression);
}

// Builds a left-leaning chain, so 'a OR b OR c' becomes (a OR b) OR c, and each link is measured
// as it is made.
TExpTree TExpressionParser::Chain(std::string_view keyword, std::uint8_t code,
                                  TExpTree (TExpressionParser::*operand)()) {
  TExpTree left = (this->*operand)();
  while (current_.IsWord(keyword)) {
    const TExpLexeme op = current_;
    Advance();
    left = Measured(Binary(TExpKind::Binary, code, op, std::move(left), (this->*operand)()));
  }
  return left;
}

TExpTree TExpressionParser::NotExpression() {
  if (!current_.IsWord("NOT")) return Comparison();
  const TExpLexeme op = current_;
  Advance();
  // NOT takes a single Comparison as its operand, so 'NOT a = 1 AND b' is (NOT (a = 1)) AND b.
  return Measured(Binary(TExpKind::Unary, kOpNot, op, Comparison(), nullptr));
}

TExpTree TExpressionParser::Comparison() {
  TExpTree left = Sum();
  // When CompareTail finds no operator it returns the Sum unchanged, and Measured then recomputes
  // that node's depth from its own children.
  return Measured(CompareTail(std::move(left)));
}

TExpTree TExpressionParser::CompareTail(TExpTree left) {
  // op is a copy of the operator token, kept for the node's text and position while current_ moves
  // on. The compare lambda reads the right-hand Sum only after the operator is consumed.
  const TExpLexeme op = current_;
  auto compare = [&](std::uint8_t code) {
    return Binary(TExpKind::Binary, code, op, std::move(left), Sum());
  };
  if (op.IsSymbol('=')) {
    Advance();
    return compare(kOpEqual);
  }
  // '<' and '>' arrive as single Symbols, so pairs are joined here: '<>' and '><' both mean not
  // equal, and '<=' and '>=' add the equal case.
  if (op.IsSymbol('<') || op.IsSymbol('>')) {
    const bool less = op.IsSymbol('<');
    Advance();
    if (current_.IsSymbol(less ? '>' : '<')) {
      Advance();
      return compare(kOpNotEqual);
    }
    if (current_.IsSymbol('=')) {
      Advance();
      return compare(less ? kOpLessEqual : kOpGreaterEqual);
    }
    return compare(less ? kOpLess : kOpGreater);
  }
  // IS NULL becomes an equality with a constant node built from the NULL token, and IS NOT NULL
  // becomes an inequality; that constant's value is not set here.
  if (op.IsWord("IS")) {
    Advance();
    const bool negated = current_.IsWord("NOT");
    if (negated) Advance();
    if (!current_.IsWord("NULL")) Unexpected(negated ? "NULL" : "NULL or NOT");
    TExpTree null = Node(TExpKind::Constant, kOpNone);
    Advance();
    return Binary(TExpKind::Binary, negated ? kOpNotEqual : kOpEqual, op, std::move(left),
                  std::move(null));
  }
  bool negated = false;
  if (op.IsWord("NOT")) {
    Advance();
    negated = true;
    // A NOT after an operand can only introduce BETWEEN, LIKE or IN, and anything else raises.
    if (!current_.IsWord("BETWEEN") && !current_.IsWord("LIKE") && !current_.IsWord("IN")) {
      Unexpected("BETWEEN, LIKE, or IN");
    }
  }
  const TExpLexeme keyword = current_;
  if (keyword.IsWord("BETWEEN")) {
    Advance();
    // BETWEEN keeps its operand, low bound and high bound as three arguments. Sum does not consume
    // AND, so 'a BETWEEN 1 AND 2 AND b' reads the first AND here and leaves the second to
    // AndExpression.
    TExpTree node = Binary(TExpKind::ExtendedBinary, negated ? kOpNotBetween : kOpBetween, keyword,
                           nullptr, nullptr);
    node->arguments.push_back(std::move(left));
    node->arguments.push_back(Sum());
    ExpectWord("AND");
    node->arguments.push_back(Sum());
    return node;
  }
  if (keyword.IsWord("LIKE")) {
    Advance();
    TExpTree node =
        Binary(TExpKind::ExtendedBinary, negated ? kOpNotLike : kOpLike, keyword, nullptr, nullptr);
    node->arguments.push_back(std::move(left));
    node->arguments.push_back(Sum());
    if (current_.IsWord("ESCAPE")) {
      Advance();
      // The escape operand is read at Primary level rather than Sum level, so an operator after it
      // ends the LIKE.
      node->arguments.push_back(Primary());
    }
    return node;
  }
  if (keyword.IsWord("IN")) {
    Advance();
    return InTail(std::move(left), keyword, negated);
  }
  return left;
}

TExpTree TExpressionParser::InTail(TExpTree left, const TExpLexeme& op, bool negated) {
  ExpectSymbol('(');
  if (current_.IsWord("SELECT")) {
    // A subquery belongs to the query language, whose parser reads it; a
    // filter skips its text up to the parenthesis that closes it (its
    // verifier refuses it).
    TExpTree node = Binary(TExpKind::ExtendedBinary, negated ? kOpNotInSubquery : kOpInSubquery, op,
                           nullptr, nullptr);
    node->arguments.push_back(std::move(left));
    // start is the offset of SELECT, so Source later yields the subquery text from SELECT up to
    // the closing parenthesis.
    const std::size_t start = current_.offset;
    if (subqueries_) {
      // The callback parses the subquery from the current token and must stop on its closing
      // parenthesis.
      node->statement = subqueries_();
      if (!current_.IsSymbol(')')) Unexpected(")");
    } else {
      // Without a callback, the tokens are skipped while counting nested parentheses, so 'IN
      // (SELECT x FROM (t))' stops at the last ')'. Reaching End instead raises.
      int depth = 0;
      while (depth > 0 || !current_.IsSymbol(')')) {
        if (current_.type == TExpLexeme::Type::End) Unexpected(")");
        if (current_.IsSymbol('(')) ++depth;
        if (current_.IsSymbol(')')) --depth;
        Advance();
      }
    }
    // The subquery as written, for messages.
    node->text = op.text;
    // For 'IN (SELECT a FROM t)' the node text becomes 'IN (SELECT a FROM t)', built from the
    // source as written rather than from the tokens.
    node->text.append(" (").append(lexer_.Source(start, current_.offset)).append(")");
    Advance();
    return node;
  }
  TExpTree node =
      Binary(TExpKind::ExtendedBinary, negated ? kOpNotInList : kOpInList, op, nullptr, nullptr);
  node->arguments.push_back(std::move(left));
  // An IN list takes one or more Sums separated by commas, all stored after the left operand, so
  // 'x IN (1, 2)' gives the arguments x, 1, 2.
  do {
    node->arguments.push_back(Sum());
  } while (AcceptSeparator(","));
  ExpectSymbol(')');
  return node;
}

TExpTree TExpressionParser::Sum() {
  TExpTree left = Product();
  for (;;) {
    const TExpLexeme op = current_;
    std::uint8_t code;
    if (op.IsSymbol('+')) {
      code = kOpAdd;
    } else if (op.IsSymbol('-')) {
      code = kOpSubtract;
    } else if (op.IsSymbol('|')) {
      Advance();
      if (!current_.IsSymbol('|')) Unexpected("|");
      code = kOpAdd;
    } else {
      return left;
    }
    Advance();
    left = Measured(Binary(TExpKind::Binary, code, op, std::move(left), Product()));
  }
}

TExpTree TExpressionParser::Product() {
  TExpTree left = Unary();
  for (;;) {
    const TExpLexeme op = current_;
    std::uint8_t code;
    if (op.IsSymbol('*')) {
      code = kOpMultiply;
    } else if (op.IsSymbol('/')) {
      code = kOpDivide;
    } else if (op.IsWord("MOD")) {
      code = kOpMod;
    } else {
      return left;
    }
    Advance();
    left = Measured(Binary(TExpKind::Binary, code, op, std::move(left), Unary()));
  }
}

TExpTree TExpressionParser::Unary() {
  const TExpLexeme op = current_;
  // A sign applies to a Primary, so it binds tighter than * and /. A second sign, as in '- -1',
  // raises in Primary, which accepts no Symbol but '(' or ':'.
  if (!op.IsSymbol('-') && !op.IsSymbol('+')) return Primary();
  Advance();
  return Measured(
      Binary(TExpKind::Unary, op.IsSymbol('-') ? kOpNegate : kOpPlusSign, op, Primary(), nullptr));
}

TExpTree TExpressionParser::Argument(TArgumentLevel level) {
  switch (level) {
    case TArgumentLevel::OrExpression:
      return OrExpression();
    case TArgumentLevel::Primary:
      return Primary();
    case TArgumentLevel::Sum:
      break;
  }
  // Sum is the level used unless the function's entry asks for another.
  return Sum();
}

TExpTree TExpressionParser::Constant() {
  TExpTree node = Node(TExpKind::Constant, kOpNone);
  node->value = current_.value;
  Advance();
  return node;
}

TExpTree TExpressionParser::Column(std::string name) {
  TExpTree node = Node(TExpKind::Column, kOpNone);
  node->text = Trimmed(name);
  Advance();
  if (current_.IsSymbol('.')) {
    // A filter names the table's own columns only.
    if (!queryLanguage_) InvalidHere();
    Advance();
    if (current_.type != TExpLexeme::Type::Word && current_.type != TExpLexeme::Type::Name) {
      Unexpected("column name");
    }
    // With a qualifier the text becomes 'table.column', with both parts trimmed.
    node->text.push_back('.');
    node->text.append(Trimmed(current_.text));
    Advance();
  }
  return node;
}

TExpTree TExpressionParser::Primary() {
  // Every level of parentheses and calls comes through here.
  Nest();
  // Leave decrements nesting_ when Primary returns and also when an error propagates out of it.
  struct Leave {
    int& nesting;
    ~Leave() { --nesting; }
  } leave{nesting_};
  switch (current_.type) {
    case TExpLexeme::Type::End:
      // InvalidHere raises at the end of the text, so this case never goes on to Constant.
      InvalidHere();
    case TExpLexeme::Type::String:
    case TExpLexeme::Type::Integer:
    case TExpLexeme::Type::LargeInt:
    case TExpLexeme::Type::Float:
      return Constant();
    case TExpLexeme::Type::Name:
      return Column(current_.text);
    case TExpLexeme::Type::Symbol: {
      // ':' starts a parameter only in the query language, and any Symbol other than '(' is
      // invalid. A parenthesised expression returns its inner tree without a node of its own.
      if (queryLanguage_ && current_.IsSymbol(':')) return Parameter();
      if (!current_.IsSymbol('(')) InvalidHere();
      Advance();
      TExpTree inner = OrExpression();
      ExpectSymbol(')');
      return inner;
    }
    case TExpLexeme::Type::Word:
      break;
  }
  // Words are tried in a fixed order: TRUE and FALSE, NULL, built-in functions, aggregates,
  // reserved words, custom functions, and finally a column. A column sharing a built-in's name can
  // be reached only as a bracketed or quoted Name, which goes straight to Column.
  if (current_.IsWord("TRUE") || current_.IsWord("FALSE")) {
    TExpTree node = Node(TExpKind::Constant, kOpNone);
    node->value = TFieldValue::OfBoolean(current_.IsWord("TRUE"));
    Advance();
    return node;
  }
  if (current_.IsWord("NULL")) return Constant();
  if (const TBuiltinFunction* function = FindBuiltinFunction(current_.text)) {
    return Measured(Function(*function));
  }
  if (queryLanguage_ && IsAggregateName(current_.text)) return Measured(Aggregate());
  // Outside the query language, an aggregate name is rejected here just like a reserved word.
  if (IsReservedWord(current_.text) || IsAggregateName(current_.text)) InvalidHere();
  if (functions_ != nullptr) {
    if (const TCustomFunction* custom = functions_->FindFunction(current_.text)) {
      return Measured(CustomFunction(*custom));
    }
  }
  return Column(current_.text);
}

TExpTree TExpressionParser::CustomFunction(const TCustomFunction& function) {
  TExpTree node = Node(TExpKind::Function, kFnCustom);
  node->resultType = function.resultType;
  node->subType = function.resultSubType;
  node->size = function.resultSize;
  node->parameterTypes = function.parameterTypes;
  Advance();
  ExpectSymbol('(');
  // Takes exactly argumentCount arguments, comma-separated and each a full OrExpression; a count
  // of zero still needs '()'.
  for (int i = 0; i < function.argumentCount; ++i) {
    if (i > 0) ExpectSymbol(',');
    node->arguments.push_back(OrExpression());
  }
  ExpectSymbol(')');
  return node;
}

TExpTree TExpressionParser::Aggregate() {
  struct TName {
    std::string_view name;
    std::uint8_t code;
  };
  static constexpr TName kNames[] = {{"COUNT", kFnAggCount},
                                     {"SUM", kFnAggSum},
                                     {"MIN", kFnAggMin},
                                     {"MAX", kFnAggMax},
                                     {"AVG", kFnAggAvg}};
  // code stays kOpNone for a name that IsAggregateName accepts but this table lacks, and that case
  // raises.
  std::uint8_t code = kOpNone;
  for (const TName& n : kNames) {
    if (current_.IsWord(n.name)) code = n.code;
  }
  if (code == kOpNone) InvalidHere();  // an aggregate this language does not have
  TExpTree node = Node(TExpKind::Function, code);
  Advance();
  ExpectSymbol('(');
  // COUNT(*) becomes kFnAggCountAll with no arguments; any other aggregate takes one argument,
  // optionally after DISTINCT.
  if (code == kFnAggCount && current_.IsSymbol('*')) {
    node->code = kFnAggCountAll;
    Advance();
  } else {
    if (current_.IsWord("DISTINCT")) {
      node->distinct = true;
      Advance();
    }
    node->arguments.push_back(OrExpression());
  }
  ExpectSymbol(')');
  return node;
}

TExpTree TExpressionParser::Parameter() {
  const TExpLexeme colon = current_;
  Advance();
  // The node's text is ':' plus the trimmed name, and its position is the colon's, not the name's.
  if (current_.type != TExpLexeme::Type::Word && current_.type != TExpLexeme::Type::Name) {
    Unexpected("parameter name");
  }
  TExpTree node = Node(TExpKind::Parameter, kOpNone);
  std::string name = Trimmed(current_.text);
  name.insert(name.begin(), ':');
  node->text = std::move(name);
  node->line = colon.line;
  node->column = colon.column;
  Advance();
  return node;
}

TExpTree TExpressionParser::Function(const TBuiltinFunction& function) {
  TExpTree node = Node(TExpKind::Function, function.code);
  Advance();
  // A niladic function takes either no parentheses or an empty pair.
  if (function.form == TFunctionForm::Niladic) {
    if (current_.IsSymbol('(')) {
      Advance();
      ExpectSymbol(')');
    }
    return node;
  }
  // CASE reads its own clauses up to END and uses no parentheses.
  if (function.form == TFunctionForm::Case) {
    CaseArguments(*node);
    return node;
  }
  // RAND with no '(' after it becomes a call with no arguments.
  if (function.form == TFunctionForm::Rand && !current_.IsSymbol('(')) return node;
  ExpectSymbol('(');
  switch (function.form) {
    case TFunctionForm::Plain:
      PlainArguments(function, *node);
      break;
    case TFunctionForm::SideTrim: {
      // The one-sided trims get a blank constant as their first argument and the string as the
      // second, the same two-argument layout that TrimArguments builds. The blank's text is
      // written as it would appear in source.
      TExpTree blank = Node(TExpKind::Constant, kOpNone);
      blank->text = "' '";
      blank->value = TFieldValue::OfText(" ");
      node->arguments.push_back(std::move(blank));
      node->arguments.push_back(Sum());
      break;
    }
    case TFunctionForm::Trim:
      TrimArguments(*node);
      break;
    case TFunctionForm::Extract:
      ExtractArguments(*node);
      break;
    case TFunctionForm::Cast:
      CastArguments(*node);
      break;
    case TFunctionForm::Rand:
      RandArguments(*node);
      break;
    case TFunctionForm::Coalesce:
      // COALESCE takes one or more comma-separated OrExpressions.
      do {
        node->arguments.push_back(OrExpression());
      } while (AcceptSeparator(","));
      break;
    case TFunctionForm::Niladic:
    case TFunctionForm::Case:
      break;
  }
  ExpectSymbol(')');
  return node;
}

void TExpressionParser::PlainArguments(const TBuiltinFunction& function, TExpToken& node) {
  const auto& separators = function.separators;
  // The separator count comes from which keyword slots are empty: both empty gives 0, only the
  // second empty gives 1, and neither gives 2. There is always one more argument than separators.
  const int count = separators[0].keyword.empty() ? 0 : separators[1].keyword.empty() ? 1 : 2;
  // The last argument is read at lastLevel and the others at level; with no separators, the only
  // argument is the last one.
  node.arguments.push_back(Argument(count == 0 ? function.lastLevel : function.level));
  for (int i = 0; i < count; ++i) {
    const std::string_view keyword = separators[i].keyword;
    if (!AcceptSeparator(keyword)) {
      // An optional separator that is absent ends the list early, leaving fewer arguments.
      if (separators[i].optional) break;
      Unexpected(keyword == "," ? std::string(",") : std::string(keyword) + " or ,");
    }
    node.arguments.push_back(Argument(i + 1 == count ? function.lastLevel : function.level));
  }
}

void TExpressionParser::TrimArguments(TExpToken& node) {
  // TRIM needs LEADING, TRAILING or BOTH first, then the characters, FROM and the source, as in
  // TRIM(BOTH ' ' FROM x).
  if (current_.IsWord("LEADING")) {
    node.code = kFnTrimLeading;
  } else if (current_.IsWord("TRAILING")) {
    node.code = kFnTrimTrailing;
  } else if (current_.IsWord("BOTH")) {
    node.code = kFnTrimBoth;
  } else {
    Unexpected("LEADING, TRAILING, or BOTH");
  }
  Advance();
  node.arguments.push_back(Sum());
  ExpectWord("FROM");
  node.arguments.push_back(Sum());
}

void TExpressionParser::ExtractArguments(TExpToken& node) {
  std::uint8_t code = kFnExtractYear;
  for (std::string_view part : kExtractParts) {
    if (current_.IsWord(part)) break;
    ++code;
  }
  // This passes kFnExtractMSecond only when no word matched, given that the extract codes are
  // consecutive in kExtractParts order; 'MONTH', for example, gives kFnExtractYear + 1.
  if (code > kFnExtractMSecond) {
    Unexpected("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
  }
  node.code = code;
  Advance();
  ExpectWord("FROM");
  node.arguments.push_back(Sum());
}

void TExpressionParser::CastArguments(TExpToken& node) {
  node.arguments.push_back(OrExpression());
  // Both CAST(x AS type) and CAST(x, type) are accepted.
  if (!AcceptSeparator("AS")) Unexpected("AS or ,");
  TypeName(node);
}

void TExpressionParser::TypeName(TExpToken& node) {
  const TCastType* type =
      current_.type == TExpLexeme::Type::Word ? FindCastType(current_.text) : nullptr;
  if (type == nullptr) Unexpected("SQL data type");
  Advance();
  node.castType = type->type;
  node.castSubType = type->subType;
  node.castSize = type->defaultSize;
  // IDENTITY is taken only for a type whose entry allows it, and it turns the subtype into
  // auto-increment.
  if (type->identity && current_.IsWord("IDENTITY")) {
    node.castSubType = kSubTypeAutoInc;
    node.identity = true;
    Advance();
  }
  // Without '(' the default size stands, unless the type requires a length; a type with maxLength
  // 0 never reads a length.
  if (type->maxLength == 0 || !current_.IsSymbol('(')) {
    if (type->lengthRequired) Unexpected("(");
    return;
  }
  Advance();
  auto integer = [&](std::int64_t low, std::int64_t high, const std::string& message) {
    // A value must be an Integer token inside the range, so a Float such as 10.0 raises the range
    // message too.
    const bool fits = current_.type == TExpLexeme::Type::Integer && current_.value.integer >= low &&
                      current_.value.integer <= high;
    if (!fits) errors_.Raise(message, current_.line, current_.column);
    const std::int64_t v = current_.value.integer;
    Advance();
    return v;
  };
  const std::int64_t length =
      integer(1, type->maxLength,
              "Length argument must be greater than 0 and less than or equal to " +
                  std::to_string(type->maxLength));
  // BCD keeps castSize 0 even though its length is still checked.
  node.castSize = static_cast<std::uint16_t>(type->type == kFieldTypeBcd ? 0 : length);
  // A scale from 0 to 4 is read only for types that take one, and only after a comma.
  if (type->takesScale && AcceptSeparator(",")) {
    node.castScale = static_cast<std::uint8_t>(
        integer(0, 4,
                "Scale argument must be an integer less than or equal to 4 but greater than or "
                "equal to 0"));
  }
  ExpectSymbol(')');
}

void TExpressionParser::RandArguments(TExpToken& node) {
  if (current_.IsSymbol(')')) return;  // RAND() is RAND
  // RANGE before the argument is optional, so RAND(RANGE 10) and RAND(10) build the same node.
  if (current_.IsWord("RANGE")) Advance();
  node.arguments.push_back(Sum());
}

void TExpressionParser::CaseArguments(TExpToken& node) {
  if (!current_.IsWord("WHEN")) {
    // A CASE that does not start with WHEN has an operand, which is stored as the first argument.
    node.hasCaseOperand = true;
    node.arguments.push_back(OrExpression());
  }
  ExpectWord("WHEN");
  // The loop condition consumes WHEN only when it is present, so each pass reads one WHEN ... THEN
  // pair. For 'CASE x WHEN 1 THEN 'a' ELSE 'b' END' the arguments are x, 1, 'a', 'b', with
  // hasCaseOperand and hasElse set.
  do {
    node.arguments.push_back(OrExpression());
    ExpectWord("THEN");
    node.arguments.push_back(OrExpression());
  } while (current_.IsWord("WHEN") && (Advance(), true));
  if (current_.IsWord("ELSE")) {
    Advance();
    node.hasElse = true;
    node.arguments.push_back(OrExpression());
  }
  ExpectWord("END");
}

}  // namespace vorezi
