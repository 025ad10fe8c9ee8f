// The kinds of value the verifier reasons about, the result-type table of the
// arithmetic operators, and the names of types in messages.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorezi {

// One class of field types: the field type codes that behave alike in
// expressions ("int" stands for smallint, integer and word).
enum class TTypeClass : std::uint8_t {
  Null,
  String,
  Memo,
  Blob,  // binary and graphic BLOBs
  Bytes,
  Boolean,
  Int,
  LargeInt,
  Float,
  Bcd,
  Date,
  Time,
  Timestamp,
};

using TTypeClassSet = std::uint16_t;
constexpr TTypeClassSet ClassBit(TTypeClass c) { return TTypeClassSet(1u << unsigned(c)); }
inline constexpr TTypeClassSet kIntegralClasses =
    ClassBit(TTypeClass::Int) | ClassBit(TTypeClass::LargeInt);
inline constexpr TTypeClassSet kNumericClasses =
    kIntegralClasses | ClassBit(TTypeClass::Float) | ClassBit(TTypeClass::Bcd);
inline constexpr TTypeClassSet kTextClasses =
    ClassBit(TTypeClass::String) | ClassBit(TTypeClass::Memo);
inline constexpr std::uint8_t kClassCount = 13;

TTypeClass ClassOf(std::uint8_t type, std::uint8_t subType);
bool InSet(TTypeClassSet set, TTypeClass c);

// The result type of `left op right` for +, -, *, / and MOD as the table
// lists the pair in this order (no lookup with the operands swapped), or none.
std::optional<std::uint8_t> ArithmeticEntry(std::uint8_t op, TTypeClass left, TTypeClass right);

// The result type of the pair: the written order first, then swapped.
std::optional<std::uint8_t> ArithmeticResult(std::uint8_t op, TTypeClass left, TTypeClass right);

// The classes an operand may have beside an operand of class `other` (the
// NULL constant always among them); with no other operand known, every
// class that takes part in the operator.
TTypeClassSet ArithmeticPartners(std::uint8_t op, std::optional<TTypeClass> other);

// The classes a comparison accepts beside an operand of class `other`; a
// string constant may also stand beside a date, time, timestamp or boolean.
TTypeClassSet ComparablePartners(TTypeClass other);

// "NULL or FixedChar or GUID or String expression": the type names of the
// classes, in a fixed order, joined with " or ", and " expression".
std::string ExpectedTypesText(TTypeClassSet set);

}  // namespace vorezi
