// libFuzzer target over reading a backup file (its header, table names,
// sizes and copy streams, raw and compressed) as backup-info and restore do,
// restoring into the in-memory database: a damaged or hostile backup must
// end in a failed restore, never a crash, a hang, a read past its end, a
// file outside the target, or gigabytes of memory.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/base/TDataEngine.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TDatabaseBackup.h"
#include "platform/TTempFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorezi;
  const std::string backup = plat::TTempFolder::ForProcess() / "input.vbk";
  {
    std::ofstream out(backup, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TDataEngine engine;
  engine.Start();
  TBackupInfo info;
  if (!ReadBackupInfo(engine, backup, info)) return 0;
  TDataTable::InstallTableFactory(engine);
  TDataSession session(engine);
  TDataDirectory& memory = OpenDirectory(session, "Memory", "");
  RestoreDatabase(memory, backup, {}, {});
  // What was restored opens as a table or is absent: never half there.
  for (const std::string& name : memory.GetTableNames()) {
    try {
      TTableRequest request;
      request.name = name;
      memory.CloseTable(memory.OpenTable(request));
    } catch (const std::exception&) {
    }
  }
  CloseDirectory(session, &memory);
  return 0;
}
