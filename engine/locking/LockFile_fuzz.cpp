// libFuzzer target over reading a folder's lock file (its change count, the
// table-name slots and their lengths) as opening a database does, then
// finding and adding a table's slot: another program's damaged lock file must
// end in an engine error, never a crash, a hang or a read past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/TDataEngine.h"
#include "engine/locking/TDataDirectoryLocks.h"
#include "platform/TTempFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorezi;
  {
    std::ofstream out(plat::TTempFolder::ForProcess() / "vorezi.lck",
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TDataEngine engine;
  engine.Start();
  try {
    TDataDirectoryLocks locks(plat::TTempFolder::ForProcess().Path() + "/", false, "fuzz", engine);
    locks.SetOpenRetryWait(0);
    locks.Open([] { return std::vector<std::string>{"people", "places"}; });
    locks.FindOrAddTable("people");
    locks.FindOrAddTable("a new table");
  } catch (const EVOREZIEngineError&) {
  }
  return 0;
}
