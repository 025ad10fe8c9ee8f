// Where a temporary table that an operation on a table needs is made
// (restructuring, query results, sort runs), and how: in the in-memory
// database when the table lives there; in the table's own folder when the
// engine's CreateTempTablesInDatabase is set; otherwise in the user's
// private place, the folder "vorezi-<uid>/" in the session's private folder
// (made 0700; refused, never used, when it is a link, another user's or
// open to others). The place has a lock file of its own, so the lock file
// of the user's place is the user's alone. A folder is opened through the
// session under an empty database name, so that it is shared with whatever
// else of the session uses it, and the caller closes it (CloseDirectory)
// when done.
//
// Scratch tables on disk are encrypted under the session's scratch password,
// which is random and never stored, and their files are the user's alone
// (0600) and new (never a file or link that was there). A program killed
// with scratch tables open leaves them behind; the next program that opens
// the place (the private place or the table's folder) removes the scratch
// tables of owners that are gone (see ScratchTablePrefix for how their names
// tell).
#pragma once

#include <string>

#include "engine/database/TDirectoryTable.h"
#include "engine/table/TTableDefinition.h"

namespace vorezi {

class TDataDirectory;
class TDataSession;

// Thread contract: each on the session's thread.

// The folder for the temporary tables of an operation on a table of
// tableFolder. The user's private place is checked (plat::PrivateFolderIn,
// which throws plat::EInOutError when it refuses it), as is the lock file
// in it; when the place is first opened the dead owners' scratch tables
// are removed from it.
TDataDirectory& OpenTemporaryTableFolder(TDataSession& session, const TDataDirectory& tableFolder);

// The user's private place in the session's private folder, with a trailing
// "/", made when missing; refused as OpenTemporaryTableFolder says.
std::string PrivateTemporaryPlace(const TDataSession& session);

// Makes a scratch table of the definition in the folder, closed again, and
// returns the request that opens it (exclusive, temporary, so that its files
// go with its last handle; its name the next of its owner's names). On disk
// the table is encrypted under the session's scratch password (any password
// of the definition is replaced), which the request carries, and its files
// get mode 0600.
TTableRequest CreateScratchTableFiles(TDataDirectory& folder, TTableDefinition definition);

// Removes the files of scratch tables in the place whose owner holds no
// owner byte of the place's lock file any more; the living owners' files,
// other files and a place without locks are left alone.
void RemoveDeadScratchTables(TDataDirectory& place);

}  // namespace vorezi
