#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "tools/vorezi/ToolOutput.h"
#include "tools/vorezi/VoreziTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Standard output through a buffer that keeps the reason of a failed
  // write, so that a full disk or a closed pipe ends the run with an error.
  // SIGPIPE keeps its default: a reader that stops early (head) ends the
  // program quietly, with the signal's status.
  vorezi::tool::TDescriptorBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  return vorezi::tool::RunVoreziTool(args, out, std::cerr, vorezi::TDataEngine::Instance());
}
