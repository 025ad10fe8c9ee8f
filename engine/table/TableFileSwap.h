// Putting new files in the place of a table's: what a restore and a change
// of a table's password share. The new files are written first under names
// of their own; then the table steps aside and they take its names.
//
// Install moves the old files aside under names of the job's own (the table
// name with the job's tag, and the backup extensions; the data file first,
// so that from then until the new one is in place the folder lists no such
// table rather than a mixed one), moves the new index and BLOB files into
// place, and the new data file last, which makes the table appear whole or
// not at all. When a file cannot be moved into place, the new ones placed so
// far are deleted and the old files come back. The old files stay aside
// until Finish deletes them, so that a job that fails after one table was
// replaced still has the only copy of what it replaced.
#pragma once

#include <string>
#include <vector>

#include "engine/database/TDataDirectory.h"

namespace vorezi {

class TDataEngine;
class TFileRegistry;

// Thread contract: used by the thread of the directory's session, for one job.
class TTableFileSwap {
 public:
  // `asideTag` goes between a replaced table's name and its backup
  // extension while the job runs ("people.restore.dbk").
  TTableFileSwap(TDataDirectory& directory, std::string asideTag);

  // Refuses (11013 VOREZI_OSEACCES) a table that this session uses or that
  // another session or program has open: the exclusive sharing lock of its
  // data file is then out of reach. A table this session keeps open but
  // does not use lets go of its files.
  void CheckNotInUse(const std::string& tableName);

  // Replaces the table by `newFiles` (data, index and, when there is one,
  // BLOB file), as the header says.
  void Install(const std::string& tableName, const std::vector<std::string>& newFiles);

  // Every table is in place: the old files that stepped aside go.
  void Finish();

  // The table's file of a kind (0 data, 1 index, 2 BLOB) under its own name.
  std::string FinalName(const std::string& tableName, int kind) const;
  // The table's file of a kind with a tag after its name and the backup
  // extension: where a copy kept beside the table lives.
  std::string KeptName(const std::string& tableName, const std::string& tag, int kind) const;
  // Where an old file waits until the job is done.
  std::string AsideName(const std::string& tableName, int kind) const {
    return KeptName(tableName, asideTag_, kind);
  }

  bool Exists(const std::string& name) const;
  // Whether the files are the in-memory database's, not the disk's.
  bool InMemory() const { return inMemory_; }
  // Deletes the file when it exists.
  void DeleteFile(const std::string& name) const;
  void Rename(const std::string& from, const std::string& to) const;

  [[noreturn]] void Raise(std::uint16_t code, const std::string& tableName) const;

 private:
  TDataDirectory& directory_;
  TDataEngine& engine_;
  TFileRegistry& registry_;
  bool inMemory_;
  std::string asideTag_;
  std::vector<std::string> asides_;  // old files of the tables replaced so far
};

// Holds the database-wide transaction lock of a folder with locks, so that
// no program changes the folder's tables while a job copies or replaces them.
// Thread contract: used only by the thread that made it, for one scope.
class TDatabaseTransHold {
 public:
  explicit TDatabaseTransHold(TDataDirectory& directory);
  ~TDatabaseTransHold();
  TDatabaseTransHold(const TDatabaseTransHold&) = delete;
  TDatabaseTransHold& operator=(const TDatabaseTransHold&) = delete;

 private:
  TDataDirectoryLocks* locks_;
};

}  // namespace vorezi
