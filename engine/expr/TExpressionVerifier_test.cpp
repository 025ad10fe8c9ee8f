/*
 * Tests the verifier by parsing filter text and verifying it against a field list that covers
 * every field type. Each case then checks either the root's result type, subtype and size, or the
 * raised fault's code, message, line and column. ExpectTypes and ExpectFaults both take a list of
 * cases and run every one of them, so a single failing case does not hide the rest. OneFunction
 * supplies two custom functions so that calls typed by a catalog entry can be checked next to the
 * built-in ones.
 */
#include "engine/expr/TExpressionVerifier.h"

#include <gtest/gtest.h>

#include "engine/expr/ExpressionTestSupport.h"

namespace vorezi {
namespace {

using testing::EveryTypeFields;
using testing::FaultOf;
using testing::FilterErrors;
using testing::ParseFilter;
using testing::VerifiedExpression;

// Custom function catalog holding exactly two entries; FindFunction returns null for every other
// name.
class OneFunction : public TCustomFunctionCatalog {
 public:
  // Scaled is looked up first and Twice second; both are compared with SameWord rather than ==.
  const TCustomFunction* FindFunction(std::string_view name) const override {
    if (SameWord(name, scaled_.name)) return &scaled_;
    return SameWord(name, twice_.name) ? &twice_ : nullptr;
  }

 private:
  // One argument and an Integer result, with no argument types listed; the tests show it accepting
  // a string argument such as Twice(Name).
  TCustomFunction twice_{"Twice", 1, kFieldTypeInteger};
  // Declared with a number and a text.
  TCustomFunction scaled_{"Scaled", 2, kFieldTypeFloat, 0, 0, {kFieldTypeFloat, kFieldTypeString}};
};

// One expression and the type its root must get after verification; size 0 means the size is not
// compared, so a case expecting size zero cannot be expressed.
struct TypeCase {
  std::string text;
  std::uint8_t type;
  std::uint8_t subType = 0;
  std::uint16_t size = 0;  // 0: not checked
};

// Each case is verified on its own; an engine error is turned into a test failure naming the text,
// so the loop goes on with the remaining cases.
void ExpectTypes(const std::vector<TypeCase>& cases) {
  const OneFunction functions;
  for (const TypeCase& c : cases) {
    try {
      const TExpTree tree = VerifiedExpression(c.text, &functions);
      // The streamed text labels which case failed.
      EXPECT_EQ(tree->resultType, c.type) << c.text;
      EXPECT_EQ(tree->subType, c.subType) << c.text;
      if (c.size != 0) {
        EXPECT_EQ(tree->size, c.size) << c.text;
      }
    } catch (const EVOREZIEngineError& e) {
      ADD_FAILURE() << c.text << ": " << e.ErrorMessage();
    }
  }
}

// The full text the reporter must produce, and the 1-based column of the node the fault concerns;
// the line is always expected to be 1.
struct FaultCase {
  std::string text;
  std::string message;
  std::int32_t column;
};

// wholeFilter switches to VerifyFilter so the rule that the root must be boolean is checked too;
// the column set is built once and shared by every case, while each case gets its own tree and
// verifier.
void ExpectFaults(const std::vector<FaultCase>& cases, bool wholeFilter = false) {
  const OneFunction functions;
  TFieldListColumns columns(EveryTypeFields());
  for (const FaultCase& c : cases) {
    const auto fault = FaultOf([&] {
      TExpTree tree = ParseFilter(c.text, &functions);
      TExpressionVerifier verifier(columns, FilterErrors());
      if (wholeFilter) {
        verifier.VerifyFilter(*tree);
      } else {
        verifier.Verify(*tree);
      }
    });
    // All four checks run even when nothing was raised, and the message must match exactly, so the
    // strings below must follow the reporter's wording and order of type names.
    EXPECT_TRUE(fault.raised) << c.text;
    EXPECT_EQ(fault.code, VOREZI_INVALIDFILTER) << c.text;
    EXPECT_EQ(fault.message, c.message) << c.text;
    // Line and column are compared as a pair so that a mismatch prints both.
    EXPECT_EQ(std::pair(fault.line, fault.column), std::pair(1, c.column)) << c.text;
  }
}

// Suffix the filter reporter appends to most messages; the subquery and boolean-filter messages
// below are built without it.
const std::string kIn = " in filter expression";
// Type class names in the order the messages list them; kNumbers extends kInts and must keep that
// order.
const std::string kInts = "SmallInt or Word or AutoInc or Integer";
const std::string kNumbers = kInts + " or LargeInt or Currency or Float or BCD";
const std::string kStrings = "FixedChar or GUID or String";

// A bracketed name with extra spaces and different case resolves to the same field 2 as the quoted
// name; recordid maps to the record ID field number rather than a field of the list.
TEST(ExpressionVerifier, ColumnsBecomeFields) {
  const TExpTree bracketed = VerifiedExpression("[ first NAME ] = 'Ann'");
  const TExpTree quoted = VerifiedExpression("\"First Name\" = 'Ann'");
  EXPECT_EQ(bracketed->left->fieldNo, 2);
  EXPECT_EQ(quoted->left->fieldNo, 2);
  EXPECT_EQ(quoted->left->resultType, kFieldTypeString);
  EXPECT_EQ(quoted->left->size, 31);

  const TExpTree amount = VerifiedExpression("Amount");
  EXPECT_EQ(amount->fieldNo, 10);
  EXPECT_EQ(amount->subType, kSubTypeCurrency);
  EXPECT_EQ(VerifiedExpression("Dec")->scale, 2);
  EXPECT_EQ(VerifiedExpression("recordid = 1")->left->fieldNo, kRecordIDFieldNo);

  // A misspelled column is reported at its own position, column 1.
  ExpectFaults({{"Nmae = 'x'", "Expected column name but instead found Nmae" + kIn, 1}});
}

// Concatenated string sizes add up minus one: Name (21) + First Name (31) gives 51, and 'ab' (3) +
// 'c' (2) gives 4; any Memo operand makes the result a Memo. An integer added to a Date, Time or
// Timestamp keeps that type. Numbers widen to Integer, then LargeInt (also for a literal past 32
// bits such as 2147483648), then BCD, with Float above all. Subtracting two Dates or two Times
// gives Integer, and any pairing with a Timestamp gives Float.
TEST(ExpressionVerifier, ArithmeticResultTypes) {
  ExpectTypes({
      // +
      {"Name + [First Name]", kFieldTypeString, 0, 21 + 31 - 1},
      {"'ab' + 'c'", kFieldTypeString, 0, 3 + 2 - 1},
      {"Name + Notes", kFieldTypeBlob, kSubTypeMemo},
      {"Notes + Name", kFieldTypeBlob, kSubTypeMemo},
      {"Notes + Notes", kFieldTypeBlob, kSubTypeMemo},
      {"Birth + Num", kFieldTypeDate},
      {"Big + Birth", kFieldTypeDate},
      {"At + Small", kFieldTypeTime},
      {"Stamp + Big", kFieldTypeTimestamp},
      {"W + Stamp", kFieldTypeTimestamp},
      // +, -, * of numbers
      {"Small + W", kFieldTypeInteger},
      {"Id * Num", kFieldTypeInteger},
      {"Small - Small", kFieldTypeInteger},
      {"Big + Num", kFieldTypeLargeint},
      {"Num - Big", kFieldTypeLargeint},
      {"Big * Big", kFieldTypeLargeint},
      {"2147483648 + 1", kFieldTypeLargeint},
      {"Ratio + Num", kFieldTypeFloat},
      {"Dec * Ratio", kFieldTypeFloat},
      {"Big - 1.5", kFieldTypeFloat},
      {"Dec + Num", kFieldTypeBcd},
      {"Big * Dec", kFieldTypeBcd},
      {"Dec - Dec", kFieldTypeBcd},
      // -
      {"Birth - Birth", kFieldTypeInteger},
      {"At - At", kFieldTypeInteger},
      {"Birth - Num", kFieldTypeDate},
      {"At - Big", kFieldTypeTime},
      {"Stamp - Small", kFieldTypeTimestamp},
      {"Stamp - Birth", kFieldTypeFloat},
      {"Stamp - At", kFieldTypeFloat},
      {"Stamp - Stamp", kFieldTypeFloat},
      {"Birth - Stamp", kFieldTypeFloat},
      // /
      {"Num / Small", kFieldTypeFloat},
      {"Big / Ratio", kFieldTypeFloat},
      {"Num / Dec", kFieldTypeBcd},
      {"Dec / Big", kFieldTypeBcd},
      {"Dec / Dec", kFieldTypeBcd},
      {"Ratio / Dec", kFieldTypeFloat},
      {"Dec / Ratio", kFieldTypeFloat},
      // MOD
      {"Num MOD W", kFieldTypeInteger},
      {"Num MOD Big", kFieldTypeLargeint},
      {"Big MOD Num", kFieldTypeLargeint},
      {"MOD(Big, Big)", kFieldTypeLargeint},
      // the currency subtype follows a currency operand of numbers
      {"Amount * 2", kFieldTypeFloat, kSubTypeCurrency},
      {"Num + Amount", kFieldTypeFloat, kSubTypeCurrency},
      {"Dec / Amount", kFieldTypeFloat, kSubTypeCurrency},
      {"-Amount", kFieldTypeFloat, kSubTypeCurrency},
      {"Ratio - Ratio", kFieldTypeFloat},
      // a NULL operand takes the other's type
      {"NULL + Num", kFieldTypeInteger},
      {"Name + NULL", kFieldTypeString, 0, 21},
  });
}

// Each fault is reported at the operand that fails, and the list shown is what the operator
// accepts given the other operand: after the string Name, only strings, Memo and NULL are allowed,
// so Num at column 8 is reported. Flag + 1 fails on the left side at column 1 and shows the full
// set that + takes. Unary minus uses the shorter "numeric" wording.
TEST(ExpressionVerifier, ArithmeticRejectsPairsWithoutAnEntry) {
  ExpectFaults({
      {"Name + Num",
       "Expected NULL or " + kStrings + " or Memo expression but instead found Num" + kIn, 8},
      {"Birth + Birth",
       "Expected NULL or " + kInts + " or LargeInt expression but instead found Birth" + kIn, 9},
      {"Flag + 1",
       "Expected NULL or " + kStrings + " or " + kNumbers +
           " or Date or Time or Timestamp or Memo expression but instead found Flag" + kIn,
       1},
      {"Name - 'x'",
       "Expected NULL or " + kNumbers +
           " or Date or Time or Timestamp expression but instead found Name" + kIn,
       1},
      {"At - Birth",
       "Expected NULL or " + kInts +
           " or LargeInt or Time or Timestamp expression "
           "but instead found Birth" +
           kIn,
       6},
      {"Birth * 2", "Expected NULL or " + kNumbers + " expression but instead found Birth" + kIn,
       1},
      {"Num / Birth", "Expected NULL or " + kNumbers + " expression but instead found Birth" + kIn,
       7},
      {"Ratio MOD 2",
       "Expected NULL or " + kInts + " or LargeInt expression but instead found Ratio" + kIn, 1},
      {"Num MOD Ratio",
       "Expected NULL or " + kInts + " or LargeInt expression but instead found Ratio" + kIn, 9},
      {"NULL * Name", "Expected NULL or " + kNumbers + " expression but instead found Name" + kIn,
       8},
      {"-Name", "Expected numeric expression but instead found Name" + kIn, 2},
  });
}

// Strings compare with Memo and with Date, Time and Boolean values, so a quoted date literal can
// be compared with Birth from either side.
TEST(ExpressionVerifier, ComparisonsAndLogicAreBoolean) {
  ExpectTypes({
      {"Name = 'x'", kFieldTypeBoolean},
      {"Name > Notes", kFieldTypeBoolean},
      {"Code <> Name", kFieldTypeBoolean},
      {"Num < Ratio", kFieldTypeBoolean},
      {"Dec >= Big", kFieldTypeBoolean},
      {"Birth >= '1990-01-31'", kFieldTypeBoolean},
      {"'1990-01-31' <= Birth", kFieldTypeBoolean},
      {"Birth = Stamp", kFieldTypeBoolean},
      {"At <> '12:00'", kFieldTypeBoolean},
      {"Flag = 'TRUE'", kFieldTypeBoolean},
      {"Flag = TRUE", kFieldTypeBoolean},
      {"Raw = Raw", kFieldTypeBoolean},
      {"Pic IS NULL", kFieldTypeBoolean},
      {"Name LIKE 'S%' ESCAPE '!'", kFieldTypeBoolean},
      {"Notes NOT LIKE Name", kFieldTypeBoolean},
      {"Num BETWEEN 1 AND Big", kFieldTypeBoolean},
      {"Birth IN ('2000-01-01', Birth)", kFieldTypeBoolean},
      {"NOT Flag", kFieldTypeBoolean},
      {"Flag AND Num = 1 OR NULL", kFieldTypeBoolean},
  });
  // Pic accepts only NULL and Raw only byte types, so 'x' fails against either. ESCAPE must be a
  // string and NULL is not offered. The subquery fault carries no suffix and is reported at the IN
  // operator, column 5.
  ExpectFaults({
      {"Name = 1",
       "Expected NULL or " + kStrings +
           " or Boolean or Date or Time or Timestamp or Memo expression but instead found 1" + kIn,
       8},
      {"Birth = Name",
       "Expected NULL or " + kStrings + " or Date or Timestamp expression but instead found Name" +
           kIn,
       9},
      {"Name = Birth",
       "Expected NULL or " + kStrings +
           " or Boolean or Date or Time or Timestamp or Memo expression but instead found Birth" +
           kIn,
       8},
      {"Birth = At",
       "Expected NULL or " + kStrings + " or Date or Timestamp expression but instead found At" +
           kIn,
       9},
      {"Flag = 1",
       "Expected NULL or " + kStrings + " or Boolean expression but instead found 1" + kIn, 8},
      {"Pic = 'x'", "Expected NULL expression but instead found 'x'" + kIn, 7},
      {"Raw = 'x'", "Expected NULL or Bytes or VarBytes expression but instead found 'x'" + kIn, 7},
      {"Num LIKE 'x'",
       "Expected NULL or " + kStrings + " or Memo expression but instead found Num" + kIn, 1},
      {"Name LIKE 'x' ESCAPE 1", "Expected " + kStrings + " expression but instead found 1" + kIn,
       22},
      {"Num BETWEEN 1 AND 'x'",
       "Expected NULL or " + kNumbers + " expression but instead found 'x'" + kIn, 19},
      {"Num IN (1, 'x')",
       "Expected NULL or " + kNumbers + " expression but instead found 'x'" + kIn, 12},
      {"Flag AND Num", "Expected NULL or Boolean expression but instead found Num" + kIn, 10},
      {"NOT Name", "Expected NULL or Boolean expression but instead found Name" + kIn, 5},
      {"Num IN (SELECT Num FROM People)", "A subquery cannot be used in filter expression", 5},
  });
}

// Sizes are traced from the operands: REPEAT('ab' FOR 3) gives 7 (3 × 2 + 1), REPEAT with a column
// count gets the fixed 513, CONCAT follows + (21 + 5 - 1), and CAST to VARCHAR(10) gives 11. A
// choice takes the largest result size: IFNULL with Name (21) and First Name (31) gives 31, and
// CASE with 'one' and 'three' gives 6. A choice that mixes NULL, SmallInt and currency yields
// Float with the currency subtype.
TEST(ExpressionVerifier, FunctionResultTypes) {
  ExpectTypes({
      {"UPPER(Name)", kFieldTypeString, 0, 21},
      {"LOWER(Notes)", kFieldTypeBlob, kSubTypeMemo},
      {"SUBSTRING(Name FROM 2 FOR 3)", kFieldTypeString, 0, 21},
      {"REPLACE('a' WITH 'bc' IN Name)", kFieldTypeString, 0, 20 * 3 + 1},
      {"POS('a' IN Name)", kFieldTypeInteger},
      {"OCCURS('a', Notes)", kFieldTypeInteger},
      {"TRIM(BOTH 'x' FROM Code)", kFieldTypeString, 0, 5},
      {"LTRIM(Name)", kFieldTypeString, 0, 21},
      {"LENGTH(Notes)", kFieldTypeInteger},
      {"RIGHT(Name, Big)", kFieldTypeString, 0, 21},
      {"REPEAT('ab' FOR 3)", kFieldTypeString, 0, 7},
      {"REPEAT(Name, Num)", kFieldTypeString, 0, 513},
      {"CONCAT(Name WITH Code)", kFieldTypeString, 0, 21 + 5 - 1},
      {"CONCAT(Name, Notes)", kFieldTypeBlob, kSubTypeMemo},
      {"CAST(Num AS VARCHAR(10))", kFieldTypeString, 0, 11},
      {"CAST(Name AS MONEY)", kFieldTypeFloat, kSubTypeCurrency},
      {"CAST(Ratio AS AUTOINC)", kFieldTypeInteger, kSubTypeAutoInc},
      {"EXTRACT(YEAR FROM Birth)", kFieldTypeInteger},
      {"EXTRACT(HOUR FROM Stamp)", kFieldTypeInteger},
      {"YEARSFROMMSECS(Big)", kFieldTypeInteger},
      {"IF(Flag, Num, Big)", kFieldTypeLargeint},
      {"IF(Flag THEN NULL ELSE Name)", kFieldTypeString, 0, 21},
      {"COALESCE(NULL, Small, Amount)", kFieldTypeFloat, kSubTypeCurrency},
      {"IFNULL(Name, Name, [First Name])", kFieldTypeString, 0, 31},
      {"NULLIF(Num, 0)", kFieldTypeInteger},
      {"CASE Num WHEN 1 THEN 'one' WHEN 2 THEN 'three' END", kFieldTypeString, 0, 6},
      {"CASE WHEN Flag THEN Birth ELSE Stamp END", kFieldTypeTimestamp},
      {"ABS(Amount)", kFieldTypeFloat, kSubTypeCurrency},
      {"ROUND(Dec, 1)", kFieldTypeBcd},
      {"TRUNC(Small)", kFieldTypeSmallint},
      {"ACOS(Num)", kFieldTypeFloat},
      {"ATAN2(1, 2)", kFieldTypeFloat},
      {"CEILING(Ratio)", kFieldTypeLargeint},
      {"FLOOR(Dec)", kFieldTypeLargeint},
      {"PI", kFieldTypeFloat},
      {"POWER(2 TO 3)", kFieldTypeFloat},
      {"RAND(RANGE 10)", kFieldTypeFloat},
      {"SIGN(Ratio)", kFieldTypeInteger},
      {"TEXTSEARCH('a' IN Notes)", kFieldTypeBoolean},
      {"TEXTOCCURS('a', Name)", kFieldTypeWord},
      {"LASTAUTOINC('People')", kFieldTypeInteger},
      {"IDENT_CURRENT('People')", kFieldTypeInteger},
      {"CURRENT_DATE", kFieldTypeDate},
      {"CURRENT_TIME", kFieldTypeTime},
      {"CURRENT_TIMESTAMP", kFieldTypeTimestamp},
      {"CURRENT_GUID", kFieldTypeString, kSubTypeGuid, 39},
      {"Twice(Name)", kFieldTypeInteger},
      {"Scaled(Num, Name)", kFieldTypeFloat},
      {"Scaled(Amount, Notes)", kFieldTypeFloat},
      {"Scaled(NULL, NULL)", kFieldTypeFloat},
  });
}

// Every fault points at the offending argument. TEXTSEARCH requires a column name, not a literal,
// and one of text type; Scaled's declared types are enforced position by position, a number first
// and a text second.
TEST(ExpressionVerifier, FunctionsRejectArgumentsOfOtherTypes) {
  ExpectFaults({
      {"UPPER(Num)",
       "Expected NULL or " + kStrings + " or Memo expression but instead found Num" + kIn, 7},
      {"SUBSTRING(Name FROM 'x')",
       "Expected NULL or " + kInts + " or LargeInt expression but instead found 'x'" + kIn, 21},
      {"EXTRACT(HOUR FROM Birth)",
       "Expected NULL or Time or Timestamp expression but instead found Birth" + kIn, 19},
      {"EXTRACT(YEAR FROM At)",
       "Expected NULL or Date or Timestamp expression but instead found At" + kIn, 19},
      {"ABS(Name)", "Expected NULL or " + kNumbers + " expression but instead found Name" + kIn, 5},
      {"IF(Num, 1, 2)", "Expected NULL or Boolean expression but instead found Num" + kIn, 4},
      {"IF(Flag, Num, Name)",
       "Expected NULL or " + kNumbers + " expression but instead found Name" + kIn, 15},
      {"CASE WHEN Num THEN 1 END",
       "Expected NULL or Boolean expression but instead found Num" + kIn, 11},
      {"CASE Num WHEN 'x' THEN 1 END",
       "Expected NULL or " + kNumbers + " expression but instead found 'x'" + kIn, 15},
      {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b'" + kIn, 19},
      {"TEXTSEARCH('a' IN Num)",
       "Expected " + kStrings + " or Memo expression but instead found Num" + kIn, 19},
      {"LASTAUTOINC(1)", "Expected NULL or " + kStrings + " expression but instead found 1" + kIn,
       13},
      // A custom function's declared argument types.
      {"Scaled(Name, Name)",
       "Expected NULL or " + kNumbers + " expression but instead found Name" + kIn, 8},
      {"Scaled(1, Birth)",
       "Expected NULL or " + kStrings + " or Memo expression but instead found Birth" + kIn, 11},
  });
}

// The fault is reported at the choice node itself: column 1 when it is the whole expression, and 7
// when NULLIF sits on the right of a comparison. Both CASE forms are named CASE..THEN.
TEST(ExpressionVerifier, ChoicesNeedOneResultThatIsNotNull) {
  const std::string kTail = " expression arguments must be a non-NULL value";
  ExpectFaults({
      {"IF(Flag, NULL, NULL)", "At least one of the IF" + kTail, 1},
      {"IFNULL(Num THEN NULL ELSE '')", "At least one of the IFNULL" + kTail, 1},
      {"Num = NULLIF(NULL, NULL)", "At least one of the NULLIF" + kTail, 7},
      {"CASE WHEN Flag THEN NULL ELSE NULL END", "At least one of the CASE..THEN" + kTail, 1},
      {"CASE Num WHEN 1 THEN NULL END", "At least one of the CASE..THEN" + kTail, 1},
      {"COALESCE(NULL, '')", "At least one of the COALESCE" + kTail, 1},
  });
}

// The boolean fault points at the root node, so for Num + 1 that is the + operator at column 5.
TEST(ExpressionVerifier, AFilterMustBeBoolean) {
  ExpectFaults({{"Name", "filter expression must be a boolean expression", 1},
                {"Num + 1", "filter expression must be a boolean expression", 5},
                {"NULL", "filter expression must be a boolean expression", 1}},
               true);
  // A passing filter, checked for the boolean type that VerifyFilter leaves on the root.
  TFieldListColumns columns(EveryTypeFields());
  TExpTree tree = ParseFilter("Amount > 10 AND NOT (Name = 'Sm*')");
  TExpressionVerifier(columns, FilterErrors()).VerifyFilter(*tree);
  EXPECT_EQ(tree->resultType, kFieldTypeBoolean);
}

}  // namespace
}  // namespace vorezi
