/*
 * Tests of the help layout and message helpers of the command tables. They pin the exact text of
 * help entries at column 12 for short, long and multi-line labels, line wrapping at its boundary
 * widths, and the English lists and value word counts.
 */
#include "tools/vorezi/ToolCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorezi::tool {
namespace {

// With column 12, "  info" is 6 columns and gets 6 spaces, while "  add-index" is 11 and gets 1. "
// drop-index" is exactly 12, not below the column, so it takes the overflow rule.
TEST(ToolCommands, AHelpEntryStartsItsTextAtTheColumnWhateverTheLabel) {
  struct TCase {
    const char* what;
    std::string label, text;
    TLabelOverflow overflow;
    std::string entry;
  };
  const TCase cases[] = {
      {"a short label is padded", "info", "the header", TLabelOverflow::kTwoSpaces,
       "  info      the header\n"},
      {"a label that leaves one space", "add-index", "add one", TLabelOverflow::kTwoSpaces,
       "  add-index add one\n"},
      {"a label that reaches the column", "drop-index", "remove one", TLabelOverflow::kTwoSpaces,
       "  drop-index  remove one\n"},
      {"a label beyond the column", "backup-info", "what", TLabelOverflow::kTwoSpaces,
       "  backup-info  what\n"},
      {"text below a long label", "encode --alph", "read", TLabelOverflow::kTextBelow,
       "  encode --alph\n            read\n"},
      {"text below a short label stays beside it", "users", "list", TLabelOverflow::kTextBelow,
       "  users     list\n"},
      {"further lines of the text", "repair", "check and fix\n(kept first)",
       TLabelOverflow::kTwoSpaces, "  repair    check and fix\n            (kept first)\n"},
      {"a label of two lines is placed by its last", "people [--a N]\n         [--b]", "make",
       TLabelOverflow::kTextBelow, "  people [--a N]\n         [--b]\n            make\n"},
      {"a short last line of a label", "people [--a N]\n   [--b]", "make",
       TLabelOverflow::kTextBelow, "  people [--a N]\n   [--b]    make\n"},
  };
  // All cases share column 12, so each expected entry shows where that column falls against its
  // label.
  for (const TCase& c : cases)
    EXPECT_EQ(HelpEntry(c.label, c.text, 12, c.overflow), c.entry) << c.what;
}

// Each expected string starts at the given column but holds no leading indent, because the caller
// has already placed the first line.
TEST(ToolCommands, WrappedWordsBreakBetweenWordsOnly) {
  const std::vector<std::string> words = {"people", "[--individuals N]", "[--seed S]", "[--demo]"};
  // The whole synopsis fits: one line.
  EXPECT_EQ(WrappedWords(words, 2, 9, 80), "people [--individuals N] [--seed S] [--demo]");
  // 2 + "people [--individuals N] [--seed S]" is 37 columns: the next word
  // would end at 46.
  EXPECT_EQ(WrappedWords(words, 2, 9, 45),
            "people [--individuals N] [--seed S]\n         [--demo]");
  EXPECT_EQ(WrappedWords(words, 2, 9, 46), "people [--individuals N] [--seed S] [--demo]");
  // A word longer than the width stands on a line of its own, whole.
  EXPECT_EQ(WrappedWords(words, 2, 4, 10),
            "people\n    [--individuals N]\n    [--seed S]\n    [--demo]");
  // No words give an empty text, with no indent added.
  EXPECT_EQ(WrappedWords({}, 2, 4, 10), "");
}

// ValueCount sees "json|csv" as one word, because only spaces separate words.
TEST(ToolCommands, ListsAndValueWords) {
  EXPECT_EQ(ListText({}), "");
  EXPECT_EQ(ListText({"import"}), "import");
  EXPECT_EQ(ListText({"dump", "count"}), "dump and count");
  EXPECT_EQ(ListText({"records", "dump", "find", "import"}), "records, dump, find and import");
  EXPECT_EQ(ValueCount(""), 0u);
  EXPECT_EQ(ValueCount("json|csv"), 1u);
  EXPECT_EQ(ValueCount("FROM TO"), 2u);
  EXPECT_EQ(ValueCount(" A  B C "), 3u);
}

}  // namespace
}  // namespace vorezi::tool
