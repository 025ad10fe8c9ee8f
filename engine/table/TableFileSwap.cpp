/*
 * Moves a table's files aside and puts new ones in their place, working through the engine's file
 * registry on disk or in the in-memory database as the directory says. CheckNotInUse is called
 * before Install, and Install calls it again itself. Each Install adds the aside names it made to
 * `asides_`, so across several tables the list holds every replaced file until Finish deletes them
 * all. Names come from FinalName and KeptName, which ask the engine for the file name of a kind (0
 * data, 1 index, anything else BLOB). TDatabaseTransHold takes the database transaction lock on
 * construction and gives it back on destruction.
 */
#include "engine/table/TableFileSwap.h"

#include <utility>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/util/Quietly.h"

namespace vorezi {

TTableFileSwap::TTableFileSwap(TDataDirectory& directory, std::string asideTag)
    : directory_(directory),
      engine_(directory.Engine()),
      registry_(TFileRegistry::Of(engine_)),
      inMemory_(directory.IsMemoryDatabase()),
      asideTag_(std::move(asideTag)) {}

// Two checks: this session's own table list, then an exclusive open of the data file for any other
// holder.
void TTableFileSwap::CheckNotInUse(const std::string& tableName) {
  std::size_t index;
  // A table opened and closed earlier may still be kept in the directory.
  if (directory_.FindOpenTable(tableName, index)) {
    TDirectoryTable& table = directory_.OpenTableAt(index);
    // Open or within a transaction means this session is using it.
    if (table.OpenCount() > 0 || table.InTransaction()) Raise(VOREZI_OSEACCES, tableName);
    directory_.CloseTable(table, true);  // a kept, idle table lets go of its files
  }
  TEngineFile data(registry_);
  data.SetName(FinalName(tableName, 0));
  data.SetInMemory(inMemory_);
  // A table with no data file has nothing that could hold a lock.
  if (!data.Exists()) return;
  data.SetExclusive(true);
  try {
    data.Open();
  } catch (const EVOREZIEngineError& e) {
    // Only a sharing failure becomes the refusal with the table name; any other error passes
    // through unchanged.
    if (e.ErrorCode() == VOREZI_OSEACCES) Raise(VOREZI_OSEACCES, tableName);
    throw;
  }
  data.Close();
}

void TTableFileSwap::Install(const std::string& tableName,
                             const std::vector<std::string>& newFiles) {
  // Refused before any file moves, so a busy table is never touched.
  CheckNotInUse(tableName);
  // Kinds set aside by this call only, so that a failure restores exactly these.
  std::vector<int> aside;
  std::vector<std::string> placed;
  try {
    // Kind 0 first: the data file leaves its name before the index and BLOB files do.
    for (int kind = 0; kind <= 2; ++kind) {
      if (!Exists(FinalName(tableName, kind))) continue;
      // A file left under the aside name is deleted first, so the rename has a free target.
      DeleteFile(AsideName(tableName, kind));
      Rename(FinalName(tableName, kind), AsideName(tableName, kind));
      aside.push_back(kind);
      // Remembered for Finish, which may come after several tables.
      asides_.push_back(AsideName(tableName, kind));
    }
    // Index 0 is skipped here: with two new files only the index is placed, with three also the
    // BLOB file.
    for (std::size_t kind = 1; kind < newFiles.size(); ++kind) {
      Rename(newFiles[kind], FinalName(tableName, static_cast<int>(kind)));
      placed.push_back(FinalName(tableName, static_cast<int>(kind)));
    }
    // The data file goes in last, so the table's name shows up only once its other files are in
    // place.
    Rename(newFiles[0], FinalName(tableName, 0));
  } catch (...) {
    // Failures while undoing are ignored, so the first exception is the one rethrown.
    for (const std::string& name : placed) Quietly([&] { DeleteFile(name); });
    // The old table comes back, its data file last.
    for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
      // Reverse order brings the data file back after the others; `asides_` is popped with each,
      // since this call's entries are its last ones.
      Quietly([&] { Rename(AsideName(tableName, *it), FinalName(tableName, *it)); });
      asides_.pop_back();
    }
    throw;
  }
}

void TTableFileSwap::Finish() {
  // Deletion failures are ignored; the list is cleared either way, so a second Finish does
  // nothing.
  for (const std::string& name : asides_) Quietly([&] { DeleteFile(name); });
  asides_.clear();
}

std::string TTableFileSwap::FinalName(const std::string& tableName, int kind) const {
  // Any kind other than 0 or 1 is taken as the BLOB file.
  const std::string& extension = kind == 0   ? engine_.TableDataExtension()
                                 : kind == 1 ? engine_.TableIndexExtension()
                                             : engine_.TableBlobExtension();
  return engine_.TableFileName(directory_.Directory(), tableName, extension);
}

// The backup extension after a name of the job's own, so that such a file
// never meets the copies a repair or an index build keeps, nor a table list.
std::string TTableFileSwap::KeptName(const std::string& tableName, const std::string& tag,
                                     int kind) const {
  const std::string& extension = kind == 0   ? engine_.TableDataBackupExtension()
                                 : kind == 1 ? engine_.TableIndexBackupExtension()
                                             : engine_.TableBlobBackupExtension();
  return engine_.TableFileName(directory_.Directory(), tableName + tag, extension);
}

bool TTableFileSwap::Exists(const std::string& name) const {
  // Looks in the in-memory database or on disk, as the directory says.
  return registry_.Exists(name, inMemory_);
}

void TTableFileSwap::DeleteFile(const std::string& name) const {
  TEngineFile file(registry_);
  file.SetName(name);
  file.SetInMemory(inMemory_);
  // A missing file is not an error.
  if (file.Exists()) file.Delete();
}

void TTableFileSwap::Rename(const std::string& from, const std::string& to) const {
  TEngineFile file(registry_);
  file.SetName(from);
  file.SetInMemory(inMemory_);
  file.Rename(to);
}

void TTableFileSwap::Raise(std::uint16_t code, const std::string& tableName) const {
  // Fills in the directory's database name along with the code and table.
  engine_.RaiseError(
      {.code = code, .databaseName = directory_.GetDatabaseName(), .tableName = tableName});
}

TDatabaseTransHold::TDatabaseTransHold(TDataDirectory& directory)
    : locks_(directory.LockingDisabled() ? nullptr : directory.Locks()) {
  if (locks_ != nullptr) locks_->DatabaseTransLock();
}

TDatabaseTransHold::~TDatabaseTransHold() {
  // A failed release is ignored, since destructors must not throw.
  if (locks_ != nullptr) Quietly([&] { locks_->DatabaseTransUnlock(); });
}

}  // namespace vorezi
