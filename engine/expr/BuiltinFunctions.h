// The built-in functions an expression may call: their names, codes and the
// forms their arguments are written in.
//
// Thread contract: constant tables; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorezi {

// How the arguments of a function are read.
enum class TFunctionForm : std::uint8_t {
  Plain,     // first argument, then the separators of the entry
  Niladic,   // no arguments; "()" may follow
  SideTrim,  // LTRIM, RTRIM, ALLTRIM: one string, trimmed of blanks
  Trim,      // TRIM(LEADING|TRAILING|BOTH c FROM s)
  Extract,   // EXTRACT(part FROM x)
  Cast,      // CAST(x AS type)
  Rand,      // RAND, RAND(n), RAND(RANGE n)
  Coalesce,  // one or more or-expressions separated by commas
  Case,      // CASE ... END
};

// The grammar level an argument is read at.
enum class TArgumentLevel : std::uint8_t { Sum, OrExpression, Primary };

// A separator before a further argument: a keyword that a comma may replace
// ("," for the comma alone; empty for no further argument), and whether the argument may be left
// out (then all later ones are left out too).
struct TArgumentSeparator {
  std::string_view keyword;
  bool optional = false;
};

struct TBuiltinFunction {
  std::string_view name;
  std::uint8_t code;
  TFunctionForm form;
  TArgumentLevel level = TArgumentLevel::Sum;      // every argument
  TArgumentLevel lastLevel = TArgumentLevel::Sum;  // the last argument
  TArgumentSeparator separators[2] = {};
};

// The function of that name (compared without regard to case), or null.
const TBuiltinFunction* FindBuiltinFunction(std::string_view name);

// Aggregate names, which a filter may not use.
bool IsAggregateName(std::string_view name);

// Words that are never column names.
bool IsReservedWord(std::string_view name);

// Case-insensitive comparison of ASCII words.
bool SameWord(std::string_view a, std::string_view b);

}  // namespace vorezi
