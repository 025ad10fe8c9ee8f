// Reads the command line of a tool's program (vorezi, qelsite) against its
// table of options (ToolCommands.h), one argument at a time.
//
// Thread contract: a scanner belongs to the thread that reads with it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/vorezi/ToolCommands.h"

namespace vorezi::tool {

// What to make of a word that starts with '-' and names no option.
enum class TDashWord {
  kPositional,     // a positional argument (a negative number, say)
  kUnknownOption,  // a usage error
};

// One argument of a command line: an option with its values, or a
// positional word.
template <class Option>
struct TArgument {
  const Option* option = nullptr;   // nullptr for a positional word
  std::vector<std::string> values;  // the option's values, or the word
};

// Reads a command line one argument at a time. Options may stand anywhere,
// before or after the positional words; a value follows its option as the
// next argument(s), or, for an option spelt with "--", after '=' in the same
// argument ("--index=ByName"; a flag passes such a value over). After "--"
// every argument is a positional word.
template <class Option>
class TArgumentScanner {
 public:
  TArgumentScanner(const std::vector<std::string>& args, const std::vector<Option>& options,
                   TDashWord dashWord)
      : args_(args), options_(options), dashWord_(dashWord) {}

  // The next argument; nullopt after the last. Raises TUsageError for an
  // unknown option and for one whose values are missing.
  std::optional<TArgument<Option>> Next() {
    if (next_ >= args_.size()) return std::nullopt;
    std::string arg = args_[next_++];
    if (!optionsEnded_ && arg == "--") {
      optionsEnded_ = true;
      return Next();
    }
    if (optionsEnded_) return TArgument<Option>{nullptr, {arg}};
    const bool doubleDash = arg.rfind("--", 0) == 0;
    std::optional<std::string> inlineValue;
    if (const std::size_t eq = arg.find('='); doubleDash && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const Option* option = FindOption(options_, arg);
    if (option == nullptr) {
      if (doubleDash || (dashWord_ == TDashWord::kUnknownOption && arg.size() > 1 && arg[0] == '-'))
        throw TUsageError{"unknown option " + arg};
      return TArgument<Option>{nullptr, {arg}};
    }
    TArgument<Option> argument{option, {}};
    const std::size_t count = ValueCount(option->value);
    if (count > 1 && (inlineValue || next_ + count > args_.size())) {
      throw TUsageError{arg + " needs " + (count == 2 ? "two" : std::to_string(count)) +
                        " values: " + std::string(option->value)};
    }
    if (count == 1 && inlineValue) {
      argument.values.push_back(*inlineValue);
    } else if (count > 0) {
      if (next_ + count > args_.size()) throw TUsageError{arg + " needs a value"};
      argument.values.assign(args_.begin() + static_cast<std::ptrdiff_t>(next_),
                             args_.begin() + static_cast<std::ptrdiff_t>(next_ + count));
      next_ += count;
    }
    return argument;
  }

 private:
  const std::vector<std::string>& args_;
  const std::vector<Option>& options_;
  TDashWord dashWord_;
  std::size_t next_ = 0;
  bool optionsEnded_ = false;
};

// The positional words of a command line and the options it gave.
struct TReadCommandLine {
  std::vector<std::string> words;
  TGivenOptions given;
};

// Reads a whole command line, keeping what each option says in `settings`
// (its row's apply); stops early once `done` holds for the settings (after
// --help, say). Raises TUsageError as the scanner and the options do.
template <class Settings>
TReadCommandLine ReadCommandLine(const std::vector<std::string>& args,
                                 const std::vector<TToolOption<Settings>>& options,
                                 TDashWord dashWord, Settings& settings,
                                 bool (*done)(const Settings&) = nullptr) {
  TReadCommandLine read;
  TArgumentScanner<TToolOption<Settings>> scanner(args, options, dashWord);
  while (std::optional<TArgument<TToolOption<Settings>>> a = scanner.Next()) {
    if (a->option == nullptr) {
      read.words.push_back(a->values.front());
      continue;
    }
    a->option->apply(settings, a->values);
    read.given.emplace_back(a->option->spelling, a->values.empty() ? "" : a->values.front());
    if (done != nullptr && done(settings)) break;
  }
  return read;
}

}  // namespace vorezi::tool
