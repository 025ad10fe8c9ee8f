// libFuzzer target over a whole table as the tool meets it: a data file and
// its index file, checked, listed and repaired by the tool's commands. The
// input is a 4-byte little-endian length n, n bytes of the data file, then
// the index file, walked in index order by the cursor before and after the
// repair. Damaged input must end with an exit status and a message,
// never a crash, a hang or a sanitizer report.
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

namespace {

// One scratch folder for the whole run; every input rewrites both files.
const std::string& Folder() {
  static const plat::TTempFolder folder;
  return folder.Path();
}

void WriteFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t dataSize = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8 |
                         static_cast<std::size_t>(data[2]) << 16 | static_cast<std::size_t>(data[3]) << 24;
  dataSize = std::min(dataSize, size - 4);
  const std::string table = Folder() + "/people";
  WriteFile(table + ".dat", data + 4, dataSize);
  WriteFile(table + ".idx", data + 4 + dataSize, size - 4 - dataSize);
  std::remove((table + ".dbk").c_str());
  std::remove((table + ".ibk").c_str());
  for (std::vector<std::string> args :
       {std::vector<std::string>{"verify"}, {"keys", "--all"}, {"records", "--format", "csv"},
        {"dump"}, {"dump", "--index", "ByName", "--format", "csv"}, {"count", "--index", "ByName"},
        {"find", "--index", "ByName", "M"}, {"repair"}, {"dump", "--index", "ByName"}}) {
    args.insert(args.end(), {"--password", "pw", table});
    vorezi::TDataEngine engine;
    std::ostringstream out, err;
    const int status = vorezi::tool::RunVoreziTool(args, out, err, engine);
    if (status != 0 && status != 1 && status != 3) std::abort();
  }
  return 0;
}
