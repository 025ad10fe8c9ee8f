/*
 * Manages one database folder: the table objects it holds, the folder's lock file for multi-user
 * locking, and folder-wide transactions. Names are normalised by TableKey and kept in tables_
 * sorted by CompareFileNames, so FindOpenTable can binary-search and also yield the insertion
 * point. A table object stays listed while it is open, in a transaction, or kept by
 * keepTablesOpen_. A transaction either covers named tables in transTables_, or covers every
 * listed table under the database transaction lock. EndTransaction then drops the tables left
 * idle.
 */
#include "engine/database/TDataDirectory.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TableFileNames.h"
#include "engine/files/FilePaths.h"
#include "engine/base/TDataEngine.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TFileRegistry.h"
#include "platform/AsciiText.h"

namespace vorezi {

bool TDataDirectory::IsMemoryName(std::string_view databaseName) {
  return CompareFileNames(databaseName, "Memory") == 0;
}

TDataDirectory::TDataDirectory(TDataSession& session, std::string_view databaseName,
                               std::string directory)
    : session_(session),
      engine_(session.Engine()),
      databaseName_(databaseName.substr(0, kMaxDatabaseName)),
      directory_(std::move(directory)) {
  // Remote sessions get no lock object, so locks_ stays null and the transaction methods return
  // early.
  if (session_.Remote()) return;  // the server does the locking
  locks_ = std::make_unique<TDataDirectoryLocks>(directory_, IsMemoryDatabase(), GetDatabaseName(),
                                                 engine_);
  // Open receives a function that lists the folder's tables when it is called, not a fixed list.
  locks_->Open([this] { return GetTableNames(); });
  lockingDisabled_ = locks_->LockingDisabled();
}

TDataDirectory::~TDataDirectory() {
  // Rollback errors are swallowed because a destructor must not throw. Tables are then closed
  // last-first, with each failure ignored, so every object is still freed.
  if (inTransaction_) {
    try {
      Rollback();
    } catch (const std::exception&) {
    }
  }
  transTables_.clear();
  while (!tables_.empty()) {
    try {
      tables_.back()->CloseCompletely(false);
    } catch (const std::exception&) {
    }
    tables_.pop_back();
  }
  locks_.reset();  // closing the lock file drops all its locks
}

TFileRegistry& TDataDirectory::Registry() const { return TFileRegistry::Of(engine_); }

std::string TDataDirectory::GetDatabaseName() const {
  // Remote sessions, and server engines whose session has no saved callback, report the logical
  // database name. Otherwise the folder path is reported without its trailing slash, so "a/b/"
  // becomes "a/b".
  if (session_.Remote() ||
      (engine_.EngineType() == TEngineType::etServer && !session_.CallbackSaved())) {
    return databaseName_;
  }
  std::string name = directory_;
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

void TDataDirectory::Raise(std::uint16_t code, std::string_view tableName) const {
  engine_.RaiseError({.code = code, .databaseName = GetDatabaseName(), .tableName = tableName});
}

// ---- Catalog ---------------------------------------------------------------------

void TDataDirectory::GetTableNames(std::vector<std::string>& list) const {
  // Lists the folder's data files by pattern and drops the extension, so each entry is a table
  // name.
  list = Registry().ListFiles(directory_ + "*" + engine_.TableDataExtension(), IsMemoryDatabase(),
                              /*keepExtension=*/false);
}

std::vector<std::string> TDataDirectory::GetTableNames() const {
  std::vector<std::string> list;
  GetTableNames(list);
  return list;
}

std::string TDataDirectory::TableKey(std::string_view name) const {
  std::string key =
      TDataEngine::TableNameFromFileName(plat::TrimBlanks(name), engine_.TableDataExtension());
  // A table is files of this folder: a name that reaches another folder
  // (a separator, "." or "..") would read, make or delete files elsewhere.
  if (key.find_first_of("/\\") != std::string::npos || key == "." || key == "..") {
    Raise(VOREZI_OSEACCES, name);
  }
  return key;
}

bool TDataDirectory::FindOpenTable(std::string_view name, std::size_t& index) const {
  const std::string key = TableKey(name);
  // When the name is absent, lower_bound leaves index at the insertion point. InsertSorted,
  // OpenTable and CreateTable use that point to keep tables_ ordered.
  auto it = std::lower_bound(tables_.begin(), tables_.end(), key,
                             [](const std::unique_ptr<TDirectoryTable>& t, const std::string& k) {
                               return CompareFileNames(t->TableName(), k) < 0;
                             });
  index = static_cast<std::size_t>(it - tables_.begin());
  return it != tables_.end() && CompareFileNames((*it)->TableName(), key) == 0;
}

bool TDataDirectory::TableExists(std::string_view name, bool openOnly, bool temporary) const {
  TableKey(name);  // a name outside the folder is refused, not looked for
  std::size_t index;
  if (FindOpenTable(name, index)) return true;
  if (openOnly) return false;
  const std::string& extension =
      temporary ? engine_.TableDataTempExtension() : engine_.TableDataExtension();
  return Registry().Exists(engine_.TableFileName(directory_, name, extension), IsMemoryDatabase());
}

std::string TDataDirectory::GetTempTableName() const {
  // Without a lock object, owner 0 is used for the scratch prefix.
  const std::int32_t owner = locks_ ? locks_->ScratchOwner() : 0;
  const bool inMemory = IsMemoryDatabase();
  // Free only when none of the table's three files is there, nor a link by
  // one of their names: the files are then made new, never opened.
  const auto taken = [&](const std::string& name) {
    std::size_t index;
    if (FindOpenTable(name, index)) return true;
    for (const std::string* extension :
         {&engine_.TableDataTempExtension(), &engine_.TableIndexTempExtension(),
          &engine_.TableBlobTempExtension()}) {
      const std::string path = engine_.TableFileName(directory_, name, *extension);
      if (inMemory ? Registry().Exists(path, true) : DiskNameTaken(path)) return true;
    }
    return false;
  };
  return engine_.FirstFreeTemporaryName(ScratchTablePrefix(owner), engine_.TableDataExtension(),
                                        taken);
}

std::uint16_t TDataDirectory::WriteRefusal() const {
  // Writes are refused only when locking was found disabled at construction. The returned code
  // tells whether the lock file itself was unusable.
  if (!lockingDisabled_) return 0;
  return locks_ != nullptr && locks_->LockFileUnusable() ? VOREZI_LOCKFILEUNUSABLE
                                                         : VOREZI_OSEACCES;
}

void TDataDirectory::CheckWritable(std::string_view tableName) const {
  if (const std::uint16_t code = WriteRefusal()) Raise(code, tableName);
}

// ---- Tables ----------------------------------------------------------------------

std::unique_ptr<TDirectoryTable> TDataDirectory::MakeTable(const TTableRequest& request) {
  const TTableFactory factory = engine_.TableFactory();
  if (!factory) throw std::logic_error("no table factory is installed in the engine");
  TTableRequest normalised = request;
  // The factory receives the normalised key, so the object's name matches what FindOpenTable
  // compares.
  normalised.name = TableKey(request.name);
  std::unique_ptr<TDirectoryTable> table = factory(*this, normalised);
  if (!table) throw std::logic_error("the table factory made no table");
  return table;
}

std::size_t TDataDirectory::IndexOf(const TDirectoryTable& table) const {
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    if (tables_[i].get() == &table) return i;
  }
  return tables_.size();
}

void TDataDirectory::InsertSorted(std::unique_ptr<TDirectoryTable> table) {
  std::size_t index;
  FindOpenTable(table->TableName(), index);
  tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(index), std::move(table));
}

TDirectoryTable& TDataDirectory::OpenTable(const TTableRequest& request) {
  std::size_t index;
  const bool found = FindOpenTable(request.name, index);
  if (found) {
    TDirectoryTable& table = *tables_[index];
    const bool inUse = table.OpenCount() > 0;
    if (inUse || table.InTransaction() || keepTablesOpen_) {
      // Exclusive use by either side is refused while others have the table open, or while it is
      // only kept open outside a transaction. A table that is in a transaction but not open may be
      // reopened.
      if ((table.Exclusive() || request.exclusive) && (inUse || !table.InTransaction())) {
        Raise(VOREZI_OSEACCES, table.TableName());
      }
      table.OpenFiles();
      return table;
    }
  }
  // An idle table object takes the new settings and opens again; a new one
  // is made (and freed again when its files cannot be opened).
  std::unique_ptr<TDirectoryTable> made;
  TDirectoryTable* table = found ? tables_[index].get() : (made = MakeTable(request)).get();
  table->SetExclusive(request.exclusive);
  table->SetTemporary(request.temporary);
  table->OpenFiles();
  // The new object is listed only after its files opened, so a failure frees it and leaves tables_
  // unchanged. The index is the insertion point from FindOpenTable.
  if (made) tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
  // A table opened during a whole-folder transaction joins it. In a restricted transaction, only
  // the named tables take part.
  if (inTransaction_ && !restrictedTransaction_) {
    try {
      table->BeginTableTransaction(false);
    } catch (...) {
      // If joining fails, the table is closed again so it is not left open outside the
      // transaction.
      CloseTable(*table);
      throw;
    }
  }
  return *table;
}

void TDataDirectory::CloseTable(TDirectoryTable& table, bool force, bool discardTemporary) {
  const std::size_t index = IndexOf(table);
  // A table that is not listed here raises VOREZI_OSENOENT.
  if (index == tables_.size()) Raise(VOREZI_OSENOENT, table.TableName());
  if (force) {
    table.CloseCompletely(discardTemporary);
  } else {
    table.CloseFiles(discardTemporary, false);
  }
  // The object stays listed while someone still has it open, while it is in a transaction, or
  // while it is kept and not exclusive. Otherwise erasing it frees it.
  if (table.OpenCount() > 0 || table.InTransaction() || (keepTablesOpen_ && !table.Exclusive())) {
    return;
  }
  tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TDataDirectory::CloseIdleTables() {
  // Walks backwards so erasing index i does not shift the tables still to be visited.
  for (std::size_t i = tables_.size(); i-- > 0;) {
    TDirectoryTable& table = *tables_[i];
    if (table.OpenCount() > 0 || table.InTransaction()) continue;
    table.CloseFiles(false, true);
    if (keepTablesOpen_ && !table.Exclusive()) continue;
    tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

TDirectoryTable& TDataDirectory::CreateTable(
    const TTableRequest& request, const std::function<void(TDirectoryTable&)>& createFiles) {
  CheckWritable(request.name);
  std::size_t index;
  if (FindOpenTable(request.name, index)) {
    TDirectoryTable& table = *tables_[index];
    // An idle listed object is reused for the create; one that is in use or in a transaction
    // refuses it. Creation always takes the table exclusively.
    if (table.OpenCount() > 0 || table.InTransaction()) Raise(VOREZI_OSEACCES, table.TableName());
    table.SetExclusive(true);
    table.SetTemporary(request.temporary);
    createFiles(table);
    return table;
  }
  std::unique_ptr<TDirectoryTable> made = MakeTable(request);
  made->SetExclusive(true);
  made->SetTemporary(request.temporary);
  createFiles(*made);  // a failure frees the object
  TDirectoryTable& table = *made;
  // Inserted at the position found by FindOpenTable, keeping the list sorted.
  tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
  return table;
}

void TDataDirectory::CloseForCatalogChange(TDirectoryTable& table) {
  if (table.OpenCount() > 0) Raise(VOREZI_OSEACCES, table.TableName());
  if (!keepTablesOpen_) return;
  // A kept table still has its files open, and open files cannot be renamed
  // or deleted: it is closed for good, with keeping switched off meanwhile.
  keepTablesOpen_ = false;
  try {
    table.CloseCompletely(false);
  } catch (...) {
    keepTablesOpen_ = true;
    throw;
  }
  keepTablesOpen_ = true;
}

void TDataDirectory::RenameTable(std::string_view name, std::string_view newName) {
  CheckWritable(name);
  const std::string target = TableKey(newName);
  std::size_t index;
  // For a table not listed here, a temporary object from the factory renames the files and is
  // freed at once.
  if (!FindOpenTable(name, index)) {
    TTableRequest request;
    request.name = std::string(name);
    MakeTable(request)->RenameFiles(target);
    return;
  }
  TDirectoryTable& table = *tables_[index];
  CloseForCatalogChange(table);
  table.RenameFiles(target);
  // The object is taken out and reinserted under its current name, so tables_ stays sorted.
  std::unique_ptr<TDirectoryTable> moved = std::move(tables_[index]);
  tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(index));
  InsertSorted(std::move(moved));
}

void TDataDirectory::DeleteTable(std::string_view name) {
  CheckWritable(name);
  std::size_t index;
  if (!FindOpenTable(name, index)) {
    TTableRequest request;
    request.name = std::string(name);
    MakeTable(request)->DeleteFiles();
    return;
  }
  TDirectoryTable& table = *tables_[index];
  CloseForCatalogChange(table);
  table.DeleteFiles();
  // Erasing frees the object once its files are gone.
  tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- Transactions ------------------------------------------------------------------

void TDataDirectory::StartTransaction(const std::vector<std::string>& tableNames) {
  // Does nothing when locking is disabled, a transaction is already running, or there is no lock
  // object.
  if (lockingDisabled_ || inTransaction_ || !locks_) return;
  if (!tableNames.empty()) {
    // Tables that are not open are opened for the transaction; they stay
    // open while it runs and close with it when nobody else uses them.
    std::vector<TDirectoryTable*> opened;
    auto releaseOpened = [&] {
      for (TDirectoryTable* t : opened) {
        try {
          CloseTable(*t);
        } catch (const std::exception&) {
        }
      }
    };
    std::vector<TDirectoryTable*> chosen;
    try {
      for (const std::string& name : tableNames) {
        std::size_t index;
        TDirectoryTable* table = nullptr;
        if (FindOpenTable(name, index)) {
          table = tables_[index].get();
        } else {
          TTableRequest request;
          request.name = name;
          table = &OpenTable(request);
          opened.push_back(table);
        }
        // A name given twice, even in different spellings, joins only once.
        if (std::find(chosen.begin(), chosen.end(), table) == chosen.end()) chosen.push_back(table);
      }
    } catch (...) {
      releaseOpened();
      throw;
    }
    // Slot order: two programs that lock the same tables take their bytes
    // in the same order and cannot block each other for good.
    auto slotOf = [](const TDirectoryTable* t) {
      // Tables without a lock entry get slot 0 and sort first. The stable sort keeps the given
      // order among equal slots.
      return t->LockEntry() != nullptr ? t->LockEntry()->Slot() : 0;
    };
    std::stable_sort(
        chosen.begin(), chosen.end(),
        [&](const TDirectoryTable* a, const TDirectoryTable* b) { return slotOf(a) < slotOf(b); });
    std::vector<TDirectoryTable*> joined;
    try {
      for (TDirectoryTable* table : chosen) {
        table->BeginTableTransaction(true);
        joined.push_back(table);
      }
    } catch (...) {
      // Tables that already joined are rolled back in reverse order, with their errors ignored, so
      // the original exception is the one that propagates.
      for (auto it = joined.rbegin(); it != joined.rend(); ++it) {
        try {
          (*it)->RollbackTable();
        } catch (const std::exception&) {
        }
      }
      releaseOpened();
      throw;
    }
    // releaseOpened runs after the tables joined and inTransaction_ is set. CloseTable therefore
    // keeps each table listed because it is in a transaction, and CloseIdleTables frees it when
    // the transaction ends.
    transTables_ = std::move(chosen);
    inTransaction_ = true;
    restrictedTransaction_ = true;
    // The transaction keeps the tables it opened.
    releaseOpened();
    return;
  }
  // A whole-folder transaction takes the database transaction lock first, then joins every listed
  // table in list order.
  locks_->DatabaseTransLock();
  std::size_t joined = 0;
  try {
    for (; joined < tables_.size(); ++joined) tables_[joined]->BeginTableTransaction(false);
  } catch (...) {
    // Only the tables that joined are rolled back, last first, and then the lock is released.
    for (std::size_t i = joined; i-- > 0;) {
      try {
        tables_[i]->RollbackTable();
      } catch (const std::exception&) {
      }
    }
    try {
      locks_->DatabaseTransUnlock();
    } catch (const std::exception&) {
    }
    throw;
  }
  inTransaction_ = true;
  restrictedTransaction_ = false;
}

void TDataDirectory::Commit(bool endTransaction, bool forceFlush) {
  if (lockingDisabled_ || !inTransaction_ || !locks_) return;
  if (restrictedTransaction_) {
    for (auto it = transTables_.rbegin(); it != transTables_.rend(); ++it) {
      (*it)->CommitTable(endTransaction, forceFlush);
    }
  } else {
    // Every table commits under the database write lock, in reverse list order. The lock is
    // released even when a commit throws.
    locks_->DatabaseWriteLock();
    try {
      for (std::size_t i = tables_.size(); i-- > 0;) {
        tables_[i]->CommitTable(endTransaction, forceFlush);
      }
    } catch (...) {
      try {
        locks_->DatabaseWriteUnlock();
      } catch (const std::exception&) {
      }
      throw;
    }
    locks_->DatabaseWriteUnlock();
  }
  // A commit that does not end the transaction keeps the transaction lock and state for further
  // changes.
  if (!endTransaction) return;
  // Only a whole-folder transaction holds the transaction lock.
  if (!restrictedTransaction_) locks_->DatabaseTransUnlock();
  EndTransaction();
}

void TDataDirectory::CommitIfActive() {
  if (inTransaction_) Commit(true, false);
}

void TDataDirectory::Rollback() {
  if (!inTransaction_ || !locks_) return;
  // Every table is rolled back even if one fails. The first error is rethrown only after
  // EndTransaction has reset the state.
  std::exception_ptr first;
  auto rollback = [&](TDirectoryTable& table) {
    try {
      table.RollbackTable();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  if (restrictedTransaction_) {
    for (auto it = transTables_.rbegin(); it != transTables_.rend(); ++it) rollback(**it);
  } else {
    for (std::size_t i = tables_.size(); i-- > 0;) rollback(*tables_[i]);
    try {
      locks_->DatabaseTransUnlock();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  EndTransaction();
  if (first) std::rethrow_exception(first);
}

void TDataDirectory::EndTransaction() {
  inTransaction_ = false;
  restrictedTransaction_ = false;
  transTables_.clear();
  // Tables that were opened only for the transaction and are now unused are closed and dropped
  // here.
  CloseIdleTables();
}

}  // namespace vorezi
