// One open database (a folder of tables) within one session. Every database
// component, table and cursor of the session that names the same folder
// shares this object, so that two cursors on one table share one table
// object with one set of file handles, caches and locks. The directory owns
// the folder's lock manager, keeps the table objects sorted by name, runs the
// database's transactions and does the catalog operations.
//
// The special database name "Memory" (any letter case) is the in-memory
// database: its tables and its lock file are in-memory files of the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/locking/TDataDirectoryLocks.h"
#include "engine/database/TDirectoryTable.h"

namespace vorezi {

class TDataEngine;
class TDataSession;
class TFileRegistry;

// Thread contract: used by one session's thread at a time.
class TDataDirectory {
 public:
  // Database names are cut to this many bytes.
  static constexpr std::size_t kMaxDatabaseName = 60;

  // directory: the folder with a trailing "/" (empty for the in-memory
  // database opened without a folder). Opens the folder's lock file; a
  // folder whose lock file cannot be written runs without locks.
  TDataDirectory(TDataSession& session, std::string_view databaseName, std::string directory);
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return session_; }
  TDataEngine& Engine() const { return engine_; }
  const std::string& DatabaseName() const { return databaseName_; }
  const std::string& Directory() const { return directory_; }
  // The name that errors carry: the folder without its trailing "/" (the
  // database name for a server's own sessions).
  std::string GetDatabaseName() const;
  static bool IsMemoryName(std::string_view databaseName);
  // A name or path without the blanks and control characters around it.
  bool IsMemoryDatabase() const { return IsMemoryName(databaseName_); }
  TDataDirectoryLocks* Locks() const { return locks_.get(); }
  bool LockingDisabled() const { return lockingDisabled_; }
  bool KeepTablesOpen() const { return keepTablesOpen_; }
  void SetKeepTablesOpen(bool keep) { keepTablesOpen_ = keep; }
  int OpenCount() const { return openCount_; }
  void SetOpenCount(int count) { openCount_ = count; }

  // ---- Catalog ------------------------------------------------------------

  // Clears list and fills it with the names of the folder's tables (its data
  // files without extension), sorted without regard to case.
  void GetTableNames(std::vector<std::string>& list) const;
  std::vector<std::string> GetTableNames() const;
  // Binary search of the open tables by name (without regard to case); index
  // is the position, or where the name would go.
  bool FindOpenTable(std::string_view name, std::size_t& index) const;
  bool TableExists(std::string_view name, bool openOnly, bool temporary) const;
  // The first free name for a scratch table of this directory's user: the
  // prefix of its scratch owner (see ScratchTablePrefix), a counter and the
  // table data extension; taken while any of the table's three files (or a
  // link of that name) exists.
  std::string GetTempTableName() const;
  // The error with which every change in this folder is refused, or 0 when
  // changes may go ahead. A folder without locks is read-only: 11013
  // VOREZI_OSEACCES when its lock file opened for reading only (read-only
  // media), 10231 VOREZI_LOCKFILEUNUSABLE when the lock file could not be
  // made, opened or read, which says why.
  std::uint16_t WriteRefusal() const;
  // Raises the write refusal, if any, with the table name.
  void CheckWritable(std::string_view tableName) const;

  // ---- Tables ---------------------------------------------------------------

  // The table object for the request, shared with the session's other users
  // of the table. Raises 11013 VOREZI_OSEACCES when an exclusive use conflicts.
  TDirectoryTable& OpenTable(const TTableRequest& request);
  // A forced close closes the table whatever its open count. An idle table is
  // freed unless the directory keeps tables open. Raises 11010 VOREZI_OSENOENT
  // for a table the directory does not know.
  void CloseTable(TDirectoryTable& table, bool force = false, bool discardTemporary = false);
  // createFiles writes the new table's files (it gets the table object,
  // marked exclusive).
  TDirectoryTable& CreateTable(const TTableRequest& request,
                               const std::function<void(TDirectoryTable&)>& createFiles);
  void RenameTable(std::string_view name, std::string_view newName);
  void DeleteTable(std::string_view name);

  std::size_t OpenTableCount() const { return tables_.size(); }
  TDirectoryTable& OpenTableAt(std::size_t index) const { return *tables_[index]; }

  // ---- Transactions -----------------------------------------------------------

  // Without names the whole database; with names only those tables. Nothing
  // when the folder runs without locks or a transaction is active.
  void StartTransaction(const std::vector<std::string>& tableNames = {});
  void Commit(bool endTransaction = true, bool forceFlush = false);
  void CommitIfActive();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }
  bool RestrictedTransaction() const { return restrictedTransaction_; }
  std::size_t TransactionTableCount() const { return transTables_.size(); }

 private:
  // The base name of a table: trimmed, without the table data extension.
  std::string TableKey(std::string_view name) const;
  std::unique_ptr<TDirectoryTable> MakeTable(const TTableRequest& request);
  std::size_t IndexOf(const TDirectoryTable& table) const;
  // Before its files are renamed or deleted: refuses a table in use and
  // closes a kept one.
  void CloseForCatalogChange(TDirectoryTable& table);
  void InsertSorted(std::unique_ptr<TDirectoryTable> table);
  // After a transaction: idle tables are closed (and freed unless kept).
  void CloseIdleTables();
  void EndTransaction();
  [[noreturn]] void Raise(std::uint16_t code, std::string_view tableName) const;
  TFileRegistry& Registry() const;

  TDataSession& session_;
  TDataEngine& engine_;
  std::string databaseName_;
  std::string directory_;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  bool lockingDisabled_ = false;
  bool keepTablesOpen_ = false;
  std::vector<std::unique_ptr<TDirectoryTable>> tables_;  // sorted by name
  std::vector<TDirectoryTable*> transTables_;             // restricted, slot order
  int openCount_ = 0;
  bool inTransaction_ = false;
  bool restrictedTransaction_ = false;
};

}  // namespace vorezi
