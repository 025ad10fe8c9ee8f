// One table of one open database folder, within one session: its data file,
// index file and (with BLOB fields) BLOB file, opened, created, flushed,
// emptied, renamed and deleted together; its table locks in the folder's
// lock file and its record locks on the data file; its part in the folder's
// transactions; and the structure that cursors read (fields from the data
// file, indexes from the index file).
//
// Every cursor of the session on the table shares this object, so the table
// has one set of file handles, caches and locks per session. Other sessions
// and other programs have their own objects on the same files and see this
// one's changes only through the data header's ChangeCount: every flush that
// writes any of the three files rewrites the data header too.
//
// Inside a transaction nothing reaches the disk: flushes only mark headers
// modified, the caches grow instead of writing dirty pages, and a rollback
// drops every cached page and re-reads the headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/TErrorRecord.h"
#include "engine/blob/TBlobFile.h"
#include "engine/cache/TTableCacheHooks.h"
#include "engine/data/TDataFile.h"
#include "engine/database/TDirectoryTable.h"
#include "engine/index/TIndexFile.h"
#include "engine/table/TRecordsBitmap.h"
#include "engine/table/TTableDefinition.h"

namespace vorezi {

class TDataDirectory;
class TCheckReport;
class TDataFileLocks;
class TRecord;
class TDataSession;

// What verify, repair and upgrade report: each message, and the step under
// way with its percentage.
struct TTableProgress {
  std::function<void(const std::string& message)> message;
  std::function<void(const std::string& step, int percent)> step;
};

// What FlushTable does besides writing the changed pages.
struct TFlushOptions {
  bool trim = false;         // shrink each page cache to its limits afterwards
  bool dataHeader = false;   // write the data header, changed or not
  bool osFlush = false;      // have the system put what was written on disk
  bool blobHeader = false;   // write the BLOB header, changed or not
  bool indexHeader = false;  // write the index header, changed or not
};

// What the comparison of the indexes with the records is handed: where its
// messages go, whether it repairs, and what it calls when it starts to
// rebuild the indexes (the run's "Repairing indexes" step begins there).
struct TIndexCheckRun {
  const TVerifyCallback& report;
  bool repair = false;
  std::function<void()> rebuilding;
};

// The comparison of every index with the records, which the cursor layer
// provides; without it, verify and repair say that it was not made. Returns
// whether the indexes match; with repair it rebuilds them when they do not.
using TIndexCheck = std::function<bool(const TIndexCheckRun& run)>;

// Between a table's name and its index backup extension in the name of the
// copy an index build keeps: "people.index-build.ibk".
inline constexpr const char* kIndexBuildTag = ".index-build";

// Thread contract: belongs to one session and is used by that session's
// thread, one call at a time.
class TDataTable final : public TDirectoryTable, public TTableCacheHooks {
 public:
  // Record and semaphore lock bounds of the editing layer.
  static constexpr std::int32_t kMaxSemaphores = 1024;

  TDataTable(TDataDirectory& directory, const TTableRequest& request);
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // Makes the directory create table objects of this class.
  static void InstallTableFactory(TDataEngine& engine);

  TDataDirectory& Directory() const { return directory_; }
  TDataSession& Session() const;
  TDataEngine& Engine() const;

  // ---- Names and state ------------------------------------------------------
  const std::string& TableName() const override { return tableName_; }
  // The name in error messages: the display name when set, else the table name.
  std::string ErrorTableName() const override;
  void SetDisplayName(std::string_view name) { displayName_ = std::string(name.substr(0, 255)); }
  int OpenCount() const override { return openCount_; }
  int DirectoryOpenCount() const { return directoryOpenCount_; }
  void SetDirectoryOpenCount(int count) { directoryOpenCount_ = count; }
  bool IsOpen() const { return open_; }
  bool Exclusive() const override { return exclusive_; }
  void SetExclusive(bool exclusive) override { exclusive_ = exclusive; }
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyByAttribute() const { return readOnlyByAttribute_; }
  bool Temporary() const override { return temporary_; }
  void SetTemporary(bool temporary) override { temporary_ = temporary; }
  bool InTransaction() const override { return inTransaction_; }
  TDataTableLocks* LockEntry() const override { return lockEntry_; }
  // The index file was missing or unreadable at open and was made anew,
  // empty: the first cursor defines the primary index and builds it.
  bool IndexRebuilt() const { return indexRebuilt_; }
  // The first cursor rebuilt the primary index.
  void ClearIndexRebuilt() { indexRebuilt_ = false; }
  bool WriteLocked() const { return writeLocked_; }

  // ---- Files ------------------------------------------------------------------
  // A counted open (skipCount leaves the count alone); the first opens the
  // files. checkHeaders runs the header checks of the three files; without
  // it a table whose field layout does not fit its records opens too, for
  // verify and repair, which read no field of such a table.
  void OpenFiles() override { OpenFiles(false, checkHeaders_); }
  void OpenFiles(bool skipCount, bool checkHeaders);
  void CloseFiles(bool discardTemporary, bool skipCount) override;
  void CloseCompletely(bool discardTemporary) override;
  // Makes the three files and leaves the table open (counted once). The
  // definition is validated first; any failure deletes what was made.
  void CreateFiles(TTableDefinition definition);
  void DeleteFiles() override;
  void RenameFiles(const std::string& newName) override { RenameFiles(newName, false); }
  // With backup the files get the table's own name with the backup
  // extensions (earlier backups are deleted first). Only files that exist are
  // renamed.
  void RenameFiles(const std::string& newName, bool backup);
  // The copy of the index file that an index build keeps: taken before the
  // build, put back by RestoreIndexFile when the build fails or is stopped.
  // It has a name of its own, IndexBuildCopyName, so that it never meets the
  // copies that a repair or a restore keeps. The copy goes when the index
  // file was put back from it, and when the table closes after a build that
  // needed no putting back; one whose putting back failed stays, as the only
  // copy of the index file as it was.
  void BackupIndexFile();
  void RestoreIndexFile();
  std::string IndexBuildCopyName() const;
  // Raises 11013 for a read-only table, or 10231 when it is read-only because
  // its folder's lock file cannot be used.
  void RequireWritable() const;
  void EmptyTable();
  // Writes the changed pages of the three files and whichever headers
  // changed or `options` names; the data header follows whenever another
  // file wrote. Inside a transaction only marks the named headers.
  void FlushTable(const TFlushOptions& options = {});
  // Drops every cached page without writing; optionally trims the caches and
  // re-reads the headers (and the index definitions).
  void DiscardCaches(bool trim, bool rereadHeaders, bool rereadIndexDefinitions);
  void FlushToDisk();
  // When another program (or session) changed the table, drops the caches
  // and re-reads the index header; whether anything was dropped.
  bool RefreshIfChanged();
  void ReadAllHeaders();
  void CheckAllHeaders();

  // The paths of the three files (regular or temporary extensions).
  std::string DataFileName() const;
  std::string IndexFileName() const;
  std::string BlobFileName() const;

  // ---- Transactions -----------------------------------------------------------
  void BeginTableTransaction(bool restricted) override;
  void CommitTable(bool endTransaction, bool forceFlush) override;
  void RollbackTable() override;

  // ---- Table locks of the lock file ---------------------------------------------
  // The read lock a cursor operation holds while it reads; when taken anew
  // the table checks for changes (returned). Nothing for a table without a
  // lock entry or while the table is locked as a whole.
  bool ReadLock();
  void ReadUnlock();
  // Ends the read lock of an operation when it leaves its scope, however the
  // operation ends.
  class TReadLockEnd {
   public:
    explicit TReadLockEnd(TDataTable& table) : table_(table) {}
    ~TReadLockEnd();
    TReadLockEnd(const TReadLockEnd&) = delete;
    TReadLockEnd& operator=(const TReadLockEnd&) = delete;

   private:
    TDataTable& table_;
  };
  // The write lock of one change: with the transaction byte outside a
  // transaction. When the byte was taken now the table checks for changes.
  void WriteLock();
  void WriteUnlock();

  // ---- Record, table and semaphore locks of editing (on the data file) --------
  // 10258 VOREZI_RECLOCKFAILED for record 0, a record held already, or when
  // the retries run out.
  void LockRecord(std::uint32_t record);
  // 10242 VOREZI_UNLOCKFAILED for a record not held; inside a transaction the
  // unlock waits for the transaction's end.
  void UnlockRecord(std::uint32_t record);
  bool RecordLocked(std::uint32_t record) const;
  // 10241 VOREZI_LOCKED when the table or any record is held already.
  void LockTable();
  void UnlockTable();
  bool TableLocked() const { return tableLocked_; }
  bool LockSemaphore(std::int32_t n);
  bool UnlockSemaphore(std::int32_t n);
  // Every record, table and semaphore lock of the editing layer.
  void ReleaseEditingLocks();

  // ---- Structure ------------------------------------------------------------------
  TDataFile& DataFile() { return *dataFile_; }
  const TDataFile& DataFile() const { return *dataFile_; }
  TIndexFile& IndexFile() { return *indexFile_; }
  // The BLOB file, open while the table is when it has BLOB fields (null
  // otherwise).
  TBlobFile* BlobFile() { return blobOpen_ ? blobFile_.get() : nullptr; }
  const TDataHeader& Header() const { return dataFile_->Header(); }
  std::size_t FieldCount() const { return dataFile_->FieldCount(); }
  const TFieldDescriptor* FieldByNumber(int number) const {
    return dataFile_->FieldByNumber(number);
  }
  const TFieldDescriptor* FieldByName(std::string_view name) const {
    return dataFile_->FieldByName(name);
  }
  std::uint32_t RecordSize() const { return Header().RecordSize(); }
  std::uint16_t BlobFieldCount() const { return Header().BlobFieldCount(); }
  bool HasBlobFields() const { return BlobFieldCount() > 0; }
  int IndexCount() const { return 1 + indexFile_->SecondaryIndexCount(); }
  const TIndexDefinition& IndexDefinition(int slot) const {
    return indexFile_->IndexDefinition(slot);
  }
  TTextParameters TextIndexParameters() { return indexFile_->ReadTextParameters(); }
  std::uint32_t LocaleID() const { return Header().LocaleID(); }
  std::string Description() const { return Header().Description(); }
  bool Encrypted() const { return Header().Encrypted(); }
  std::uint32_t LiveRecordCount() const { return Header().LiveRecordCount(); }

  // Puts the BLOB chains a record image names back on the free chain, as a
  // record's deletion does, once the change that dropped them is written
  // (ReleaseBlobChainAfterFlush).
  void FreeRecordBlobs(const std::uint8_t* image);
  // A chain that the record being changed names no longer: it is freed only
  // after the flush that ends the change (the commit, in a transaction) has
  // written the BLOB file and then the record, and the blocks it gave back
  // are written by a second flush. Until the record that no longer names
  // the chain has reached the system, the chain stays whole on disk, so a
  // writer killed in between leaves the old value readable, or at worst
  // blocks that no record names, which repair's rebuild of the free chain
  // gives back. Dropping the caches (a rollback, another program's change)
  // forgets the chains, whose records then still name them. A damaged chain
  // is left where it is: the next repair gives its blocks back.
  void ReleaseBlobChainAfterFlush(std::uint32_t first, std::int32_t blobId);
  // Chains waiting for the end of the change.
  std::size_t PendingBlobReleases() const { return pendingBlobReleases_.size(); }

  // ---- Changes within the process ----------------------------------------------
  // Counts the changes this table object's cursors made. The files' change
  // counters move only when headers are written, which a transaction
  // postpones; this one tells the other cursors of the session at once.
  std::uint64_t ChangeSerial() const { return changeSerial_; }
  void NoteChange() { ++changeSerial_; }

  // Raises the described engine error as the error of this table: the
  // database and table names are this table's, in place of any the
  // description gives; it adds the index or field name that applies. The
  // refusal of a write to a read-only table (11013) names the folder's lock
  // file instead when that file is why the table is read-only (10231
  // VOREZI_LOCKFILEUNUSABLE).
  [[noreturn]] void RaiseError(TErrorDescription description) const;

  // ---- Checks ------------------------------------------------------------------------
  void SetIndexCheck(TIndexCheck check) { indexCheck_ = std::move(check); }
  // Report only / report and fix. True when nothing was found. The table
  // must be open exclusively (repair) or at least open (verify).
  bool VerifyTable(const TTableProgress& progress);
  bool RepairTable(const TTableProgress& progress);
  // Tables of the current version are reported as such and false returned;
  // earlier versions cannot be converted by this engine: 12035
  // VOREZI_OLDVERSION. The table must be closed.
  bool UpgradeTable(const TTableProgress& progress);

  // ---- Cache hooks ---------------------------------------------------------------------
  bool ReadLockAndCheckChanges() override;
  bool StrictChangeDetection() const override;
  bool HasWritten() const override { return written_; }
  void MarkWritten() override { written_ = true; }
  bool ForceBufferFlush() const override;

 private:
  std::string FileName(const std::string& extension) const;
  std::string Extension(int file, bool backup) const;  // 0 data, 1 index, 2 BLOB
  bool InMemory() const;
  bool Remote() const;
  void PrepareFiles();
  void OpenIndexOrRecreate();
  // Gives the BLOB file the block size and cipher of the data header.
  void SetUpBlobFile();
  void RecreateIndexFile();
  // Rolls back, writes (or, for a discarded temporary table, drops) what the
  // caches hold, and closes.
  void ShutDown(bool discardTemporary);
  void CloseAll();
  void ReleaseTableLocks();
  void DropReadLockForWrite();
  void EndTransactionLocks();
  // The files that are open, the data file first.
  std::vector<TBufferedFile*> OpenTableFiles() const;
  // Flushes one file's pages and header as FlushTable does; whether anything
  // was written.
  bool FlushFile(TBufferedFile& file, bool forceHeader, bool forceOSFlush, bool trim);
  // Verify or repair: the phases of one run (TDataTableCheck.cpp).
  class TCheckRun;
  bool RunCheck(const TTableProgress& progress, bool repair);
  // The check of one live record's BLOB chains; marks the blocks they own in
  // `used`; false when a chain could not be followed whole.
  bool CheckRecordBlobs(TRecord& record, std::uint32_t slot, std::int32_t recordId,
                        TCheckReport& report, std::vector<bool>& used);
  [[noreturn]] void Raise(std::uint16_t code) const;
  // A record or table lock that another still held after the retries.
  [[noreturn]] void RaiseBusy(std::uint16_t code, std::string_view holder) const;

  TDataDirectory& directory_;
  int openCount_ = 0;
  int directoryOpenCount_ = 0;
  std::string tableName_;
  std::string displayName_;
  std::string password_;
  bool checkHeaders_ = true;
  TRecordsBitmap lockedRecords_;
  TRecordsBitmap deferredUnlocks_;
  TRecordsBitmap semaphores_{kMaxSemaphores};
  bool open_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyByAttribute_ = false;
  bool temporary_ = false;
  bool keptCopy_ = false;  // the files have the backup extensions
  TDataTableLocks* lockEntry_ = nullptr;
  bool indexRebuilt_ = false;
  bool inTransaction_ = false;
  bool restricted_ = false;
  bool written_ = false;
  bool writeLocked_ = false;
  bool writeWithTrans_ = false;  // the write lock took the transaction byte too
  bool tableLocked_ = false;
  bool tableUnlockDeferred_ = false;
  std::unique_ptr<TDataFile> dataFile_;
  std::unique_ptr<TIndexFile> indexFile_;
  std::unique_ptr<TBlobFile> blobFile_;
  bool blobOpen_ = false;
  // The index build copy's state: none made, made for a build that has not
  // needed it (so far), or needed because putting it back failed.
  enum class TIndexCopy { None, Kept, Needed };
  TIndexCopy indexCopy_ = TIndexCopy::None;
  void DiscardIndexBuildCopy();
  std::unique_ptr<TDataFileLocks> fileLocks_;
  std::vector<std::pair<std::uint32_t, std::int32_t>> pendingBlobReleases_;
  TIndexCheck indexCheck_;
  std::uint64_t changeSerial_ = 0;
};

}  // namespace vorezi
