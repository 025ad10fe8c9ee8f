#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace qel {

// The site tool "qelsite": what the people who look after a site use to set
// up the files the extract builder and its security library read.
struct TSiteToolIo {
  std::ostream& out;
  std::ostream& err;
  // Reads one secret (a password) after showing `prompt`; without a
  // terminal, one line of standard input.
  std::function<std::string(const std::string& prompt)> readSecret;
};

// Runs the command in `args` (without the program name); returns the exit
// status: 0 done, 1 failed, 2 usage error.
int RunSiteTool(const std::vector<std::string>& args, TSiteToolIo& io);

}  // namespace qel
