// An engine's list of shared file objects: at most one object per file name
// (disk names compared in their resolved form, all names without regard to
// case), one list for disk files and one for in-memory files, each behind its
// own guard. Every engine file opens, creates, closes, renames and deletes
// through it, so that users in one process share a system handle and respect
// each other's exclusive opens. Results are 0 or a negated engine error code.
//
// Thread contract: thread-safe; each list behind its own guard.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/files/FilePaths.h"
#include "engine/files/TBaseFile.h"
#include "engine/base/TEngineFileRegistry.h"

namespace vorezi {

class TDataEngine;

// The outcome of OpenShared and CreateShared.
struct TSharedFile {
  std::shared_ptr<TBaseFile> file;
  int handle = 0;
  bool readOnly = false;             // the state actually obtained
  bool readOnlyByAttribute = false;  // as the first open found the file
};

class TFileRegistry final : public TEngineFileRegistry {
 public:
  explicit TFileRegistry(TDataEngine& engine);
  ~TFileRegistry() override;
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // The registry the process's engine owns; installed in the engine on
  // first use.
  // The registry of `engine`, made and handed to the engine on first use;
  // the engine owns it and closes its files when it stops.
  static TFileRegistry& Of(TDataEngine& engine);

  // The engine whose files these are: its settings, its error record.
  TDataEngine& Engine() const { return engine_; }

  int OpenShared(const std::string& name, bool inMemory, const TFileRequest& request,
                 TSharedFile& result);
  int CreateShared(const std::string& name, bool inMemory, const TFileRequest& request,
                   TSharedFile& result);
  // Returns the handle. With no handles left a temporary file is deleted and
  // its object dropped; a disk object is dropped; an in-memory object stays
  // (its content lives until CloseAllFiles) unless it is temporary.
  int CloseShared(const std::shared_ptr<TBaseFile>& file, int handle);
  int RenameShared(const std::string& oldName, const std::string& newName, bool inMemory);
  int DeleteShared(const std::string& name, bool inMemory);
  // Disk files only: puts the closed file oldName in the place of newName,
  // replacing a regular file there (TPhysicalFile::ReplaceOnDisk). Either
  // name open in this process gives -11013.
  int ReplaceShared(const std::string& oldName, const std::string& newName);
  bool Exists(const std::string& name, bool inMemory);

  // Names of the existing files that match mask (a folder and a file mask of
  // '*' and '?'), without folder, in name order; without their extension
  // unless keepExtension.
  std::vector<std::string> ListFiles(const std::string& mask, bool inMemory, bool keepExtension);

  // Whether an in-memory file of this name exists (temporary names avoid it).
  bool InMemoryFileExists(const std::string& name) override;

  // Closes every handle of every object and forgets them all: in-memory
  // files cease to exist (the engine stops).
  void CloseAllFiles() override;

  // Counts of registered objects (for tests and diagnostics).
  std::size_t PhysicalCount();
  std::size_t MemoryCount();

 private:
  // Disk files are keyed by their resolved path, which already names the one
  // entry on disk, so two folders that really differ only in letter case stay
  // two objects; in-memory names have no disk to resolve them and compare
  // without regard to case, as Windows names do.
  struct TFileKeyLess {
    bool foldCase;
    bool operator()(const std::string& a, const std::string& b) const {
      return foldCase ? CompareFileNames(a, b) < 0 : a < b;
    }
  };
  using TFileList = std::map<std::string, std::shared_ptr<TBaseFile>, TFileKeyLess>;
  int OpenOrCreate(bool create, const std::string& name, bool inMemory, const TFileRequest& request,
                   TSharedFile& result);
  static void Describe(const std::shared_ptr<TBaseFile>& file, int handle, TSharedFile& result);
  std::mutex& GuardOf(bool inMemory) { return inMemory ? memoryGuard_ : physicalGuard_; }
  TFileList& ListOf(bool inMemory) { return inMemory ? memoryFiles_ : physicalFiles_; }
  // The key of a name in its list: the resolved path for disk files.
  static std::string KeyOf(const std::string& name, bool inMemory);

  TDataEngine& engine_;
  std::mutex physicalGuard_;
  TFileList physicalFiles_{TFileKeyLess{false}};
  std::mutex memoryGuard_;
  TFileList memoryFiles_{TFileKeyLess{true}};
};

}  // namespace vorezi
