// The "vorezi" command-line tool for people who look after tables: one
// program with a subcommand per job. Every subcommand takes the common
// options (passwords, signature, extensions); the commands are grouped here
// so that the tests can run them in-process.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

}  // namespace vorezi::tool
