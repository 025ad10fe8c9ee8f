/*
 * Opens a table folder on a session of the tool's own. The constructor installs the table factory,
 * hands the session the target's passwords and index-rebuild choice, and only then opens the
 * folder's directory, which the destructor closes. Open and Exists both go through that directory.
 */
#include "tools/vorezi/ToolFolder.h"

#include "engine/database/TDataDirectory.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDataTable.h"
#include "tools/vorezi/TableCommands.h"

namespace vorezi::tool {

TToolFolder::TToolFolder(TDataEngine& engine, const TTableTarget& target) : session_(engine) {
  TDataTable::InstallTableFactory(engine);
  // The passwords are added before the directory is opened below, so they are in place for every
  // table opened through it.
  for (const std::string& p : target.passwords) session_.AddPassword(p);
  // Reading a table never costs its secondary indexes unless asked.
  session_.SetRecreateMissingIndexFiles(target.rebuildIndex);
  // The folder is passed as both arguments of OpenDirectory, and the pointer is kept until the
  // destructor closes the directory.
  directory_ = &OpenDirectory(session_, target.folder, target.folder);
}

TToolFolder::~TToolFolder() { CloseDirectory(session_, directory_); }

TTableRequest TToolFolder::Request(const std::string& name, bool exclusive, bool checkHeaders) {
  TTableRequest request;
  request.name = name;
  request.exclusive = exclusive;
  request.checkHeaders = checkHeaders;
  return request;
}

TDataTable& TToolFolder::Open(const std::string& name, bool exclusive, bool checkHeaders) {
  // The cast requires the table that OpenTable returns to really be a TDataTable.
  return static_cast<TDataTable&>(directory_->OpenTable(Request(name, exclusive, checkHeaders)));
}

bool TToolFolder::Exists(const std::string& name) {
  return directory_->TableExists(name, false, false);
}

}  // namespace vorezi::tool
