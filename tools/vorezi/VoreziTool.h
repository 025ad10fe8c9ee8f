// The "vorezi" command-line tool for people who look after tables: one
// program with a subcommand per job. Every subcommand takes the common
// options (passwords, signature, extensions); the commands are grouped here
// so that the tests can run them in-process.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/vorezi/ToolCommands.h"

namespace vorezi {
class TDataEngine;
}

namespace vorezi::tool {

// Asks the user for a password (the prompt's text given); nullopt when none
// can be had. The program asks on its terminal; tests answer themselves.
using TPasswordPrompt = std::function<std::optional<std::string>(const std::string& prompt)>;

// Runs the tool with its arguments (without the program name); writes
// results to `out` and failures to `err`. Returns the exit status: 0 on
// success, 1 when a check found faults, 2 for a usage error, 3 for an engine
// error or another failure. The tool configures and uses `engine` (the
// program gives the process's engine; tests give one of their own). Without
// a prompt no password is asked for.
int RunVoreziTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  TDataEngine& engine, const TPasswordPrompt& prompt = {});

// What the tool makes of its command line, and what a command runs with
// (both in VoreziTool.cpp).
struct TVoreziCommandLine;
struct TVoreziRun;

// What the tool does for a command, beside what every command table row
// says (ToolCommands.h).
struct TVoreziAction {
  int (*run)(const TVoreziCommandLine& line, TVoreziRun& run) = nullptr;
  // The complaint about a wrong number of positional arguments.
  std::string_view argumentError = "a command and a table are needed";
  // TABLE names an existing table: an engine error is followed by what the
  // system says of the table's data file.
  bool existingTable = true;
  // Run once at most: not again with a password asked for after the table
  // refused those given (the statements of sql may have changed other
  // tables before one was refused).
  bool runsOnce = false;
  // It needs a new password, asked for before it runs when neither the
  // command line nor the environment gives one (rekey).
  bool asksNewPassword = false;
  // Options of its that mean something only beside another: {option, the
  // option it needs}.
  std::vector<std::pair<std::string_view, std::string_view>> needs = {};
  // Options it takes as a flag where other commands give them a value
  // (info --schema).
  std::vector<std::string_view> flags = {};
  // Its own rules for the command line, after those of the table; it may
  // complete the line (a list argument split, a value from the environment).
  void (*check)(TVoreziCommandLine& line) = nullptr;
};

using TVoreziCommand = TToolCommand<TVoreziAction>;
using TVoreziOption = TToolOption<TVoreziCommandLine>;

// The tool's commands and options, in the order its help lists them.
const std::vector<TVoreziCommand>& VoreziCommands();
const std::vector<TVoreziOption>& VoreziOptions();

}  // namespace vorezi::tool
