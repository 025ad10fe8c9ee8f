// What the tool's fuzz targets share: one scratch folder for the whole run,
// into which every input writes the files of its table, and the run of the
// tool's commands over that table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "platform/TTempFolder.h"
#include "tools/vorezi/VoreziTool.h"

namespace vorezi::tool {

inline const std::string& FuzzFolder() {
  static const plat::TTempFolder folder;
  return folder.Path();
}

inline void WriteFuzzFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// Runs each command on the table with the password "pw", each with an
// engine of its own. A command must end with 0, 1 or 3; anything else is a
// finding.
inline void RunFuzzCommands(const std::string& table,
                            const std::vector<std::vector<std::string>>& commands) {
  for (std::vector<std::string> args : commands) {
    args.insert(args.end(), {"--password", "pw", table});
    TDataEngine engine;
    std::ostringstream out, err;
    const int status = RunVoreziTool(args, out, err, engine);
    if (status != 0 && status != 1 && status != 3) std::abort();
  }
}

}  // namespace vorezi::tool
