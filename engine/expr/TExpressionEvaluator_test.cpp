/*
 * Tests the evaluator by verifying expression text with VerifiedExpression and evaluating the tree
 * against a record of fixed values for the fields of EveryTypeFields. The helpers Accepts and
 * ValueOf build a new evaluator for every expression. The RAND and prepared-comparison tests keep
 * one evaluator across calls, and the prepared-comparison test also edits a tree after
 * verification. Fields the record never sets, such as Code, Amount and Small, read as NULL, and
 * the NULL-rule cases depend on that.
 */
#include "engine/expr/TExpressionEvaluator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/data/FieldDateTime.h"
#include "engine/expr/ExpressionTestSupport.h"

namespace vorezi {
namespace {

using testing::EveryTypeFields;
using testing::FaultOf;
using testing::FilterErrors;
using testing::VerifiedExpression;

// One record of EveryTypeFields, its values by field name.
class TRecordOfNames : public TExpressionRecord {
 public:
  // Default values that every test starts from; a test changes single fields through Set
  // afterwards.
  TRecordOfNames() {
    Set("Name", TFieldValue::OfText("Smith"));
    Set("Num", TFieldValue::OfInteger(42));
    // Five billion is above the 32-bit integer maximum of 2,147,483,647, so Big checks that
    // integers keep 64 bits through comparison and addition.
    Set("Big", TFieldValue::OfInteger(5000000000LL));
    Set("Ratio", TFieldValue::OfFloat(2.5));
    // The BCD value is built from its decimal text, so 12.5 is held exactly.
    Set("Dec", TFieldValue::OfBcd("12.5"));
    Set("Birth", TFieldValue::OfDate(DayNumberOf(1990, 1, 31)));
    // Time as milliseconds since midnight: 10 × 3,600,000 + 30 × 60,000 = 37,800,000, which is
    // 10:30.
    Set("At", TFieldValue::OfTime(10 * 3600000 + 30 * 60000));
    // Noon on 2000-01-01: the day number times the milliseconds per day, plus 12 hours.
    Set("Stamp", TFieldValue::OfTimestamp(DayNumberOf(2000, 1, 1) * double(kMillisecondsPerDay) +
                                          12 * 3600000.0));
    Set("Flag", TFieldValue::OfBoolean(true));
    Set("Notes", TFieldValue::OfText("red apples and green apples"));
  }
  // Replaces any earlier value for the field, keyed by field number because FieldValue is asked by
  // number, not by name.
  void Set(std::string_view name, TFieldValue value) {
    values_[TFieldListColumns(EveryTypeFields()).FindColumn(name)->FieldNo()] = std::move(value);
  }
  // An unset field gives NULL rather than an error, which is how the tests get NULL operands.
  TFieldValue FieldValue(int fieldNo) const override {
    const auto it = values_.find(fieldNo);
    return it == values_.end() ? TFieldValue::Null() : it->second;
  }

 private:
  std::map<int, TFieldValue> values_;
};

// Verification or evaluation faults reach the caller as exceptions, and FaultOf catches them in
// the text-constant test.
bool Accepts(std::string_view filter, const TExpressionRecord& record) {
  const TExpTree tree = VerifiedExpression(filter);
  return TExpressionEvaluator(FilterErrors()).Accepts(*tree, record);
}

TFieldValue ValueOf(std::string_view expression, const TExpressionRecord& record) {
  const TExpTree tree = VerifiedExpression(expression);
  return TExpressionEvaluator(FilterErrors()).Evaluate(*tree, record);
}

struct FilterCase {
  std::string filter;
  bool accepted;
};

// All cases share one record; the filter text is streamed into each failure message.
void ExpectAccepted(const std::vector<FilterCase>& cases) {
  const TRecordOfNames record;
  for (const FilterCase& c : cases) EXPECT_EQ(Accepts(c.filter, record), c.accepted) << c.filter;
}

// Code and Amount are NULL here: an empty text constant equals a NULL text, ordering comparisons,
// LIKE and BETWEEN fail on NULL so their NOT forms pass, and NULL + 'Smith' is 'Smith' because
// concatenation reads NULL as empty.
TEST(ExpressionEvaluator, FiltersFollowTheTwoValuedNullRules) {
  ExpectAccepted({
      {"Code = ''", true},
      {"Name = ''", false},
      {"Code <> ''", false},
      {"Code = NULL AND Code IS NULL", true},
      {"Amount > 10", false},
      {"NOT (Amount > 10)", true},
      {"Amount <= 10", false},
      {"Amount + 1 IS NULL", true},
      {"Name + Code = 'Smith'", true},
      {"Num / 0 IS NULL", true},
      {"Num MOD 0 IS NULL", true},
      {"Ratio / 0.0 IS NULL", true},
      {"Code IN ('A', '')", true},
      {"Code NOT IN ('A', 'B')", true},
      {"Code LIKE '%'", false},
      {"Code NOT LIKE 'A%'", true},
      {"Amount BETWEEN 1 AND 10", false},
      {"Amount NOT BETWEEN 1 AND 10", true},
      {"Flag AND NOT (Code > 'A') OR Amount = 1", true},
      {"Name = 'Smith' AND Num = 42 AND Big > Num AND Ratio < 3 AND Dec > 12.25", true},
      {"Dec = 12.5 AND Dec < Big AND Num BETWEEN 42 AND 42", true},
      {"Num IN (1, 2, 40 + 2)", true},
  });
}

// A text constant compared with a date, time, timestamp or boolean field is read in that field's
// type, so '10:30 PM' (22:30) is later than At (10:30).
TEST(ExpressionEvaluator, TextConstantsBesideMomentsAndBooleans) {
  ExpectAccepted({
      {"Birth >= '1990-01-31'", true},
      {"Birth > '1990-01-31'", false},
      {"'1990-02-01' > Birth", true},
      {"At = '10:30'", true},
      {"At < '10:30 PM'", true},
      {"At > '10:29:59.999'", true},
      {"Stamp = '2000-01-01 12:00'", true},
      {"Stamp > Birth", true},
      {"Birth IN ('1990-01-30', '1990-01-31')", true},
      {"Flag = 'TRUE'", true},
      {"Flag = 'false'", false},
  });
  const TRecordOfNames record;

  struct Fault {
    std::string filter;
    std::string message;
    std::int32_t column;
  };
  // Columns are 1-based positions of the constant's opening quote: "Birth >= " is nine characters,
  // so the quote sits at column 10, and "At = " gives 6.
  const Fault faults[] = {
      {"Birth >= '31.01.1990'", "'31.01.1990' is not a valid date", 10},
      {"At = '25:00'", "'25:00' is not a valid time", 6},
      {"Stamp < '2000-13-01 10:00'", "'2000-13-01 10:00' is not a valid date and time", 9},
      {"Flag = 'yes'", "'yes' is not a valid boolean", 8},
  };
  for (const Fault& f : faults) {
    // FaultOf runs the lambda and returns the fault's code, message and column instead of letting
    // the exception end the test.
    const auto fault = FaultOf([&] { Accepts(f.filter, record); });
    EXPECT_EQ(fault.code, VOREZI_INVALIDFILTER) << f.filter;
    EXPECT_EQ(fault.message, f.message) << f.filter;
    EXPECT_EQ(fault.column, f.column) << f.filter;
  }
}

// Matching is case-sensitive ('s%' rejects Smith), '_' takes exactly one character, and ESCAPE
// makes the next character literal. "abab" against '%ab' passes only if the match may begin at the
// second "ab", not the first.
TEST(ExpressionEvaluator, LikePatterns) {
  struct Case {
    std::string name, pattern;
    bool matches;
  };
  const Case cases[] = {
      {"Smith", "'S%'", true},
      {"Smith", "'S%th'", true},
      {"Smith", "'S_ith'", true},
      {"Smith", "'%i%'", true},
      {"Smith", "'s%'", false},
      {"Smith", "'Smith_'", false},
      {"Smith", "'%'", true},
      {"Smith", "'%%h'", true},
      {"Smith", "'Sm%x'", false},
      {"100%", "'100!%' ESCAPE '!'", true},
      {"1000", "'100!%' ESCAPE '!'", false},
      {"a_b", "'a!_b' ESCAPE '!'", true},
      {"axb", "'a!_b' ESCAPE '!'", false},
      {"abab", "'%ab'", true},
      {"aXbXc", "'a%b%c'", true},
      {"ac", "'a%b%c'", false},
      // Literal characters and then only '%': the text's beginning.
      {"Smith", "'Smith%%'", true},
      {"Smi", "'Smith%'", false},
      {"smith", "'Sm%'", false},
      {"S%x", "'S!%%' ESCAPE '!'", true},
      {"Sx", "'S!%%' ESCAPE '!'", false},
  };
  for (const Case& c : cases) {
    // A fresh record per case, so only Name differs from the defaults.
    TRecordOfNames record;
    record.Set("Name", TFieldValue::OfText(c.name));
    // Name is never NULL here, so NOT LIKE must give exactly the opposite of LIKE.
    EXPECT_EQ(Accepts("Name LIKE " + c.pattern, record), c.matches) << c.name << " " << c.pattern;
    EXPECT_EQ(Accepts("Name NOT LIKE " + c.pattern, record), !c.matches) << c.pattern;
  }
}

TEST(ExpressionEvaluator, ValuesOfOperatorsAndFunctions) {
  struct Case {
    std::string expression;
    TFieldValue value;
  };
  // Day number of the Birth field, reused to build the expected dates.
  const std::int32_t birth = DayNumberOf(1990, 1, 31);
  // Integer division yields a float (42 / 8 = 5.25). Time addition wraps at midnight: 37,800,000 +
  // 50,400,000 = 88,200,000, minus 86,400,000 leaves 1,800,000, which is 00:30. SUBSTRING from 0
  // for 2 covers positions 0 and 1, so only "S". The value 90061001 is 86,400,000 + 3,600,000 +
  // 60,000 + 1,000 + 1, so each MSECS part is 1. COALESCE(Num, Ratio) takes the float type.
  const Case cases[] = {
      {"Num * 2 - 4", TFieldValue::OfInteger(80)},
      {"Big + Num", TFieldValue::OfInteger(5000000042LL)},
      {"-Num", TFieldValue::OfInteger(-42)},
      {"Num / 8", TFieldValue::OfFloat(5.25)},
      {"Ratio * 2", TFieldValue::OfFloat(5)},
      {"Dec * 2", TFieldValue::OfBcd("25")},
      {"Num MOD 5", TFieldValue::OfInteger(2)},
      {"Birth + 1", TFieldValue::OfDate(birth + 1)},
      {"Birth - 31", TFieldValue::OfDate(birth - 31)},
      {"Birth - (Birth - 10)", TFieldValue::OfInteger(10)},
      {"At + 14 * 3600000", TFieldValue::OfTime(30 * 60000)},
      {"At - At", TFieldValue::OfInteger(0)},
      {"Stamp - Birth",
       TFieldValue::OfFloat((DayNumberOf(2000, 1, 1) - birth) * 86400000.0 + 12 * 3600000.0)},
      {"Name || '-' || Name", TFieldValue::OfText("Smith-Smith")},
      {"UPPER(Name)", TFieldValue::OfText("SMITH")},
      {"LOWER(Name)", TFieldValue::OfText("smith")},
      {"SUBSTRING(Name FROM 2 FOR 3)", TFieldValue::OfText("mit")},
      {"SUBSTRING(Name, 4)", TFieldValue::OfText("th")},
      {"SUBSTRING(Name, 0, 2)", TFieldValue::OfText("S")},
      {"SUBSTRING(Name, 9, 2) IS NULL", TFieldValue::OfBoolean(true)},
      {"REPLACE('i' WITH 'ii' IN Name)", TFieldValue::OfText("Smiith")},
      {"POS('th' IN Name)", TFieldValue::OfInteger(4)},
      {"POSITION('x', Name)", TFieldValue::OfInteger(0)},
      {"OCCURS('ana' IN 'bananana')", TFieldValue::OfInteger(2)},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", TFieldValue::OfText("a")},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", TFieldValue::OfText("axx")},
      {"RTRIM(' a  ')", TFieldValue::OfText(" a")},
      {"ALLTRIM(' a  ')", TFieldValue::OfText("a")},
      {"LENGTH(Name)", TFieldValue::OfInteger(5)},
      {"LEFT(Name FOR 2)", TFieldValue::OfText("Sm")},
      {"RIGHT(Name, 2)", TFieldValue::OfText("th")},
      {"RIGHT(Name, 99)", TFieldValue::OfText("Smith")},
      {"REPEAT('ab' FOR 3)", TFieldValue::OfText("ababab")},
      {"CONCAT(Name WITH Code)", TFieldValue::OfText("Smith")},
      {"CAST('12' AS INTEGER)", TFieldValue::OfInteger(12)},
      {"CAST(Num AS VARCHAR(1))", TFieldValue::OfText("4")},
      {"CAST('2000-01-02' AS DATE)", TFieldValue::OfDate(DayNumberOf(2000, 1, 2))},
      {"CAST(Stamp AS DATE)", TFieldValue::OfDate(DayNumberOf(2000, 1, 1))},
      {"EXTRACT(YEAR FROM Birth)", TFieldValue::OfInteger(1990)},
      {"EXTRACT(MONTH FROM Birth)", TFieldValue::OfInteger(1)},
      {"EXTRACT(DAY FROM Birth)", TFieldValue::OfInteger(31)},
      {"EXTRACT(WEEK FROM Birth)", TFieldValue::OfInteger(5)},
      {"EXTRACT(DAYOFWEEK FROM Birth)", TFieldValue::OfInteger(4)},  // a Wednesday
      {"EXTRACT(DAYOFYEAR FROM Stamp + 86400000)", TFieldValue::OfInteger(2)},
      {"EXTRACT(HOUR FROM At)", TFieldValue::OfInteger(10)},
      {"EXTRACT(MINUTE FROM At)", TFieldValue::OfInteger(30)},
      {"EXTRACT(HOUR FROM Stamp)", TFieldValue::OfInteger(12)},
      {"DAYSFROMMSECS(90061001)", TFieldValue::OfInteger(1)},
      {"HOURSFROMMSECS(90061001)", TFieldValue::OfInteger(1)},
      {"MINSFROMMSECS(90061001)", TFieldValue::OfInteger(1)},
      {"SECSFROMMSECS(90061001)", TFieldValue::OfInteger(1)},
      {"MSECSFROMMSECS(90061001)", TFieldValue::OfInteger(1)},
      {"ABS(-Num)", TFieldValue::OfInteger(42)},
      {"ROUND(Num, -1)", TFieldValue::OfInteger(40)},
      {"ROUND(45, -1)", TFieldValue::OfInteger(50)},
      {"ROUND(2.345 TO 2)", TFieldValue::OfFloat(2.35)},
      {"TRUNC(-2.7)", TFieldValue::OfFloat(-2)},
      {"CEILING(2.1)", TFieldValue::OfInteger(3)},
      {"FLOOR(-2.1)", TFieldValue::OfInteger(-3)},
      {"SIGN(-Ratio)", TFieldValue::OfInteger(-1)},
      {"MOD(7, 3)", TFieldValue::OfInteger(1)},
      {"POWER(2 TO 10)", TFieldValue::OfFloat(1024)},
      {"SQRT(16)", TFieldValue::OfFloat(4)},
      {"SQRT(-1) IS NULL", TFieldValue::OfBoolean(true)},
      {"LOG(0) IS NULL", TFieldValue::OfBoolean(true)},
      {"DEGREES(PI)", TFieldValue::OfFloat(180)},
      {"IF(Flag THEN 'y' ELSE 'n')", TFieldValue::OfText("y")},
      {"IF(Code = 'A', 1, Big)", TFieldValue::OfInteger(5000000000LL)},
      {"IFNULL(Code THEN 'none' ELSE Code)", TFieldValue::OfText("none")},
      {"NULLIF(Num, 42) IS NULL", TFieldValue::OfBoolean(true)},
      {"NULLIF(Num, 41)", TFieldValue::OfInteger(42)},
      {"COALESCE(Code, NULL, Name)", TFieldValue::OfText("Smith")},
      {"COALESCE(Num, Ratio)", TFieldValue::OfFloat(42)},
      {"CASE Num WHEN 1 THEN 'one' WHEN 42 THEN 'answer' END", TFieldValue::OfText("answer")},
      {"CASE WHEN Num > 100 THEN 'big' END IS NULL", TFieldValue::OfBoolean(true)},
      {"CASE WHEN Num > 100 THEN 'big' ELSE 'small' END", TFieldValue::OfText("small")},
      {"TEXTSEARCH('Green APPLES' IN Notes)", TFieldValue::OfBoolean(true)},
      {"TEXTSEARCH('green pears' IN Notes)", TFieldValue::OfBoolean(false)},
      {"TEXTOCCURS('apples', Notes)", TFieldValue::OfInteger(2)},
  };
  const TRecordOfNames record;
  for (const Case& c : cases) {
    try {
      const TFieldValue v = ValueOf(c.expression, record);
      // Float results are compared within 1e-9, because values such as ROUND(2.345 TO 2) and
      // DEGREES(PI) are not exact in binary; every other kind must match exactly.
      if (c.value.kind == TFieldValue::Kind::Float) {
        ASSERT_EQ(v.kind, TFieldValue::Kind::Float) << c.expression;
        EXPECT_NEAR(v.number, c.value.number, 1e-9) << c.expression;
      } else {
        EXPECT_EQ(v, c.value) << c.expression;
      }
    } catch (const EVOREZIEngineError& e) {
      ADD_FAILURE() << c.expression << ": " << e.ErrorMessage();
    }
  }
}

// RAND draws from [0, 1), or from [0, n) with a range; one evaluator's
// draws go on from each other (its generator is seeded once, at the first).
TEST(ExpressionEvaluator, RandDrawsWithinItsRange) {
  const TRecordOfNames record;
  // The evaluator is kept for every draw, so the generator is seeded once and the draws continue
  // from each other.
  TExpressionEvaluator evaluator(FilterErrors());
  const TExpTree unit = VerifiedExpression("RAND()");
  const TExpTree ranged = VerifiedExpression("RAND(RANGE 10)");
  std::set<double> seen;
  for (int i = 0; i < 50; ++i) {
    const TFieldValue u = evaluator.Evaluate(*unit, record);
    ASSERT_EQ(u.kind, TFieldValue::Kind::Float);
    EXPECT_GE(u.number, 0.0);
    EXPECT_LT(u.number, 1.0);
    seen.insert(u.number);
    const TFieldValue r = evaluator.Evaluate(*ranged, record);
    EXPECT_GE(r.number, 0.0);
    EXPECT_LT(r.number, 10.0);
  }
  // Fifty draws with at most four repeats shows the generator advances rather than repeating one
  // value.
  EXPECT_GT(seen.size(), 45u);
  // Small is unset, so the range is NULL and RAND returns NULL instead of drawing.
  EXPECT_TRUE(ValueOf("RAND(Small)", record).IsNull());
}

TEST(ExpressionEvaluator, StringResultsKeepToTheirSize) {
  // The record holds longer texts than the fields declare; every result
  // stays within the size the verifier gave it.
  TRecordOfNames record;
  // Code gets 40 characters and Name 600, more than the fields declare, so any result sized from
  // the field declarations would overflow.
  record.Set("Code", TFieldValue::OfText(std::string(40, 'c')));
  record.Set("Name", TFieldValue::OfText(std::string(600, 'n')));
  const char* expressions[] = {
      "UPPER(Code)",
      "Code + Code",
      "CONCAT(Code, 'x')",
      "REPEAT(Name, 1000)",
      "LEFT(Code, 9)",
      "REPLACE('c' WITH 'cc' IN Code)",
      "TRIM(BOTH 'x' FROM Code)",
      "SUBSTRING(Name FROM 1)",
      "CAST(Name AS VARCHAR(3))",
  };
  for (const char* expression : expressions) {
    const TExpTree tree = VerifiedExpression(expression);
    const TFieldValue v = TExpressionEvaluator(FilterErrors()).Evaluate(*tree, record);
    // The size check only applies to string results, so a tree of another type fails here first.
    ASSERT_EQ(tree->resultType, kFieldTypeString) << expression;
    EXPECT_FALSE(v.IsNull()) << expression;
    // One is added to the text length before comparing, so the verified size is treated as one
    // more than the characters it can hold.
    EXPECT_LE(v.text.size() + 1, tree->size) << expression;
  }
}

TEST(ExpressionEvaluator, PreparedComparisonsUseTheirOptions) {
  TRecordOfNames record;
  // A prepared comparison: the first two characters, without regard to case.
  TExpTree tree = VerifiedExpression("Name = 'sM'");
  // Verification of "Name = 'sM'" does not set these options, so the test turns the root into a
  // prepared Compare node by hand: the first two characters only, ignoring case.
  tree->kind = TExpKind::Compare;
  tree->prefixLength = 2;
  tree->caseInsensitive = true;
  TExpressionEvaluator evaluator(FilterErrors());
  // "Smith", "SMALL" and "sm" all begin with "sm" when case is ignored; "sm" has exactly the two
  // compared characters.
  for (const char* name : {"Smith", "SMALL", "sm"}) {
    record.Set("Name", TFieldValue::OfText(name));
    EXPECT_TRUE(evaluator.Accepts(*tree, record)) << name;
  }
  // "Sn" differs from "sM" even without case, so the record is rejected.
  record.Set("Name", TFieldValue::OfText("Snow"));
  EXPECT_FALSE(evaluator.Accepts(*tree, record));
  // Without preparation the comparison is whole and exact.
  record.Set("Name", TFieldValue::OfText("Sm*"));
  // In an ordinary comparison '*' is a plain character, so only the exact text "Sm*" is equal.
  EXPECT_TRUE(Accepts("Name = 'Sm*'", record));
  record.Set("Name", TFieldValue::OfText("Smith"));
  EXPECT_FALSE(Accepts("Name = 'Sm*'", record));
}

TEST(ExpressionEvaluator, CustomFunctionsAndAutoIncAskTheRecord) {
  class Answering : public TRecordOfNames {
   public:
    // For any name other than Twice or Half, 1000 is added, so 84 rather than 1084 shows the call
    // reached the record under the name Twice.
    TFieldValue CallFunction(std::string_view name,
                             const std::vector<TFieldValue>& args) const override {
      // Half is declared with a float argument and receives one.
      if (name == "Half")
        return TFieldValue::OfFloat(args.at(0).kind == TFieldValue::Kind::Float ? args[0].number / 2
                                                                                : -1);
      return TFieldValue::OfInteger(args.at(0).integer * 2 + (name == "Twice" ? 0 : 1000));
    }
    // Only People has a last value; any other table gives nullopt.
    std::optional<std::int64_t> LastAutoInc(std::string_view table) const override {
      if (table == "People") return 7;
      return std::nullopt;
    }
  };
  class Catalog : public TCustomFunctionCatalog {
   public:
    // SameWord matches the name given in the expression; an unknown name gets nullptr.
    const TCustomFunction* FindFunction(std::string_view name) const override {
      if (SameWord(name, "Half")) return &half_;
      return SameWord(name, "Twice") ? &twice_ : nullptr;
    }
    // One argument, integer result.
    TCustomFunction twice_{"Twice", 1, kFieldTypeInteger};
    // One argument, a float result, and a float parameter type that makes the evaluator convert
    // the argument.
    TCustomFunction half_{"Half", 1, kFieldTypeFloat, 0, 0, {kFieldTypeFloat}};
  };
  const Catalog catalog;
  const Answering record;
  TExpressionEvaluator evaluator(FilterErrors());
  EXPECT_EQ(evaluator.Evaluate(*VerifiedExpression("Twice(Num)", &catalog), record),
            TFieldValue::OfInteger(84));
  EXPECT_EQ(evaluator.Evaluate(*VerifiedExpression("Half(Num)", &catalog), record),
            TFieldValue::OfFloat(21));
  EXPECT_EQ(evaluator.Evaluate(*VerifiedExpression("LASTAUTOINC('People')"), record),
            TFieldValue::OfInteger(7));
  // IDENT_CURRENT asks the record the same way as LASTAUTOINC, and the nullopt for an unknown
  // table becomes NULL.
  EXPECT_TRUE(evaluator.Evaluate(*VerifiedExpression("IDENT_CURRENT('Other')"), record).IsNull());
}

}  // namespace
}  // namespace vorezi
