// The cursor's record writes and index builds: every change of a record runs
// under the table's write lock, checks what must hold before anything is
// written, keeps every index in step and ends by flushing the table.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/TRecord.h"
#include "engine/database/TDataSession.h"
#include "engine/util/ByteOrder.h"
#include "engine/util/Quietly.h"
#include "platform/AsciiText.h"

namespace vorezi {

namespace {

// Thrown when the progress callback asks an index build to stop.
struct TBuildAborted {};

// Holds the table's write lock for one change.
class TWriteBracket {
 public:
  // The constructor takes the table's write lock and the destructor gives it back, so every way
  // out of a change's block, a throw included, ends the lock. The unlock is wrapped in Quietly
  // because a destructor also runs while an exception is unwinding.
  explicit TWriteBracket(TDataTable& table) : table_(table) { table_.WriteLock(); }
  ~TWriteBracket() {
    Quietly([&] { table_.WriteUnlock(); });
  }
  // Copies are deleted so that each lock taken is given back by exactly one destructor.
  TWriteBracket(const TWriteBracket&) = delete;
  TWriteBracket& operator=(const TWriteBracket&) = delete;

 private:
  TDataTable& table_;
};

// Builds the undo of a key plan: the steps in reverse order with each add turned into a remove and
// each remove into an add. For example, [remove A, add B] becomes [remove B, add A], which puts
// the tree back as it was before the plan ran.
TTableIndexes::TChanges Inverse(const TTableIndexes::TChanges& changes) {
  TTableIndexes::TChanges undo(changes.rbegin(), changes.rend());
  for (TTableIndexes::TChange& c : undo) c.remove = !c.remove;
  return undo;
}

}  // namespace

std::vector<std::uint8_t> TDataCursor::NewRecord() const {
  return table_.DataFile().NewRecordImage();
}

void TDataCursor::RequireWritable() const {
  if (table_.ReadOnly()) table_.RaiseError({.code = VOREZI_OSEACCES});
}

// Exclusive access is checked first, so a table that is both shared and read-only reports the
// missing exclusive access.
void TDataCursor::RequireExclusiveWritable() const {
  if (!table_.Exclusive()) table_.RaiseError({.code = VOREZI_NEEDEXCLACCESS});
  RequireWritable();
}

// Every finished change notes the change on the table and then, except on an exclusively opened
// temporary table, flushes with the data header.
void TDataCursor::EndChange() {
  table_.NoteChange();
  // A temporary table opened exclusively (a query's result) is read by no
  // other program and goes with its last close: its pages are written when
  // its caches fill, or when it is flushed or closed, not after each change.
  if (table_.Temporary() && table_.Exclusive()) return;
  table_.FlushTable({.dataHeader = true});
}

// The edit's record and lock flag are copied out and the fields cleared before the unlock. The
// unlock runs only if this edit took the lock and the table still shows the record as locked.
void TDataCursor::ReleaseEdit() {
  const std::uint32_t record = editRecord_;
  const bool locked = editLocked_;
  editRecord_ = 0;
  editLocked_ = false;
  editImage_.clear();
  if (locked && table_.RecordLocked(record)) table_.UnlockRecord(record);
}

void TDataCursor::CancelEdit() { ReleaseEdit(); }

// An edit in progress wins over the cursor position. Otherwise a record must be held and the
// cursor must be neither before the first nor after the last record. `origin` receives the image
// that was read earlier, which StoredUnchanged compares against.
std::uint32_t TDataCursor::EditTarget(std::vector<std::uint8_t>& origin) const {
  if (editRecord_ != 0) {
    origin = editImage_;
    return editRecord_;
  }
  if (!HasPosition() || !holdsRecord_ || atBOF_ || atEOF_)
    table_.RaiseError({.code = VOREZI_NOCURRREC});
  origin = record_;
  return currentRecord_;
}

// Reads the record again and compares header bytes 9–24 and 5–8 with the image that was read
// earlier. A slot beyond PageSlots, a failed read or any difference raises KEYORRECDELETED before
// anything is written. On success it returns the stored image, which callers use as the old image.
std::vector<std::uint8_t> TDataCursor::StoredUnchanged(std::uint32_t record,
                                                       const std::vector<std::uint8_t>& origin) {
  std::vector<std::uint8_t> stored;
  TDataFile& data = table_.DataFile();
  if (record > data.PageSlots() || !data.ReadRecord(record, stored) ||
      std::memcmp(stored.data() + 9, origin.data() + 9, 16) != 0 ||
      std::memcmp(stored.data() + 5, origin.data() + 5, 4) != 0) {
    table_.RaiseError({.code = VOREZI_KEYORRECDELETED});
  }
  // The record hash leaves BLOB slots out, so a BLOB that another program
  // rewrote since the record was read shows only in the slot's identifier:
  // writing over it would lose that change.
  for (const TFieldDescriptor& f : data.Fields()) {
    if (!f.IsBlob()) continue;
    // For each BLOB field, 8 bytes are compared, starting one byte past the field's offset.
    const std::size_t at = f.FieldOffset() + 1u;
    if (std::memcmp(stored.data() + at, origin.data() + at, 8) != 0)
      table_.RaiseError({.code = VOREZI_KEYORRECDELETED});
  }
  return stored;
}

// Runs under the write lock in a fixed order: prepare, check uniqueness, write the BLOBs, store
// the record, add the keys. Each step that fails frees the BLOB chains written so far. The insert
// returns the new slot number.
std::uint32_t TDataCursor::InsertRecord(std::vector<std::uint8_t>& image, bool relocate) {
  RequireWritable();
  return Frame([&] {
    TDataFile& data = table_.DataFile();
    std::vector<std::uint8_t> work = image;
    std::uint32_t slot = 0;
    {
      TWriteBracket bracket(table_);
      // Index definitions changed elsewhere are read again before keys are built. `forceResync_`
      // makes the cursor resynchronise with them.
      if (!indexes_->Current()) {
        table_.IndexFile().ReadDefinitions();
        indexes_->Load();
        forceResync_ = true;
      }
      const TDataFile::TPreparedInsert prepared = data.PrepareInsert(work);
      // Uniqueness is checked before any write, so a key violation leaves both files untouched.
      indexes_->CheckUnique(work.data());
      TBlobChains written, replaced;
      std::vector<std::uint8_t> stored;
      try {
        stored = WriteModifiedBlobs(work, nullptr, 0, written, replaced);
      } catch (...) {
        FreeBlobChains(written, &work);
        throw;
      }
      try {
        slot = data.StoreInsert(stored, prepared);
      } catch (...) {
        FreeBlobChains(written, &work);
        throw;
      }
      // The new slot number goes little-endian into bytes 1–4 of the caller's copy of the image.
      StoreU32LE(&work[1], slot);
      try {
        indexes_->Insert(stored.data(), slot);
      } catch (...) {
        // The keys could not all be added (a full index file): the record
        // goes again, so that no record is left without its keys.
        Quietly([&] { data.DeleteRecord(slot); });
        FreeBlobChains(written, &work);
        Quietly([&] { table_.NoteChange(); });
        throw;
      }
      EndChange();
      record_ = std::move(stored);
    }
    // The caller's image and the cursor's state change only once the whole write has succeeded and
    // the lock is gone.
    image = work;
    holdsRecord_ = true;
    if (relocate) {
      RefreshView();
      atBOF_ = atEOF_ = false;
      // A position of 0 becomes 1. In record-number order the current record is set to the new
      // slot before Relocate runs.
      position_ = position_ == 0 ? 1 : position_;
      if (active_ == nullptr) currentRecord_ = slot;
      Relocate();
    }
    return slot;
  });
}

// Keys are changed first. If the BLOBs or the record then fail, the inverse plan restores the
// keys. The record lock is taken here only when no edit already holds it.
void TDataCursor::ModifyRecord(std::vector<std::uint8_t>& image, bool relocate) {
  RequireWritable();
  Frame([&] {
    std::vector<std::uint8_t> origin;
    const std::uint32_t slot = EditTarget(origin);
    TDataFile& data = table_.DataFile();
    std::vector<std::uint8_t> work = image;
    std::vector<std::uint8_t> next;
    {
      TWriteBracket bracket(table_);
      const std::vector<std::uint8_t> stored = StoredUnchanged(slot, origin);
      const bool lockNow = !editLocked_;
      if (lockNow) table_.LockRecord(slot);
      try {
        data.PrepareUpdate(work, stored.data());
        indexes_->CheckUnique(work.data(), stored.data());
        // The keys first: keys that cannot all be changed leave the BLOBs
        // and the record untouched.
        const TTableIndexes::TChanges keys = indexes_->PlanUpdate(stored.data(), work.data(), slot);
        indexes_->Apply(keys);
        TBlobChains written, replaced;
        try {
          std::vector<std::uint8_t> file =
              WriteModifiedBlobs(work, stored.data(), slot, written, replaced);
          data.UpdateRecord(slot, file);
          next = std::move(file);
        } catch (...) {
          FreeBlobChains(written, &work);
          Quietly([&] { indexes_->Apply(Inverse(keys)); });
          throw;
        }
        // The BLOB chains the record used before are released only after the rewritten record is
        // stored. A failure before that point leaves them in place for the unchanged record.
        ReleaseBlobChains(replaced);
        EndChange();
      } catch (...) {
        if (lockNow) Quietly([&] { table_.UnlockRecord(slot); });
        throw;
      }
      if (lockNow) table_.UnlockRecord(slot);
    }
    ReleaseEdit();
    image = work;
    record_ = std::move(next);
    holdsRecord_ = true;
    if (relocate) {
      RefreshView();
      atBOF_ = atEOF_ = false;
      // Without an active index, the cursor's position is the record's slot number.
      if (active_ == nullptr) currentRecord_ = position_ = slot;
      Relocate();
    }
  });
}

// Keys go first. If the data file then refuses the delete, the keys are inserted again. The
// record's BLOBs are freed only after the record itself is gone.
void TDataCursor::DeleteRecord(bool relocate) {
  RequireWritable();
  Frame([&] {
    std::vector<std::uint8_t> origin;
    const std::uint32_t slot = EditTarget(origin);
    TDataFile& data = table_.DataFile();
    {
      TWriteBracket bracket(table_);
      const std::vector<std::uint8_t> stored = StoredUnchanged(slot, origin);
      const bool lockNow = !editLocked_;
      if (lockNow) table_.LockRecord(slot);
      try {
        indexes_->Delete(stored.data(), slot);
        try {
          data.DeleteRecord(slot);
        } catch (...) {
          Quietly([&] { indexes_->Insert(stored.data(), slot); });
          throw;
        }
        table_.FreeRecordBlobs(stored.data());
        EndChange();
      } catch (...) {
        if (lockNow) Quietly([&] { table_.UnlockRecord(slot); });
        throw;
      }
      if (lockNow) table_.UnlockRecord(slot);
      // The deleted record's image stays as the cursor's record, for the relocation that follows.
      record_ = stored;
    }
    ReleaseEdit();
    if (relocate) {
      // The deleted record's key leads to the next record in key order.
      RefreshView();
      atBOF_ = atEOF_ = false;
      Relocate();
    }
  });
}

// ---- Index building ----------------------------------------------------------------------------

void TDataCursor::FreeTreePages(TCursorIndex& index) {
  // Every page that CheckTree lists is put back on the free chain; its messages are ignored. The
  // root is set to 0 afterwards. A page that cannot be fetched throws TTableRestart.
  TIndexFile& file = table_.IndexFile();
  if (file.RootPage(index.slot) == 0) return;
  for (std::uint32_t page : index.tree->CheckTree([](const std::string&) {})) {
    TPage* p = file.GetIndexPage(page);
    if (p == nullptr) throw TTableRestart{};
    file.FreePage(p);
    file.ReleasePage(p);
  }
  file.SetRootPage(index.slot, 0);
}

// Reads slots 1 to SlotsInFile, skipping those ReadRecord refuses, and inserts each record's key.
// A duplicate in a unique index either raises KEYVIOL or, with `deleteViolations`, deletes the
// record from every other index, the text index and the data file.
void TDataCursor::BuildIndex(TCursorIndex& index, bool deleteViolations,
                             const TCursorProgress& progress) {
  TDataFile& data = table_.DataFile();
  const std::uint32_t slots = data.SlotsInFile();
  // A step of at least 1 means each progress report is for a strictly higher percentage.
  const int step = std::max(1, table_.Session().ProgressStep());
  int reported = 0;
  const bool unique = index.slot == kPrimaryIndexSlot || index.key->Unique();
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> key(index.key->KeyLength());
  for (std::uint32_t slot = 1; slot <= slots; ++slot) {
    if (data.ReadRecord(slot, image)) {
      index.key->BuildKey(image.data(), key.data());
      if (unique && index.tree->KeyExists(key.data())) {
        if (!deleteViolations) {
          table_.RaiseError({.code = VOREZI_KEYVIOL,
                             .indexName = index.slot == kPrimaryIndexSlot
                                              ? "Primary"
                                              : index.key->Definition().Name()});
        }
        // The record's keys in the other indexes, then the record.
        for (TCursorIndex& other : indexes_->Indexes()) {
          if (&other == &index) continue;
          const std::vector<std::uint8_t> k = other.Key(image.data());
          if (other.tree->KeyExists(k.data())) other.tree->Delete(k.data());
        }
        if (TCursorIndex* text = indexes_->Text()) {
          for (const auto& k : indexes_->TextKeys(image.data())) {
            if (text->tree->KeyExists(k.data())) text->tree->Delete(k.data());
          }
        }
        data.DeleteRecord(slot);
        table_.FreeRecordBlobs(image.data());
      } else {
        index.tree->Insert(key.data(), slot);
      }
    }
    // For example, with 200 slots and a step of 10, slot 20 gives 10% and is reported; the next
    // report comes at slot 40. With 0 slots the loop never runs, so there is no division by zero.
    const int percent = static_cast<int>(static_cast<std::uint64_t>(slot) * 100 / slots);
    if (progress && percent >= reported + step) {
      reported = percent;
      if (!progress(percent)) throw TBuildAborted{};
    }
  }
}

// All checks on the definition happen before the index file is touched. The build itself starts
// from a backup of the index file. Returns false when the progress callback stops the build, and
// true when the index is built.
bool TDataCursor::AddIndex(const TIndexDefinition& given, bool primary, bool deleteViolations,
                           const TCursorProgress& progress) {
  RequireExclusiveWritable();
  TIndexFile& file = table_.IndexFile();
  TIndexDefinition definition = given;
  const std::string name = primary ? std::string("Primary") : definition.Name();
  const std::size_t segments = TIndexKey::SegmentsLength(definition, table_.DataFile().Fields());
  // The key must stay within kMaxKeySegments and within a third of a page's payload. A secondary
  // index needs a nonzero key.
  if (segments > kMaxKeySegments || segments > file.PagePayload() / 3 ||
      (!primary && segments == 0) || definition.FieldCount() == 0) {
    table_.RaiseError({.code = VOREZI_INVALIDKEY, .indexName = name});
  }
  for (int i = 1; i <= definition.FieldCount(); ++i) {
    const std::uint16_t number = definition.FieldNumber(i);
    // These two key field numbers name no table field, so they are accepted without a field
    // lookup.
    if (number == kKeyFieldRecordID || number == kKeyFieldRecordHash) continue;
    const TFieldDescriptor* field = table_.FieldByNumber(number);
    if (field == nullptr) {
      table_.RaiseError(
          {.code = VOREZI_INVALIDIDXDESC, .fieldName = std::to_string(number), .indexName = name});
    }
    if (field->IsBlob()) {
      table_.RaiseError(
          {.code = VOREZI_SEARCHCOLREQD, .fieldName = field->FieldName(), .indexName = name});
    }
  }
  if (primary) definition.SetUnique(true);
  // Non-unique secondary keys get 4 bytes on top of their segments.
  definition.SetKeyLength(
      static_cast<std::uint16_t>(segments + (!primary && !definition.Unique() ? 4 : 0)));
  if (!primary) {
    if (plat::TrimSpaces(definition.Name()).empty() ||
        !IsNameStartCharacter(static_cast<std::uint8_t>(definition.Name()[0]))) {
      table_.RaiseError({.code = VOREZI_INDEXNAMEREQUIRED});
    }
    if (file.FindIndex(definition.Name()) > 0)
      table_.RaiseError({.code = VOREZI_INDEXEXISTS, .indexName = name});
    if (file.SecondaryIndexCount() >= kMaxSecondaryIndexes)
      table_.RaiseError({.code = VOREZI_INDEXLIMIT, .indexName = name});
  }
  return Frame([&] {
    const std::string activeName = ActiveIndexName();
    const bool wasNoIndex = activeIndex_ == kNoIndex;
    table_.FlushTable({.dataHeader = true, .indexHeader = true});
    // The backup is taken before any change, so both a stopped build and a failed build can
    // restore the index file.
    table_.BackupIndexFile();
    bool built = true;
    try {
      int slot = kPrimaryIndexSlot;
      if (primary) {
        // The old primary tree's pages go back to the free chain.
        FreeTreePages(*indexes_->At(kPrimaryIndexSlot));
        file.AddPrimaryIndex(definition);
      } else {
        file.AddSecondaryIndex(definition);
        // A new secondary index takes the last slot, which is the count after adding it.
        slot = file.SecondaryIndexCount();
      }
      indexes_->Load();
      BuildIndex(*indexes_->At(slot), deleteViolations, progress);
      table_.NoteChange();
      table_.FlushTable({.dataHeader = true, .indexHeader = true});
    } catch (const TBuildAborted&) {
      // Asked to stop: the index file goes back to what it was.
      table_.RestoreIndexFile();
      indexes_->Load();
      table_.NoteChange();
      built = false;
    } catch (...) {
      Quietly([&] { table_.RestoreIndexFile(); });
      Quietly([&] { indexes_->Load(); });
      Quietly([&] { table_.NoteChange(); });
      throw;
    }
    // The range is cancelled. The previously active index is found again by name, and the primary
    // index is used if it is no longer found.
    rangeActive_ = rangeStartGiven_ = rangeEndGiven_ = false;
    int slot = wasNoIndex ? kNoIndex : file.FindIndex(activeName);
    if (slot < 0) slot = kPrimaryIndexSlot;
    SelectIndex(slot);
    RefreshView();
    OnFirstCrack();
    return built;
  });
}

void TDataCursor::DropIndex(std::string_view name) {
  RequireExclusiveWritable();
  TIndexFile& file = table_.IndexFile();
  const int slot = file.FindIndex(name);
  // Only a positive slot from FindIndex can be dropped; any other result raises INVALIDINDEXNAME.
  if (slot <= 0) table_.RaiseError({.code = VOREZI_INVALIDINDEXNAME, .indexName = name});
  Frame([&] {
    const std::string activeName = ActiveIndexName();
    const bool wasNoIndex = activeIndex_ == kNoIndex;
    // The tree's pages are freed before the definition is removed, while the index can still reach
    // them.
    FreeTreePages(*indexes_->At(slot));
    file.RemoveIndex(slot, true);
    indexes_->Load();
    table_.NoteChange();
    table_.FlushTable({.dataHeader = true, .indexHeader = true});
    // The active index is looked up again by name after the removal; if it was the one dropped,
    // the primary index is used.
    int active = wasNoIndex ? kNoIndex : file.FindIndex(activeName);
    if (active < 0) active = kPrimaryIndexSlot;
    SelectIndex(active);
    RefreshView();
    OnFirstCrack();
  });
}

void TDataCursor::RebuildLostPrimary() {
  // The index file was made anew at open: its definitions are the default
  // ones, so the primary index is built from the records again. A read-only
  // table keeps an empty index until a writer opens it.
  if (table_.ReadOnly()) return;
  TCursorIndex* primary = indexes_->At(kPrimaryIndexSlot);
  // When there is no primary index, or its tree already has a root, there is nothing to build and
  // only the rebuilt flag is cleared.
  if (primary == nullptr || table_.IndexFile().RootPage(kPrimaryIndexSlot) != 0) {
    table_.ClearIndexRebuilt();
    return;
  }
  TWriteBracket bracket(table_);
  // Duplicates are deleted rather than raised, so the rebuild cannot stop on a key violation. No
  // progress is reported.
  BuildIndex(*primary, true, {});
  table_.NoteChange();
  table_.FlushTable({.dataHeader = true, .indexHeader = true});
  table_.ClearIndexRebuilt();
}

}  // namespace vorezi
