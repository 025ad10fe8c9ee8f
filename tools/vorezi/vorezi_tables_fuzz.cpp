// libFuzzer target over a whole table as the tool meets it: a data file and
// its index file, checked, listed and repaired by the tool's commands. The
// input is a 4-byte little-endian length n, n bytes of the data file, then
// the index file, walked in index order by the cursor before and after the
// repair. Damaged input must end with an exit status and a message,
// never a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/vorezi/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t dataSize =
      static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8 |
      static_cast<std::size_t>(data[2]) << 16 | static_cast<std::size_t>(data[3]) << 24;
  dataSize = std::min(dataSize, size - 4);
  const std::string table = vorezi::tool::FuzzFolder() + "/people";
  vorezi::tool::WriteFuzzFile(table + ".dat", data + 4, dataSize);
  vorezi::tool::WriteFuzzFile(table + ".idx", data + 4 + dataSize, size - 4 - dataSize);
  std::remove((table + ".dbk").c_str());
  std::remove((table + ".ibk").c_str());
  vorezi::tool::RunFuzzCommands(table, {{"verify"},
                                        {"keys", "--all"},
                                        {"records", "--format", "csv"},
                                        {"dump"},
                                        {"dump", "--index", "ByName", "--format", "csv"},
                                        {"count", "--index", "ByName"},
                                        {"find", "--index", "ByName", "M"},
                                        {"repair"},
                                        {"dump", "--index", "ByName"}});
  return 0;
}
