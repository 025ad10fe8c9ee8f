// libFuzzer target over a table with BLOB fields as the tool meets it: its
// data, index and BLOB files, listed with every BLOB value, checked,
// repaired and listed again. The input is two 4-byte little-endian lengths
// d and i, d bytes of the data file, i bytes of the index file, then the
// BLOB file. Damaged input must end with an exit status and a message,
// never a crash, a hang, an allocation beyond what the files justify or a
// sanitizer report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/vorezi/FuzzScratch.h"

namespace {

std::size_t Length(const std::uint8_t* p) {
  return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
         static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::size_t dataSize = std::min(Length(data), size - 8);
  const std::size_t indexSize = std::min(Length(data + 4), size - 8 - dataSize);
  const std::uint8_t* files = data + 8;
  const std::string table = vorezi::tool::FuzzFolder() + "/letters";
  vorezi::tool::WriteFuzzFile(table + ".dat", files, dataSize);
  vorezi::tool::WriteFuzzFile(table + ".idx", files + dataSize, indexSize);
  vorezi::tool::WriteFuzzFile(table + ".blb", files + dataSize + indexSize,
                              size - 8 - dataSize - indexSize);
  for (const char* backup : {".dbk", ".ibk", ".bbk"}) std::remove((table + backup).c_str());
  vorezi::tool::RunFuzzCommands(
      table,
      {{"info"}, {"records"}, {"dump"}, {"verify"}, {"repair"}, {"dump", "--format", "csv"}});
  return 0;
}
