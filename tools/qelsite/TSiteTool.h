#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tools/vorezi/ToolCommands.h"

namespace qel {

// The site tool "qelsite": what the people who look after a site use to set
// up the files the extract builder and its security library read.
struct TSiteToolIo {
  std::ostream& out;
  std::ostream& err;
  // Reads one secret (a password) after showing `prompt`; without a
  // terminal, one line of standard input. nullopt at the end of the input.
  std::function<std::optional<std::string>(const std::string& prompt)> readSecret;
  // Whether the secrets come from a person at a terminal: then each password
  // is asked for twice, and the two must agree.
  bool terminal = false;
  // The installed security library, which "init" copies into a new site's
  // forms folder unless --library names another.
  std::string securityLibrary;
};

// Runs the command in `args` (without the program name); returns the exit
// status: 0 done, 1 failed (or "check" found faults, or `out` could not be
// written: see vorezi's TDescriptorBuffer), 2 usage error.
int RunSiteTool(const std::vector<std::string>& args, TSiteToolIo& io);

// What the tool makes of its command line (in TSiteTool.cpp).
struct TSiteCommandLine;

// A command runs with its command line and the tool's input and output, and
// returns the exit status.
using TSiteRun = int (*)(const TSiteCommandLine& line, TSiteToolIo& io);
using TSiteCommand = vorezi::tool::TToolCommand<TSiteRun>;
using TSiteOption = vorezi::tool::TToolOption<TSiteCommandLine>;

// The tool's commands, in the order its help lists them, and its options.
const std::vector<TSiteCommand>& SiteToolCommands();
const std::vector<TSiteOption>& SiteToolOptions();

}  // namespace qel
