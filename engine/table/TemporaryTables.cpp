#include "engine/table/TemporaryTables.h"

#include "engine/base/TDataEngine.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"

namespace vorezi {

TDataDirectory& OpenTemporaryTableFolder(TDataSession& session, const TDataDirectory& tableFolder) {
  if (tableFolder.IsMemoryDatabase()) {
    return OpenDirectory(session, tableFolder.DatabaseName(), tableFolder.Directory());
  }
  if (session.Engine().CreateTempTablesInDatabase()) return OpenDirectory(session, "", tableFolder.Directory());
  return OpenDirectory(session, "", session.GetPrivateDir());
}

}  // namespace vorezi
