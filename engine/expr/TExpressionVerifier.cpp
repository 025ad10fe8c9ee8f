/*
 * Walks a parsed expression tree depth first and gives each node a result type, subtype and size.
 * When an operand's type class is not accepted where it stands, it raises through the error
 * reporter. Verify dispatches on the node kind, while Require and RequireComparable verify a child
 * before checking its class, so a parent reads its children's types only after they are set.
 * Arithmetic, string, numeric and choice functions each derive their result from their arguments,
 * and Choose merges the types of alternative results. Column types come from the column source.
 */
#include "engine/expr/TExpressionVerifier.h"

#include <algorithm>
#include <limits>
#include <string>

namespace vorezi {

namespace {

using C = TTypeClass;

// Each of these sets includes the Null class, so a NULL constant passes any requirement built from
// them.
constexpr TTypeClassSet kNull = ClassBit(C::Null);
constexpr TTypeClassSet kBoolean = ClassBit(C::Boolean) | kNull;
constexpr TTypeClassSet kText = kTextClasses | kNull;
constexpr TTypeClassSet kNumber = kNumericClasses | kNull;
constexpr TTypeClassSet kWhole = kIntegralClasses | kNull;
// The most value bytes a string result is given when its length cannot be
// known before evaluation: the longest string field and its terminator.
constexpr std::uint16_t kOpenStringSize = 513;

// Sizes are computed in 64 bits and capped at the largest 16-bit value rather than wrapping, so
// 70000 becomes 65535.
std::uint16_t ClampSize(std::uint64_t size) {
  return static_cast<std::uint16_t>(
      std::min<std::uint64_t>(size, std::numeric_limits<std::uint16_t>::max()));
}

// Used by RequireComparable to let a text constant stand beside a class other than text.
bool IsStringConstant(const TExpToken& node) {
  return node.kind == TExpKind::Constant && node.value.kind == TFieldValue::Kind::Text;
}

bool IsCurrency(const TExpToken& node) {
  return node.resultType == kFieldTypeFloat && node.subType == kSubTypeCurrency;
}

// Relies on the comparison operator codes being contiguous from kOpEqual to kOpLessEqual.
bool IsComparison(std::uint8_t code) { return code >= kOpEqual && code <= kOpLessEqual; }

// The classes a choice may mix with a result of class `c`.
TTypeClassSet ChoicePartners(C c) {
  // Numbers mix with any number, text with any text, and a date with a timestamp. Every other
  // class mixes only with itself, and NULL mixes with all.
  if (InSet(kNumericClasses, c)) return kNumber;
  if (InSet(kTextClasses, c)) return kText;
  if (c == C::Date || c == C::Timestamp) return kNull | ClassBit(C::Date) | ClassBit(C::Timestamp);
  return kNull | ClassBit(c);
}

}  // namespace

TTypeClass ClassOf(const TExpToken& node) { return ClassOf(node.resultType, node.subType); }

// A size of 0, as given by the calls that pass no size, takes the type's physical size from
// ComputePhysicalSize with a length of 0.
void TExpressionVerifier::SetType(TExpToken& node, std::uint8_t type, std::uint8_t subType,
                                  std::uint16_t size) {
  node.resultType = type;
  node.subType = subType;
  node.size = size != 0 ? size : ComputePhysicalSize(type, subType, 0);
}

// Only the root has to be boolean. The error names the reporter's context and points at the root's
// position.
void TExpressionVerifier::VerifyFilter(TExpToken& root) {
  Verify(root);
  if (ClassOf(root) != C::Boolean) {
    errors_.Raise(errors_.ContextName() + " must be a boolean expression", root.line, root.column);
  }
}

void TExpressionVerifier::Verify(TExpToken& node) {
  switch (node.kind) {
    case TExpKind::Constant:
      return Constant(node);
    case TExpKind::Column:
      return Column(node);
    case TExpKind::Unary:
      return Unary(node);
    case TExpKind::Binary:
    case TExpKind::Compare:
      return Binary(node);
    case TExpKind::ExtendedBinary:
      return Extended(node);
    case TExpKind::Function:
      return Function(node);
    case TExpKind::Parameter:
      // A statement's run turns its parameters into constants before it
      // verifies its trees; a parameter anywhere else has no value.
      errors_.Raise("No value for the parameter " + node.text, node.line, node.column);
  }
}

// Verifies first, so the class checked is the node's own result. On a mismatch, the error lists
// the accepted classes and points at the node.
void TExpressionVerifier::Require(TExpToken& node, TTypeClassSet accepted) {
  Verify(node);
  if (!InSet(accepted, ClassOf(node))) {
    errors_.Expected(ExpectedTypesText(accepted), node.text, node.line, node.column);
  }
}

// The left class sets what is accepted, and a fault lists that set while pointing at the right
// operand.
void TExpressionVerifier::RequireComparable(const TExpToken& left, TExpToken& right) {
  const C a = ClassOf(left);
  const C b = ClassOf(right);
  bool fits = InSet(ComparablePartners(a), b);
  // Text stands beside a date, time, timestamp or boolean only as a constant
  // written in that type's text form.
  if (fits && a != b && (a == C::String || b == C::String) &&
      !InSet(kText, a == C::String ? b : a)) {
    // The only check here is that the text side is a constant, so a text column beside a date is
    // refused.
    fits = IsStringConstant(a == C::String ? left : right);
  }
  if (!fits) {
    errors_.Expected(ExpectedTypesText(ComparablePartners(a)), right.text, right.line,
                     right.column);
  }
}

// Text size counts a terminator, so 'abc' gets 4. An integer above the 32-bit maximum, such as
// 2147483648, becomes Largeint.
void TExpressionVerifier::Constant(TExpToken& node) {
  const TFieldValue& v = node.value;
  switch (v.kind) {
    case TFieldValue::Kind::Text:
      return SetType(node, kFieldTypeString, 0, ClampSize(v.text.size() + 1));
    case TFieldValue::Kind::Integer:
      return SetType(node, v.integer <= std::numeric_limits<std::int32_t>::max()
                               ? kFieldTypeInteger
                               : kFieldTypeLargeint);
    case TFieldValue::Kind::Float:
      return SetType(node, kFieldTypeFloat);
    case TFieldValue::Kind::Boolean:
      return SetType(node, kFieldTypeBoolean);
    // Any other kind, such as NULL, gets the null type with subtype 0 and size 0.
    default:
      node.resultType = kExpTypeNull;
      node.subType = 0;
      node.size = 0;
  }
}

// Looks the column up by the node's text. Blob columns take 8 bytes in the tree, other columns
// their physical size, and the scale and field number are copied onto the node.
void TExpressionVerifier::Column(TExpToken& node) {
  const TFieldDescriptor* field = columns_.FindColumn(node.text);
  if (field == nullptr) errors_.Expected("column name", node.text, node.line, node.column);
  SetType(node, field->FieldType(), field->FieldSubType(),
          field->IsBlob() ? 8 : field->PhysicalSize());
  node.scale = field->FieldScale();
  node.fieldNo = field->FieldNo();
}

// NOT requires a boolean operand. Unary minus and plus require a number and return the operand's
// own type, subtype and size, so -a of a currency column stays currency.
void TExpressionVerifier::Unary(TExpToken& node) {
  TExpToken& operand = *node.left;
  if (node.code == kOpNot) {
    Require(operand, kBoolean);
    return SetType(node, kFieldTypeBoolean);
  }
  Verify(operand);
  if (!InSet(kNumber, ClassOf(operand))) {
    errors_.Expected("numeric expression", operand.text, operand.line, operand.column);
  }
  SetType(node, operand.resultType, operand.subType, operand.size);
}

void TExpressionVerifier::Binary(TExpToken& node) {
  if (node.code == kOpAnd || node.code == kOpOr) {
    Require(*node.left, kBoolean);
    Require(*node.right, kBoolean);
    return SetType(node, kFieldTypeBoolean);
  }
  if (IsComparison(node.code)) {
    Verify(*node.left);
    Verify(*node.right);
    RequireComparable(*node.left, *node.right);
    return SetType(node, kFieldTypeBoolean);
  }
  Arithmetic(node);
}

// Serves both the binary operators and the MOD function, whose node holds its two operands as
// arguments instead of left and right.
void TExpressionVerifier::Arithmetic(TExpToken& node) {
  // The MOD function's two arguments are the operator's operands.
  TExpToken& left = node.left ? *node.left : *node.arguments[0];
  TExpToken& right = node.right ? *node.right : *node.arguments[1];
  const std::uint8_t op = node.kind == TExpKind::Function ? std::uint8_t{kOpMod} : node.code;
  Verify(left);
  Verify(right);
  const C a = ClassOf(left);
  const C b = ClassOf(right);
  // With a NULL side, the result takes the other side's type, size and subtype, and that side must
  // be a class the operator accepts.
  if (a == C::Null || b == C::Null) {
    TExpToken& other = a == C::Null ? right : left;
    const TTypeClassSet accepted = ArithmeticPartners(op, std::nullopt);
    if (!InSet(accepted, ClassOf(other))) {
      errors_.Expected(ExpectedTypesText(accepted), other.text, other.line, other.column);
    }
    node.resultType = other.resultType;
    node.subType = other.subType;
    node.size = other.size;
    return;
  }
  const auto result = ArithmeticResult(op, a, b);
  // When the pair has no result and the left class has no partners at all, the fault is placed at
  // the left operand with everything the operator accepts. Otherwise it is placed at the right
  // operand with the left class's partners.
  if (!result) {
    const TTypeClassSet partners = ArithmeticPartners(op, a);
    if (partners == kNull) {
      errors_.Expected(ExpectedTypesText(ArithmeticPartners(op, std::nullopt)), left.text,
                       left.line, left.column);
    }
    errors_.Expected(ExpectedTypesText(partners), right.text, right.line, right.column);
  }
  std::uint8_t subType = 0;
  std::uint16_t size = 0;
  if (*result == kFieldTypeBlob) {
    subType = kSubTypeMemo;
    size = 8;
  } else if (*result == kFieldTypeString) {
    // Both sizes include one terminator, so the sum drops one: sizes 11 and 6 (10 and 5
    // characters) give 16.
    size = ClampSize(std::uint32_t(left.size) + right.size - 1);
  } else if (InSet(kNumericClasses, a) && InSet(kNumericClasses, b) &&
             (IsCurrency(left) || IsCurrency(right))) {
    // The currency subtype carries over when either numeric operand is currency.
    subType = kSubTypeCurrency;
  }
  SetType(node, *result, subType, size);
}

void TExpressionVerifier::Extended(TExpToken& node) {
  auto& args = node.arguments;
  switch (node.code) {
    case kOpLike:
    case kOpNotLike:
      Require(*args[0], kText);
      Require(*args[1], kText);
      // The optional ESCAPE must be a plain string; NULL and memo are not accepted here.
      if (args.size() > 2) Require(*args[2], ClassBit(C::String));
      break;
    case kOpInSubquery:
    case kOpNotInSubquery:
      errors_.Raise("A subquery cannot be used in " + errors_.ContextName(), node.line,
                    node.column);
    // Each later argument, both bounds of BETWEEN or each item of a list, is compared with the
    // first, the tested value.
    default:  // BETWEEN and IN lists
      for (auto& arg : args) Verify(*arg);
      for (std::size_t i = 1; i < args.size(); ++i) RequireComparable(*args[0], *args[i]);
      break;
  }
  SetType(node, kFieldTypeBoolean);
}

// The dispatch relies on the string function codes forming contiguous ranges. Anything not matched
// goes to NumericFunction, including the extract, date and custom functions.
void TExpressionVerifier::Function(TExpToken& node) {
  const std::uint8_t code = node.code;
  if (code == kFnCast) return Cast(node);
  if (code == kFnMod) return Arithmetic(node);
  if (code == kFnIf || code == kFnCoalesce || code == kFnIfNull || code == kFnNullIf ||
      code == kFnCase) {
    return ChoiceFunction(node);
  }
  if ((code >= kFnUpper && code <= kFnLower) || (code >= kFnSubstring && code <= kFnConcat) ||
      code == kFnTextSearch || code == kFnTextOccurs) {
    return StringFunction(node);
  }
  NumericFunction(node);
}

void TExpressionVerifier::StringFunction(TExpToken& node) {
  auto& args = node.arguments;
  // The string argument a result takes its type and size from.
  auto textFrom = [&](const TExpToken& from) {
    // A NULL argument gives a one-byte string. Otherwise the argument's type and size carry over
    // with only the memo subtype kept, so other subtypes of the input are dropped.
    if (ClassOf(from) == C::Null) return SetType(node, kFieldTypeString, 0, 1);
    const std::uint8_t sub = from.subType == kSubTypeMemo ? kSubTypeMemo : kSubTypeNone;
    SetType(node, from.resultType, sub, from.size);
  };
  switch (node.code) {
    case kFnUpper:
    case kFnLower:
      Require(*args[0], kText);
      return textFrom(*args[0]);
    case kFnSubstring:
    case kFnLeft:
    case kFnRight:
      Require(*args[0], kText);
      for (std::size_t i = 1; i < args.size(); ++i) Require(*args[i], kWhole);
      return textFrom(*args[0]);
    case kFnTrimLeading:
    case kFnTrimTrailing:
    case kFnTrimBoth:
      Require(*args[0], kText);
      Require(*args[1], kText);
      // The result follows the text being trimmed, the second argument, not the characters to
      // trim.
      return textFrom(*args[1]);
    case kFnPosition:
    case kFnOccurs:
      Require(*args[0], kText);
      Require(*args[1], kText);
      return SetType(node, kFieldTypeInteger);
    case kFnLength:
      Require(*args[0], kText);
      return SetType(node, kFieldTypeInteger);
    case kFnReplace: {
      for (auto& arg : args) Require(*arg, kText);
      // Every character of the text may become the new text.
      const std::uint64_t chars = args[2]->size > 0 ? args[2]->size - 1u : 0u;
      // A text of size 11 (10 characters) and a new text of size 4 give 10 × 4 + 1 = 41 bytes; a
      // memo text returns a memo instead.
      const std::uint64_t grown = chars * std::max<std::uint64_t>(1, args[1]->size) + 1;
      if (ClassOf(*args[2]) == C::Memo) return textFrom(*args[2]);
      return SetType(node, kFieldTypeString, 0, ClampSize(grown));
    }
    case kFnRepeat: {
      Require(*args[0], kText);
      Require(*args[1], kWhole);
      const TExpToken& count = *args[1];
      // Without a constant count, the open size is used. With one, a text of size 6 repeated 3
      // times gives 5 × 3 + 1 = 16, and a negative count gives 1.
      std::uint64_t size = kOpenStringSize;
      if (count.kind == TExpKind::Constant && count.value.kind == TFieldValue::Kind::Integer) {
        const std::uint64_t chars = args[0]->size > 0 ? args[0]->size - 1u : 0u;
        size =
            chars * static_cast<std::uint64_t>(std::max<std::int64_t>(0, count.value.integer)) + 1;
      }
      return SetType(node, kFieldTypeString, 0, ClampSize(size));
    }
    case kFnConcat: {
      Require(*args[0], kText);
      Require(*args[1], kText);
      const TExpToken& a = *args[0];
      const TExpToken& b = *args[1];
      if (ClassOf(a) == C::Memo || ClassOf(b) == C::Memo) {
        return SetType(node, kFieldTypeBlob, kSubTypeMemo, 8);
      }
      // Taking max(size, 1) makes a NULL side of size 0 count as an empty string, so sizes 6 and 0
      // give 6.
      return SetType(node, kFieldTypeString, 0,
                     ClampSize(std::uint32_t(std::max<std::uint16_t>(a.size, 1)) +
                               std::max<std::uint16_t>(b.size, 1) - 1));
    }
    default: {  // TEXTSEARCH, TEXTOCCURS
      Require(*args[0], kText);
      // The second argument must be a column node of a text class; a NULL is not accepted here.
      TExpToken& column = *args[1];
      if (column.kind != TExpKind::Column) {
        errors_.Expected("column name", column.text, column.line, column.column);
      }
      Require(column, kTextClasses);
      if (node.code == kFnTextSearch) return SetType(node, kFieldTypeBoolean);
      return SetType(node, kFieldTypeWord);
    }
  }
}

void TExpressionVerifier::NumericFunction(TExpToken& node) {
  auto& args = node.arguments;
  const std::uint8_t code = node.code;
  if (code >= kFnExtractYear && code <= kFnExtractMSecond) {
    // Parts of the date from a date or timestamp, of the time from a time or
    // timestamp.
    const bool datePart = code < kFnExtractYear + 6;
    // The first six extract codes are date parts; the rest need a time or timestamp.
    Require(*args[0], kNull | ClassBit(datePart ? C::Date : C::Time) | ClassBit(C::Timestamp));
    return SetType(node, kFieldTypeInteger);
  }
  switch (code) {
    // A declared parameter type of 0 accepts any argument; otherwise the argument must mix with
    // the declared class as a choice would. The result keeps the type already set on the node.
    case kFnCustom:
      for (std::size_t i = 0; i < args.size(); ++i) {
        const std::uint8_t declared = i < node.parameterTypes.size() ? node.parameterTypes[i] : 0;
        if (declared == 0) {
          Verify(*args[i]);
        } else {
          Require(*args[i], ChoicePartners(ClassOf(declared, 0)));
        }
      }
      return SetType(node, node.resultType, node.subType, node.size);
    case kFnCurrentDate:
      return SetType(node, kFieldTypeDate);
    case kFnCurrentTime:
      return SetType(node, kFieldTypeTime);
    case kFnCurrentTimestamp:
      return SetType(node, kFieldTypeTimestamp);
    case kFnCurrentGuid:
      return SetType(node, kFieldTypeString, kSubTypeGuid, 39);
    case kFnLastAutoInc:
    case kFnIdentCurrent:
      Require(*args[0], kNull | ClassBit(C::String));
      return SetType(node, kFieldTypeInteger);
    default:
      break;
  }
  for (auto& arg : args) Require(*arg, kNumber);
  // These keep the type, subtype, size and scale of their first argument, so ROUND of a currency
  // column stays currency. A NULL argument gives Float, and a second argument must be whole.
  if (code == kFnAbs || code == kFnRound || code == kFnTruncate) {
    if (args.size() > 1) Require(*args[1], kWhole);
    const TExpToken& n = *args[0];
    if (ClassOf(n) == C::Null) return SetType(node, kFieldTypeFloat);
    SetType(node, n.resultType, n.subType, n.size);
    node.scale = n.scale;
    return;
  }
  if (code == kFnCeiling || code == kFnFloor) return SetType(node, kFieldTypeLargeint);
  if (code == kFnSign || (code >= kFnYearsFromMSecs && code <= kFnMSecsFromMSecs)) {
    return SetType(node, kFieldTypeInteger);
  }
  SetType(node, kFieldTypeFloat);  // PI, RAND, POWER and the other functions of numbers
}

void TExpressionVerifier::ChoiceFunction(TExpToken& node) {
  auto& args = node.arguments;
  std::vector<TExpToken*> results;
  switch (node.code) {
    case kFnIf:
      Require(*args[0], kBoolean);
      results = {args[1].get(), args[2].get()};
      return Choose(node, results, "IF");
    case kFnIfNull:
      Verify(*args[0]);
      results = {args[1].get(), args[2].get()};
      return Choose(node, results, "IFNULL");
    case kFnNullIf:
      Verify(*args[0]);
      Verify(*args[1]);
      RequireComparable(*args[0], *args[1]);
      results = {args[0].get(), args[1].get()};
      return Choose(node, results, "NULLIF");
    case kFnCoalesce:
      for (auto& arg : args) results.push_back(arg.get());
      return Choose(node, results, "COALESCE");
    default:
      break;
  }
  // CASE [x] WHEN v THEN r ... [ELSE r] END
  std::size_t i = 0;
  TExpToken* operand = nullptr;
  if (node.hasCaseOperand) {
    operand = args[i++].get();
    Verify(*operand);
  }
  // The arguments are the optional operand, then the WHEN and THEN pairs, then the optional ELSE.
  // For CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END, pairsEnd is 5 and the pairs start at
  // 1 and 3.
  const std::size_t pairsEnd = args.size() - (node.hasElse ? 1 : 0);
  for (; i < pairsEnd; i += 2) {
    TExpToken& when = *args[i];
    // With an operand, each WHEN value is compared with it; without one, each WHEN must be
    // boolean.
    if (operand != nullptr) {
      Verify(when);
      RequireComparable(*operand, when);
    } else {
      Require(when, kBoolean);
    }
    results.push_back(args[i + 1].get());
  }
  if (node.hasElse) results.push_back(args.back().get());
  Choose(node, results, "CASE..THEN");
}

// The first non-NULL result sets the node's type, size and scale. Each later result must be a
// partner of the type so far and may widen it.
void TExpressionVerifier::Choose(TExpToken& node, const std::vector<TExpToken*>& results,
                                 std::string_view name) {
  for (TExpToken* result : results) Verify(*result);
  const TExpToken* chosen = nullptr;
  for (TExpToken* result : results) {
    if (result->IsNullConstant()) continue;
    if (chosen == nullptr) {
      chosen = result;
      SetType(node, result->resultType, result->subType, result->size);
      node.scale = result->scale;
      continue;
    }
    const C a = ClassOf(node);
    const C b = ClassOf(*result);
    if (!InSet(ChoicePartners(a), b)) {
      errors_.Expected(ExpectedTypesText(ChoicePartners(a)), result->text, result->line,
                       result->column);
    }
    // In the same class, the larger size wins and currency spreads. Mixed numbers take the type an
    // addition of the two would, mixed text becomes memo, and a date beside a timestamp becomes a
    // timestamp.
    if (a == b) {
      node.size = std::max(node.size, result->size);
      if (IsCurrency(*result)) node.subType = kSubTypeCurrency;
    } else if (InSet(kNumericClasses, a)) {
      const bool currency = IsCurrency(node) || IsCurrency(*result);
      SetType(node, *ArithmeticResult(kOpAdd, a, b), currency ? kSubTypeCurrency : 0);
    } else if (InSet(kTextClasses, a)) {
      SetType(node, kFieldTypeBlob, kSubTypeMemo, 8);
    } else {
      SetType(node, kFieldTypeTimestamp);
    }
  }
  // If every result is a NULL constant, no type was set, and this is refused at the function's
  // position.
  if (chosen == nullptr) {
    std::string message = "At least one of the ";
    message.append(name).append(" expression ").append("arguments must be a non-NULL value");
    errors_.Raise(message, node.line, node.column);
  }
}

// The operand may be of any type. The node takes the cast's type, subtype and scale from the cast
// fields, and blobs get 8 bytes.
void TExpressionVerifier::Cast(TExpToken& node) {
  Verify(*node.arguments[0]);
  SetType(node, node.castType, node.castSubType,
          node.castType == kFieldTypeBlob
              ? 8
              : ComputePhysicalSize(node.castType, node.castSubType, node.castSize));
  node.scale = node.castScale;
}

}  // namespace vorezi
