/*
 * Tests BuildFilterTree end to end against the shared every-type fields, naming the table People
 * and the database Site. The tests cover faults of whole filters, with their message and place,
 * and how prepared comparisons look in the tree.
 */
#include "engine/expr/FilterExpression.h"

#include <gtest/gtest.h>

#include "engine/expr/ExpressionTestSupport.h"

namespace vorezi {
namespace {

using testing::EveryTypeFields;

TExpTree Build(std::string_view text, std::uint8_t options = 0) {
  const TFieldListColumns columns(EveryTypeFields());
  return BuildFilterTree(TDataEngine::Instance(), text, options, columns, nullptr, "People",
                         "Site");
}

TEST(FilterExpression, FaultsOfWholeFilters) {
  struct Case {
    std::string text;
    std::string message;
    std::int32_t line, column;
  };
  // Positions count from 1 and point just past the last text read: "Name = 'x' AND (Num > 1" ends
  // at column 23, so the missing ) is reported at column 24.
  const Case cases[] = {
      {"Name", "filter expression must be a boolean expression", 1, 1},
      {"SUM(Amount) > 1", "Invalid expression SUM found  in filter expression", 1, 1},
      {"Name = 'x' AND\n  (", "Missing expression in filter expression", 2, 4},
      {"Name = 'x' AND (Num > 1", "Missing ) in filter expression", 1, 24},
  };
  for (const Case& c : cases) {
    try {
      Build(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const EVOREZIEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VOREZI_INVALIDFILTER) << c.text;
      EXPECT_EQ(e.ErrorTableName(), "People");
      EXPECT_EQ(e.ErrorDatabaseName(), "Site");
      EXPECT_EQ(e.ErrorMessage(), c.message) << c.text;
      EXPECT_EQ(std::pair(e.ErrorLine(), e.ErrorColumn()), std::pair(c.line, c.column)) << c.text;
      EXPECT_EQ(TDataEngine::Instance().GetErrorMessage(VOREZI_INVALIDFILTER),
                "Filter error for the table 'People' - " + c.message + " at line " +
                    std::to_string(c.line) + ", column " + std::to_string(c.column));
    }
  }
}

TEST(FilterExpression, BracketsAndQuotesNameTheSameColumnAndOptionsApply) {
  const TExpTree bracketed = Build("[First Name] = 'Ann'");
  const TExpTree quoted = Build("\"First Name\" = 'Ann'");
  EXPECT_EQ(bracketed->left->fieldNo, quoted->left->fieldNo);
  EXPECT_EQ(Build("Name = 'smith'", kFilterCaseInsensitive)->kind, TExpKind::Compare);
  // One trailing star leaves the prefix Sm, of length 2; with kFilterNoPartialCompare the prefix
  // length stays 0.
  EXPECT_EQ(Build("Name = 'Sm*'")->prefixLength, 2);
  EXPECT_EQ(Build("Name = 'Sm*'", kFilterNoPartialCompare)->prefixLength, 0);
}

}  // namespace
}  // namespace vorezi
