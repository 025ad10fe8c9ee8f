// Where a temporary table that an operation on a table needs is made
// (restructuring, query results): in the in-memory database when the table
// lives there; in the table's own folder when the engine's
// CreateTempTablesInDatabase is set; otherwise in the session's private
// folder. The folder is opened through the session under an empty database
// name, so that it is shared with whatever else of the session uses it, and
// the caller closes it (CloseDirectory) when done.
#pragma once

namespace vorezi {

class TDataDirectory;
class TDataSession;

// Thread contract: on the session's thread.
TDataDirectory& OpenTemporaryTableFolder(TDataSession& session, const TDataDirectory& tableFolder);

}  // namespace vorezi
