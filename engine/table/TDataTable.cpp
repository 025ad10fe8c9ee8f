/*
 * Manages one table's data, index and BLOB files inside a directory: opening, creating, deleting,
 * renaming, flushing, transactions, and the table, record and semaphore locks. OpenFiles builds
 * fresh file objects, opens the data file, then the BLOB file, then the index (recreating it when
 * allowed), decides read-only, and rereads every header under the directory's table read lock;
 * CloseFiles counts opens down, and ShutDown writes the caches under the write lock before
 * CloseAll releases locks and closes files. FlushTable writes the index and BLOB files before the
 * data header, so every change moves the data header. During a transaction, flushes only mark
 * headers, record and table unlocks wait in deferredUnlocks_ and tableUnlockDeferred_, and
 * CommitTable or RollbackTable ends them. open_, openCount_, inTransaction_, lockEntry_ and
 * fileLocks_ are shared by all of these paths.
 */
#include "engine/table/TDataTable.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>
#include <thread>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/util/Quietly.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TFileRegistry.h"
#include "engine/locking/TDataDirectoryLocks.h"
#include "engine/locking/TDataFileLocks.h"

namespace vorezi {

namespace {

// Passed to Extension as a plain int; any value other than data or index is treated as the BLOB
// kind.
enum TFileKind { kDataKind = 0, kIndexKind = 1, kBlobKind = 2 };

}  // namespace

// Only copies the request: no file is touched until OpenFiles or CreateFiles. The name is cut to
// at most 255 characters, as RenameFiles does with a new name.
TDataTable::TDataTable(TDataDirectory& directory, const TTableRequest& request)
    : directory_(directory),
      tableName_(request.name.substr(0, 255)),
      password_(request.password),
      checkHeaders_(request.checkHeaders),
      exclusive_(request.exclusive),
      temporary_(request.temporary),
      keptCopy_(request.keptCopy) {}

TDataTable::~TDataTable() {
  // Closes whatever is still open whatever the open count, without discarding temporaries, through
  // Quietly like the file's other clean-up paths.
  Quietly([&] { CloseCompletely(false); });
}

void TDataTable::InstallTableFactory(TDataEngine& engine) {
  // After this, the engine's table requests produce TDataTable objects handed back as their
  // TDirectoryTable base.
  engine.SetTableFactory([](TDataDirectory& directory, const TTableRequest& request) {
    return std::unique_ptr<TDirectoryTable>(std::make_unique<TDataTable>(directory, request));
  });
}

TDataSession& TDataTable::Session() const { return directory_.Session(); }
TDataEngine& TDataTable::Engine() const { return directory_.Engine(); }
bool TDataTable::InMemory() const { return directory_.IsMemoryDatabase(); }
bool TDataTable::Remote() const { return Session().Remote(); }

std::string TDataTable::ErrorTableName() const {
  // Errors name displayName_ when it is set, otherwise the name the files are built from.
  return displayName_.empty() ? tableName_ : displayName_;
}

bool TDataTable::StrictChangeDetection() const { return Session().StrictChangeDetection(); }
bool TDataTable::ForceBufferFlush() const { return Session().ForceBufferFlush(); }

// Raise sends only the code; RaiseBusy adds the holder's message; RaiseError may also change the
// code.
void TDataTable::Raise(std::uint16_t code) const {
  Engine().RaiseError(
      {.code = code, .databaseName = directory_.GetDatabaseName(), .tableName = ErrorTableName()});
}

void TDataTable::RaiseBusy(std::uint16_t code, std::string_view holder) const {
  Engine().RaiseError({.code = code,
                       .databaseName = directory_.GetDatabaseName(),
                       .tableName = ErrorTableName(),
                       .message = HeldByMessage(holder)});
}

void TDataTable::RaiseError(TErrorDescription description) const {
  // Access denied on a table that is read-only because the directory refuses writes with an
  // unusable lock file is reported under that reason instead, so the caller sees why the write
  // failed.
  if (description.code == VOREZI_OSEACCES && readOnly_ &&
      directory_.WriteRefusal() == VOREZI_LOCKFILEUNUSABLE) {
    description.code = VOREZI_LOCKFILEUNUSABLE;
  }
  const std::string databaseName = directory_.GetDatabaseName();
  const std::string tableName = ErrorTableName();
  description.databaseName = databaseName;
  description.tableName = tableName;
  Engine().RaiseError(description);
}

// ---- Names ---------------------------------------------------------------------

std::string TDataTable::Extension(int file, bool backup) const {
  const TDataEngine& e = Engine();
  // Backup, or a kept copy, wins over temporary: a temporary table with keptCopy_ set gets the
  // backup extensions.
  if (backup || keptCopy_) {
    return file == kDataKind    ? e.TableDataBackupExtension()
           : file == kIndexKind ? e.TableIndexBackupExtension()
                                : e.TableBlobBackupExtension();
  }
  if (temporary_) {
    return file == kDataKind    ? e.TableDataTempExtension()
           : file == kIndexKind ? e.TableIndexTempExtension()
                                : e.TableBlobTempExtension();
  }
  return file == kDataKind    ? e.TableDataExtension()
         : file == kIndexKind ? e.TableIndexExtension()
                              : e.TableBlobExtension();
}

std::string TDataTable::FileName(const std::string& extension) const {
  // Built from tableName_, so after RenameFiles changes it every later name follows.
  return Engine().TableFileName(directory_.Directory(), tableName_, extension);
}

std::string TDataTable::DataFileName() const { return FileName(Extension(kDataKind, false)); }
std::string TDataTable::IndexFileName() const { return FileName(Extension(kIndexKind, false)); }
std::string TDataTable::BlobFileName() const { return FileName(Extension(kBlobKind, false)); }

void TDataTable::PrepareFiles() {
  // Any earlier file objects are replaced, so each open or create starts from new ones. All three
  // start neither read-only nor temporary; OpenFiles sets temporary afterwards.
  TFileRegistry& registry = TFileRegistry::Of(Engine());
  dataFile_ = std::make_unique<TDataFile>(Session(), this, registry);
  indexFile_ = std::make_unique<TIndexFile>(this, registry);
  blobFile_ = std::make_unique<TBlobFile>(this, registry);
  blobOpen_ = false;
  dataFile_->SetDatabaseName(directory_.GetDatabaseName());
  dataFile_->SetName(DataFileName());
  indexFile_->SetName(IndexFileName());
  blobFile_->SetName(BlobFileName());
  for (TEngineFile* f :
       {static_cast<TEngineFile*>(dataFile_.get()), static_cast<TEngineFile*>(indexFile_.get()),
        static_cast<TEngineFile*>(blobFile_.get())}) {
    f->SetInMemory(InMemory());
    f->SetExclusive(exclusive_);
    f->SetReadOnly(false);
    f->SetTemporary(false);
  }
}

// ---- Open and close ---------------------------------------------------------------

void TDataTable::OpenFiles(bool skipCount, bool checkHeaders) {
  // openCount_ counts outstanding opens; a second open only counts and returns. Internal reopens
  // pass skipCount to stay uncounted.
  if (!skipCount) ++openCount_;
  if (open_) return;
  // A remote table has no local files: being open is only the flag.
  if (Remote()) {
    open_ = true;
    return;
  }
  indexRebuilt_ = false;
  // Set before the attempt so that the CloseAll of a failed open treats the table as open and
  // releases its locks.
  open_ = true;
  try {
    PrepareFiles();
    // A temporary table's files go with their last handle once it is opened
    // (not while it is being made).
    dataFile_->SetTemporary(temporary_);
    indexFile_->SetTemporary(temporary_);
    blobFile_->SetTemporary(temporary_);
    // The password reaches the session before the data file is opened.
    if (!password_.empty()) Session().AddPassword(password_);
    dataFile_->OpenDataFile(checkHeaders);
    // Page size, fields and cipher come from the data file's header, so the index is set up only
    // once the data file is open.
    indexFile_->SetPageSize(Header().IndexPageSize());
    indexFile_->SetFields(&dataFile_->Fields());
    indexFile_->SetCipher(Encrypted() ? dataFile_->TablePassword().CipherState() : nullptr);
    // The BLOB file before the index file: a table whose BLOB file cannot
    // be opened fails to open without an index file made anew beside it.
    if (HasBlobFields()) {
      SetUpBlobFile();
      blobFile_->OpenBlobFile();
      blobOpen_ = true;
    }
    OpenIndexOrRecreate();
    // Read-only when any one of the open files is.
    readOnly_ =
        dataFile_->ReadOnly() || indexFile_->ReadOnly() || (blobOpen_ && blobFile_->ReadOnly());
    readOnlyByAttribute_ = dataFile_->ReadOnlyByAttribute() || indexFile_->ReadOnlyByAttribute() ||
                           (blobOpen_ && blobFile_->ReadOnlyByAttribute());
    // Without the folder's locks nothing keeps another program's writes
    // from meeting this table's: it may be read, but not written.
    readOnly_ = readOnly_ || readOnlyByAttribute_ || directory_.WriteRefusal() != 0;
    // Only a shared, writable table in a folder with working locks gets a lock entry; with none,
    // every table-lock method below returns at once.
    if (!exclusive_ && !readOnly_ && directory_.Locks() != nullptr &&
        !directory_.LockingDisabled()) {
      lockEntry_ = &directory_.Locks()->FindOrAddTable(tableName_);
    }
    // Made in every case, but with its locking off when the folder's locking is disabled or the
    // table is read-only.
    fileLocks_ = std::make_unique<TDataFileLocks>(*dataFile_, Engine(),
                                                  directory_.LockingDisabled() || readOnly_);
    // The headers are read again under the table read lock, so that no
    // writer of another program is half-way through them.
    const bool tookReadLock = lockEntry_ != nullptr && lockEntry_->TableReadLock();
    try {
      ReadAllHeaders();
      if (checkHeaders) CheckAllHeaders();
    } catch (...) {
      // Releases the read lock on the failure path before the header error goes on to the outer
      // catch.
      if (tookReadLock) Quietly([&] { lockEntry_->TableReadUnlock(); });
      throw;
    }
    if (tookReadLock) lockEntry_->TableReadUnlock();
  } catch (...) {
    // The failed open is not counted: the object stays usable for the next.
    if (!skipCount) --openCount_;
    Quietly([&] { CloseAll(); });
    throw;
  }
}

void TDataTable::SetUpBlobFile() {
  // Block size and cipher come from the data header; both open and create use this.
  blobFile_->SetBlockSize(Header().BlobBlockSize());
  blobFile_->SetCipher(Encrypted() ? dataFile_->TablePassword().CipherState() : nullptr);
}

std::vector<TBufferedFile*> TDataTable::OpenTableFiles() const {
  // Data and index always, in that order; the BLOB file only while blobOpen_ is set.
  std::vector<TBufferedFile*> files{dataFile_.get(), indexFile_.get()};
  if (blobOpen_) files.push_back(blobFile_.get());
  return files;
}

void TDataTable::OpenIndexOrRecreate() {
  try {
    indexFile_->OpenIndexFile();
  } catch (const EVOREZIEngineError& e) {
    // Only a missing file or a read error may lead to a new index, and only when the session
    // allows it; every other failure reaches the caller.
    if (e.ErrorCode() != VOREZI_OSENOENT && e.ErrorCode() != VOREZI_READERR) throw;
    if (!directory_.Session().RecreatesMissingIndexFiles()) throw;
    RecreateIndexFile();
  }
}

void TDataTable::RecreateIndexFile() {
  // Makes CheckAllHeaders skip the index header check for this open.
  indexRebuilt_ = true;
  Quietly([&] { indexFile_->Close(); });
  // Not temporary while it is made and closed, else the close after CreateIndexFile would take the
  // new file with it; the flag returns before the reopen.
  indexFile_->SetTemporary(false);
  // A create never replaces a file: one that is there but cannot be read
  // goes first.
  if (indexFile_->Exists()) indexFile_->Delete();
  indexFile_->CreateIndexFile();
  indexFile_->Close();
  indexFile_->SetTemporary(temporary_);
  indexFile_->OpenIndexFile();
}

void TDataTable::CloseFiles(bool discardTemporary, bool skipCount) {
  if (!open_) return;
  // Opened twice, a first close leaves openCount_ at 1 and returns here; only the last close goes
  // on.
  if (!skipCount && openCount_ > 0) --openCount_;
  if (inTransaction_ || openCount_ > 0) return;
  // With KeepTablesOpen a counted close of a shared table leaves the files open at a count of
  // zero; a close with skipCount or CloseCompletely shuts them.
  if (directory_.KeepTablesOpen() && !skipCount && !exclusive_) return;
  ShutDown(discardTemporary);
}

void TDataTable::CloseCompletely(bool discardTemporary) {
  // Ignores the count: every open is ended at once.
  openCount_ = 0;
  if (open_) ShutDown(discardTemporary);
}

void TDataTable::ShutDown(bool discardTemporary) {
  // A pending transaction is rolled back first, so its cached changes are dropped rather than
  // written below.
  if (inTransaction_) Quietly([&] { RollbackTable(); });
  if (!Remote() && !readOnly_ && dataFile_ && dataFile_->IsOpen()) {
    // Only an exclusive temporary table that is being discarded skips the write and drops its
    // caches.
    if (discardTemporary && temporary_ && exclusive_) {
      DiscardCaches(false, false, false);
    } else {
      // An exclusive table writes what it kept in its caches. A shared one
      // has written every change at once and has nothing left, unless a
      // caller changed its files directly; that is written too, under the
      // table's write lock, rather than lost.
      WriteLock();
      try {
        FlushTable({.trim = true});
      } catch (...) {
        Quietly([&] { WriteUnlock(); });
        throw;
      }
      WriteUnlock();
    }
  }
  CloseAll();
  // A build that needed no putting back is done with its copy once the
  // index file is written.
  if (indexCopy_ == TIndexCopy::Kept) Quietly([&] { DiscardIndexBuildCopy(); });
}

void TDataTable::CloseAll() {
  // Locks are released only for a local open table; then files close index, BLOB, data, each tried
  // even when an earlier one failed, and the first failure is rethrown after all state is reset.
  if (inTransaction_) Quietly([&] { RollbackTable(); });
  if (!Remote() && open_) {
    Quietly([&] { ReleaseEditingLocks(); });
    Quietly([&] { ReleaseTableLocks(); });
  }
  std::exception_ptr failure;
  auto close = [&](TBufferedFile* file) {
    if (file == nullptr) return;
    try {
      file->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // The lock object goes before the data file it was built on is closed.
  fileLocks_.reset();
  close(indexFile_.get());
  if (blobOpen_) close(blobFile_.get());
  blobOpen_ = false;
  close(dataFile_.get());
  lockEntry_ = nullptr;
  indexRebuilt_ = false;
  written_ = false;
  open_ = false;
  if (failure) std::rethrow_exception(failure);
}

// ---- Create, delete, rename ----------------------------------------------------------

void TDataTable::CreateFiles(TTableDefinition definition) {
  // Checked before any state changes, so a rejected definition leaves the count and flags
  // untouched.
  ValidateTableDefinition(Engine(), definition, ErrorTableName());
  // A create counts as an open; the caller closes it like any other.
  ++openCount_;
  open_ = true;
  if (Remote()) return;
  indexRebuilt_ = false;
  // These record which files this call made, so a failure deletes only those and never a file that
  // was there already.
  bool dataMade = false;
  bool indexMade = false;
  bool blobMade = false;
  try {
    PrepareFiles();
    // A temporary table's files are new: a name that is taken (by a file
    // or a planted link) fails rather than be written through.
    dataFile_->CreateDataFile(temporary_);
    dataMade = true;
    TTableProperties properties = definition.properties;
    // A negative LastAutoIncValue starts at 0; Encrypted follows whether a password was given, and
    // PasswordCheck is computed only then.
    if (properties.LastAutoIncValue < 0) properties.LastAutoIncValue = 0;
    properties.Encrypted = !definition.password.empty();
    properties.PasswordCheck = {};
    if (properties.Encrypted)
      properties.PasswordCheck = dataFile_->ComputePasswordCheck(definition.password);
    dataFile_->SetTableProperties(properties);
    dataFile_->SetFieldDescriptors(definition.fields);
    dataFile_->WriteHeader(true);
    dataFile_->WriteDescriptors();
    indexFile_->SetPageSize(Header().IndexPageSize());
    indexFile_->SetFields(&dataFile_->Fields());
    indexFile_->SetCipher(Encrypted() ? dataFile_->TablePassword().CipherState() : nullptr);
    indexFile_->CreateIndexFile(temporary_);
    indexMade = true;
    if (!definition.primary.IsEmpty()) indexFile_->AddPrimaryIndex(definition.primary);
    for (const TIndexDefinition& secondary : definition.secondaries) {
      indexFile_->AddSecondaryIndex(secondary);
    }
    // The text index slot is set whatever the field list holds, empty included.
    indexFile_->ReplaceDefinition(kTextIndexSlot,
                                  TIndexDefinition::TextIndexOver(definition.textIndexFields));
    if (definition.textParameters) indexFile_->WriteTextParameters(*definition.textParameters);
    indexFile_->WriteHeader(true);
    indexFile_->WriteDefinitions(true);
    if (HasBlobFields()) {
      SetUpBlobFile();
      blobFile_->CreateBlobFile(temporary_);
      blobMade = true;
      blobOpen_ = true;
    }
    // The data header last, so that its ChangeCount covers the whole table.
    dataFile_->WriteHeader(true);
    // A new table is writable; unlike OpenFiles no directory lock entry is looked up here.
    readOnly_ = false;
    fileLocks_ =
        std::make_unique<TDataFileLocks>(*dataFile_, Engine(), directory_.LockingDisabled());
  } catch (...) {
    // The count taken above is undone, the files closed, then the made files deleted.
    --openCount_;
    Quietly([&] { CloseAll(); });
    if (dataMade) Quietly([&] { dataFile_->Delete(); });
    if (indexMade) Quietly([&] { indexFile_->Delete(); });
    if (blobMade) Quietly([&] { blobFile_->Delete(); });
    throw;
  }
}

void TDataTable::DeleteFiles() {
  // Works on standalone file objects, so the table need not be open.
  CloseCompletely(false);
  TFileRegistry& registry = TFileRegistry::Of(Engine());
  TEngineFile data(registry), index(registry), blob(registry);
  data.SetName(DataFileName());
  index.SetName(IndexFileName());
  blob.SetName(BlobFileName());
  for (TEngineFile* f : {&data, &index, &blob}) f->SetInMemory(InMemory());
  // The data file is deleted without a check of whether it exists; index and BLOB only when
  // present.
  data.Delete();
  if (index.Exists()) index.Delete();
  if (blob.Exists()) blob.Delete();
}

// With backup each file moves to its backup-extension name under the same table name; otherwise to
// newName with the usual extensions.
void TDataTable::RenameFiles(const std::string& newName, bool backup) {
  CloseCompletely(false);
  TFileRegistry& registry = TFileRegistry::Of(Engine());
  // Renamed so far, undone when a later file cannot follow: a table is
  // never left with its files under two names.
  std::vector<std::pair<std::string, std::string>> done;
  try {
    for (int kind : {kDataKind, kIndexKind, kBlobKind}) {
      TEngineFile from(registry);
      from.SetInMemory(InMemory());
      from.SetName(FileName(Extension(kind, false)));
      if (!from.Exists()) {
        // A missing data file fails the rename; a missing index or BLOB file is passed over.
        if (kind == kDataKind) from.RaiseFileError(VOREZI_OSENOENT);
        continue;
      }
      const std::string target =
          backup ? FileName(Extension(kind, true))
                 : Engine().TableFileName(directory_.Directory(), newName, Extension(kind, false));
      if (backup) {
        TEngineFile old(registry);
        old.SetInMemory(InMemory());
        old.SetName(target);
        // An older backup under the target name is deleted before the rename.
        if (old.Exists()) old.Delete();
      }
      const std::string source = from.GetName();
      from.Rename(target);
      done.emplace_back(source, target);
    }
  } catch (...) {
    // Undone newest first, each failure ignored, and the original exception goes on.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      TEngineFile back(registry);
      back.SetInMemory(InMemory());
      back.SetName(it->second);
      const std::string source = it->first;
      Quietly([&] { back.Rename(source); });
    }
    throw;
  }
  // The name changes only for a real rename and only once every file has moved; a backup keeps it.
  if (!backup) tableName_ = newName.substr(0, 255);
}

std::string TDataTable::IndexBuildCopyName() const {
  // tableName_ plus kIndexBuildTag keeps this copy apart from the backup index name RenameFiles
  // writes.
  return Engine().TableFileName(directory_.Directory(), tableName_ + kIndexBuildTag,
                                Extension(kIndexKind, true));
}

void TDataTable::BackupIndexFile() {
  // Flushed first so the copy holds every cached change.
  FlushTable();
  const std::string target = IndexBuildCopyName();
  TEngineFile old(TFileRegistry::Of(Engine()));
  old.SetInMemory(InMemory());
  old.SetName(target);
  if (old.Exists()) old.Delete();
  indexFile_->CopyToNewFile(target, 0);
  // Kept lets ShutDown delete the copy once a build needed no putting back.
  indexCopy_ = TIndexCopy::Kept;
}

void TDataTable::RestoreIndexFile() {
  // Needed is set before anything can fail, so a restore that throws leaves the copy in place:
  // ShutDown discards it only when Kept.
  indexCopy_ = TIndexCopy::Needed;
  // Cursors look again, since the index pages change under them.
  NoteChange();
  indexFile_->DropAll();
  indexFile_->RestoreFromStream(IndexBuildCopyName());
  indexFile_->ReadHeader();
  indexFile_->ReadDefinitions();
  indexFile_->MarkHeaderModified();
  // Both headers are forced so the restored index and the data header's counter are on disk before
  // the copy goes.
  FlushTable({.dataHeader = true, .indexHeader = true});
  DiscardIndexBuildCopy();
}

void TDataTable::DiscardIndexBuildCopy() {
  TEngineFile copy(TFileRegistry::Of(Engine()));
  copy.SetInMemory(InMemory());
  copy.SetName(IndexBuildCopyName());
  if (copy.Exists()) copy.Delete();
  indexCopy_ = TIndexCopy::None;
}

void TDataTable::RequireWritable() const {
  // Goes through RaiseError, so the code may become the lock-file reason there.
  if (readOnly_) RaiseError({.code = VOREZI_OSEACCES});
}

void TDataTable::EmptyTable() {
  RequireWritable();
  NoteChange();
  // The chains waiting for release vanish with the emptied BLOB file.
  pendingBlobReleases_.clear();
  dataFile_->EmptyDataFile();
  indexFile_->EmptyIndexFile();
  if (blobOpen_) blobFile_->EmptyBlobFile();
  for (TBufferedFile* file : OpenTableFiles()) {
    file->DropAll();
    file->Trim();
  }
  // Every header is forced, so other programs see the change even though no page is left to write.
  FlushTable({.trim = true, .dataHeader = true, .blobHeader = true, .indexHeader = true});
}

// ---- Flushing ---------------------------------------------------------------------------

bool TDataTable::FlushFile(TBufferedFile& file, bool forceHeader, bool forceOSFlush, bool trim) {
  // Returns whether anything was written. The header is written when forced, when pages were
  // written, or when it was marked modified.
  bool wrote = file.FlushDirty(true);
  // Any file that is neither the data nor the index file is taken as the BLOB file.
  const bool headerModified = &file == dataFile_.get()    ? dataFile_->Header().Modified()
                              : &file == indexFile_.get() ? indexFile_->HeaderModified()
                                                          : blobFile_->HeaderModified();
  if (forceHeader || wrote || headerModified) {
    file.WriteHeader(true);
    wrote = true;
  }
  if (&file == dataFile_.get()) {
    if (dataFile_->DescriptorsModified()) {
      dataFile_->WriteDescriptors();
      wrote = true;
    }
  } else if (&file == indexFile_.get() && indexFile_->DefinitionsModified()) {
    indexFile_->WriteDefinitions(false);
    wrote = true;
  }
  if (wrote && (forceOSFlush || ForceBufferFlush())) file.Flush();
  if (trim) file.Trim();
  return wrote;
}

void TDataTable::FlushTable(const TFlushOptions& options) {
  const bool trim = options.trim, forceOSFlush = options.osFlush;
  const bool forceDataHeader = options.dataHeader, forceIndexHeader = options.indexHeader,
             forceBlobHeader = options.blobHeader;
  // Nothing to write for a read-only, remote or closed table.
  if (readOnly_ || Remote() || !open_) return;
  if (inTransaction_) {
    // Inside a transaction the headers are only marked, and the commit's flush writes them.
    if (forceDataHeader) dataFile_->MarkHeaderModified();
    if (forceIndexHeader) indexFile_->MarkHeaderModified();
    if (forceBlobHeader && blobOpen_) blobFile_->MarkHeaderModified();
    return;
  }
  // The index and BLOB files first: when either wrote anything the data
  // header follows, so that every change moves the one counter other
  // programs watch.
  bool otherWrote = FlushFile(*indexFile_, forceIndexHeader, forceOSFlush, trim);
  // FlushFile comes first in the expression so the BLOB file is flushed even when the index
  // already wrote.
  if (blobOpen_)
    otherWrote = FlushFile(*blobFile_, forceBlobHeader, forceOSFlush, trim) || otherWrote;
  // If the index wrote pages and the BLOB file nothing, otherWrote is true and the data header is
  // written.
  FlushFile(*dataFile_, forceDataHeader || otherWrote, forceOSFlush, trim);
  if (pendingBlobReleases_.empty()) return;
  // The records that named these chains are written now: only from here on
  // may their blocks go back on the free chain, and be written as free.
  const auto chains = std::move(pendingBlobReleases_);
  // A moved-from vector has an unspecified state; clearing it makes it surely empty.
  pendingBlobReleases_.clear();
  // Without an open BLOB file the pending releases are dropped.
  if (!blobOpen_) return;
  for (const auto& chain : chains) {
    // Each failing chain is passed over; the rest are still freed.
    Quietly([&] { blobFile_->FreeChain(chain.first, chain.second); });
  }
  // Freeing wrote the BLOB file, so the data header is written again to move the counter.
  if (FlushFile(*blobFile_, false, forceOSFlush, trim))
    FlushFile(*dataFile_, true, forceOSFlush, trim);
}

void TDataTable::ReleaseBlobChainAfterFlush(std::uint32_t first, std::int32_t blobId) {
  // A first block of 0 names no chain. The release waits for the next flush outside a transaction.
  if (blobOpen_ && first != 0) pendingBlobReleases_.emplace_back(first, blobId);
}

void TDataTable::DiscardCaches(bool trim, bool rereadHeaders, bool rereadIndexDefinitions) {
  if (!open_ || Remote()) return;
  // The changes that gave up chains are dropped with the pages: their
  // records still name the chains.
  pendingBlobReleases_.clear();
  // What the cursors hold may be gone (a rollback): they look again.
  NoteChange();
  // Cached pages of every open file are dropped; the headers and index definitions are reread only
  // when asked.
  for (TBufferedFile* file : OpenTableFiles()) {
    file->DropAll();
    if (trim) file->Trim();
  }
  if (rereadHeaders) ReadAllHeaders();
  if (rereadIndexDefinitions) indexFile_->ReadDefinitions();
}

void TDataTable::FlushToDisk() {
  // With ForceBufferFlush each FlushFile that wrote has flushed already, so nothing is left here.
  if (readOnly_ || !open_ || Remote() || ForceBufferFlush()) return;
  for (TBufferedFile* file : OpenTableFiles()) file->Flush();
}

bool TDataTable::RefreshIfChanged() {
  if (!open_ || Remote()) return false;
  // Only a change in the data header counts; the index and BLOB headers are then reread and every
  // cached page dropped. Returns true when something changed.
  if (!dataFile_->HeaderChanged()) return false;
  pendingBlobReleases_.clear();
  dataFile_->DropAll();
  indexFile_->ReadHeader();
  indexFile_->DropAll();
  if (blobOpen_) {
    blobFile_->ReadHeader();
    blobFile_->DropAll();
  }
  return true;
}

void TDataTable::ReadAllHeaders() {
  dataFile_->ReadHeader();
  indexFile_->ReadHeader();
  if (blobOpen_) blobFile_->ReadHeader();
}

void TDataTable::CheckAllHeaders() {
  dataFile_->CheckHeader();
  // A freshly recreated index file is not checked.
  if (!indexRebuilt_) indexFile_->CheckHeader();
  if (blobOpen_) blobFile_->CheckHeader();
}

// ---- Transactions --------------------------------------------------------------------------

void TDataTable::BeginTableTransaction(bool restricted) {
  // Nothing to do for a read-only table or one already in a transaction.
  if (readOnly_ || inTransaction_) return;
  // An exclusive table writes its earlier changes first, so a rollback's dropped caches cannot
  // take them too.
  if (exclusive_) FlushTable();
  if (lockEntry_ != nullptr) {
    if (restricted) {
      // A restricted transaction takes its own lock, and looks for other programs' changes only
      // once that lock is held.
      if (lockEntry_->TableTransLock()) RefreshIfChanged();
    } else {
      // The directory holds every transaction byte already.
      lockEntry_->AddFlags(TDataTableLocks::kTransHeld);
      RefreshIfChanged();
    }
  }
  restricted_ = restricted;
  inTransaction_ = true;
}

void TDataTable::RollbackTable() {
  if (!inTransaction_) return;
  // Cleared first, so that a failure further down still leaves no transaction open.
  inTransaction_ = false;
  std::exception_ptr failure;
  try {
    // Dropping caches and rereading headers and definitions removes the changes; a failure is kept
    // until every lock below is released.
    DiscardCaches(true, true, true);
  } catch (...) {
    failure = std::current_exception();
  }
  EndTransactionLocks();
  Quietly([&] { WriteUnlock(); });
  if (restricted_ && lockEntry_ != nullptr) Quietly([&] { lockEntry_->TableTransUnlock(); });
  restricted_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::CommitTable(bool endTransaction, bool forceFlush) {
  if (!inTransaction_) return;
  // Cleared before the flush, since FlushTable only marks headers while inTransaction_ is set.
  inTransaction_ = false;
  const bool restricted = restricted_;
  bool tookWrite = false;
  try {
    if (restricted && lockEntry_ != nullptr) {
      // A restricted transaction writes under the table write lock, which first needs this
      // handle's read byte gone.
      DropReadLockForWrite();
      lockEntry_->TableWriteLock(false);
      tookWrite = true;
    }
    FlushTable({.trim = endTransaction, .osFlush = forceFlush});
  } catch (...) {
    if (tookWrite) Quietly([&] { lockEntry_->TableWriteUnlock(false); });
    inTransaction_ = true;  // the changes are still in the caches
    throw;
  }
  if (tookWrite) lockEntry_->TableWriteUnlock(false);
  // A commit that does not end the transaction writes its changes but keeps the transaction, its
  // lock and its deferred unlocks.
  if (!endTransaction) {
    inTransaction_ = true;
    return;
  }
  if (restricted && lockEntry_ != nullptr) lockEntry_->TableTransUnlock();
  restricted_ = false;
  EndTransactionLocks();
}

void TDataTable::EndTransactionLocks() {
  if (!fileLocks_) return;
  // FindNext(0) starts the walk and 0 ends it, so record numbers start at 1.
  for (std::uint32_t r = deferredUnlocks_.FindNext(0); r != 0; r = deferredUnlocks_.FindNext(r)) {
    fileLocks_->UnlockRecord(r);
  }
  deferredUnlocks_.ClearAll();
  if (tableUnlockDeferred_) {
    tableUnlockDeferred_ = false;
    fileLocks_->UnlockAllRecords();
  }
}

// ---- Table locks ----------------------------------------------------------------------------

bool TDataTable::ReadLock() {
  // Returns true only when the read lock was taken and other programs' changes were found.
  if (lockEntry_ == nullptr || tableLocked_) return false;
  if (!lockEntry_->TableReadLock()) return false;
  return RefreshIfChanged();
}

TDataTable::TReadLockEnd::~TReadLockEnd() {
  // Ends the read lock when the guard leaves scope.
  Quietly([&] { table_.ReadUnlock(); });
}

void TDataTable::ReadUnlock() {
  if (lockEntry_ == nullptr || tableLocked_) return;
  lockEntry_->TableReadUnlock();
}

void TDataTable::WriteLock() {
  // Taken once: writeLocked_ makes a second call do nothing.
  if (lockEntry_ == nullptr || tableLocked_ || writeLocked_) return;
  DropReadLockForWrite();
  // Outside a transaction the write also takes the transaction part; WriteUnlock passes the same
  // flag so both sides match.
  writeWithTrans_ = !inTransaction_;
  const bool tookTrans = lockEntry_->TableWriteLock(writeWithTrans_);
  writeLocked_ = true;
  // Changes are looked for only when the transaction part was taken here.
  if (tookTrans) RefreshIfChanged();
}

void TDataTable::WriteUnlock() {
  if (lockEntry_ == nullptr || !writeLocked_) return;
  writeLocked_ = false;
  lockEntry_->TableWriteUnlock(writeWithTrans_);
}

void TDataTable::DropReadLockForWrite() {
  // The write lock takes the whole table area, and a lock over a range that
  // this handle has locked in part already is refused as it would be for
  // another program's: the read byte goes first. The writer excludes every
  // reader anyway; the operation's closing ReadUnlock then finds nothing.
  if ((lockEntry_->Flags() & TDataTableLocks::kReadLocked) != 0) lockEntry_->TableReadUnlock();
}

bool TDataTable::ReadLockAndCheckChanges() {
  // Like ReadLock, but never inside a transaction.
  if (lockEntry_ == nullptr || tableLocked_ || inTransaction_) return false;
  if (!lockEntry_->TableReadLock()) return false;
  return RefreshIfChanged();
}

void TDataTable::ReleaseTableLocks() {
  if (lockEntry_ == nullptr) return;
  // The write lock goes before the read lock.
  WriteUnlock();
  lockEntry_->TableReadUnlock();
}

// ---- Editing locks -----------------------------------------------------------------------------

void TDataTable::LockRecord(std::uint32_t record) {
  // Record 0, or one this handle holds already, is refused; under a table lock nothing more is
  // needed.
  if (record == 0 || lockedRecords_.Test(record)) Raise(VOREZI_RECLOCKFAILED);
  if (tableLocked_) return;
  // A record unlocked in this transaction is still locked in the file, so it only moves back to
  // lockedRecords_.
  if (deferredUnlocks_.Test(record)) {
    deferredUnlocks_.Clear(record);
    // The bit set is grown to the record number before the bit is set.
    if (lockedRecords_.Size() < record) lockedRecords_.SetSize(record);
    lockedRecords_.Set(record);
    return;
  }
  // Without strict change detection the read lock (and its check for other
  // programs' changes) is taken here; with it, the cursor operation holds it.
  const bool strict = StrictChangeDetection();
  if (!strict) ReadLock();
  int failures = 0;
  // With a retry count of 3 the fourth failure raises, after three waits of LockWaitTime
  // milliseconds each; the read lock is let go while waiting.
  while (!fileLocks_->LockRecord(record)) {
    if (!strict) ReadUnlock();
    if (++failures > Session().LockRetryCount())
      RaiseBusy(VOREZI_RECLOCKFAILED, fileLocks_->RecordHolder(record));
    std::this_thread::sleep_for(std::chrono::milliseconds(Session().LockWaitTime()));
    if (!strict) ReadLock();
  }
  if (lockedRecords_.Size() < record) lockedRecords_.SetSize(record);
  lockedRecords_.Set(record);
}

void TDataTable::UnlockRecord(std::uint32_t record) {
  // Only records this handle locked may be unlocked.
  if (!lockedRecords_.Test(record)) Raise(VOREZI_UNLOCKFAILED);
  lockedRecords_.Clear(record);
  // Inside a transaction the file lock stays until EndTransactionLocks.
  if (inTransaction_) {
    if (deferredUnlocks_.Size() < record) deferredUnlocks_.SetSize(record);
    deferredUnlocks_.Set(record);
    return;
  }
  if (!fileLocks_->UnlockRecord(record)) Raise(VOREZI_UNLOCKFAILED);
}

bool TDataTable::RecordLocked(std::uint32_t record) const { return lockedRecords_.Test(record); }

void TDataTable::LockTable() {
  // Refused while any record is locked or waiting for its deferred unlock.
  if (tableLocked_ || !lockedRecords_.Empty() || !deferredUnlocks_.Empty()) Raise(VOREZI_LOCKED);
  // A table unlock deferred in this transaction is taken back without touching the file.
  if (tableUnlockDeferred_) {
    tableUnlockDeferred_ = false;
    tableLocked_ = true;
    return;
  }
  int failures = 0;
  while (!fileLocks_->LockAllRecords()) {
    if (++failures > Session().LockRetryCount())
      RaiseBusy(VOREZI_LOCKED, fileLocks_->AllRecordsHolder());
    std::this_thread::sleep_for(std::chrono::milliseconds(Session().LockWaitTime()));
  }
  tableLocked_ = true;
  // Changes are looked for only when no directory lock of this table is held.
  if (lockEntry_ == nullptr || lockEntry_->Flags() == 0) RefreshIfChanged();
}

void TDataTable::UnlockTable() {
  if (!tableLocked_) Raise(VOREZI_UNLOCKFAILED);
  tableLocked_ = false;
  // Inside a transaction the file lock stays until EndTransactionLocks.
  if (inTransaction_) {
    tableUnlockDeferred_ = true;
    return;
  }
  if (!fileLocks_->UnlockAllRecords()) Raise(VOREZI_UNLOCKFAILED);
}

bool TDataTable::LockSemaphore(std::int32_t n) {
  // Only semaphores 1 to kMaxSemaphores, and only while the lock object exists; failure returns
  // false rather than raising.
  if (n < 1 || n > kMaxSemaphores || !fileLocks_) return false;
  int failures = 0;
  while (!fileLocks_->LockSemaphore(n)) {
    // With a retry count of 3 the fourth failure gives up with false.
    if (++failures > Session().LockRetryCount()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(Session().LockWaitTime()));
  }
  semaphores_.Set(static_cast<std::uint32_t>(n));
  return true;
}

bool TDataTable::UnlockSemaphore(std::int32_t n) {
  if (n < 1 || n > kMaxSemaphores || !fileLocks_) return false;
  // The bit is cleared only when the file unlock succeeded.
  if (!fileLocks_->UnlockSemaphore(n)) return false;
  semaphores_.Clear(static_cast<std::uint32_t>(n));
  return true;
}

void TDataTable::ReleaseEditingLocks() {
  // Releases every editing lock of this handle, deferred unlocks and semaphores included, and
  // clears all its records of them.
  if (!fileLocks_) return;
  for (std::uint32_t r = lockedRecords_.FindNext(0); r != 0; r = lockedRecords_.FindNext(r)) {
    fileLocks_->UnlockRecord(r);
  }
  for (std::uint32_t r = deferredUnlocks_.FindNext(0); r != 0; r = deferredUnlocks_.FindNext(r)) {
    fileLocks_->UnlockRecord(r);
  }
  lockedRecords_.ClearAll();
  deferredUnlocks_.ClearAll();
  // One file unlock covers both a held table lock and one whose unlock was deferred.
  if (tableLocked_ || tableUnlockDeferred_) fileLocks_->UnlockAllRecords();
  tableLocked_ = false;
  tableUnlockDeferred_ = false;
  for (std::uint32_t n = semaphores_.FindNext(0); n != 0; n = semaphores_.FindNext(n)) {
    fileLocks_->UnlockSemaphore(static_cast<std::int32_t>(n));
  }
  semaphores_.ClearAll();
}

}  // namespace vorezi
