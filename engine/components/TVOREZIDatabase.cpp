/*
 * Manages a named database component that is registered with the engine for as long as it exists.
 * While connected, it holds a data directory that it either opened through its session's directory
 * list or adopted without owning it. Connecting checks the name rules, activates the session and
 * opens the directory. Disconnecting first closes every attached dataset, most recently attached
 * first, and then closes the directory unless it was adopted or the session is inactive.
 * Transactions, SQL execution, backup and restore all act on that directory and fail while the
 * database is closed.
 */
#include "engine/components/TVOREZIDatabase.h"

#include <algorithm>

#include "engine/components/TVOREZIDBDataSet.h"
#include "engine/components/TVOREZIEngine.h"
#include "engine/components/TVOREZIQuery.h"
#include "engine/components/TVOREZISession.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDatabaseBackup.h"
#include "platform/AsciiText.h"
#include "platform/DrivePath.h"
#include "platform/EDatabaseError.h"

namespace vorezi {

TVOREZIDatabase::TVOREZIDatabase(TComponent* owner) : TComponent(owner) {
  TVOREZIEngine::Instance().RegisterDatabase(this);
}

TVOREZIDatabase::~TVOREZIDatabase() {
  MarkDestroying();
  try {
    // Close errors are swallowed so that unregistering from the engine always happens.
    Close();
  } catch (...) {
  }
  TVOREZIEngine::Instance().UnregisterDatabase(this);
}

void TVOREZIDatabase::Fail(const std::string& message) const {
  throw plat::EDatabaseError(message);
}

void TVOREZIDatabase::CheckClosed() const {
  if (Connected()) Fail("Cannot perform this operation on an open database");
}

std::string TVOREZIDatabase::EngineVersion() const { return kComponentEngineVersion; }

bool TVOREZIDatabase::IsPathName(std::string_view name) {
  // Any colon, slash or backslash makes a name a path. For example, "C:data" and "a/b" are paths,
  // but "Main" is not.
  return name.find(':') != std::string_view::npos || name.find('/') != std::string_view::npos ||
         name.find('\\') != std::string_view::npos;
}

void TVOREZIDatabase::MakeTemporary(TVOREZISession& session) {
  // Only a temporary database may carry a path name; it takes the session it was made for.
  temporary_ = true;
  sessionName_ = session.SessionName();
}

void TVOREZIDatabase::SetDatabaseName(const std::string& name) {
  std::string value = name;
  std::replace(value.begin(), value.end(), '\\', '/');
  if (value == databaseName_) return;
  CheckClosed();
  // The path check is skipped while loading; CheckNameRules repeats it when connecting.
  if (!temporary_ && !Loading() && IsPathName(value))
    Fail("Database name '" + value + "' is not valid");
  databaseName_ = value;
}

void TVOREZIDatabase::SetDirectory(const std::string& directory) {
  CheckClosed();
  // A drive path of site data ("C:\\data") lies in the site prefix folder.
  std::string value = plat::NativePath(std::string(plat::TrimBlanks(directory)));
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  directory_text_ = value;
}

void TVOREZIDatabase::SetRemoteDatabase(const std::string& v) {
  CheckClosed();
  remoteDatabase_ = v;
}

void TVOREZIDatabase::SetKeepTablesOpen(bool v) {
  keepTablesOpen_ = v;
  // The setting also reaches an open directory at once; a closed database passes it on when it
  // opens.
  if (directory_ != nullptr) directory_->SetKeepTablesOpen(v);
}

void TVOREZIDatabase::SetSessionName(const std::string& name) {
  if (name == sessionName_) return;
  CheckClosed();
  sessionName_ = name;
}

TVOREZISession& TVOREZIDatabase::Session() const {
  TVOREZISession* session = TVOREZIEngine::Instance().FindSession(sessionName_);
  if (session == nullptr) Fail("Session name '" + sessionName_ + "' is not valid");
  return *session;
}

TDataDirectory& TVOREZIDatabase::Handle() const {
  if (directory_ == nullptr) Fail("Cannot perform this operation on a closed database");
  return *directory_;
}

void TVOREZIDatabase::CheckNameRules(TVOREZISession& session) {
  if (!temporary_ && IsPathName(databaseName_))
    Fail("Database name '" + databaseName_ + "' is not valid");
  for (TVOREZIDatabase* other : session.Databases()) {
    // Names are compared without regard to case, and only within the same session.
    if (other == this || !plat::EqualsIgnoringAsciiCase(other->DatabaseName(), databaseName_))
      continue;
    // A temporary database that no dataset holds makes way.
    if (other->Temporary() && other->References() == 0) {
      // A temporary database that no dataset references is deleted so that this name can be used;
      // any other match is an error.
      delete other;
      continue;
    }
    Fail("Database name '" + databaseName_ + "' already exists");
  }
}

void TVOREZIDatabase::SetConnected(bool connected) {
  if (Loading()) {
    // While loading, the wanted state is only stored, and Loaded applies it once all properties
    // are set.
    storedConnected_ = connected;
    return;
  }
  if (connected == Connected()) return;
  if (connected) {
    // BeforeConnect runs before the checks, so a handler can still set the name or the session.
    if (BeforeConnect) BeforeConnect(*this);
    // Only a temporary database may connect without a name.
    if (databaseName_.empty() && !temporary_) Fail("Database name is missing");
    TVOREZISession& session = Session();
    CheckNameRules(session);
    session.SetActive(true);
    // The in-memory database has no folder.
    const std::string folder =
        TDataDirectory::IsMemoryName(databaseName_) ? std::string() : directory_text_;
    directory_ = &session.DataSession().Directories().Open(databaseName_, folder, keepTablesOpen_);
    openSession_ = &session;
    // A directory opened here is owned, so it is closed again on disconnect.
    adopted_ = false;
    if (AfterConnect) AfterConnect(*this);
    return;
  }
  if (BeforeDisconnect) BeforeDisconnect(*this);
  // Datasets still attached close first, the most recently attached first.
  closing_ = true;
  try {
    while (!dataSets_.empty()) {
      // Each dataset is detached before it is told to close, so the loop always shrinks the list
      // even if the dataset does not detach itself. An exception stops the loop with the remaining
      // datasets still attached.
      TVOREZIDBDataSet* dataSet = dataSets_.back();
      DetachDataSet(dataSet);
      dataSet->DatabaseClosing();
    }
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  TDataDirectory* directory = directory_;
  directory_ = nullptr;
  references_ = 0;
  // An adopted directory is not closed here, and neither is one whose session is no longer active.
  if (!adopted_ && openSession_ != nullptr && openSession_->Active()) {
    openSession_->DataSession().Directories().Close(directory);
  }
  openSession_ = nullptr;
  adopted_ = false;
  if (AfterDisconnect) AfterDisconnect(*this);
}

void TVOREZIDatabase::Adopt(TDataDirectory& directory) {
  CheckClosed();
  // The adopted directory is used but not owned; disconnecting only drops the pointer.
  directory_ = &directory;
  adopted_ = true;
}

void TVOREZIDatabase::Loaded() {
  TComponent::Loaded();
  if (storedConnected_) SetConnected(true);
}

void TVOREZIDatabase::AttachDataSet(TVOREZIDBDataSet* dataSet) {
  // Attaching the same dataset twice keeps a single entry.
  if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end())
    dataSets_.push_back(dataSet);
}

void TVOREZIDatabase::DetachDataSet(TVOREZIDBDataSet* dataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

// ---- Transactions -------------------------------------------------------------------------

void TVOREZIDatabase::StartTransaction(const std::vector<std::string>& tables) {
  TDataDirectory& d = Handle();
  // Only one transaction per database at a time: a second start fails before the directory is
  // touched.
  if (d.InTransaction()) Fail("Database '" + databaseName_ + "' already has an active transaction");
  d.StartTransaction(tables);
}

void TVOREZIDatabase::Commit(bool forceFlush) {
  TDataDirectory& d = Handle();
  if (!d.InTransaction()) Fail("Database '" + databaseName_ + "' has no active transaction");
  d.Commit(true, forceFlush);
}

void TVOREZIDatabase::Rollback() {
  TDataDirectory& d = Handle();
  if (!d.InTransaction()) Fail("Database '" + databaseName_ + "' has no active transaction");
  d.Rollback();
}

bool TVOREZIDatabase::InTransaction() const {
  return directory_ != nullptr && directory_->InTransaction();
}

std::uint64_t TVOREZIDatabase::Execute(const std::string& sql, const TParams* params,
                                       TVOREZIQuery* query) {
  std::unique_ptr<TVOREZIQuery> temporary;
  if (query == nullptr) {
    // Without a given query, a temporary one is used and destroyed when this returns.
    temporary = std::make_unique<TVOREZIQuery>();
    query = temporary.get();
  }
  // The query is closed first, because its names can change only while it is closed.
  query->Close();
  query->SetSessionName(sessionName_);
  query->SetDatabaseName(databaseName_);
  query->SetSQLText(sql);
  if (params != nullptr) {
    for (const TParam& given : *params) {
      // Parameters are copied by name onto those the SQL declares; given names that the SQL lacks
      // are ignored.
      if (TParam* p = query->Params().FindParam(given.name)) {
        p->dataType = given.dataType;
        p->value = given.value;
        p->bound = given.bound;
      }
    }
  }
  query->ExecSQL();
  return query->RowsAffected();
}

namespace {

// The engine's backup callbacks, calling a component's events.
TBackupCallbacks CallbacksOf(TVOREZIDatabase& database,
                             const TVOREZIDatabase::TProgressEvent& progress,
                             const TVOREZIDatabase::TLogEvent& log) {
  TBackupCallbacks callbacks;
  if (progress) {
    // The callbacks hold references to the component and to its event, so they are valid only
    // during the backup or restore call that uses them; an unset event leaves its callback empty.
    callbacks.progress = [&database, &progress](const std::string& file, int percent) {
      progress(database, file, percent);
    };
  }
  if (log) {
    callbacks.log = [&database, &log](const std::string& line) { log(database, line); };
  }
  return callbacks;
}

}  // namespace

bool TVOREZIDatabase::Backup(const std::string& backupFile, const std::vector<std::string>& tables,
                             const std::string& description, int compression) {
  // Handle fails when the database is closed, so a backup needs a connected database.
  return BackupDatabase(Handle(), backupFile, tables, description, compression,
                        CallbacksOf(*this, OnBackupProgress, OnBackupLog));
}

bool TVOREZIDatabase::Restore(const std::string& backupFile, const std::vector<std::string>& tables,
                              bool replaceExisting) {
  TRestoreOptions options;
  // Whether restored tables replace existing ones is the only option set here; the others keep
  // their defaults.
  options.replaceExisting = replaceExisting;
  return RestoreDatabase(Handle(), backupFile, tables,
                         CallbacksOf(*this, OnRestoreProgress, OnRestoreLog), options);
}

}  // namespace vorezi
