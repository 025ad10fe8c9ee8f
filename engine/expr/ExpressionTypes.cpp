/*
 * Works out, for the verifier, the result type of each arithmetic operator and which classes of
 * operand fit beside each other. ClassOf folds field type codes into TTypeClass values. The Entry
 * helpers hold the result table for one written order of operands, and ArithmeticResult also tries
 * the swapped order. The Partners functions turn those rules into bitsets, which ExpectedTypesText
 * spells out in messages. Results are field type codes, not classes.
 */
#include "engine/expr/ExpressionTypes.h"

#include "engine/data/TFieldDescriptor.h"
#include "engine/expr/TExpToken.h"

namespace vorezi {

namespace {

using C = TTypeClass;

bool IsIntegral(C c) { return c == C::Int || c == C::LargeInt; }
bool IsNumeric(C c) { return IsIntegral(c) || c == C::Float || c == C::Bcd; }

// +, - and * of two numbers.
std::optional<std::uint8_t> NumericEntry(C a, C b) {
  // Each pair is written with the wider class on the left, and the swap in ArithmeticResult covers
  // the other order. Bcd with Float has no entry here, but swapped it reads as Float with a
  // number, so Bcd + Float is Float.
  if (a == C::Int && b == C::Int) return kFieldTypeInteger;
  if (a == C::LargeInt && IsIntegral(b)) return kFieldTypeLargeint;
  if (a == C::Float && IsNumeric(b)) return kFieldTypeFloat;
  if (a == C::Bcd && (IsIntegral(b) || b == C::Bcd)) return kFieldTypeBcd;
  return std::nullopt;
}

// A date, time or timestamp moved by a number of days or milliseconds.
std::optional<std::uint8_t> MovedEntry(C a, C b) {
  // Only integral amounts move a date: Date + 1 is a Date, while Date + 1.5 fails in both orders.
  if (!IsIntegral(b)) return std::nullopt;
  if (a == C::Date) return kFieldTypeDate;
  if (a == C::Time) return kFieldTypeTime;
  if (a == C::Timestamp) return kFieldTypeTimestamp;
  return std::nullopt;
}

std::optional<std::uint8_t> AddEntry(C a, C b) {
  // String + String stays String, while any join with a Memo becomes a Blob; Memo + String gets
  // there through the swap.
  if (a == C::String && b == C::String) return kFieldTypeString;
  if ((a == C::String || a == C::Memo) && b == C::Memo) return kFieldTypeBlob;
  if (auto moved = MovedEntry(a, b)) return moved;
  return NumericEntry(a, b);
}

std::optional<std::uint8_t> SubtractEntry(C a, C b) {
  // The difference of two dates or of two times is an Integer; a timestamp minus any date, time or
  // timestamp gives Float.
  if ((a == C::Date && b == C::Date) || (a == C::Time && b == C::Time)) return kFieldTypeInteger;
  if (a == C::Timestamp && (b == C::Date || b == C::Time || b == C::Timestamp)) {
    return kFieldTypeFloat;
  }
  if (auto moved = MovedEntry(a, b)) return moved;
  return NumericEntry(a, b);
}

std::optional<std::uint8_t> DivideEntry(C a, C b) {
  // Dividing integers never gives an integral type: 7 / 2 is typed Float, unless the divisor is
  // Bcd, in which case the result is Bcd.
  if (IsIntegral(a) && IsNumeric(b)) return b == C::Bcd ? kFieldTypeBcd : kFieldTypeFloat;
  if (a == C::Bcd && (IsIntegral(b) || b == C::Bcd)) return kFieldTypeBcd;
  if (a == C::Float && IsNumeric(b)) return kFieldTypeFloat;
  if (a == C::Bcd && b == C::Float) return kFieldTypeFloat;
  return std::nullopt;
}

std::optional<std::uint8_t> ModEntry(C a, C b) {
  // MOD takes integral operands only; LargeInt MOD Int reaches the second line through the swap.
  if (a == C::Int && b == C::Int) return kFieldTypeInteger;
  if (IsIntegral(a) && b == C::LargeInt) return kFieldTypeLargeint;
  return std::nullopt;
}

constexpr const char* kIntNames[] = {"SmallInt", "Word", "AutoInc", "Integer"};

}  // namespace

// LongWord folds into Int and LargeWord into LargeInt; any code not listed becomes Null.
TTypeClass ClassOf(std::uint8_t type, std::uint8_t subType) {
  switch (type) {
    case kFieldTypeString:
      return C::String;
    case kFieldTypeBlob:
      return subType == kSubTypeMemo ? C::Memo : C::Blob;
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      return C::Bytes;
    case kFieldTypeBoolean:
      return C::Boolean;
    case kFieldTypeSmallint:
    case kFieldTypeInteger:
    case kFieldTypeWord:
    case kFieldTypeLongWord:
      return C::Int;
    case kFieldTypeLargeint:
    case kFieldTypeLargeWord:
      return C::LargeInt;
    case kFieldTypeFloat:
      return C::Float;
    case kFieldTypeBcd:
      return C::Bcd;
    case kFieldTypeDate:
      return C::Date;
    case kFieldTypeTime:
      return C::Time;
    case kFieldTypeTimestamp:
      return C::Timestamp;
    default:
      return C::Null;
  }
}

bool InSet(TTypeClassSet set, TTypeClass c) { return (set & ClassBit(c)) != 0; }

std::optional<std::uint8_t> ArithmeticEntry(std::uint8_t op, C left, C right) {
  switch (op) {
    case kOpAdd:
      return AddEntry(left, right);
    case kOpSubtract:
      return SubtractEntry(left, right);
    case kOpMultiply:
      return NumericEntry(left, right);
    case kOpDivide:
      return DivideEntry(left, right);
    case kOpMod:
      return ModEntry(left, right);
    default:
      return std::nullopt;
  }
}

std::optional<std::uint8_t> ArithmeticResult(std::uint8_t op, C left, C right) {
  if (auto written = ArithmeticEntry(op, left, right)) return written;
  return ArithmeticEntry(op, right, left);
}

// NULL is always in the set, and the loops start at 1 to skip the Null class. With other known, a
// class fits if the pair has a result in either order; for MOD beside Int, that gives NULL, Int
// and LargeInt. With none known, a class fits if it pairs with any class that is not Null.
TTypeClassSet ArithmeticPartners(std::uint8_t op, std::optional<C> other) {
  TTypeClassSet set = ClassBit(C::Null);
  for (std::uint8_t i = 1; i < kClassCount; ++i) {
    const C c = static_cast<C>(i);
    bool fits = false;
    if (other) {
      fits = ArithmeticResult(op, *other, c).has_value();
    } else {
      for (std::uint8_t j = 1; j < kClassCount && !fits; ++j) {
        fits = ArithmeticResult(op, c, static_cast<C>(j)).has_value();
      }
    }
    if (fits) set |= ClassBit(c);
  }
  return set;
}

TTypeClassSet ComparablePartners(C other) {
  const TTypeClassSet null = ClassBit(C::Null);
  const TTypeClassSet text = ClassBit(C::String);
  switch (other) {
    case C::Null:
      // All kClassCount bits are set, so anything may be compared with NULL.
      return TTypeClassSet((1u << kClassCount) - 1);
    case C::String:
      return null | kTextClasses | ClassBit(C::Date) | ClassBit(C::Time) | ClassBit(C::Timestamp) |
             ClassBit(C::Boolean);
    case C::Memo:
      return null | kTextClasses;
    case C::Blob:
      return null;
    case C::Bytes:
      return null | ClassBit(C::Bytes);
    case C::Boolean:
      return null | text | ClassBit(C::Boolean);
    case C::Date:
    case C::Timestamp:
      return null | text | ClassBit(C::Date) | ClassBit(C::Timestamp);
    case C::Time:
      return null | text | ClassBit(C::Time);
    default:
      return null | kNumericClasses;
  }
}

// The order of names is fixed here, not by the enum, and one class may add several names: Int
// alone gives "SmallInt or Word or AutoInc or Integer expression". An empty set gives just "
// expression".
std::string ExpectedTypesText(TTypeClassSet set) {
  std::string text;
  auto add = [&](const char* name) {
    if (!text.empty()) text += " or ";
    text += name;
  };
  if (InSet(set, C::Null)) add("NULL");
  if (InSet(set, C::String)) {
    add("FixedChar");
    add("GUID");
    add("String");
  }
  if (InSet(set, C::Bytes)) {
    add("Bytes");
    add("VarBytes");
  }
  if (InSet(set, C::Boolean)) add("Boolean");
  if (InSet(set, C::Int)) {
    for (const char* name : kIntNames) add(name);
  }
  if (InSet(set, C::LargeInt)) add("LargeInt");
  if (InSet(set, C::Float)) {
    add("Currency");
    add("Float");
  }
  if (InSet(set, C::Bcd)) add("BCD");
  if (InSet(set, C::Date)) add("Date");
  if (InSet(set, C::Time)) add("Time");
  if (InSet(set, C::Timestamp)) add("Timestamp");
  if (InSet(set, C::Memo)) add("Memo");
  if (InSet(set, C::Blob)) {
    add("Graphic");
    add("BLOB");
  }
  return text + " expression";
}

}  // namespace vorezi
