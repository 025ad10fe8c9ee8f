// qelsite: sets up a site's files for the extract builder (see TSiteTool.h).

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/qelsite/TSiteTool.h"

namespace {

// A line of standard input; on a terminal, prompted and not echoed.
std::string ReadSecret(const std::string& prompt) {
  std::string line;
  termios saved{};
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::cerr << prompt << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::getline(std::cin, line);
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  qel::TSiteToolIo io{std::cout, std::cerr, ReadSecret};
  return qel::RunSiteTool(std::vector<std::string>(argv + 1, argv + argc), io);
}
