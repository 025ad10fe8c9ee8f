// qelsite: sets up a site's files for the extract builder (see TSiteTool.h).

#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/qelsite/TSiteTool.h"
#include "tools/vorezi/ToolOutput.h"

namespace {

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

// A line of standard input, or nullopt at its end; on a terminal, prompted
// and not echoed.
std::optional<std::string> ReadSecret(const std::string& prompt) {
  std::string line;
  termios saved{};
  const bool terminal = StdinIsTerminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::cerr << prompt << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The security library built and installed with this program, found from
// where the program itself lies.
std::string InstalledSecurityLibrary() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path() / QELSITE_SECURITY_LIBRARY).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output through a buffer that keeps the reason of a failed
  // write, so that a full disk ends the run with an error, as in vorezi.
  vorezi::tool::TDescriptorBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  qel::TSiteToolIo io{out, std::cerr, ReadSecret, StdinIsTerminal(), InstalledSecurityLibrary()};
  return qel::RunSiteTool(std::vector<std::string>(argv + 1, argv + argc), io);
}
