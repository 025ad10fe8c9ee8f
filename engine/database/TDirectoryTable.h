// What a database directory needs of the table objects it keeps: their name
// and counts, their open and close, their files' create, rename and delete,
// and their part in the directory's transactions. The engine's table class
// implements it; the directory creates table objects through a factory that
// the table layer installs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorezi {

class TDataDirectory;
class TDataTableLocks;

// How a table is asked for.
struct TTableRequest {
  std::string name;      // base name, without folder
  std::string password;  // may be empty
  bool exclusive = false;
  bool temporary = false;  // the files take the temporary-table extensions
  // The files take the backup extensions: a copy kept beside a table (its
  // name carries the tag of the job that made it), opened to check it.
  bool keptCopy = false;
  // Run the header checks at open; a repair opens without them, since the
  // headers are what it is to check and mend.
  bool checkHeaders = true;
};

// Thread contract: used by one session's thread at a time.
class TDirectoryTable {
 public:
  virtual ~TDirectoryTable() = default;

  virtual const std::string& TableName() const = 0;
  // Opens that are not yet closed; above 0 the table is in use.
  virtual int OpenCount() const = 0;
  virtual bool Exclusive() const = 0;
  virtual void SetExclusive(bool exclusive) = 0;
  virtual bool Temporary() const = 0;
  virtual void SetTemporary(bool temporary) = 0;
  virtual bool InTransaction() const = 0;
  // The table's slot in the directory's lock file; null when it takes no
  // table locks (exclusive, read-only, or a folder without locking).
  virtual TDataTableLocks* LockEntry() const = 0;

  // A counted open: the first opens the files, later ones only count.
  virtual void OpenFiles() = 0;
  // A close; skipCount leaves the open count alone (the directory closing
  // an idle table). The files stay open while the table is in use, in a
  // transaction, or kept by the directory.
  virtual void CloseFiles(bool discardTemporary, bool skipCount) = 0;
  // Closes the files whatever the open count says.
  virtual void CloseCompletely(bool discardTemporary) = 0;
  // The files get the new base name; the table is closed.
  virtual void RenameFiles(const std::string& newName) = 0;
  // The table's files are deleted; the table is closed.
  virtual void DeleteFiles() = 0;

  // The table's part of the directory's transactions: restricted says that
  // the transaction covers a list of tables, each taking its own
  // transaction byte; otherwise the directory holds every byte already.
  virtual void BeginTableTransaction(bool restricted) = 0;
  virtual void CommitTable(bool endTransaction, bool forceFlush) = 0;
  virtual void RollbackTable() = 0;
};

}  // namespace vorezi
