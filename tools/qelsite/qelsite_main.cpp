// qelsite: sets up a site's files for the extract builder (see TSiteTool.h).

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/SecretPrompt.h"
#include "platform/SignalCleanup.h"
#include "platform/SystemServices.h"
#include "tools/qelsite/TSiteTool.h"
#include "tools/vorezi/ToolOutput.h"

namespace {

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
  // The site's passwords and the users' secrets stay out of core files; a
  // prompt's terminal and the work files are set right when it is stopped.
  plat::KeepMemoryOutOfCoreDumps();
  plat::InstallSignalCleanup();
  // Standard output through a buffer that keeps the reason of a failed
  // write, so that a full disk ends the run with an error, as in vorezi.
  vorezi::tool::TDescriptorBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  qel::TSiteToolIo io{out, std::cerr, plat::ReadSecretLine, plat::StdinIsTerminal(),
                      InstalledSecurityLibrary()};
  return qel::RunSiteTool(std::vector<std::string>(argv + 1, argv + argc), io);
}
