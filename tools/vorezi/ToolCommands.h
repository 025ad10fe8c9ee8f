// The command tables of the tools' programs (vorezi, qelsite). A program
// lists each of its commands once (its name, arguments, options, help and
// handler) and each of its options once (spelling, value, help and what it
// sets); from those rows it reads its command line (ArgumentScanner.h),
// words its usage errors and lays out its --help, so that a new command is
// one more row. What the rows mean is here, once for both programs; the
// wording of their messages stays each program's own.
//
// Thread contract: the tables are constants, shared freely.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorezi::tool {

// A command line the program does not take; the message says what is wrong.
struct TUsageError {
  std::string message;
};

// Which commands take an option.
enum class TOptionScope {
  kEveryCommand,  // all of them
  kItsCommands,   // the commands that list it; any other refuses it
  // The commands that list it use it; the others let it pass unused, as
  // they always have, so that scripts giving it to every command still run.
  kIgnoredElsewhere,
};

// An option of a program; `Settings` is what the program makes of its
// command line.
template <class Settings>
struct TToolOption {
  using TApply = void (*)(Settings& settings, const std::vector<std::string>& values);

  std::string_view spelling;  // "--index"
  // The value as the help shows it, a word for each argument the option
  // takes ("NAME", "FROM TO"); empty for a flag.
  std::string_view value;
  // The help, a line of text a line; empty where the help of another option
  // tells of this one.
  std::string_view help;
  TApply apply;
  TOptionScope scope = TOptionScope::kItsCommands;
  std::string_view alias = {};  // a second spelling ("-h" beside "--help")
};

// The spellings a row names, in order: at most ten, the slots after the
// last one empty. (A fixed array rather than a vector: GCC 12 fails on a
// defaulted vector member of the class template below.)
struct TNames {
  std::array<std::string_view, 10> names = {};

  const std::string_view* begin() const { return names.data(); }
  const std::string_view* end() const {
    return std::find(names.data(), names.data() + names.size(), std::string_view());
  }
};

// A command of a program; `Action` is what the program runs for it.
template <class Action>
struct TToolCommand {
  std::string_view name;
  // The help, a line of text a line; empty for a command the help does not
  // list.
  std::string_view help = {};
  // The positional arguments after the name as the help shows them, with
  // the options the command cannot do without.
  std::string_view arguments = {};
  std::size_t least = 0;  // how many positional arguments it takes
  std::size_t most = 0;
  // The options it takes besides those every command takes, in the order
  // its synopsis shows them.
  TNames options = {};
  // Of those, the ones it cannot run without (given with a value that is
  // not empty).
  TNames required = {};
  Action action = {};
};

// The number of arguments an option takes: the words of its value.
std::size_t ValueCount(std::string_view value);

// "a", "a and b", "a, b and c".
std::string ListText(const std::vector<std::string_view>& items);

// How a --help listing places a label that reaches the text's column.
enum class TLabelOverflow {
  kTwoSpaces,  // its text follows two spaces on, on the same line
  kTextBelow,  // its text starts on the next line
};

// One entry of a --help listing: the label ("info", "--index NAME") from
// the third column, its text from `column` on, and each further line of the
// text indented to that column. A label of several lines (a synopsis
// wrapped by the caller, its further lines indented) is placed by its last
// line.
std::string HelpEntry(std::string_view label, std::string_view text, std::size_t column,
                      TLabelOverflow overflow);

// `words` joined by spaces into lines of at most `width` columns (a long
// synopsis in a --help listing): the first line starts at `column`, each
// further one is indented by `indent` spaces. A word is never split.
std::string WrappedWords(const std::vector<std::string>& words, std::size_t column,
                         std::size_t indent, std::size_t width);

template <class Command>
const Command* FindCommand(const std::vector<Command>& commands, std::string_view name) {
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const Command& c) { return c.name == name; });
  return found == commands.end() ? nullptr : &*found;
}

template <class Option>
const Option* FindOption(const std::vector<Option>& options, std::string_view spelling) {
  const auto found = std::find_if(options.begin(), options.end(), [&](const Option& o) {
    return o.spelling == spelling || (!o.alias.empty() && o.alias == spelling);
  });
  return found == options.end() ? nullptr : &*found;
}

template <class Command>
bool ListsOption(const Command& command, std::string_view spelling) {
  return std::find(command.options.begin(), command.options.end(), spelling) !=
         command.options.end();
}

template <class Command>
bool TakesArgumentCount(const Command& command, std::size_t count) {
  return count >= command.least && count <= command.most;
}

// The options a command line gave, in order: each as its table spells it,
// with its first value (empty for a flag).
using TGivenOptions = std::vector<std::pair<std::string_view, std::string>>;

bool IsGiven(const TGivenOptions& given, std::string_view spelling);

// The first option given that the command does not take (of those that
// only their commands take); empty when there is none.
template <class Command, class Option>
std::string_view RefusedOption(const Command& command, const std::vector<Option>& options,
                               const TGivenOptions& given) {
  for (const auto& [spelling, value] : given) {
    const Option* option = FindOption(options, spelling);
    if (option != nullptr && option->scope == TOptionScope::kItsCommands &&
        !ListsOption(command, spelling))
      return spelling;
  }
  return {};
}

// The first option that the command cannot do without and that is not
// given with a value; empty when there is none.
template <class Command>
std::string_view MissingOption(const Command& command, const TGivenOptions& given) {
  for (std::string_view required : command.required) {
    const bool present = std::any_of(given.begin(), given.end(), [&](const auto& option) {
      return option.first == required && !option.second.empty();
    });
    if (!present) return required;
  }
  return {};
}

}  // namespace vorezi::tool
