#include "engine/table/TemporaryTables.h"

#include <sys/stat.h>

#include <map>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/base/TableFileNames.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/locking/TDataDirectoryLocks.h"
#include "engine/table/TDataTable.h"
#include "engine/util/Quietly.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

bool EntryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The lock file of the private place must be the user's own regular file
// (0600), as everything else there.
void RestrictLockFile(const std::string& place, const TDataEngine& engine) {
  const std::string path = place + engine.LockFileName();
  if (EntryExists(path)) plat::RestrictToOwner(path);
}

}  // namespace

std::string PrivateTemporaryPlace(const TDataSession& session) {
  return plat::PrivateFolderIn(session.GetPrivateDir());
}

TDataDirectory& OpenTemporaryTableFolder(TDataSession& session, const TDataDirectory& tableFolder) {
  if (tableFolder.IsMemoryDatabase()) {
    return OpenDirectory(session, tableFolder.DatabaseName(), tableFolder.Directory());
  }
  // The table's own folder, shared with others: its lock file is the
  // folder's, and only the scratch tables of gone owners are removed.
  const bool inDatabase = session.Engine().CreateTempTablesInDatabase();
  const std::string place = inDatabase ? tableFolder.Directory() : PrivateTemporaryPlace(session);
  if (!inDatabase) RestrictLockFile(place, session.Engine());  // before it is opened
  TDataDirectory& folder = OpenDirectory(session, "", place);
  // The private place is swept when first opened; the table's folder is
  // open already (it is the same directory), so it is swept at each use.
  if (folder.OpenCount() > 1 && !inDatabase) return folder;
  try {
    if (!inDatabase) RestrictLockFile(place, session.Engine());  // made just now
    RemoveDeadScratchTables(folder);
  } catch (...) {
    CloseDirectory(session, &folder);
    throw;
  }
  return folder;
}

TTableRequest CreateScratchTableFiles(TDataDirectory& folder, TTableDefinition definition) {
  const bool onDisk = !folder.IsMemoryDatabase();
  definition.password = onDisk ? folder.Session().ScratchPassword() : std::string();
  TTableRequest request;
  request.name = folder.GetTempTableName();
  request.temporary = true;
  auto& table = static_cast<TDataTable&>(folder.CreateTable(
      request, [&](TDirectoryTable& t) { static_cast<TDataTable&>(t).CreateFiles(definition); }));
  try {
    if (onDisk) {
      plat::RestrictToOwner(table.DataFileName());
      plat::RestrictToOwner(table.IndexFileName());
      if (table.HasBlobFields()) plat::RestrictToOwner(table.BlobFileName());
    }
  } catch (...) {
    Quietly([&] { folder.CloseTable(table); });
    Quietly([&] { folder.DeleteTable(request.name); });
    throw;
  }
  folder.CloseTable(table);
  request.exclusive = true;
  request.password = definition.password;
  return request;
}

void RemoveDeadScratchTables(TDataDirectory& place) {
  TDataDirectoryLocks* locks = place.Locks();
  if (locks == nullptr || locks->LockingDisabled() || place.IsMemoryDatabase()) return;
  std::map<std::int32_t, std::vector<std::string>> byOwner;
  for (std::string& name : plat::ListFolder(place.Directory())) {
    const std::int32_t owner = ScratchTableOwner(name);
    if (owner > 0) byOwner[owner].push_back(std::move(name));
  }
  TFileRegistry& registry = TFileRegistry::Of(place.Engine());
  for (const auto& [owner, names] : byOwner) {
    // Held while its files go, so that no program takes the owner meanwhile.
    if (!locks->TakeDeadScratchOwner(owner)) continue;
    for (const std::string& name : names) {
      TEngineFile file(registry);
      file.SetName(place.Directory() + name);
      try {
        file.Delete();
      } catch (const std::exception&) {
        // Left for a later program: a file that cannot go now harms nobody.
      }
    }
    locks->ReleaseScratchOwner(owner);
  }
}

}  // namespace vorezi
