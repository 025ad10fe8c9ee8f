#include "tools/vorezi/ArgumentScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorezi::tool {
namespace {

using TOption = TToolOption<int>;

const std::vector<TOption>& Options() {
  static const std::vector<TOption> options = {
      {"--index", "NAME", "", nullptr},
      {"--range", "FROM TO", "", nullptr},
      {"--all", "", "", nullptr},
      {"-c", "TEXT", "", nullptr},
      {"--help", "", "", nullptr, TOptionScope::kEveryCommand, "-h"},
  };
  return options;
}

// What a scanner reads from `args`, one entry an argument: "--option=value
// value" for an option (its spelling in the table), "word" for a positional
// word; after the last, the error that ended the reading, if any.
std::vector<std::string> Read(const std::vector<std::string>& args, TDashWord dashWord) {
  std::vector<std::string> read;
  TArgumentScanner<TOption> scanner(args, Options(), dashWord);
  try {
    while (std::optional<TArgument<TOption>> a = scanner.Next()) {
      std::string entry = a->option == nullptr ? "" : std::string(a->option->spelling) + "=";
      for (std::size_t i = 0; i < a->values.size(); ++i) entry += (i > 0 ? " " : "") + a->values[i];
      read.push_back(entry);
    }
  } catch (const TUsageError& e) {
    read.push_back("error: " + e.message);
  }
  return read;
}

TEST(ArgumentScanner, ReadsOptionsWithTheirValuesAndWordsInOrder) {
  struct TCase {
    std::vector<std::string> args;
    std::vector<std::string> read;
  };
  const TCase cases[] = {
      {{"dump", "t", "--index", "ByName"}, {"dump", "t", "--index=ByName"}},
      {{"--index=ByName", "dump"}, {"--index=ByName", "dump"}},
      {{"--index=", "dump"}, {"--index=", "dump"}},                    // an empty value
      {{"--index=a=b"}, {"--index=a=b"}},                              // split at the first '='
      {{"--index", "--all", "t"}, {"--index=--all", "t"}},             // a value is never an option
      {{"--range", "a", "b", "t"}, {"--range=a b", "t"}},              // two values
      {{"--all=yes", "t"}, {"--all=", "t"}},                           // a flag passes a value over
      {{"-c", "select", "-h"}, {"-c=select", "--help="}},              // short spellings
      {{"t", "--", "--all", "--", "-h"}, {"t", "--all", "--", "-h"}},  // words after "--"
      {{"-"}, {"-"}},
      {{"--index"}, {"error: --index needs a value"}},
      {{"t", "--range", "a"}, {"t", "error: --range needs two values: FROM TO"}},
      {{"--range=a", "b"}, {"error: --range needs two values: FROM TO"}},
      {{"t", "--bogus", "x"}, {"t", "error: unknown option --bogus"}},
      {{"--bogus=1"}, {"error: unknown option --bogus"}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Read(c.args, TDashWord::kPositional), c.read) << ::testing::PrintToString(c.args);
    EXPECT_EQ(Read(c.args, TDashWord::kUnknownOption), c.read) << ::testing::PrintToString(c.args);
  }
}

// A word with one dash that names no option: a negative key value for one
// program, a mistyped option for the other.
TEST(ArgumentScanner, AnUnknownDashWordIsAWordOrAnErrorAsTheProgramSays) {
  EXPECT_EQ(Read({"find", "-5", "-x"}, TDashWord::kPositional),
            (std::vector<std::string>{"find", "-5", "-x"}));
  EXPECT_EQ(Read({"find", "-5", "-x"}, TDashWord::kUnknownOption),
            (std::vector<std::string>{"find", "error: unknown option -5"}));
  // '=' joins a value only to an option spelt with "--".
  EXPECT_EQ(Read({"-c=x"}, TDashWord::kPositional), std::vector<std::string>{"-c=x"});
  EXPECT_EQ(Read({"-c=x"}, TDashWord::kUnknownOption),
            std::vector<std::string>{"error: unknown option -c=x"});
  EXPECT_EQ(Read({"find", "--", "-5"}, TDashWord::kUnknownOption),
            (std::vector<std::string>{"find", "-5"}));
}

}  // namespace
}  // namespace vorezi::tool
