// One node of an expression tree: an operator, a column, a constant or a
// function call, with the position it was written at and, once the verifier
// has seen it, its result type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/data/FieldCodec.h"
#include "engine/util/TTreePtr.h"

namespace vorezi {

// Node kinds; messages name them "unary operator", "binary operator",
// "compare operator", "extended binary operator", "column name", "constant
// value" and "function name".
enum class TExpKind : std::uint8_t {
  Unary = 1,
  Binary = 2,
  Compare = 3,         // a string comparison prepared for the filter options
  ExtendedBinary = 4,  // LIKE, BETWEEN, IN
  Column = 5,
  Constant = 6,
  Function = 8,
  // A parameter of the query language (":name"): `fieldNo` is its slot in
  // the statement's parameters; a run puts the value in its place.
  Parameter = 9,
};

// Operator and function codes.
enum TExpCode : std::uint8_t {
  kOpNone = 0,
  kOpEqual = 3,
  kOpNotEqual = 4,
  kOpGreater = 5,
  kOpLess = 6,
  kOpGreaterEqual = 7,
  kOpLessEqual = 8,
  kOpNot = 9,
  kOpAnd = 10,
  kOpOr = 11,
  kOpNegate = 15,
  kOpPlusSign = 16,
  kOpAdd = 17,
  kOpSubtract = 18,
  kOpMultiply = 19,
  kOpDivide = 20,
  kOpLike = 28,
  kOpInList = 29,
  kOpInSubquery = 30,
  kOpBetween = 33,
  kOpNotBetween = 34,
  kOpNotLike = 35,
  kOpNotInList = 36,
  kOpNotInSubquery = 37,
  kOpMod = 72,

  kFnUpper = 31,
  kFnLower = 32,
  kFnSubstring = 38,
  kFnReplace = 39,
  kFnPosition = 40,
  kFnOccurs = 41,
  kFnTrimLeading = 42,
  kFnTrimTrailing = 43,
  kFnTrimBoth = 44,
  kFnLength = 45,
  kFnLeft = 46,
  kFnRight = 47,
  kFnRepeat = 48,
  kFnConcat = 49,
  kFnCast = 50,
  kFnExtractYear = 51,     // ... through 60 in the order YEAR, MONTH, WEEK, DAY,
  kFnExtractMSecond = 60,  // DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND
  kFnYearsFromMSecs = 61,  // ... through 66
  kFnMSecsFromMSecs = 66,
  kFnIf = 67,
  kFnCoalesce = 68,
  kFnIfNull = 69,
  kFnAbs = 70,
  kFnRound = 71,
  kFnMod = 72,
  kFnACos = 73,
  kFnASin = 74,
  kFnATan = 75,
  kFnATan2 = 76,
  kFnCeiling = 77,
  kFnCos = 78,
  kFnCot = 79,
  kFnDegrees = 80,
  kFnExp = 81,
  kFnFloor = 82,
  kFnLog = 83,
  kFnLog10 = 84,
  kFnPi = 85,
  kFnPower = 86,
  kFnRadians = 87,
  kFnRand = 88,
  kFnSign = 89,
  kFnSin = 90,
  kFnSqrt = 91,
  kFnTan = 92,
  kFnTruncate = 93,
  kFnTextSearch = 94,
  kFnTextOccurs = 95,
  kFnLastAutoInc = 96,
  kFnIdentCurrent = 97,
  kFnCustom = 98,
  kFnCurrentDate = 99,
  kFnCurrentTime = 100,
  kFnCurrentTimestamp = 101,
  kFnCurrentGuid = 102,
  kFnNullIf = 105,
  kFnCase = 106,

  // Aggregates of the query language, which filters do not accept.
  kFnAggCountAll = 110,  // COUNT(*)
  kFnAggCount = 111,
  kFnAggSum = 112,
  kFnAggMin = 113,
  kFnAggMax = 114,
  kFnAggAvg = 115,
};

// The deepest tree, and the deepest nesting of parentheses and calls, an
// expression may have: every pass over a tree recurses once a level.
inline constexpr std::uint16_t kMaxExpressionDepth = 256;

// Result type code of the NULL constant (field type codes otherwise).
inline constexpr std::uint8_t kExpTypeNull = 0;

// A statement inside an expression (a subquery of IN), of the query
// language's own kinds.
struct TExpStatement {
  virtual ~TExpStatement() = default;
  virtual std::unique_ptr<TExpStatement> Clone() const = 0;
};

struct TExpToken;
using TExpTree = TTreePtr<TExpToken>;

// Thread contract: a plain tree; one tree is used by one thread at a time.
// Copying a node copies the tree below it.
struct TExpToken {
  TExpKind kind = TExpKind::Constant;
  std::uint8_t code = kOpNone;
  std::string text;  // source text, for messages
  std::int32_t line = 1;
  std::int32_t column = 1;
  TExpTree left;
  TExpTree right;
  std::vector<TExpTree> arguments;
  // IN (SELECT ...): the subquery, as the query language's parser read it.
  TTreePtr<TExpStatement> statement;

  std::uint8_t resultType = kExpTypeNull;
  std::uint8_t subType = kSubTypeNone;
  std::uint16_t size = 0;
  std::uint8_t scale = 0;
  TFieldValue value;  // a constant's value, or that of the last evaluation

  int fieldNo = 0;  // column name: the field's number, set by the verifier
  std::uint16_t prefixLength = 0;
  bool caseInsensitive = false;

  // CASE: whether it compares an operand (first argument) and has an ELSE
  // (last argument); the WHEN/THEN pairs lie between.
  bool hasCaseOperand = false;
  bool hasElse = false;
  // CAST: the named type (field type, subtype, value bytes, scale) and
  // whether it was INTEGER IDENTITY.
  std::uint8_t castType = 0;
  std::uint8_t castSubType = 0;
  std::uint16_t castSize = 0;
  std::uint8_t castScale = 0;
  bool identity = false;
  // An aggregate over the distinct values of its argument (COUNT(DISTINCT x)).
  bool distinct = false;
  // A custom function: the declared field types of its arguments (0: any).
  std::vector<std::uint8_t> parameterTypes;

  // Levels of the tree from this node down (1 for a leaf), which the parser
  // keeps within kMaxExpressionDepth.
  std::uint16_t depth = 1;

  bool IsNullConstant() const { return kind == TExpKind::Constant && value.IsNull(); }
};

}  // namespace vorezi
