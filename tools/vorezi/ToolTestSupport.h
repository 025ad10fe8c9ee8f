// Test support for the tool: runs it in-process on an engine of its own and
// keeps its exit status and both outputs.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "tools/vorezi/VoreziTool.h"

namespace vorezi::tool {

struct Result {
  int status;
  std::string out, err;
};

inline Result RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  TDataEngine engine;  // the tool configures the engine it is given
  const int status = RunVoreziTool(args, out, err, engine);
  return {status, out.str(), err.str()};
}

}  // namespace vorezi::tool
