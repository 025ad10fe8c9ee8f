#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "platform/SecretPrompt.h"
#include "platform/SignalCleanup.h"
#include "platform/SystemServices.h"
#include "tools/vorezi/ToolOutput.h"
#include "tools/vorezi/VoreziTool.h"

int main(int argc, char** argv) {
  // Table passwords and decrypted records stay out of core files; work files
  // go when the run is stopped.
  plat::KeepMemoryOutOfCoreDumps();
  plat::InstallSignalCleanup();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Standard output through a buffer that keeps the reason of a failed
  // write, so that a full disk or a closed pipe ends the run with an error.
  // SIGPIPE keeps its default: a reader that stops early (head) ends the
  // program quietly, with the signal's status.
  vorezi::tool::TDescriptorBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  // A password is asked for only on a terminal: a script gets the error.
  vorezi::tool::TPasswordPrompt prompt;
  if (plat::StdinIsTerminal()) prompt = plat::ReadSecretLine;
  return vorezi::tool::RunVoreziTool(args, out, std::cerr, vorezi::TDataEngine::Instance(), prompt);
}
