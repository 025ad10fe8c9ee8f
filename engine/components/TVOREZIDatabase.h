// The database component: a named database of a session. While open it owns
// one open database directory of its session's engine session; datasets
// acquire it by name, and it closes them when it closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/TComponent.h"

namespace vorezi {

class TDataDirectory;
class TParams;
class TVOREZIDBDataSet;
class TVOREZIQuery;
class TVOREZISession;

// Thread contract: used by the thread that owns it.
class TVOREZIDatabase : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TVOREZIDatabase&)>;
  // A backup's or restore's copy of one file: its name and how far it got,
  // in percent (0 first, 100 at the end).
  using TProgressEvent =
      std::function<void(TVOREZIDatabase&, const std::string& fileName, int percentDone)>;
  // One line of a backup's or restore's log.
  using TLogEvent = std::function<void(TVOREZIDatabase&, const std::string& line)>;

  explicit TVOREZIDatabase(TComponent* owner = nullptr);
  ~TVOREZIDatabase() override;

  bool Connected() const { return directory_ != nullptr; }
  void SetConnected(bool connected);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // "\" becomes "/" (the native separator); a path is refused unless the
  // database is temporary.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  // "\" becomes "/", blanks around and trailing "/" are removed.
  const std::string& Directory() const { return directory_text_; }
  void SetDirectory(const std::string& directory);
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const std::string& v);
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool v) { keepConnection_ = v; }
  bool KeepTablesOpen() const { return keepTablesOpen_; }
  void SetKeepTablesOpen(bool v);
  // The session's name ("" is the default session).
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  std::string EngineVersion() const;

  // The session component named by SessionName; "Session name '%s' is not
  // valid" when there is none.
  TVOREZISession& Session() const;
  // The open directory (the database must be connected).
  TDataDirectory& Handle() const;

  // ---- Transactions ----
  void StartTransaction(const std::vector<std::string>& tables = {});
  void Commit(bool forceFlush = false);
  void Rollback();
  bool InTransaction() const;

  // ---- Statements, backups ----
  // Runs the statements of an SQL text on this database through `query`
  // (a temporary query component when none is given), bound to this
  // database by its names, with the values of `params` for the parameters
  // of the same names; returns the rows affected, summed over the
  // statements. Rows that the last statement returns are left open in a
  // given query.
  std::uint64_t Execute(const std::string& sql, const TParams* params = nullptr,
                        TVOREZIQuery* query = nullptr);
  // The database (connected) backed up into backupFile: every table, or
  // those listed, at compression 0 (none) to 9. False, after the log line
  // that says why, when it fails; OnBackupProgress and OnBackupLog follow it.
  bool Backup(const std::string& backupFile, const std::vector<std::string>& tables = {},
              const std::string& description = {}, int compression = 0);
  // The tables of a backup (every one, or those listed) written into the
  // database's folder; existing tables of the same names are replaced only
  // when replaceExisting. False, after the log line that says why, when it
  // fails; OnRestoreProgress and OnRestoreLog follow it.
  bool Restore(const std::string& backupFile, const std::vector<std::string>& tables = {},
               bool replaceExisting = true);

  // ---- For sessions and datasets ----
  static bool IsPathName(std::string_view name);
  bool Temporary() const { return temporary_; }
  void MakeTemporary(TVOREZISession& session);
  // Wraps a directory opened elsewhere; it is not closed by this component.
  void Adopt(TDataDirectory& directory);
  void AddReference() { ++references_; }
  int ReleaseReference() { return references_ > 0 ? --references_ : 0; }
  int References() const { return references_; }
  // While it closes, the datasets it closes give it back without closing or
  // freeing it again.
  bool Closing() const { return closing_; }
  void AttachDataSet(TVOREZIDBDataSet* dataSet);
  void DetachDataSet(TVOREZIDBDataSet* dataSet);

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TProgressEvent OnBackupProgress, OnRestoreProgress;
  TLogEvent OnBackupLog, OnRestoreLog;

 protected:
  void Loaded() override;

 private:
  void CheckClosed() const;
  [[noreturn]] void Fail(const std::string& message) const;
  void CheckNameRules(TVOREZISession& session);

  std::string databaseName_;
  std::string directory_text_;
  std::string remoteDatabase_;
  std::string sessionName_;
  bool keepConnection_ = true;
  bool keepTablesOpen_ = false;
  bool temporary_ = false;
  bool adopted_ = false;
  bool storedConnected_ = false;
  bool closing_ = false;
  int references_ = 0;
  TDataDirectory* directory_ = nullptr;
  TVOREZISession* openSession_ = nullptr;
  std::vector<TVOREZIDBDataSet*> dataSets_;
};

}  // namespace vorezi
