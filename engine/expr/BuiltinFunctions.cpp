/*
 * Holds the constant tables of built-in function names, aggregate names and reserved words, and
 * answers each lookup by scanning a table in order with SameWord, an ASCII-only case-insensitive
 * comparison. FindBuiltinFunction returns a pointer into static storage, so the result never
 * dangles and nothing is allocated. Several names share one code, such as UPPER and UCASE. TRIM
 * and ALLTRIM also share a code but differ in form, so the form, not the code, tells the parser
 * how to read the arguments.
 */
#include "engine/expr/BuiltinFunctions.h"

#include <array>

#include "engine/expr/TExpToken.h"

namespace vorezi {

namespace {

using F = TFunctionForm;
using L = TArgumentLevel;
constexpr L kSum = L::Sum;
constexpr L kOr = L::OrExpression;
constexpr L kPrimary = L::Primary;

// Fields left out default to Sum levels and empty separators. SUBSTRING(s FROM 2 FOR 3) reads s,
// then a required FROM argument, then an optional FOR one; a left-out argument drops every later
// one, so SUBSTRING(s FROM 2) is complete. A comma may stand in for each keyword. DAYSFROMMSECS to
// SECSFROMMSECS take consecutive codes after the code of YEARSFROMMSECS.
constexpr TBuiltinFunction kFunctions[] = {
    {"UPPER", kFnUpper, F::Plain},
    {"UCASE", kFnUpper, F::Plain},
    {"LOWER", kFnLower, F::Plain},
    {"LCASE", kFnLower, F::Plain},
    {"SUBSTRING", kFnSubstring, F::Plain, kSum, kSum, {{"FROM", false}, {"FOR", true}}},
    {"REPLACE", kFnReplace, F::Plain, kSum, kSum, {{"WITH", false}, {"IN", false}}},
    {"POS", kFnPosition, F::Plain, kSum, kSum, {{"IN", false}}},
    {"POSITION", kFnPosition, F::Plain, kSum, kSum, {{"IN", false}}},
    {"OCCURS", kFnOccurs, F::Plain, kSum, kSum, {{"IN", false}}},
    {"TRIM", kFnTrimBoth, F::Trim},
    {"LTRIM", kFnTrimLeading, F::SideTrim},
    {"RTRIM", kFnTrimTrailing, F::SideTrim},
    {"ALLTRIM", kFnTrimBoth, F::SideTrim},
    {"LENGTH", kFnLength, F::Plain},
    {"LEFT", kFnLeft, F::Plain, kSum, kSum, {{"FOR", false}}},
    {"RIGHT", kFnRight, F::Plain, kSum, kSum, {{"FOR", false}}},
    {"REPEAT", kFnRepeat, F::Plain, kSum, kSum, {{"FOR", false}}},
    {"CONCAT", kFnConcat, F::Plain, kSum, kSum, {{"WITH", false}}},
    {"CAST", kFnCast, F::Cast, kOr},
    {"EXTRACT", kFnExtractYear, F::Extract},
    {"YEARSFROMMSECS", kFnYearsFromMSecs, F::Plain},
    {"DAYSFROMMSECS", kFnYearsFromMSecs + 1, F::Plain},
    {"HOURSFROMMSECS", kFnYearsFromMSecs + 2, F::Plain},
    {"MINSFROMMSECS", kFnYearsFromMSecs + 3, F::Plain},
    {"SECSFROMMSECS", kFnYearsFromMSecs + 4, F::Plain},
    {"MSECSFROMMSECS", kFnMSecsFromMSecs, F::Plain},
    {"IF", kFnIf, F::Plain, kOr, kOr, {{"THEN", false}, {"ELSE", false}}},
    {"COALESCE", kFnCoalesce, F::Coalesce, kOr, kOr},
    {"IFNULL", kFnIfNull, F::Plain, kOr, kOr, {{"THEN", false}, {"ELSE", false}}},
    {"ABS", kFnAbs, F::Plain},
    {"ROUND", kFnRound, F::Plain, kSum, kSum, {{"TO", true}}},
    {"MOD", kFnMod, F::Plain, kSum, kSum, {{",", false}}},
    {"ACOS", kFnACos, F::Plain},
    {"ASIN", kFnASin, F::Plain},
    {"ATAN", kFnATan, F::Plain},
    {"ATAN2", kFnATan2, F::Plain, kSum, kSum, {{",", false}}},
    {"CEILING", kFnCeiling, F::Plain},
    {"CEIL", kFnCeiling, F::Plain},
    {"COS", kFnCos, F::Plain},
    {"COT", kFnCot, F::Plain},
    {"DEGREES", kFnDegrees, F::Plain},
    {"EXP", kFnExp, F::Plain},
    {"FLOOR", kFnFloor, F::Plain},
    {"LOG", kFnLog, F::Plain},
    {"LOG10", kFnLog10, F::Plain},
    {"PI", kFnPi, F::Niladic},
    {"POWER", kFnPower, F::Plain, kSum, kSum, {{"TO", false}}},
    {"RADIANS", kFnRadians, F::Plain},
    {"RAND", kFnRand, F::Rand},
    {"SIGN", kFnSign, F::Plain},
    {"SIN", kFnSin, F::Plain},
    {"SQRT", kFnSqrt, F::Plain},
    {"TAN", kFnTan, F::Plain},
    {"TRUNCATE", kFnTruncate, F::Plain, kSum, kSum, {{"TO", true}}},
    {"TRUNC", kFnTruncate, F::Plain, kSum, kSum, {{"TO", true}}},
    {"TEXTSEARCH", kFnTextSearch, F::Plain, kSum, kPrimary, {{"IN", false}}},
    {"TEXTOCCURS", kFnTextOccurs, F::Plain, kSum, kPrimary, {{"IN", false}}},
    {"LASTAUTOINC", kFnLastAutoInc, F::Plain, kPrimary, kPrimary},
    {"IDENT_CURRENT", kFnIdentCurrent, F::Plain, kPrimary, kPrimary},
    {"CURRENT_DATE", kFnCurrentDate, F::Niladic},
    {"CURRENT_TIME", kFnCurrentTime, F::Niladic},
    {"CURRENT_TIMESTAMP", kFnCurrentTimestamp, F::Niladic},
    {"CURRENT_GUID", kFnCurrentGuid, F::Niladic},
    {"NULLIF", kFnNullIf, F::Plain, kOr, kOr, {{",", false}}},
    {"CASE", kFnCase, F::Case, kOr, kOr},
};

// Kept apart from kFunctions, so FindBuiltinFunction returns null for SUM or COUNT, and only
// IsAggregateName tells an aggregate from an unknown name.
constexpr std::string_view kAggregates[] = {"SUM", "RUNSUM", "AVG",  "STDDEV",
                                            "MIN", "MAX",    "COUNT"};

// MOD and CASE are both here and in kFunctions, so a reserved word may still name a built-in
// function.
constexpr std::string_view kReserved[] = {"AND",    "OR",   "NOT",     "IS",   "NULL",   "TRUE",
                                          "FALSE",  "LIKE", "BETWEEN", "IN",   "ESCAPE", "MOD",
                                          "SELECT", "CASE", "WHEN",    "THEN", "ELSE",   "END",
                                          "FROM",   "FOR",  "WITH",    "AS",   "TO"};

// Only 'a' to 'z' fold, by subtracting 32 ('q', 113, becomes 'Q', 81); bytes above 127, such as
// parts of UTF-8 letters, are compared unchanged.
unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

}  // namespace

bool SameWord(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so words of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Each byte is taken as unsigned, so values above 127 do not become negative before folding.
    if (UpperAscii(static_cast<unsigned char>(a[i])) !=
        UpperAscii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The first entry whose name matches wins; an unknown name gives null.
const TBuiltinFunction* FindBuiltinFunction(std::string_view name) {
  for (const TBuiltinFunction& f : kFunctions) {
    if (SameWord(f.name, name)) return &f;
  }
  return nullptr;
}

bool IsAggregateName(std::string_view name) {
  for (std::string_view a : kAggregates) {
    if (SameWord(a, name)) return true;
  }
  return false;
}

bool IsReservedWord(std::string_view name) {
  for (std::string_view r : kReserved) {
    if (SameWord(r, name)) return true;
  }
  return false;
}

}  // namespace vorezi
