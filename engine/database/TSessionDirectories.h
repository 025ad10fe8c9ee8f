// The database directories that a session has open, with their open counts.
// Within a session every folder is one directory object: database names that
// lead to the same folder share it. Folders are compared as the file layer
// finds them on disk (a name in another letter case leads to the folder that
// exists), so two folders that really differ only in case stay two.
//
// The session owns its list (TDataSession::Directories); callers reach it
// through OpenDirectory and CloseDirectory below.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/TDataDirectory.h"

namespace vorezi {

class TDataSession;

// Thread contract: used by one session's thread at a time.
class TSessionDirectories {
 public:
  explicit TSessionDirectories(TDataSession& session);
  // Frees every directory that is still open, last first.
  ~TSessionDirectories();
  TSessionDirectories(const TSessionDirectories&) = delete;
  TSessionDirectories& operator=(const TSessionDirectories&) = delete;

  // The directory for a database, opened or shared; see OpenDirectory.
  TDataDirectory& Open(std::string_view databaseName, std::string_view directory,
                       bool keepTablesOpen);
  // Decreases the open count; at 0 the directory is freed. A directory that
  // is not in the list, or whose count is 0 already, is left alone.
  void Close(TDataDirectory* directory);

  std::size_t Count() const { return directories_.size(); }
  TDataDirectory& At(std::size_t index) const { return *directories_[index]; }

  // The folder path a database opens: the directory trimmed, with "\" as
  // "/" and a trailing "/"; the current folder when it is empty, except for
  // the in-memory database, whose path may stay empty.
  static std::string DirectoryPath(std::string_view databaseName, std::string_view directory);

 private:
  TDataSession& session_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
};

// The session's directory for a database: an open one whose folder is the
// same is shared (its open count goes up; its name and KeepTablesOpen stay),
// otherwise a new one is opened with count 1. noServerCall matters only to
// remote sessions.
TDataDirectory& OpenDirectory(TDataSession& session, std::string_view databaseName,
                              std::string_view directory, bool noServerCall = false,
                              bool keepTablesOpen = false);
void CloseDirectory(TDataSession& session, TDataDirectory* directory, bool noServerCall = false);

}  // namespace vorezi
