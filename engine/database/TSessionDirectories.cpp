/*
 * Keeps a session's open database directories as an owned list, each with an open count. Open
 * normalizes the folder path and looks for a listed directory standing for the same folder, or on
 * a remote session one with the same database name. A match has its count raised; otherwise a new
 * directory is made with a count of 1. Close lowers the count and erases the directory when it
 * reaches 0. OpenDirectory and CloseDirectory go through the session's list, made on first use,
 * and ignore their noServerCall flag.
 */
#include "engine/database/TSessionDirectories.h"

#include <algorithm>

#include "engine/files/FilePaths.h"
#include "engine/database/TDataSession.h"
#include "platform/AsciiText.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

std::string CurrentFolder() { return std::string(plat::TrimBlanks(plat::CurrentFolder())); }

// Whether two directory objects stand for the same folder. Disk folders
// compare as found on disk, byte for byte; in-memory ones by name without
// regard to case, as in-memory files do.
bool SameFolder(const TDataDirectory& directory, bool inMemory, const std::string& path) {
  // A memory directory never matches a disk one, nor the reverse.
  if (directory.IsMemoryDatabase() != inMemory) return false;
  if (inMemory) return CompareFileNames(directory.Directory(), path) == 0;
  // An empty path on either side matches only another empty path, and ResolvePath is not called
  // for it.
  if (directory.Directory().empty() || path.empty()) return directory.Directory() == path;
  return ResolvePath(directory.Directory()) == ResolvePath(path);
}

}  // namespace

TSessionDirectories::TSessionDirectories(TDataSession& session) : session_(session) {}

// Directories are destroyed newest first, the reverse of the order they were opened in.
TSessionDirectories::~TSessionDirectories() {
  while (!directories_.empty()) directories_.pop_back();
}

std::string TSessionDirectories::DirectoryPath(std::string_view databaseName,
                                               std::string_view directory) {
  std::string path(plat::TrimBlanks(directory));
  std::replace(path.begin(), path.end(), '\\', '/');
  // An empty folder stays empty for an in-memory database name and otherwise becomes the current
  // folder; for example " C:\Db " gives "C:/Db/".
  if (path.empty()) {
    if (TDataDirectory::IsMemoryName(databaseName)) return path;
    path = CurrentFolder();
  }
  if (path.back() != '/') path += '/';
  return path;
}

TDataDirectory& TSessionDirectories::Open(std::string_view databaseName, std::string_view directory,
                                          bool keepTablesOpen) {
  const std::string path = DirectoryPath(databaseName, directory);
  const bool inMemory = TDataDirectory::IsMemoryName(databaseName);
  // The cut name is used only for the remote comparison; a new directory is given the full
  // databaseName.
  const std::string_view name = databaseName.substr(0, TDataDirectory::kMaxDatabaseName);
  for (const auto& open : directories_) {
    // A remote session's folders are the server's: it knows its databases
    // by name.
    const bool same = session_.Remote() ? CompareFileNames(open->DatabaseName(), name) == 0
                                        : SameFolder(*open, inMemory, path);
    if (same) {
      open->SetOpenCount(open->OpenCount() + 1);
      return *open;
    }
  }
  auto made = std::make_unique<TDataDirectory>(session_, databaseName, path);
  made->SetOpenCount(1);
  // keepTablesOpen is applied only to a newly made directory, and a reused one keeps its own
  // setting.
  made->SetKeepTablesOpen(keepTablesOpen);
  directories_.push_back(std::move(made));
  return *directories_.back();
}

void TSessionDirectories::Close(TDataDirectory* directory) {
  auto it = std::find_if(directories_.begin(), directories_.end(),
                         [&](const auto& d) { return d.get() == directory; });
  // Pointers not in the list and directories whose count is already 0 or less are ignored.
  if (it == directories_.end() || (*it)->OpenCount() <= 0) return;
  (*it)->SetOpenCount((*it)->OpenCount() - 1);
  // Erasing destroys the directory object the list holds.
  if ((*it)->OpenCount() == 0) directories_.erase(it);
}

TDataDirectory& OpenDirectory(TDataSession& session, std::string_view databaseName,
                              std::string_view directory, bool /*noServerCall*/,
                              bool keepTablesOpen) {
  return session.Directories().Open(databaseName, directory, keepTablesOpen);
}

void CloseDirectory(TDataSession& session, TDataDirectory* directory, bool /*noServerCall*/) {
  session.Directories().Close(directory);
}

}  // namespace vorezi
