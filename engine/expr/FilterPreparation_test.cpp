/*
 * Checks PrepareFilterComparisons from end to end. Each filter text is parsed and verified by the
 * test support helpers, prepared with the given options, and then evaluated on a one-field record
 * to see whether the record is accepted. The first test covers prefix stars, case folding, `<>`,
 * NULL names, and comparisons nested under NOT and IF. The second test checks which comparisons
 * preparation leaves alone and what shape a prepared prefix node takes.
 */
#include "engine/expr/FilterPreparation.h"

#include <gtest/gtest.h>

#include "engine/expr/ExpressionTestSupport.h"
#include "engine/expr/TExpressionEvaluator.h"

namespace vorezi {
namespace {

using testing::FilterErrors;
using testing::VerifiedExpression;

// A record whose Name is the given value and whose other fields are NULL.
class TNameRecord : public TExpressionRecord {
 public:
  // Field number 1 answers with the given name and every other number with NULL, so only
  // comparisons on field 1 see a value.
  explicit TNameRecord(TFieldValue name) : name_(std::move(name)) {}
  TFieldValue FieldValue(int fieldNo) const override {
    return fieldNo == 1 ? name_ : TFieldValue::Null();
  }

 private:
  TFieldValue name_;
};

TEST(FilterPreparation, OptionsShapeStringComparisons) {
  constexpr std::uint8_t kNone = 0;
  constexpr std::uint8_t kCase = kFilterCaseInsensitive;
  constexpr std::uint8_t kWhole = kFilterNoPartialCompare;
  struct Case {
    std::string filter;
    std::uint8_t options;
    std::string name;  // empty: NULL
    bool accepted;
  };
  // Each row holds a filter, its options, the name and whether the record is accepted. The 'S*m*'
  // rows show that only trailing stars mark a prefix. A lone '*' accepts any non-NULL name, and a
  // NULL name fails `=` and passes `<>`.
  const Case cases[] = {
      {"Name = 'Sm*'", kNone, "Smith", true},
      {"Name = 'Sm*'", kNone, "Sm", true},
      {"Name = 'Sm*'", kNone, "Snow", false},
      {"Name = 'Sm*'", kNone, "", false},
      {"Name = 'Sm**'", kNone, "Smith", true},
      {"'Sm*' = Name", kNone, "Smith", true},
      {"Name = 'Sm*'", kWhole, "Smith", false},
      {"Name = 'Sm*'", kWhole, "Sm*", true},
      {"Name = 'sm*'", kNone, "Smith", false},
      {"Name = 'sm*'", kCase, "SMALL", true},
      {"Name = 'smith'", kCase, "Smith", true},
      {"Name = 'smith'", kCase, "SMITH", true},
      {"Name = 'smith'", kCase, "Smithe", false},
      {"Name = 'smith'", kNone, "Smith", false},
      {"Name <> 'Sm*'", kNone, "Smith", false},
      {"Name <> 'Sm*'", kNone, "Snow", true},
      {"Name <> 'smith'", kCase, "SMITH", false},
      {"Name = 'S*m*'", kNone, "Smith", false},
      {"Name = 'S*m*'", kNone, "S*m*", true},
      {"Name = '*'", kNone, "x", true},
      {"Name = '*'", kNone, "", false},
      {"Name <> '*'", kNone, "", true},
      {"NOT (Name = 'Sm*') OR Name = 'x'", kNone, "Smith", false},
      {"IF(Name = 'Sm*', TRUE, FALSE)", kNone, "Smith", true},
  };
  // Each row gets a fresh tree, because preparation rewrites the tree in place.
  for (const Case& c : cases) {
    TExpTree tree = VerifiedExpression(c.filter);
    PrepareFilterComparisons(*tree, c.options);
    // An empty name in the table stands for NULL, so no row tests an empty text.
    const TNameRecord record(c.name.empty() ? TFieldValue::Null() : TFieldValue::OfText(c.name));
    EXPECT_EQ(TExpressionEvaluator(FilterErrors()).Accepts(*tree, record), c.accepted)
        << c.filter << " options " << int(c.options) << " on '" << c.name << "'";
  }
}

// Each filter lies outside what preparation changes. So even with the case-insensitive option, the
// root stays a Binary node with caseInsensitive false.
TEST(FilterPreparation, OnlyStringColumnsBesideStringConstantsChange) {
  for (const char* filter :
       {"Num = 1", "Name = [First Name]", "Birth = '2000-01-01'", "Name > 'Sm*'", "Notes = 'x*'"}) {
    TExpTree tree = VerifiedExpression(filter);
    PrepareFilterComparisons(*tree, kFilterCaseInsensitive);
    EXPECT_EQ(tree->kind, TExpKind::Binary) << filter;
    EXPECT_FALSE(tree->caseInsensitive) << filter;
  }
  // The trailing star is dropped: prefixLength counts the two characters kept, and the constant
  // holds just them.
  TExpTree prefix = VerifiedExpression("Name = 'Sm*'");
  PrepareFilterComparisons(*prefix, 0);
  EXPECT_EQ(prefix->kind, TExpKind::Compare);
  EXPECT_EQ(prefix->prefixLength, 2);
  EXPECT_EQ(prefix->right->value, TFieldValue::OfText("Sm"));
}

}  // namespace
}  // namespace vorezi
