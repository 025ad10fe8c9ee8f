/*
 * Checks TExpressionParser by parsing filter texts through the ParseFilter helper. Most tests
 * compare Render's text of the resulting tree against a table. Others check the CASE and CAST
 * fields, the positions of nodes, and the message, code and place of each fault. ExpectTrees
 * parses each TreeCase with a two-entry catalog, and the fault table runs each text through
 * FaultOf. The remaining tests cover the depth limit, floats out of range, and how names read when
 * no catalog is given.
 */
#include "engine/expr/TExpressionParser.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/expr/ExpressionTestSupport.h"

namespace vorezi {
namespace {

using testing::FaultOf;
using testing::ParseFilter;
using testing::Render;

// A catalog of exactly two functions that the tables below rely on: Twice, called with one
// argument, and Stamp2, called with none.
class TwoFunctions : public TCustomFunctionCatalog {
 public:
  // Walks the array in order and answers the first entry whose name SameWord matches. Any other
  // name gets nullptr, and the tables show that such a name is then read as a column.
  const TCustomFunction* FindFunction(std::string_view name) const override {
    for (const TCustomFunction& f : functions_) {
      if (SameWord(f.name, name)) return &f;
    }
    return nullptr;
  }

 private:
  const TCustomFunction functions_[2] = {{"Twice", 1, kFieldTypeInteger},
                                         {"Stamp2", 0, kFieldTypeTimestamp}};
};

// One table row: the filter text, and the exact text Render must produce for its tree.
struct TreeCase {
  std::string text;
  std::string tree;
};

// One catalog serves every row. A raised engine error becomes a failure that names the text and
// the message, so one bad row does not stop the rest of the table.
void ExpectTrees(const std::vector<TreeCase>& cases) {
  const TwoFunctions functions;
  for (const TreeCase& c : cases) {
    try {
      EXPECT_EQ(Render(*ParseFilter(c.text, &functions)), c.tree) << c.text;
    } catch (const EVOREZIEngineError& e) {
      ADD_FAILURE() << c.text << ": " << e.ErrorMessage();
    }
  }
}

// Left association shows as the first pair nested inside, as in a - b - c. The rows also show that
// || gives the same node as +, and that the two bars are accepted with a blank between them. The
// MOD operator groups with * inside a sum, and NOT takes the whole comparison a = b before AND.
TEST(ExpressionParser, PrecedenceAndAssociation) {
  ExpectTrees({
      {"a = 1 OR b = 2 AND c = 3", "(11 (3 [a] 1) (10 (3 [b] 2) (3 [c] 3)))"},
      {"a OR b OR c", "(11 (11 [a] [b]) [c])"},
      {"a - b - c", "(18 (18 [a] [b]) [c])"},
      {"a / b * c", "(19 (20 [a] [b]) [c])"},
      {"a + b * c MOD 2", "(17 [a] (72 (19 [b] [c]) 2))"},
      {"(a + b) * c", "(19 (17 [a] [b]) [c])"},
      {"NOT a = b AND c", "(10 (9 (3 [a] [b])) [c])"},
      {"-a + +2", "(17 (15 [a]) (16 2))"},
      {"a || 'x' || b", "(17 (17 [a] 'x') [b])"},
      {"a | | b", "(17 [a] [b])"},
  });
}

// Operators written with two signs are accepted with blanks or a line break between the signs, and
// > < gives the same node as <>. IS NULL and IS NOT NULL become comparisons with a NULL constant.
// NOT BETWEEN binds before a following AND, and the IN (SELECT ...) rows keep only the left
// operand in the rendered node.
TEST(ExpressionParser, ComparisonForms) {
  ExpectTrees({
      {"a = b", "(3 [a] [b])"},
      {"a <> b", "(4 [a] [b])"},
      {"a > < b", "(4 [a] [b])"},
      {"a > b", "(5 [a] [b])"},
      {"a < b", "(6 [a] [b])"},
      {"a > = b", "(7 [a] [b])"},
      {"a <\n= b", "(8 [a] [b])"},
      {"a IS NULL", "(3 [a] NULL)"},
      {"a is not null", "(4 [a] NULL)"},
      {"a = ''", "(3 [a] NULL)"},
      {"a BETWEEN 1 AND 2", "x33([a] 1 2)"},
      {"a NOT BETWEEN 1 AND 2 AND b", "(10 x34([a] 1 2) [b])"},
      {"a LIKE 'S%'", "x28([a] 'S%')"},
      {"a NOT LIKE b || 'x' ESCAPE '!'", "x35([a] (17 [b] 'x') '!')"},
      {"a IN (1, 2 + 3, #65)", "x29([a] 1 (17 2 3) 'A')"},
      {"a NOT IN ('x')", "x36([a] 'x')"},
      {"a IN (SELECT b FROM t WHERE (c = 1))", "x30([a])"},
      {"a NOT IN (select b from t)", "x37([a])"},
  });
}

// Bracketed and double-quoted names both read as columns, the blanks inside brackets are trimmed,
// and a keyword enclosed this way is a name. Year is also a plain column here. A doubled single
// quote inside a string is one quote, and 2147483648, past the 32-bit range, is still an integer
// constant.
TEST(ExpressionParser, PrimariesAndNames) {
  ExpectTrees({
      {"TRUE AND NOT FALSE OR NULL", "(11 (10 TRUE (9 FALSE)) NULL)"},
      {"[First Name] = \"First Name\"", "(3 [First Name] [First Name])"},
      {"[ padded ] = 'it''s'", "(3 [padded] 'it's')"},
      {"[AND] = \"NOT\"", "(3 [AND] [NOT])"},
      {"Year = 2000", "(3 [Year] 2000)"},
      {"x = 2147483648 + 1.5", "(3 [x] (17 2147483648 1.500000))"},
  });
}

// Each alias maps to the same code as its main spelling, and the keyword and comma forms of an
// argument list build the same arguments. LTRIM, RTRIM and ALLTRIM supply a single blank as the
// characters to trim. PI, RAND and the CURRENT_ functions may be written without parentheses. Both
// catalog functions render with the same code, whatever their names.
TEST(ExpressionParser, EveryFunctionForm) {
  ExpectTrees({
      {"UPPER(a)", "f31([a])"},
      {"ucase(a)", "f31([a])"},
      {"LOWER(a)", "f32([a])"},
      {"LCASE(a)", "f32([a])"},
      {"SUBSTRING(a FROM 2 FOR 3)", "f38([a] 2 3)"},
      {"SUBSTRING(a, 2, 3)", "f38([a] 2 3)"},
      {"SUBSTRING(a FROM 2)", "f38([a] 2)"},
      {"SUBSTRING(a, 2)", "f38([a] 2)"},
      {"REPLACE('x' WITH 'y' IN a)", "f39('x' 'y' [a])"},
      {"REPLACE('x', 'y', a)", "f39('x' 'y' [a])"},
      {"POS('x' IN a)", "f40('x' [a])"},
      {"POSITION('x', a)", "f40('x' [a])"},
      {"OCCURS('x' IN a)", "f41('x' [a])"},
      {"TRIM(LEADING 'x' FROM a)", "f42('x' [a])"},
      {"TRIM(TRAILING 'x' FROM a)", "f43('x' [a])"},
      {"TRIM(BOTH 'x' FROM a)", "f44('x' [a])"},
      {"LTRIM(a)", "f42(' ' [a])"},
      {"RTRIM(a)", "f43(' ' [a])"},
      {"ALLTRIM(a)", "f44(' ' [a])"},
      {"LENGTH(a)", "f45([a])"},
      {"LEFT(a FOR 2)", "f46([a] 2)"},
      {"RIGHT(a, 2)", "f47([a] 2)"},
      {"REPEAT(a FOR 2)", "f48([a] 2)"},
      {"CONCAT(a WITH b)", "f49([a] [b])"},
      {"CONCAT(a, b)", "f49([a] [b])"},
      {"CAST(a = 1 OR b AS VARCHAR(10))", "f50((11 (3 [a] 1) [b]))"},
      {"CAST(a, MONEY)", "f50([a])"},
      {"EXTRACT(YEAR FROM a)", "f51([a])"},
      {"EXTRACT(week FROM a)", "f53([a])"},
      {"EXTRACT(DAYOFYEAR FROM a)", "f56([a])"},
      {"EXTRACT(MSECOND FROM a)", "f60([a])"},
      {"YEARSFROMMSECS(a)", "f61([a])"},
      {"MINSFROMMSECS(a)", "f64([a])"},
      {"MSECSFROMMSECS(a)", "f66([a])"},
      {"IF(a = 1 OR b THEN 1 ELSE 2)", "f67((11 (3 [a] 1) [b]) 1 2)"},
      {"IF(a, b OR c, 2)", "f67([a] (11 [b] [c]) 2)"},
      {"COALESCE(a)", "f68([a])"},
      {"COALESCE(a, b OR c, NULL)", "f68([a] (11 [b] [c]) NULL)"},
      {"IFNULL(a THEN 1 ELSE 2)", "f69([a] 1 2)"},
      {"ABS(a)", "f70([a])"},
      {"ROUND(a TO 2)", "f71([a] 2)"},
      {"ROUND(a)", "f71([a])"},
      {"MOD(a, b)", "f72([a] [b])"},
      {"ACOS(a)", "f73([a])"},
      {"ATAN2(a, b)", "f76([a] [b])"},
      {"CEIL(a)", "f77([a])"},
      {"CEILING(a)", "f77([a])"},
      {"DEGREES(a)", "f80([a])"},
      {"FLOOR(a)", "f82([a])"},
      {"LOG10(a)", "f84([a])"},
      {"PI", "f85()"},
      {"PI ( )", "f85()"},
      {"POWER(a TO 2)", "f86([a] 2)"},
      {"POWER(a, 2)", "f86([a] 2)"},
      {"RAND", "f88()"},
      {"RAND()", "f88()"},
      {"RAND(10)", "f88(10)"},
      {"RAND(RANGE 10)", "f88(10)"},
      {"SIGN(a)", "f89([a])"},
      {"TAN(a)", "f92([a])"},
      {"TRUNC(a, 1)", "f93([a] 1)"},
      {"TRUNCATE(a TO 1)", "f93([a] 1)"},
      {"TEXTSEARCH('w' IN a)", "f94('w' [a])"},
      {"TEXTOCCURS('w', a)", "f95('w' [a])"},
      {"LASTAUTOINC('t')", "f96('t')"},
      {"IDENT_CURRENT('t')", "f97('t')"},
      {"CURRENT_DATE", "f99()"},
      {"CURRENT_TIME()", "f100()"},
      {"CURRENT_TIMESTAMP", "f101()"},
      {"CURRENT_GUID", "f102()"},
      {"NULLIF(a, b OR c)", "f105([a] (11 [b] [c]))"},
      {"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END", "f106([a] 1 'x' 2 'y' 'z')"},
      {"CASE WHEN a OR b THEN 1 END", "f106((11 [a] [b]) 1)"},
      {"Twice(a OR b)", "f98((11 [a] [b]))"},
      {"Stamp2()", "f98()"},
  });
}

// CAST renders only its operand, so its target type is checked here in the cast fields. CHAR with
// no length gets size 1, and DECIMAL(10, 4) keeps its scale of 4 while castSize stays 0. INTEGER
// and INT differ only when IDENTITY is added, which sets the auto-increment subtype.
TEST(ExpressionParser, CaseAndCastRecordTheirShape) {
  const TExpTree withOperand = ParseFilter("CASE a WHEN 1 THEN 2 ELSE 3 END");
  EXPECT_TRUE(withOperand->hasCaseOperand);
  EXPECT_TRUE(withOperand->hasElse);
  const TExpTree bare = ParseFilter("CASE WHEN a THEN 2 END");
  EXPECT_FALSE(bare->hasCaseOperand);
  EXPECT_FALSE(bare->hasElse);

  struct Case {
    std::string text;
    std::uint8_t type, subType;
    std::uint16_t size;
    std::uint8_t scale;
  };
  const Case casts[] = {
      {"CAST(a AS VARCHAR(10))", kFieldTypeString, 0, 10, 0},
      {"CAST(a AS CHAR)", kFieldTypeString, kSubTypeFixedChar, 1, 0},
      {"CAST(a AS WIDECHAR(256))", kFieldTypeString, kSubTypeWideString, 256, 0},
      {"CAST(a AS INTEGER IDENTITY)", kFieldTypeInteger, kSubTypeAutoInc, 0, 0},
      {"CAST(a AS INT)", kFieldTypeInteger, 0, 0, 0},
      {"CAST(a AS DECIMAL(10, 4))", kFieldTypeBcd, 0, 0, 4},
      {"CAST(a AS MONEY)", kFieldTypeFloat, kSubTypeCurrency, 0, 0},
      {"CAST(a AS VARBINARY(512))", kFieldTypeVarBytes, 0, 512, 0},
      {"CAST(a AS MEMO)", kFieldTypeBlob, kSubTypeMemo, 0, 0},
      {"CAST(a AS BIT)", kFieldTypeBoolean, 0, 0, 0},
  };
  for (const Case& c : casts) {
    const TExpTree tree = ParseFilter(c.text);
    EXPECT_EQ(tree->castType, c.type) << c.text;
    EXPECT_EQ(tree->castSubType, c.subType) << c.text;
    EXPECT_EQ(tree->castSize, c.size) << c.text;
    EXPECT_EQ(tree->castScale, c.scale) << c.text;
  }
}

// Lines and columns count from 1, and \r\n counts as one line break, so AND after two blanks on
// the second line is at 2:3. A comparison sits at its operator: > is the 13th character of that
// line. Its bracketed column operand sits at its opening bracket, 2:7, and the string after the
// next break sits at 3:2.
TEST(ExpressionParser, NodesKeepTheirPositions) {
  const TExpTree tree = ParseFilter("a = 1\r\n  AND [b c] >\n 'x'");
  EXPECT_EQ(tree->text, "AND");
  EXPECT_EQ(std::pair(tree->line, tree->column), std::pair(2, 3));
  const TExpToken& compare = *tree->right;
  EXPECT_EQ(std::pair(compare.line, compare.column), std::pair(2, 13));
  EXPECT_EQ(std::pair(compare.left->line, compare.left->column), std::pair(2, 7));
  EXPECT_EQ(std::pair(compare.right->line, compare.right->column), std::pair(3, 2));
}

// Every fault must carry VOREZI_INVALIDFILTER. A missing token is placed one column past the end
// of the text: "a = 1 AND (" is 11 characters long, so its fault is at 1:12, and a trailing line
// break moves it to 2:1. A token that cannot stand where it is found is placed at that token.
// Examples are the dot of a qualified name, the second NOT, or an aggregate's name.
TEST(ExpressionParser, FaultsNameTheTokenAndItsPlace) {
  struct Case {
    std::string text;
    std::string message;
    std::int32_t line, column;
  };
  const std::string kIn = " in filter expression";
  const std::string kInvalid = " found  in filter expression";
  const Case cases[] = {
      {"", "Missing expression" + kIn, 1, 1},
      {"SUM(Amount) > 1", "Invalid expression SUM" + kInvalid, 1, 1},
      {"x = 1 AND\n  count(b) > 0", "Invalid expression count" + kInvalid, 2, 3},
      {"a = 1 AND (", "Missing expression" + kIn, 1, 12},
      {"a = 1 AND (b", "Missing )" + kIn, 1, 13},
      {"a = 1 AND (b\n", "Missing )" + kIn, 2, 1},
      {"a = 1)", "Invalid expression )" + kInvalid, 1, 6},
      {"a = 1 b", "Invalid expression b" + kInvalid, 1, 7},
      {"People.Name = 'x'", "Invalid expression ." + kInvalid, 1, 7},
      {"[People].Name = 'x'", "Invalid expression ." + kInvalid, 1, 9},
      {"NOT NOT a", "Invalid expression NOT" + kInvalid, 1, 5},
      {"- -a", "Invalid expression -" + kInvalid, 1, 3},
      {"a = THEN", "Invalid expression THEN" + kInvalid, 1, 5},
      {"a | b", "Expected | but instead found b" + kIn, 1, 5},
      {"a IS b", "Expected NULL or NOT but instead found b" + kIn, 1, 6},
      {"a IS NOT 1", "Expected NULL but instead found 1" + kIn, 1, 10},
      {"a IS", "Missing NULL or NOT" + kIn, 1, 5},
      {"a NOT = 1", "Expected BETWEEN, LIKE, or IN but instead found =" + kIn, 1, 7},
      {"a BETWEEN 1 OR 2", "Expected AND but instead found OR" + kIn, 1, 13},
      {"a IN 1", "Expected ( but instead found 1" + kIn, 1, 6},
      {"a IN (1 2)", "Expected ) but instead found 2" + kIn, 1, 9},
      {"a IN (SELECT x FROM (t)", "Missing )" + kIn, 1, 24},
      {"UPPER a", "Expected ( but instead found a" + kIn, 1, 7},
      {"UPPER(a", "Missing )" + kIn, 1, 8},
      {"SUBSTRING(a 2)", "Expected FROM or , but instead found 2" + kIn, 1, 13},
      {"SUBSTRING(a FROM 2 3)", "Expected ) but instead found 3" + kIn, 1, 20},
      {"LEFT(a)", "Expected FOR or , but instead found )" + kIn, 1, 7},
      {"REPLACE('a' WITH 'b' a)", "Expected IN or , but instead found a" + kIn, 1, 22},
      {"CONCAT(a b)", "Expected WITH or , but instead found b" + kIn, 1, 10},
      {"CAST(a b)", "Expected AS or , but instead found b" + kIn, 1, 8},
      {"POWER(a b)", "Expected TO or , but instead found b" + kIn, 1, 9},
      {"IF(a 1 ELSE 2)", "Expected THEN or , but instead found 1" + kIn, 1, 6},
      {"IF(a THEN 1 2)", "Expected ELSE or , but instead found 2" + kIn, 1, 13},
      {"MOD(a 2)", "Expected , but instead found 2" + kIn, 1, 7},
      {"NULLIF(a THEN 2)", "Expected , but instead found THEN" + kIn, 1, 10},
      {"SUBSTRING(a = 1, 2)", "Expected FROM or , but instead found =" + kIn, 1, 13},
      {"TEXTSEARCH('w' IN a + b)", "Expected ) but instead found +" + kIn, 1, 21},
      {"LASTAUTOINC(a + 1)", "Expected ) but instead found +" + kIn, 1, 15},
      {"TRIM(a FROM b)", "Expected LEADING, TRAILING, or BOTH but instead found a" + kIn, 1, 6},
      {"TRIM(LEADING 'x' b)", "Expected FROM but instead found b" + kIn, 1, 18},
      {"EXTRACT(CENTURY FROM a)",
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
       "but instead found CENTURY" +
           kIn,
       1, 9},
      {"EXTRACT(YEAR a)", "Expected FROM but instead found a" + kIn, 1, 14},
      {"CAST(a AS TEXT)", "Expected SQL data type but instead found TEXT" + kIn, 1, 11},
      {"CAST(a AS VARCHAR)", "Expected ( but instead found )" + kIn, 1, 18},
      {"CAST(a AS VARCHAR(0))",
       "Length argument must be greater than 0 and less than or equal to 512", 1, 19},
      {"CAST(a AS WIDECHAR(257))",
       "Length argument must be greater than 0 and less than or equal to 256", 1, 20},
      {"CAST(a AS CHAR('x'))",
       "Length argument must be greater than 0 and less than or equal to 512", 1, 16},
      {"CAST(a AS DECIMAL(10, 5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0",
       1, 23},
      {"CASE a THEN 1 END", "Expected WHEN but instead found THEN" + kIn, 1, 8},
      {"CASE WHEN a 1 END", "Expected THEN but instead found 1" + kIn, 1, 13},
      {"CASE WHEN a THEN 1", "Missing END" + kIn, 1, 19},
      {"CASE WHEN a THEN 1 ELSE 2 WHEN", "Expected END but instead found WHEN" + kIn, 1, 27},
      {"PI(1)", "Expected ) but instead found 1" + kIn, 1, 4},
      {"Twice(a, b)", "Expected ) but instead found ," + kIn, 1, 8},
      {"Twice()", "Invalid expression )" + kInvalid, 1, 7},
      {"Stamp2", "Missing (" + kIn, 1, 7},
  };
  // With this catalog, Twice and Stamp2 are functions, so calling them with the wrong arguments
  // faults instead of reading them as columns.
  const TwoFunctions functions;
  for (const Case& c : cases) {
    const auto fault = FaultOf([&] { ParseFilter(c.text, &functions); });
    EXPECT_TRUE(fault.raised) << c.text;
    EXPECT_EQ(fault.code, VOREZI_INVALIDFILTER) << c.text;
    EXPECT_EQ(fault.message, c.message) << c.text;
    EXPECT_EQ(std::pair(fault.line, fault.column), std::pair(c.line, c.column)) << c.text;
  }
}

TEST(ExpressionParser, DepthIsBounded) {
  // Every pass over a tree recurses once a level, so the parser refuses
  // trees and nestings deeper than the limit instead of running out of stack.
  const int limit = kMaxExpressionDepth;
  // Wraps a in the given number of parentheses and compares it with 1. The parentheses add no
  // nodes, so the tree has depth 2 however many there are.
  auto nested = [](int levels) {
    return std::string(levels, '(') + "a" + std::string(levels, ')') + " = 1";
  };
  // Builds a chain of additions, each over the last, so operators additions give operators + 1
  // levels: limit - 1 additions reach exactly depth limit.
  auto chained = [](int operators) {
    std::string text = "a";
    for (int i = 0; i < operators; ++i) text += " + a";
    return text;
  };
  // levels calls of ABS around a give levels + 1 levels, so limit - 1 calls reach exactly depth
  // limit.
  auto calls = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "ABS(";
    return text + "a" + std::string(levels, ')');
  };
  EXPECT_EQ(ParseFilter(nested(limit - 1))->depth, 2);
  EXPECT_EQ(ParseFilter(chained(limit - 1))->depth, limit);
  EXPECT_EQ(ParseFilter(calls(limit - 1))->depth, limit);
  const std::string kTooDeep = "Expression nested too deeply in filter expression";
  // Cases one level past the passing ones, or with far more parentheses or additions, all fault
  // with the same message. nested(100000) is refused by the count of open parentheses, even though
  // its tree would have depth 2.
  for (const std::string& text : {nested(100000), chained(limit), calls(limit), chained(100000)}) {
    const auto fault = FaultOf([&] { ParseFilter(text); });
    EXPECT_EQ(fault.message, kTooDeep) << text.substr(0, 40);
  }
}

// A float literal beyond range is refused as an invalid token at the literal itself, column 5.
TEST(ExpressionParser, FloatsBeyondRangeAreRefused) {
  const auto fault = FaultOf([] { ParseFilter("a > 1e999"); });
  EXPECT_EQ(fault.message, "Invalid expression 1e999 found  in filter expression");
  EXPECT_EQ(fault.column, 5);
}

TEST(ExpressionParser, CustomFunctionsNeedTheCatalog) {
  // Without the catalog the name is a column, and a call of it is a fault.
  EXPECT_EQ(Render(*ParseFilter("Stamp2 = 1")), "(3 [Stamp2] 1)");
  // Without a catalog, Twice is a column name, so the parenthesis after it is the token that
  // cannot follow.
  const auto fault = FaultOf([] { ParseFilter("Twice(a) = 1"); });
  EXPECT_EQ(fault.message, "Invalid expression ( found  in filter expression");
}

}  // namespace
}  // namespace vorezi
