/*
 * Keeps, for one engine, a single shared file object per key in two maps: disk files keyed by
 * resolved path and compared exactly, in-memory files keyed by name and compared without case.
 * Every open, create, close, rename, replace and delete goes through these maps. OpenOrCreate
 * either reuses the registered object and adds a handle, enforcing exclusivity, or makes a
 * TPhysicalFile or TMemoryFile and registers it only once its first handle opens. CloseShared
 * drops a disk object with its last handle but keeps an in-memory object, so its content lasts
 * until DeleteShared or CloseAllFiles. Operations take the list's guard first and, where they open
 * or close handles, the file's own guard second.
 */
#include "engine/files/TFileRegistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/files/TMemoryFile.h"
#include "engine/files/TPhysicalFile.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

// Keeps the trailing slash, so "a/b.dat" gives "a/". A name without a slash gives an empty string,
// which ListFiles replaces with ".".
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Takes everything after the last slash, so "a/b.dat" gives "b.dat"; a name without a slash comes
// back whole.
std::string NameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot only, so "x.tar.gz" gives "x.tar". A name without a dot is returned
// unchanged.
std::string WithoutExtension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

TFileRegistry::TFileRegistry(TDataEngine& engine) : engine_(engine) {}

// Closing here ends every handle and empties both lists, so in-memory contents do not outlive the
// registry's own references.
TFileRegistry::~TFileRegistry() { CloseAllFiles(); }

TFileRegistry& TFileRegistry::Of(TDataEngine& engine) {
  // One guard for every engine: making a registry is rare, and two threads
  // asking for the same engine's registry at once must get the same one.
  static std::mutex making;
  std::lock_guard<std::mutex> hold(making);
  // Only the first call for an engine creates a registry; the engine takes ownership through the
  // unique_ptr.
  if (engine.FileRegistry() == nullptr)
    engine.SetFileRegistry(std::make_unique<TFileRegistry>(engine));
  // Only this file layer hands an engine its registry; anything else is a
  // stand-in a test gave, which has no files to offer.
  auto* registry = dynamic_cast<TFileRegistry*>(engine.FileRegistry());
  if (registry == nullptr)
    throw std::logic_error("the engine's file registry is not a file registry");
  return *registry;
}

// In-memory names are their own key. Disk names go through ResolvePath, so two spellings that
// resolve to the same path share one entry.
std::string TFileRegistry::KeyOf(const std::string& name, bool inMemory) {
  return inMemory ? name : ResolvePath(name);
}

void TFileRegistry::Describe(const std::shared_ptr<TBaseFile>& file, int handle,
                             TSharedFile& result) {
  result.file = file;
  result.handle = handle;
  // A file that cannot be written is reported read-only even when write access was asked for, so
  // the open succeeds with reduced access instead of failing.
  result.readOnly = file->ReadOnly() || !file->CanWrite();
  result.readOnlyByAttribute = file->ReadOnlyByAttribute();
}

int TFileRegistry::OpenShared(const std::string& name, bool inMemory, const TFileRequest& request,
                              TSharedFile& result) {
  return OpenOrCreate(false, name, inMemory, request, result);
}

int TFileRegistry::CreateShared(const std::string& name, bool inMemory, const TFileRequest& request,
                                TSharedFile& result) {
  return OpenOrCreate(true, name, inMemory, request, result);
}

int TFileRegistry::OpenOrCreate(bool create, const std::string& name, bool inMemory,
                                const TFileRequest& request, TSharedFile& result) {
  // Cleared first, so a failing call never leaves an earlier file or handle in the caller's
  // result.
  result = TSharedFile{};
  const std::string key = KeyOf(name, inMemory);
  std::lock_guard<std::mutex> hold(GuardOf(inMemory));
  TFileList& list = ListOf(inMemory);
  auto it = list.find(key);
  std::shared_ptr<TBaseFile> file;
  if (it != list.end()) {
    file = it->second;
    TFileGuard fileHold(*file);
    // Read under the file guard, so the count cannot change between this check and the Open or
    // Create below.
    int open = file->OpenCount();
    // Creating truncates, which no other user of the file may see happen.
    if (open > 0 && (create || file->Exclusive() || request.exclusive)) return -VOREZI_OSEACCES;
    // Applies only to in-memory files, where a registered object means the name already exists
    // even with no handles open; for disk files this is left to Create.
    if (create && request.mustNotExist && inMemory) return -VOREZI_OSEACCES;
    // By the check above, create reaches this line only when open is 0, so emptying a reused
    // in-memory object cuts under no other user.
    int handle = create ? file->Create(request) : file->Open(request);
    if (handle < 0) return handle;
    // An in-memory object that outlived its last handle also has open 0 here, so a reopen takes
    // the new request as if it were first.
    if (open == 0) {
      file->TakeRequest(request);
    } else {
      // A later user shares the system handle of the first: its request
      // decides only the object's read-only flag; the read-only attribute
      // stays as the first open found it.
      file->SetReadOnly(request.readOnly || !file->CanWrite());
    }
    Describe(file, handle, result);
    return 0;
  }
  if (inMemory && !create) return -VOREZI_OSENOENT;  // never created in this process
  if (inMemory) {
    file = std::make_shared<TMemoryFile>(key);
  } else {
    file = std::make_shared<TPhysicalFile>(engine_, key);
  }
  TFileGuard fileHold(*file);
  int handle = create ? file->Create(request) : file->Open(request);
  // The object is not yet in the list, so a failed open registers nothing and the object is freed
  // when file goes out of scope.
  if (handle < 0) return handle;
  file->TakeRequest(request);
  list.emplace(key, file);
  Describe(file, handle, result);
  return 0;
}

int TFileRegistry::CloseShared(const std::shared_ptr<TBaseFile>& file, int handle) {
  if (!file) return -VOREZI_OSEBADF;
  // The file's own InMemory flag picks the list and guard, so the caller need not say which list
  // holds it.
  bool inMemory = file->InMemory();
  std::lock_guard<std::mutex> hold(GuardOf(inMemory));
  TFileGuard fileHold(*file);
  int rc = file->Close(handle);
  if (rc < 0) return rc;
  // Other handles are still open, so the object stays registered and shared.
  if (file->OpenCount() > 0) return 0;
  TFileList& list = ListOf(inMemory);
  // Objects are made with their key as name and renamed to their new key, so Name() finds the
  // entry. The pointer check keeps a different object registered under that name from being
  // erased.
  auto it = list.find(file->Name());
  bool registered = it != list.end() && it->second == file;
  // A temporary file is deleted and dropped from either list, and Delete's result is returned; a
  // non-temporary in-memory object stays registered with its content.
  if (file->Temporary()) {
    rc = file->Delete();
    if (registered) list.erase(it);
  } else if (!inMemory && registered) {
    list.erase(it);
  }
  return rc;
}

int TFileRegistry::RenameShared(const std::string& oldName, const std::string& newName,
                                bool inMemory) {
  const std::string from = KeyOf(oldName, inMemory);
  const std::string to = KeyOf(newName, inMemory);
  std::lock_guard<std::mutex> hold(GuardOf(inMemory));
  TFileList& list = ListOf(inMemory);
  // The target may be occupied only by the source itself. For in-memory names, "a.dat" to "A.DAT"
  // finds the same entry and is let through.
  if (list.count(to) > 0 && CompareFileNames(from, to) != 0) return -VOREZI_OSEACCES;
  auto it = list.find(from);
  // An unregistered disk name has no handle in this process and is renamed on disk directly; an
  // unregistered in-memory name does not exist.
  if (it == list.end()) {
    if (inMemory) return -VOREZI_OSENOENT;
    return TPhysicalFile::RenameOnDisk(engine_, from, to);
  }
  std::shared_ptr<TBaseFile> file = it->second;
  // Renaming under open handles is refused, so no user sees its file change name.
  if (file->OpenCount() > 0) return -VOREZI_OSEACCES;
  int rc = file->Rename(to);
  if (rc < 0) return rc;
  // The entry is erased before emplacing: for a case-only in-memory rename both keys compare
  // equal, and emplace would otherwise find the old entry and insert nothing.
  list.erase(it);
  list.emplace(to, file);
  return 0;
}

int TFileRegistry::ReplaceShared(const std::string& oldName, const std::string& newName) {
  const std::string from = KeyOf(oldName, false);
  const std::string to = KeyOf(newName, false);
  std::lock_guard<std::mutex> hold(physicalGuard_);
  // Either name held open in this process refuses the replace before the disk is touched.
  for (const std::string& key : {from, to}) {
    auto it = physicalFiles_.find(key);
    if (it != physicalFiles_.end() && it->second->OpenCount() > 0) return -VOREZI_OSEACCES;
  }
  // This runs under physicalGuard_, so no open of either name can slip in between the check and
  // the replace.
  const int rc = TPhysicalFile::ReplaceOnDisk(engine_, from, to);
  if (rc == 0) {
    // Objects without handles name files that are gone or replaced now.
    physicalFiles_.erase(from);
    physicalFiles_.erase(to);
  }
  return rc;
}

int TFileRegistry::DeleteShared(const std::string& name, bool inMemory) {
  const std::string key = KeyOf(name, inMemory);
  std::lock_guard<std::mutex> hold(GuardOf(inMemory));
  TFileList& list = ListOf(inMemory);
  auto it = list.find(key);
  if (it == list.end()) {
    if (inMemory) return -VOREZI_OSENOENT;
    return TPhysicalFile::DeleteOnDisk(engine_, key);
  }
  if (it->second->OpenCount() > 0) return -VOREZI_OSEACCES;
  int rc = it->second->Delete();
  // When Delete fails the object stays registered, so the same name can be tried again.
  if (rc == 0) list.erase(it);
  return rc;
}

bool TFileRegistry::Exists(const std::string& name, bool inMemory) {
  if (inMemory) return InMemoryFileExists(name);
  struct stat st;
  // Asks the file system, not the list, so files never opened here also count; folders and other
  // non-regular entries answer false.
  return ::stat(ResolvePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool TFileRegistry::InMemoryFileExists(const std::string& name) {
  std::lock_guard<std::mutex> hold(memoryGuard_);
  // The lookup folds case, so "MEMORY/People.dat" finds "Memory/people.dat".
  return memoryFiles_.count(name) > 0;
}

std::vector<std::string> TFileRegistry::ListFiles(const std::string& mask, bool inMemory,
                                                  bool keepExtension) {
  std::vector<std::string> names;
  if (inMemory) {
    std::lock_guard<std::mutex> hold(memoryGuard_);
    for (const auto& [key, file] : memoryFiles_) {
      // In-memory names match as a whole, folder part included.
      if (MatchesMask(key, mask)) names.push_back(NameOf(key));
    }
  } else {
    // A disk mask is split: the folder part picks the directory to scan, the current one when
    // empty, and the file part is matched against each entry's name.
    std::string folder = FolderOf(mask);
    std::string fileMask = NameOf(mask);
    std::string resolved = ResolvePath(folder.empty() ? "." : folder);
    for (std::string& entryName : plat::ListFolder(resolved)) {
      if (!MatchesMask(entryName, fileMask)) continue;
      struct stat st;
      // Entries that match but are not regular files, such as folders, are skipped.
      if (::stat((resolved + "/" + entryName).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        names.push_back(std::move(entryName));
      }
    }
  }
  if (!keepExtension) {
    for (std::string& n : names) n = WithoutExtension(n);
  }
  // Sorting comes after extensions are stripped. With keepExtension false, "family.qeldat" and
  // "family.qelidx" both become "family" and both stay.
  std::sort(names.begin(), names.end(), TFileNameLess());
  return names;
}

void TFileRegistry::CloseAllFiles() {
  // Disk list first, then memory, each under its own guard; the two guards are never held at once.
  for (bool inMemory : {false, true}) {
    std::lock_guard<std::mutex> hold(GuardOf(inMemory));
    for (auto& [key, file] : ListOf(inMemory)) {
      TFileGuard fileHold(*file);
      // Close each handle; the last close releases the system handle.
      for (int h = 1; file->OpenCount() > 0; ++h) file->Close(h);
    }
    // Clearing drops the registry's references; an object a caller still holds through its
    // shared_ptr lives on without handles.
    ListOf(inMemory).clear();
  }
}

std::size_t TFileRegistry::PhysicalCount() {
  std::lock_guard<std::mutex> hold(physicalGuard_);
  return physicalFiles_.size();
}

std::size_t TFileRegistry::MemoryCount() {
  std::lock_guard<std::mutex> hold(memoryGuard_);
  return memoryFiles_.size();
}

}  // namespace vorezi
