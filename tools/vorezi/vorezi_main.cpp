#include <iostream>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "tools/vorezi/VoreziTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vorezi::tool::RunVoreziTool(args, std::cout, std::cerr, vorezi::TDataEngine::Instance());
}
