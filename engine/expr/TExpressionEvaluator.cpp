/*
 * Computes the value of a verified expression tree for one record. Evaluate dispatches on the node
 * kind to Unary, Binary, Extended and Function, which recurse into the child nodes. Function hands
 * off to Choice, Cast, TextFunction and NumberFunction. Compare and Equal serve plain comparisons,
 * BETWEEN, IN, NULLIF and CASE alike. Results follow the result type, size and scale the verifier
 * set on each node, so a tree must be verified, and for filters prepared, before it is evaluated.
 * The record supplies field values, text ordering, custom functions and auto-increment values. The
 * only state kept between calls is the random generator, created on first use.
 */
#include "engine/expr/TExpressionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/data/FieldDateTime.h"
#include "engine/data/FieldText.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/TextFunctions.h"
#include "engine/util/BcdValue.h"

namespace vorezi {

namespace {

using K = TFieldValue::Kind;
// Held as long double, so a day number times it is computed in floating point wherever dates turn
// into milliseconds.
constexpr long double kDayMs = kMillisecondsPerDay;

// Only a Boolean true counts: NULL, numbers and texts make a condition fail, so NOT of NULL
// evaluates to TRUE.
bool IsTrue(const TFieldValue& v) { return v.kind == K::Boolean && v.integer != 0; }

bool IsWholeType(std::uint8_t type) {
  return type == kFieldTypeSmallint || type == kFieldTypeInteger || type == kFieldTypeWord ||
         type == kFieldTypeLongWord || type == kFieldTypeLargeint || type == kFieldTypeLargeWord;
}

// Texts and BCD values are read with strtold, which yields 0 for a text that does not start with a
// number. Dates and times give their stored integer day or millisecond count.
long double NumberOf(const TFieldValue& v) {
  switch (v.kind) {
    case K::Float:
    case K::Timestamp:
      return v.number;
    case K::Bcd:
    case K::Text:
      return std::strtold(v.text.c_str(), nullptr);
    default:
      return static_cast<long double>(v.integer);
  }
}

// Milliseconds from day 1 of a date, time of day or timestamp.
long double MillisecondsOf(const TFieldValue& v) {
  if (v.kind == K::Date) return v.integer * kDayMs;
  return NumberOf(v);
}

// Prints four decimals, then drops trailing zeros and a bare point. So 12.5 becomes "12.5000" and
// then "12.5", and 3 becomes "3". A tiny negative such as -0.00001 prints "-0.0000", is trimmed to
// "-0", and is returned as "0".
std::string DecimalText(long double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4Lf", x);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

// A number cut to a whole number, held within the 64-bit range (NaN as 0).
std::int64_t WholeOf(long double x) {
  // x == x is false only for NaN. The clamp keeps the cast within int64, since ±9.2e18 lies just
  // inside ±2^63 (about 9.22e18).
  if (!(x == x)) return 0;
  return static_cast<std::int64_t>(std::trunc(std::clamp(x, -9.2e18L, 9.2e18L)));
}

// A number as a value of the given field type; NULL when it is not finite or
// does not fit.
TFieldValue NumberAs(std::uint8_t type, long double x) {
  if (!std::isfinite(x)) return TFieldValue::Null();
  // Whole types, dates and times take the part toward zero, so -1.9 becomes -1. Beyond ±9.2e18 the
  // value is NULL rather than a cast out of range.
  if (IsWholeType(type) || type == kFieldTypeDate || type == kFieldTypeTime) {
    const long double whole = std::trunc(x);
    if (whole < -9.2e18L || whole > 9.2e18L) return TFieldValue::Null();
    const auto i = static_cast<std::int64_t>(whole);
    if (type == kFieldTypeDate) return TFieldValue::OfDate(static_cast<std::int32_t>(i));
    if (type == kFieldTypeTime) return TFieldValue::OfTime(static_cast<std::int32_t>(i));
    return TFieldValue::OfInteger(i);
  }
  // A BCD is built from decimal text with at most four decimals, so 1/3 becomes "0.3333".
  if (type == kFieldTypeBcd) return TFieldValue::OfBcd(DecimalText(x));
  if (type == kFieldTypeTimestamp) return TFieldValue::OfTimestamp(static_cast<double>(x));
  return TFieldValue::OfFloat(static_cast<double>(x));
}

// A value of one type as the given type where numbers and moments mix.
TFieldValue Converted(const TFieldValue& v, std::uint8_t type) {
  if (v.IsNull()) return v;
  // A date widens to a timestamp as days times milliseconds per day. A number becomes a number of
  // a numeric target type. Anything else, texts included, comes back unchanged.
  if (type == kFieldTypeTimestamp && v.kind == K::Date) {
    return TFieldValue::OfTimestamp(static_cast<double>(v.integer * kDayMs));
  }
  const bool number = v.kind == K::Integer || v.kind == K::Float || v.kind == K::Bcd;
  if (number && (IsWholeType(type) || type == kFieldTypeFloat || type == kFieldTypeBcd)) {
    return NumberAs(type, NumberOf(v));
  }
  return v;
}

std::string TextOf(const TFieldValue& v) {
  // Texts and bytes pass through as held; every other kind is formatted by FormatFieldText.
  return v.kind == K::Text || v.kind == K::Bytes ? v.text : FormatFieldText(v);
}

// A string result cut to the value bytes the verifier gave it; the empty
// string is NULL.
TFieldValue TextResult(const TExpToken& node, std::string text) {
  // The node size counts one byte beyond the characters, so size 11 keeps 10 characters and size 0
  // keeps none. Other result types are not cut.
  if (node.resultType == kFieldTypeString) {
    const std::size_t limit = node.size > 0 ? node.size - 1u : 0u;
    if (text.size() > limit) text.resize(limit);
  }
  // Because an empty text becomes NULL, joining two NULLs or cutting a text to nothing gives NULL
  // rather than ''.
  if (text.empty()) return TFieldValue::Null();
  return TFieldValue::OfText(std::move(text));
}

// The same limit as TextResult, handed to the REPLACE and REPEAT helpers along with their inputs;
// results that are not strings get no limit.
std::size_t TextLimit(const TExpToken& node) {
  if (node.resultType != kFieldTypeString) return std::numeric_limits<std::size_t>::max();
  return node.size > 0 ? node.size - 1u : 0u;
}

int Sign(long double x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

}  // namespace

TExpressionEvaluator::TExpressionEvaluator(const TExpressionErrors& errors) : errors_(errors) {}

bool TExpressionEvaluator::Accepts(const TExpToken& root, const TExpressionRecord& record) {
  return IsTrue(Evaluate(root, record));
}

// A parameter node returns the value placed in it. A kind without a case here gives NULL.
TFieldValue TExpressionEvaluator::Evaluate(const TExpToken& node, const TExpressionRecord& record) {
  switch (node.kind) {
    case TExpKind::Constant:
    case TExpKind::Parameter:  // the value a run put in its place
      return node.value;
    case TExpKind::Column:
      return record.FieldValue(node.fieldNo);
    case TExpKind::Unary:
      return Unary(node, record);
    case TExpKind::Binary:
    case TExpKind::Compare:
      return Binary(node, record);
    case TExpKind::ExtendedBinary:
      return Extended(node, record);
    case TExpKind::Function:
      return Function(node, record);
  }
  return TFieldValue::Null();
}

TFieldValue TExpressionEvaluator::Unary(const TExpToken& node, const TExpressionRecord& record) {
  // NOT yields TRUE for anything not true. Unary plus and NULL return the operand as it is.
  const TFieldValue v = Evaluate(*node.left, record);
  if (node.code == kOpNot) return TFieldValue::OfBoolean(!IsTrue(v));
  if (node.code == kOpPlusSign || v.IsNull()) return v;
  switch (v.kind) {
    case K::Integer:
      // Negating through unsigned arithmetic keeps INT64_MIN well defined: it wraps to itself.
      return TFieldValue::OfInteger(
          static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(v.integer)));
    case K::Float:
      return TFieldValue::OfFloat(-v.number);
    default:
      // BCD and other kinds are negated as long double and turned into the node's result type.
      return NumberAs(node.resultType, -NumberOf(v));
  }
}

TFieldValue TExpressionEvaluator::ReadAs(const TFieldValue& text, const TExpToken& textNode,
                                         TFieldValue::Kind like) {
  // Called by Compare when one side is a text and the other is not: the text is parsed in the form
  // of the other side's kind. A date, time, timestamp or boolean text that does not parse raises
  // at the text node's position. Beside a number the text comes back unchanged, and Compare then
  // reads it with strtold, so '12' equals 12.
  const std::string& s = text.text;
  const char* form = nullptr;
  switch (like) {
    case K::Date:
      if (auto day = ParseDateText(s)) return TFieldValue::OfDate(*day);
      form = "date";
      break;
    case K::Time:
      if (auto ms = ParseTimeText(s)) return TFieldValue::OfTime(*ms);
      form = "time";
      break;
    case K::Timestamp:
      if (auto ms = ParseTimestampText(s)) return TFieldValue::OfTimestamp(*ms);
      form = "date and time";
      break;
    case K::Boolean:
      if (SameWord(s, "TRUE") || SameWord(s, "FALSE")) {
        return TFieldValue::OfBoolean(SameWord(s, "TRUE"));
      }
      form = "boolean";
      break;
    default:
      return text;
  }
  errors_.Raise("'" + s + "' is not a valid " + form, textNode.line, textNode.column);
}

std::optional<int> TExpressionEvaluator::Compare(const TExpToken& compare,
                                                 const TExpToken& leftNode, const TFieldValue& l,
                                                 const TExpToken& rightNode, const TFieldValue& r,
                                                 const TExpressionRecord& record) {
  // A NULL on either side leaves the order unknown. Callers turn that into false for the ordering
  // operators and for BETWEEN.
  if (l.IsNull() || r.IsNull()) return std::nullopt;
  TFieldValue a = l;
  TFieldValue b = r;
  // Only the text side is converted, so two texts stay texts and are compared as text below.
  if (a.kind == K::Text && b.kind != K::Text) a = ReadAs(a, leftNode, b.kind);
  if (b.kind == K::Text && a.kind != K::Text) b = ReadAs(b, rightNode, a.kind);
  if (a.kind == K::Text && b.kind == K::Text) {
    std::string_view x = a.text;
    // Only the left text is cut. With prefixLength 2 and right "Sm": "Smith" is cut to "Sm" and
    // equals it, "S" stays whole and orders before "Sm", and "Snow" is cut to "Sn" and orders
    // after.
    if (compare.prefixLength > 0 && x.size() > compare.prefixLength) {
      x = x.substr(0, compare.prefixLength);
    }
    // The record decides the text order, with case ignored when the node says so. The result is
    // brought to -1, 0 or 1.
    const int order = record.CompareText(x, b.text, compare.caseInsensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  if (a.kind == K::Bytes && b.kind == K::Bytes) {
    const int order = a.text.compare(b.text);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  // Two BCD values compare as decimal text, keeping digits a long double could lose.
  if (a.kind == K::Bcd && b.kind == K::Bcd) return CompareDecimalText(a.text, b.text);
  if (a.kind == K::Integer && b.kind == K::Integer) {
    return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
  }
  // If either side is a timestamp, both sides go to milliseconds. So date 2 equals timestamp
  // 172800000 (2 × 86400000).
  const bool moments = a.kind == K::Timestamp || b.kind == K::Timestamp;
  const long double x = moments ? MillisecondsOf(a) : NumberOf(a);
  const long double y = moments ? MillisecondsOf(b) : NumberOf(b);
  // A NaN difference gives 0, so it orders as equal.
  return Sign(x - y);
}

bool TExpressionEvaluator::Equal(const TExpToken& compare, const TExpToken& leftNode,
                                 const TFieldValue& left, const TExpToken& rightNode,
                                 const TFieldValue& right, const TExpressionRecord& record) {
  // Unlike Compare, NULL equals NULL here: NULL = NULL is true and NULL <> NULL is false. A NULL
  // never equals a value.
  if (left.IsNull() || right.IsNull()) return left.IsNull() && right.IsNull();
  return Compare(compare, leftNode, left, rightNode, right, record) == 0;
}

TFieldValue TExpressionEvaluator::Binary(const TExpToken& node, const TExpressionRecord& record) {
  // AND and OR skip the right side once the left side decides. Operands that are not Boolean count
  // as false, and the result is always Boolean, never NULL.
  if (node.code == kOpAnd) {
    return TFieldValue::OfBoolean(IsTrue(Evaluate(*node.left, record)) &&
                                  IsTrue(Evaluate(*node.right, record)));
  }
  if (node.code == kOpOr) {
    return TFieldValue::OfBoolean(IsTrue(Evaluate(*node.left, record)) ||
                                  IsTrue(Evaluate(*node.right, record)));
  }
  const TFieldValue a = Evaluate(*node.left, record);
  const TFieldValue b = Evaluate(*node.right, record);
  // Compare nodes made by filter preparation come this way too, and Compare reads their
  // prefixLength and caseInsensitive.
  if (node.code == kOpEqual || node.code == kOpNotEqual) {
    const bool equal = Equal(node, *node.left, a, *node.right, b, record);
    return TFieldValue::OfBoolean(node.code == kOpEqual ? equal : !equal);
  }
  if (node.code >= kOpGreater && node.code <= kOpLessEqual) {
    const auto order = Compare(node, *node.left, a, *node.right, b, record);
    // An unknown order, caused by a NULL, gives false for all four operators rather than NULL.
    if (!order) return TFieldValue::OfBoolean(false);
    switch (node.code) {
      case kOpGreater:
        return TFieldValue::OfBoolean(*order > 0);
      case kOpLess:
        return TFieldValue::OfBoolean(*order < 0);
      case kOpGreaterEqual:
        return TFieldValue::OfBoolean(*order >= 0);
      default:
        return TFieldValue::OfBoolean(*order <= 0);
    }
  }
  // The remaining codes are +, -, *, / and MOD.
  return Arithmetic(node, node.code, *node.left, a, *node.right, b);
}

TFieldValue TExpressionEvaluator::Arithmetic(const TExpToken& node, std::uint8_t op,
                                             const TExpToken& leftNode, const TFieldValue& a,
                                             const TExpToken& rightNode, const TFieldValue& b) {
  const std::uint8_t type = node.resultType;
  // A string result joins both sides, treating NULL as empty. So 'a' + NULL gives 'a', while NULL
  // + NULL gives the empty text and therefore NULL.
  if (type == kFieldTypeString || type == kFieldTypeBlob) {
    return TextResult(node, (a.IsNull() ? "" : TextOf(a)) + (b.IsNull() ? "" : TextOf(b)));
  }
  if (a.IsNull() || b.IsNull()) return TFieldValue::Null();
  const bool leftMoment = a.kind == K::Date || a.kind == K::Time || a.kind == K::Timestamp;
  const bool rightMoment = b.kind == K::Date || b.kind == K::Time || b.kind == K::Timestamp;
  // With an Integer result type the stored counts are subtracted, so day 730010 minus day 730000
  // gives 10. Otherwise the difference comes in milliseconds as a Float.
  if (leftMoment && rightMoment) {
    // date - date and time - time in days and milliseconds; with a
    // timestamp, milliseconds.
    if (type == kFieldTypeInteger) return TFieldValue::OfInteger(a.integer - b.integer);
    return TFieldValue::OfFloat(static_cast<double>(MillisecondsOf(a) - MillisecondsOf(b)));
  }
  if (leftMoment || rightMoment) {
    // A date moves by days, a time (round the clock) and a timestamp by
    // milliseconds; the number is added or taken away.
    const TFieldValue& moment = leftMoment ? a : b;
    const long double n = NumberOf(leftMoment ? b : a);
    const long double moved = op == kOpSubtract ? NumberOf(moment) - n : NumberOf(moment) + n;
    if (moment.kind == K::Time)
      return NumberAs(type, std::fmod(std::fmod(moved, kDayMs) + kDayMs, kDayMs));
    return NumberAs(type, moved);
  }
  (void)leftNode;
  (void)rightNode;
  // Unsigned 64-bit arithmetic makes an overflowing sum, difference or product wrap modulo 2^64
  // instead of being undefined.
  if (IsWholeType(type) && a.kind == K::Integer && b.kind == K::Integer) {
    const auto x = static_cast<std::uint64_t>(a.integer);
    const auto y = static_cast<std::uint64_t>(b.integer);
    switch (op) {
      case kOpAdd:
        return TFieldValue::OfInteger(static_cast<std::int64_t>(x + y));
      case kOpSubtract:
        return TFieldValue::OfInteger(static_cast<std::int64_t>(x - y));
      case kOpMultiply:
        return TFieldValue::OfInteger(static_cast<std::int64_t>(x * y));
      default:  // MOD
        // MOD by 0 is NULL. MOD by -1 is always 0, and answering it before % keeps INT64_MIN % -1
        // from overflowing.
        if (b.integer == 0) return TFieldValue::Null();
        if (b.integer == -1) return TFieldValue::OfInteger(0);
        return TFieldValue::OfInteger(a.integer % b.integer);
    }
  }
  // Mixed kinds and non-whole result types compute in long double and are then fitted to the
  // result type by NumberAs.
  const long double x = NumberOf(a);
  const long double y = NumberOf(b);
  switch (op) {
    case kOpAdd:
      return NumberAs(type, x + y);
    case kOpSubtract:
      return NumberAs(type, x - y);
    case kOpMultiply:
      return NumberAs(type, x * y);
    case kOpDivide:
      // Division by zero gives NULL, and so does a floating MOD by zero below.
      if (y == 0) return TFieldValue::Null();
      return NumberAs(type, x / y);
    default:
      if (y == 0) return TFieldValue::Null();
      return NumberAs(type, std::fmod(x, y));
  }
}

TFieldValue TExpressionEvaluator::Extended(const TExpToken& node, const TExpressionRecord& record) {
  const auto& args = node.arguments;
  // The tested value is evaluated once and shared by every branch below.
  const TFieldValue x = Evaluate(*args[0], record);
  switch (node.code) {
    case kOpLike:
    case kOpNotLike: {
      const TFieldValue pattern = Evaluate(*args[1], record);
      // -1 means no escape character; otherwise the first byte of the escape text is used.
      int escape = -1;
      if (args.size() > 2) {
        const TFieldValue e = Evaluate(*args[2], record);
        if (!e.IsNull()) escape = static_cast<unsigned char>(e.text[0]);
      }
      const bool like = !x.IsNull() && !pattern.IsNull() &&
                        MatchesLikePattern(TextOf(x), pattern.text, escape, node.caseInsensitive);
      return TFieldValue::OfBoolean(node.code == kOpLike ? like : !like);
    }
    case kOpBetween:
    case kOpNotBetween: {
      // BETWEEN is low ≤ x ≤ high with both orders known: 5 BETWEEN 1 AND 5 gives orders 1 and 0,
      // so TRUE. A NULL value or bound makes BETWEEN false and NOT BETWEEN true.
      const auto low = Compare(node, *args[0], x, *args[1], Evaluate(*args[1], record), record);
      const auto high = Compare(node, *args[0], x, *args[2], Evaluate(*args[2], record), record);
      const bool between = low && high && *low >= 0 && *high <= 0;
      return TFieldValue::OfBoolean(node.code == kOpBetween ? between : !between);
    }
    case kOpInList:
    case kOpNotInList: {
      bool found = false;
      // The search stops at the first match, so later list entries are not evaluated. Because it
      // uses Equal, a NULL value matches a NULL entry.
      for (std::size_t i = 1; i < args.size() && !found; ++i) {
        found = Equal(node, *args[0], x, *args[i], Evaluate(*args[i], record), record);
      }
      return TFieldValue::OfBoolean(node.code == kOpInList ? found : !found);
    }
    // The subquery forms of IN end here with an error naming the context.
    default:
      errors_.Raise("A subquery cannot be used in " + errors_.ContextName(), node.line,
                    node.column);
  }
}

TFieldValue TExpressionEvaluator::Function(const TExpToken& node, const TExpressionRecord& record) {
  const std::uint8_t code = node.code;
  // These are dispatched before the arguments are evaluated, so only the chosen branch is
  // computed.
  if (code == kFnIf || code == kFnIfNull || code == kFnNullIf || code == kFnCoalesce ||
      code == kFnCase) {
    return Choice(node, record);
  }
  std::vector<TFieldValue> args;
  for (const auto& arg : node.arguments) args.push_back(Evaluate(*arg, record));
  switch (code) {
    case kFnCast:
      return Cast(node, args[0]);
    case kFnMod:
      return Arithmetic(node, kOpMod, *node.arguments[0], args[0], *node.arguments[1], args[1]);
    case kFnCustom: {
      // Each argument as its declared type.
      std::vector<TFieldValue> values = args;
      // Only arguments with a declared non-zero type are converted; arguments past the list pass
      // as they are. An integer 3 declared Float reaches the function as Float 3.0.
      for (std::size_t i = 0; i < values.size() && i < node.parameterTypes.size(); ++i) {
        if (node.parameterTypes[i] != 0) values[i] = Converted(values[i], node.parameterTypes[i]);
      }
      return record.CallFunction(node.text, values);
    }
    case kFnLastAutoInc:
    case kFnIdentCurrent: {
      // A NULL table name gives NULL, and so does a record that reports no value.
      if (args[0].IsNull()) return TFieldValue::Null();
      const auto last = record.LastAutoInc(args[0].text);
      return last ? TFieldValue::OfInteger(*last) : TFieldValue::Null();
    }
    case kFnCurrentDate:
      return TFieldValue::OfDate(LocalNow().day);
    case kFnCurrentTime:
      return TFieldValue::OfTime(LocalNow().msec);
    case kFnCurrentTimestamp: {
      const TLocalNow now = LocalNow();
      return TFieldValue::OfTimestamp(static_cast<double>(now.day * kDayMs + now.msec));
    }
    case kFnCurrentGuid:
      return TFieldValue::OfText(NewGuidText());
    case kFnTextSearch:
    case kFnTextOccurs:
      // A NULL text or NULL words give false for the search and 0 for the count.
      if (args[0].IsNull() || args[1].IsNull()) {
        return code == kFnTextSearch ? TFieldValue::OfBoolean(false) : TFieldValue::OfInteger(0);
      }
      if (code == kFnTextSearch) {
        return TFieldValue::OfBoolean(ContainsAllWords(args[0].text, TextOf(args[1])));
      }
      return TFieldValue::OfInteger(WordOccurrences(args[0].text, TextOf(args[1])));
    default:
      break;
  }
  // UPPER and LOWER, and the codes from SUBSTRING through CONCAT, go to TextFunction; every other
  // code goes to NumberFunction.
  if ((code >= kFnUpper && code <= kFnLower) || (code >= kFnSubstring && code <= kFnConcat)) {
    return TextFunction(node, args);
  }
  return NumberFunction(node, args);
}

TFieldValue TExpressionEvaluator::TextFunction(const TExpToken& node,
                                               const std::vector<TFieldValue>& args) {
  // CONCAT treats NULL as empty, as string + does.
  if (node.code == kFnConcat) {
    return TextResult(node, (args[0].IsNull() ? "" : TextOf(args[0])) +
                                (args[1].IsNull() ? "" : TextOf(args[1])));
  }
  // For every other text function, any NULL argument makes the result NULL.
  for (const TFieldValue& arg : args) {
    if (arg.IsNull()) return TFieldValue::Null();
  }
  const std::string s = TextOf(args[0]);
  const auto whole = [&](std::size_t i) { return WholeOf(NumberOf(args[i])); };
  switch (node.code) {
    case kFnUpper:
      return TextResult(node, UpperCased(s));
    case kFnLower:
      return TextResult(node, LowerCased(s));
    case kFnSubstring:
      return TextResult(
          node, Substring(s, whole(1), args.size() > 2 ? std::max<std::int64_t>(0, whole(2)) : -1));
    case kFnReplace:
      return TextResult(node, ReplaceAll(TextOf(args[2]), s, TextOf(args[1]), TextLimit(node)));
    case kFnPosition:
      return TFieldValue::OfInteger(PositionOf(s, TextOf(args[1])));
    case kFnOccurs:
      return TFieldValue::OfInteger(OccurrencesOf(s, TextOf(args[1])));
    case kFnTrimLeading:
    case kFnTrimTrailing:
    case kFnTrimBoth:
      return TextResult(node, Trimmed(TextOf(args[1]), s[0], node.code != kFnTrimTrailing,
                                      node.code != kFnTrimLeading));
    case kFnLength:
      return TFieldValue::OfInteger(static_cast<std::int64_t>(s.size()));
    case kFnLeft:
      return TextResult(node, Substring(s, 1, std::max<std::int64_t>(0, whole(1))));
    case kFnRight: {
      // The count is held within 0 and the text length. "Smith" with 3 gives substr(2) = "ith",
      // with 10 gives "Smith", and with -1 gives the empty text and so NULL.
      const std::int64_t n =
          std::clamp<std::int64_t>(whole(1), 0, static_cast<std::int64_t>(s.size()));
      return TextResult(node, s.substr(s.size() - static_cast<std::size_t>(n)));
    }
    default:  // REPEAT
      return TextResult(node, Repeated(s, whole(1), TextLimit(node)));
  }
}

TFieldValue TExpressionEvaluator::NumberFunction(const TExpToken& node,
                                                 const std::vector<TFieldValue>& args) {
  const std::uint8_t code = node.code;
  if (code == kFnPi) return TFieldValue::OfFloat(3.14159265358979323846);
  if (code == kFnRand) {
    // The generator is seeded once per evaluator, from random_device, on the first RAND.
    if (!random_) random_.emplace(std::random_device{}());
    const double unit = std::uniform_real_distribution<double>(0.0, 1.0)(*random_);
    if (args.empty()) return TFieldValue::OfFloat(unit);
    if (args[0].IsNull()) return TFieldValue::Null();
    // RAND(n) scales the uniform value in [0, 1) by n.
    return TFieldValue::OfFloat(unit * static_cast<double>(NumberOf(args[0])));
  }
  for (const TFieldValue& arg : args) {
    if (arg.IsNull()) return TFieldValue::Null();
  }
  if (code >= kFnExtractYear && code <= kFnExtractMSecond) {
    const TFieldValue& v = args[0];
    // A time's integer already counts milliseconds of the day. Dates and timestamps come through
    // MillisecondsOf.
    const long double ms = v.kind == K::Time ? v.integer : MillisecondsOf(v);
    // Days beyond the calendar's years 1 to 9999 are held at its ends (day 0 is a
    // time's).
    const auto day = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(WholeOf(std::floor(ms / kDayMs)), 0, DayNumberOf(9999, 12, 31)));
    const std::int64_t msec =
        std::clamp<std::int64_t>(WholeOf(ms - day * kDayMs), 0, kMillisecondsPerDay - 1);
    const TCivilDate date = CivilDateOf(day);
    const std::int32_t dayOfYear = day - DayNumberOf(date.year, 1, 1) + 1;
    // The parts are laid out in code order so the code indexes them. A time of 3723004 ms gives
    // HOUR 1, MINUTE 2, SECOND 3 and MSECOND 4. WEEK puts days 1–7 of the year in week 1 and day 8
    // in week 2.
    std::int64_t parts[] = {date.year,
                            date.month,
                            (dayOfYear - 1) / 7 + 1,
                            date.day,
                            (day % 7 + 7) % 7 + 1,  // day 1 (0001-01-01) was a Monday: Sunday = 1
                            dayOfYear,
                            msec / 3600000,
                            msec / 60000 % 60,
                            msec / 1000 % 60,
                            msec % 1000};
    return TFieldValue::OfInteger(parts[code - kFnExtractYear]);
  }
  const long double n = NumberOf(args[0]);
  if (code >= kFnYearsFromMSecs && code <= kFnMSecsFromMSecs) {
    // The parts of a duration: whole years of 365 days, then the days,
    // hours, minutes, seconds and milliseconds left over.
    const std::int64_t ms = WholeOf(n);
    const std::int64_t day = kMillisecondsPerDay;
    // For example, 90061001 ms gives 0 years, 1 day, 1 hour, 1 minute, 1 second and 1 ms.
    const std::int64_t parts[] = {ms / (365 * day), ms / day % 365, ms / 3600000 % 24,
                                  ms / 60000 % 60,  ms / 1000 % 60, ms % 1000};
    return TFieldValue::OfInteger(parts[code - kFnYearsFromMSecs]);
  }
  const long double digits = args.size() > 1 ? NumberOf(args[1]) : 0;
  // The digits are held within ±18. ROUND(1.25, 1) scales to 12.5, rounds away from zero to 13,
  // and gives 1.3. ROUND(1234, -2) scales to 12.34, rounds to 12, and gives 1200.
  const long double scale = std::pow(10.0L, std::clamp(digits, -18.0L, 18.0L));
  switch (code) {
    case kFnAbs:
      return NumberAs(node.resultType, std::fabs(n));
    case kFnRound:
      return NumberAs(node.resultType, std::round(n * scale) / scale);
    case kFnTruncate:
      return NumberAs(node.resultType, std::trunc(n * scale) / scale);
    case kFnCeiling:
      // CEILING and FLOOR always produce a Largeint, whatever the node's result type.
      return NumberAs(kFieldTypeLargeint, std::ceil(n));
    case kFnFloor:
      return NumberAs(kFieldTypeLargeint, std::floor(n));
    case kFnSign:
      return TFieldValue::OfInteger(Sign(n));
    case kFnACos:
      return NumberAs(kFieldTypeFloat, std::acos(n));
    case kFnASin:
      return NumberAs(kFieldTypeFloat, std::asin(n));
    case kFnATan:
      return NumberAs(kFieldTypeFloat, std::atan(n));
    case kFnATan2:
      return NumberAs(kFieldTypeFloat, std::atan2(n, NumberOf(args[1])));
    case kFnCos:
      return NumberAs(kFieldTypeFloat, std::cos(n));
    case kFnCot:
      return NumberAs(kFieldTypeFloat, 1 / std::tan(n));
    case kFnDegrees:
      return NumberAs(kFieldTypeFloat, n * 180 / 3.14159265358979323846L);
    case kFnExp:
      return NumberAs(kFieldTypeFloat, std::exp(n));
    case kFnLog:
      // An argument out of range gives NaN, which NumberAs turns into NULL. An infinite result
      // such as COT(0) becomes NULL the same way.
      return NumberAs(kFieldTypeFloat, n > 0 ? std::log(n) : NAN);
    case kFnLog10:
      return NumberAs(kFieldTypeFloat, n > 0 ? std::log10(n) : NAN);
    case kFnPower:
      return NumberAs(kFieldTypeFloat, std::pow(n, NumberOf(args[1])));
    case kFnRadians:
      return NumberAs(kFieldTypeFloat, n * 3.14159265358979323846L / 180);
    case kFnSin:
      return NumberAs(kFieldTypeFloat, std::sin(n));
    case kFnSqrt:
      return NumberAs(kFieldTypeFloat, n >= 0 ? std::sqrt(n) : NAN);
    case kFnTan:
      return NumberAs(kFieldTypeFloat, std::tan(n));
    default:
      return TFieldValue::Null();
  }
}

TFieldValue TExpressionEvaluator::Choice(const TExpToken& node, const TExpressionRecord& record) {
  const auto& args = node.arguments;
  // The chosen value is converted to the node's result type, so branches of different numeric
  // types yield one type.
  auto result = [&](const TExpToken& chosen) {
    return Converted(Evaluate(chosen, record), node.resultType);
  };
  switch (node.code) {
    case kFnIf:
      return result(IsTrue(Evaluate(*args[0], record)) ? *args[1] : *args[2]);
    case kFnIfNull:
      return result(Evaluate(*args[0], record).IsNull() ? *args[1] : *args[2]);
    case kFnNullIf: {
      const TFieldValue a = Evaluate(*args[0], record);
      const TFieldValue b = Evaluate(*args[1], record);
      // NULLIF gives NULL when Equal holds, which includes both sides NULL.
      if (Equal(node, *args[0], a, *args[1], b, record)) return TFieldValue::Null();
      return Converted(a, node.resultType);
    }
    case kFnCoalesce:
      for (const auto& arg : args) {
        TFieldValue v = Evaluate(*arg, record);
        if (!v.IsNull()) return Converted(v, node.resultType);
      }
      return TFieldValue::Null();
    default:
      break;
  }
  // A CASE node's arguments are an optional operand, the WHEN/THEN pairs, and an optional ELSE.
  // For CASE x WHEN 1 THEN 'a' ELSE 'b' END the arguments are [x, 1, 'a', 'b'] and pairsEnd is 3.
  // The loop tests args[1] and returns args[2].
  std::size_t i = 0;
  TFieldValue operand;
  if (node.hasCaseOperand) operand = Evaluate(*args[i++], record);
  const std::size_t pairsEnd = args.size() - (node.hasElse ? 1 : 0);
  for (; i < pairsEnd; i += 2) {
    const TFieldValue when = Evaluate(*args[i], record);
    // A NULL operand matches no WHEN, not even a NULL one. The searched form needs a Boolean true.
    const bool hit = node.hasCaseOperand ? !operand.IsNull() && Equal(node, *args[0], operand,
                                                                      *args[i], when, record)
                                         : IsTrue(when);
    if (hit) return result(*args[i + 1]);
  }
  // With no match and no ELSE the result is NULL.
  return node.hasElse ? result(*args.back()) : TFieldValue::Null();
}

TFieldValue TExpressionEvaluator::Cast(const TExpToken& node, const TFieldValue& value) {
  // NULL stays NULL for every target type.
  if (value.IsNull()) return value;
  const std::uint8_t type = node.resultType;
  if (type == kFieldTypeString || type == kFieldTypeBlob) {
    return TextResult(node, TextOf(value));
  }
  if (type == kFieldTypeBytes || type == kFieldTypeVarBytes) {
    std::string bytes = TextOf(value);
    // Bytes are cut to the cast's size and never padded.
    if (bytes.size() > node.castSize) bytes.resize(node.castSize);
    return TFieldValue::OfBytes(std::move(bytes));
  }
  // A text is read by ParseFieldText for the target type. A failure raises at the argument's
  // position, naming the expected form.
  if (value.kind == K::Text) {
    // A text is read in the target type's text form.
    const TFieldDescriptor field = TFieldDescriptor::Make("", type, node.subType, 0, node.scale);
    TFieldValue read;
    if (!ParseFieldText(field, value.text, TTextUse::Constraint, read)) {
      const TExpToken& at = *node.arguments[0];
      errors_.Raise("'" + value.text + "' is not a valid " +
                        (type == kFieldTypeDate        ? "date"
                         : type == kFieldTypeTime      ? "time"
                         : type == kFieldTypeTimestamp ? "date and time"
                         : type == kFieldTypeBoolean   ? "boolean"
                                                       : "number"),
                    at.line, at.column);
    }
    return read;
  }
  // A boolean is true for any non-zero number. From a timestamp, a date takes the floor day, so
  // 1.5 days gives day 1, and a time takes the milliseconds within the day.
  if (type == kFieldTypeBoolean) return TFieldValue::OfBoolean(NumberOf(value) != 0);
  if (type == kFieldTypeDate && value.kind == K::Timestamp) {
    return NumberAs(kFieldTypeDate, std::floor(value.number / kDayMs));
  }
  if (type == kFieldTypeTime && value.kind == K::Timestamp) {
    return NumberAs(kFieldTypeTime, std::fmod(value.number, kDayMs));
  }
  if (type == kFieldTypeTimestamp)
    return TFieldValue::OfTimestamp(static_cast<double>(MillisecondsOf(value)));
  // Every other target goes through NumberAs, so a value that is out of range or not finite
  // becomes NULL.
  return NumberAs(type, NumberOf(value));
}

}  // namespace vorezi
