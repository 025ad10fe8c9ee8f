// Verify, repair and upgrade of a whole table: the header checks of its
// files, every record slot, the indexes against the records (through the
// check the cursor layer installs) and the header counters, each fault one
// message in the words that other tools of the site print too.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>
#include <unordered_set>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cache/TCheckReport.h"
#include "engine/data/FieldDateTime.h"
#include "engine/data/TRecord.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/table/TDataTable.h"
#include "engine/util/ByteOrder.h"

namespace vorezi {

namespace {

// Reports progress steps as whole percentages, each one once.
class TStepReporter {
 public:
  TStepReporter(const TTableProgress& progress, int step)
      : progress_(progress), step_(std::max(step, 1)) {}

  void Begin(const std::string& name) {
    name_ = name;
    last_ = -1;
    Report(0);
  }
  void At(std::uint64_t done, std::uint64_t total) {
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent >= last_ + step_ || percent == 100) Report(percent);
  }

 private:
  void Report(int percent) {
    if (percent == last_) return;
    last_ = percent;
    if (progress_.step) progress_.step(name_, percent);
  }

  const TTableProgress& progress_;
  int step_;
  std::string name_;
  int last_ = -1;
};

}  // namespace

bool TDataTable::VerifyTable(const TTableProgress& progress) { return RunCheck(progress, false); }

bool TDataTable::RepairTable(const TTableProgress& progress) {
  if (directory_.WriteRefusal() == VOREZI_LOCKFILEUNUSABLE) RequireWritable();
  if (!exclusive_ || readOnly_) Raise(VOREZI_NEEDEXCLACCESS);
  return RunCheck(progress, true);
}

// One verify or repair run: its phases in the order they run, and what one
// phase finds that a later one needs.
class TDataTable::TCheckRun {
 public:
  TCheckRun(TDataTable& table, const TTableProgress& progress, bool repair)
      : t_(table),
        progress_(progress),
        repair_(repair),
        steps_(progress, table.Session().ProgressStep()),
        report_([this](const std::string& message) { Say(message); }),
        blobReport_(report_, repair) {}

  bool Run() {
    const std::string what = repair_ ? "Repair" : "Verification";
    Say(what + " of table " + t_.tableName_ + " started at " + LocalNowText());
    {
      // The reads of every phase take the table's read lock; it ends with
      // the run, however the run ends.
      TReadLockEnd lockEnd(t_);
      CheckHeaders();
      CheckRecords();
      GiveMendedRecordsTheirIDs();
      CheckIndexes();
      CheckCounters();
      Finish();
    }
    Say(what + " of table " + t_.tableName_ + " completed at " + LocalNowText());
    return clean_;
  }

 private:
  void Say(const std::string& message) {
    if (progress_.message) progress_.message(message);
  }
  // A fault of the table; a repair run says it fixed it when it can be fixed.
  void Fault(const std::string& message, bool fixable) {
    clean_ = false;
    Say(repair_ && fixable ? message + std::string(TCheckReport::kFixed) : message);
  }
  bool SlotsReadable() const { return readRecords_ && t_.dataFile_->LayoutExplainsFile(); }

  // The headers of the three files and the full-text word rules.
  void CheckHeaders() {
    TDataFile& data = *t_.dataFile_;
    // The header repair empties the free chain; the chain as found is put
    // back when it is sound.
    chainHead_ = data.Header().FirstFreeRecord();
    steps_.Begin(repair_ ? "Repairing headers" : "Verifying headers");
    clean_ = data.VerifyDataFile(report_, !repair_) && clean_;
    // A repair that cannot settle the data file's field layout changes
    // nothing at all: every other fix would rest on records read with a
    // layout that may be wrong. It reports what it finds, as verify does.
    mend_ = repair_ && !data.LayoutInDoubt();
    readRecords_ = mend_ || !repair_;
    if (!t_.indexRebuilt_) clean_ = t_.indexFile_->VerifyFile(report_, !mend_) && clean_;
    if (t_.blobOpen_) clean_ = t_.blobFile_->VerifyFile(report_, !mend_) && clean_;
    try {
      t_.indexFile_->ReadTextParameters();
    } catch (const EVOREZIEngineError&) {
      Fault("Invalid or corrupt text indexing parameters in index", mend_);
      if (mend_) t_.indexFile_->WriteTextParameters(TTextParameters::Defaults());
    }
    if (!readRecords_)
      Say("The records and indexes were not checked: the field layout is in doubt");
    steps_.At(1, 1);
  }

  // Every record slot, the free chain and the BLOB chains. Slots lie where
  // the record size puts them only when the layout explains the file;
  // otherwise the header check has said so, and reading slots would read
  // across records.
  void CheckRecords() {
    steps_.Begin(repair_ ? "Repairing record, index, and BLOB data"
                         : "Verifying record, index, and BLOB data");
    if (t_.blobOpen_)
      blobBlocksUsed_.assign(t_.blobFile_->CheckedBlockCount() + std::size_t{1}, false);
    blobChainsKnown_ = t_.blobOpen_;
    if (SlotsReadable()) {
      TDataFile& data = *t_.dataFile_;
      for (const TFieldDescriptor& f : data.Fields()) {
        if (f.IsAutoInc()) autoInc_ = &f;
      }
      const std::uint32_t slots = data.SlotsInFile();
      for (std::uint32_t slot = 1; slot <= slots; ++slot) {
        CheckSlot(slot);
        steps_.At(slot, slots);
      }
      // A live record whose status byte was damaged keeps its values, and its
      // BLOBs keep their blocks.
      for (std::uint32_t slot : TDataFile::TakeLiveSlotsMarkedDeleted(chainHead_, deleted_)) {
        TRecord* record = data.PinnedRecord(slot);
        const std::int32_t id = record->RecordID();
        Fault("Deleted flag for physical record # " + std::to_string(slot) +
                  " (logical record ID of " + std::to_string(id) + ") is invalid",
              true);
        ++live_;
        if (repair_) record->SetStatus(0);
        CheckBlobs(*record, slot, id);
        data.ReleasePage(record);
      }
      if (blobChainsKnown_) t_.blobFile_->CheckFreeChain(blobReport_, blobBlocksUsed_);
      if (!TDataFile::FreeChainIsSound(chainHead_, deleted_)) {
        Fault("Invalid free record chain", true);
        if (repair_) data.RelinkFreeChain(deleted_);
      } else if (repair_ && data.Header().FirstFreeRecord() != chainHead_) {
        data.SetFreeChainHead(chainHead_);
      }
    }
    clean_ = blobReport_.Clean() && clean_;
  }

  void CheckSlot(std::uint32_t slot) {
    TDataFile& data = *t_.dataFile_;
    std::int32_t id = 0;
    TRecord* record = nullptr;
    try {
      record = data.PinnedRecord(slot, TReadAhead::Forward);
      id = record->RecordID();
      if (record->Deleted()) {
        CheckDeletedSlot(*record, slot, id);
      } else {
        CheckLiveRecord(*record, slot, id);
      }
    } catch (const std::exception& e) {
      clean_ = false;
      Say("Unexpected error '" + std::string(e.what()) + "'" +
          (repair_ ? " during repair" : " during verification") + " for physical record # " +
          std::to_string(slot) + " (logical record ID of " + std::to_string(id) + "), " +
          (repair_ ? "continuing with repair" : "continuing with verification"));
    }
    if (record != nullptr) data.ReleasePage(record);
  }

  // A deleted slot holds no BLOB references, and joins the list the free
  // chain is checked against. A slot that links to itself is a live record
  // whose status byte may be damaged (see CheckRecords): its references stay.
  void CheckDeletedSlot(TRecord& record, std::uint32_t slot, std::int32_t id) {
    for (const TFieldDescriptor& f : t_.dataFile_->Fields()) {
      if (!f.IsBlob() || record.NextFree() == slot) continue;
      std::uint8_t* value = record.Data() + f.FieldOffset() + 1;
      if (LoadU32LE(value) == 0) continue;
      clean_ = false;
      Say("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(slot) +
          " (logical record ID of " + std::to_string(id) + (repair_ ? "), error fixed" : ")"));
      if (repair_) {
        std::memset(record.Data() + f.FieldOffset(), 0, f.PhysicalSize() + 1u);
        record.MarkDirty();
      }
    }
    deleted_.emplace_back(slot, record.NextFree());
  }

  void CheckLiveRecord(TRecord& record, std::uint32_t slot, std::int32_t id) {
    TDataFile& data = *t_.dataFile_;
    const std::string where = "physical record # " + std::to_string(slot) +
                              " (logical record ID of " + std::to_string(id) + ")";
    ++live_;
    if (id == 0 || ids_.count(id) > 0) {
      Fault("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(slot) +
                " is invalid",
            true);
      if (repair_) newIDs_.push_back(slot);
    } else {
      ids_.insert(id);
      largestID_ = std::max(largestID_, id);
    }
    const auto hash = data.ComputeRecordHash(record.Data());
    if (std::memcmp(hash.data(), record.RecordHash(), hash.size()) != 0) {
      Fault("Checksum for " + where + " is invalid and the data is most likely corrupted", true);
      if (repair_) record.SetRecordHash(hash.data());
    }
    if (autoInc_ != nullptr && record.Data()[autoInc_->FieldOffset()] != 0) {
      const auto value =
          static_cast<std::int32_t>(LoadU32LE(record.Data() + autoInc_->FieldOffset() + 1));
      largestAutoInc_ = std::max<std::int64_t>(largestAutoInc_, value);
    }
    CheckBlobs(record, slot, id);
  }

  void CheckBlobs(TRecord& record, std::uint32_t slot, std::int32_t id) {
    if (t_.blobOpen_ && !t_.CheckRecordBlobs(record, slot, id, blobReport_, blobBlocksUsed_)) {
      blobChainsKnown_ = false;
    }
  }

  // An index key holds its record's ID, so records whose ID is mended get
  // theirs before the indexes are compared with the records and rebuilt:
  // after the scan, above every ID the table holds, so that a damaged
  // LastRecordID does not hand out the ID of a record further on.
  void GiveMendedRecordsTheirIDs() {
    TDataFile& data = *t_.dataFile_;
    lastIDBefore_ = data.LayoutExplainsFile() ? data.Header().LastRecordID() : 0;
    lastIDDamaged_ = data.LayoutExplainsFile() && lastIDBefore_ < largestID_;
    if (repair_ && !newIDs_.empty()) {
      if (lastIDDamaged_) data.SetLastRecordID(largestID_);
      for (std::uint32_t slot : newIDs_) {
        TRecord* record = data.PinnedRecord(slot);
        record->SetRecordID(data.NextRecordID());
        data.ReleasePage(record);
      }
    }
    steps_.At(1, 1);
  }

  // The indexes against the records, through the check the cursor layer
  // installs.
  void CheckIndexes() {
    steps_.Begin(repair_ ? "Repairing index data" : "Verifying index data");
    if (t_.indexCheck_ && readRecords_) {
      const TIndexCheckRun run{report_, repair_, [this] { steps_.Begin("Repairing indexes"); }};
      clean_ = t_.indexCheck_(run) && clean_;
      // Rebuilding the indexes deletes the records whose keys cannot be made.
      if (repair_ && t_.dataFile_->LayoutExplainsFile()) {
        live_ = t_.dataFile_->SlotsInFile() -
                static_cast<std::uint32_t>(t_.dataFile_->DeletedSlots().size());
      }
    } else if (readRecords_) {
      Say("The indexes were not compared with the record data");
    }
    steps_.At(1, 1);
  }

  // The data header's counters against what the records hold.
  void CheckCounters() {
    if (!SlotsReadable()) return;
    TDataFile& data = *t_.dataFile_;
    const TDataHeader& h = data.Header();
    if (lastIDDamaged_) {
      Fault("Invalid next available record ID of " + std::to_string(lastIDBefore_), true);
      if (repair_ && h.LastRecordID() < largestID_) data.SetLastRecordID(largestID_);
    }
    if (largestAutoInc_ != LLONG_MIN && h.LastAutoIncValue() < largestAutoInc_) {
      Fault(
          "Invalid next available auto-increment value of " + std::to_string(h.LastAutoIncValue()),
          true);
      if (repair_) data.SetLastAutoIncValue(static_cast<std::int32_t>(largestAutoInc_));
    }
    if (h.LiveRecordCount() != live_) {
      Fault("Invalid total record count of " + std::to_string(h.LiveRecordCount()), true);
      if (repair_) data.SetRecordCount(live_);
    }
  }

  // A repair that found nothing to mend, or may mend nothing, writes
  // nothing: the header checks mark headers and definitions as changed
  // whatever they found, so they are read again instead, and the table
  // keeps its change counter and time stamp. Any other repair writes all.
  void Finish() {
    if (!repair_) return;
    if (clean_ || !mend_) {
      t_.DiscardCaches(false, true, true);
      t_.dataFile_->ReadDescriptors();
    } else {
      t_.FlushTable({.trim = true,
                     .dataHeader = true,
                     .osFlush = true,
                     .blobHeader = true,
                     .indexHeader = true});
    }
  }

  TDataTable& t_;
  const TTableProgress& progress_;
  const bool repair_;
  TStepReporter steps_;
  const TVerifyCallback report_;
  bool clean_ = true;
  bool mend_ = false;         // a repair that may change the files
  bool readRecords_ = false;  // the layout allows reading records
  std::uint32_t chainHead_ = 0;
  // What the record scan found.
  std::uint32_t live_ = 0;
  std::int32_t largestID_ = 0;
  std::int64_t largestAutoInc_ = LLONG_MIN;
  const TFieldDescriptor* autoInc_ = nullptr;
  std::unordered_set<std::int32_t> ids_;
  std::vector<std::uint32_t> newIDs_;  // slots whose record ID is mended
  // The deleted slots and where each one's free-chain link points; repair
  // relinks them only when the chain does not hold each exactly once.
  TDataFile::TDeletedSlots deleted_;
  // The blocks the records' BLOB chains own, for the check of the free
  // chain; unknown once a chain could not be followed.
  TCheckReport blobReport_;
  std::vector<bool> blobBlocksUsed_;
  bool blobChainsKnown_ = false;
  std::int32_t lastIDBefore_ = 0;
  bool lastIDDamaged_ = false;
};

bool TDataTable::RunCheck(const TTableProgress& progress, bool repair) {
  if (!open_) Raise(VOREZI_OSENOENT);
  return TCheckRun(*this, progress, repair).Run();
}

void TDataTable::FreeRecordBlobs(const std::uint8_t* image) {
  if (!blobOpen_) return;
  for (const TFieldDescriptor& f : dataFile_->Fields()) {
    if (!f.IsBlob()) continue;
    const std::uint8_t* slot = image + f.FieldOffset() + 1;
    const auto first = static_cast<std::int32_t>(LoadU32LE(slot));
    if (first <= 0) continue;
    ReleaseBlobChainAfterFlush(static_cast<std::uint32_t>(first),
                               static_cast<std::int32_t>(LoadU32LE(slot + 4)));
  }
}

bool TDataTable::CheckRecordBlobs(TRecord& record, std::uint32_t slot, std::int32_t recordId,
                                  TCheckReport& report, std::vector<bool>& used) {
  bool known = true;
  for (const TFieldDescriptor& f : dataFile_->Fields()) {
    if (!f.IsBlob()) continue;
    std::uint8_t* value = record.Data() + f.FieldOffset() + 1;
    const std::uint32_t first = LoadU32LE(value);
    const auto blobId = static_cast<std::int32_t>(LoadU32LE(value + 4));
    const std::uint32_t kept = blobFile_->CheckChain(report, first, blobId, slot, recordId, false);
    if (kept != first) {
      // The chain was dropped: the field holds no value any more.
      StoreU32LE(value, 0);
      record.Data()[f.FieldOffset()] = 0;
      record.MarkDirty();
    }
    if (kept == 0) continue;
    try {
      for (std::uint32_t n : blobFile_->ChainOf(kept, blobId)) {
        // A block on two records' chains is one value's too many, and one
        // the file does not hold (its header counts more blocks than it has)
        // cannot be placed: the free chain cannot be rebuilt around either.
        if (n >= used.size() || used[n]) {
          known = false;
          continue;
        }
        used[n] = true;
      }
    } catch (const EVOREZIEngineError&) {
      known = false;
    }
  }
  return known;
}

bool TDataTable::UpgradeTable(const TTableProgress& progress) {
  if (open_) Raise(VOREZI_TABLEOPEN);
  auto say = [&](const std::string& message) {
    if (progress.message) progress.message(message);
  };
  // Only the version byte is read: a table of another version does not open.
  TEngineFile file(TFileRegistry::Of(Engine()));
  file.SetInMemory(InMemory());
  file.SetName(DataFileName());
  file.SetReadOnly(true);
  file.Open();
  TDataHeader::Image image{};
  const std::int64_t got = file.ReadAt(0, image.data(), kDataHeaderSize, true);
  file.Close();
  if (got != static_cast<std::int64_t>(kDataHeaderSize)) Raise(VOREZI_HEADERCORRUPT);
  const TDataHeader header(image);
  const std::string current = FileVersionName(kDataFileVersion);
  if (header.FileVersion() == kDataFileVersion) {
    say(tableName_ + " is already at the highest table version of " + current +
        ", upgrade aborted");
    return false;
  }
  if (header.FileVersion() > kDataFileVersion) {
    say(tableName_ +
        " is already at a higher table version then the current engine version, upgrade aborted");
    return false;
  }
  // Earlier formats are not converted by this engine.
  Raise(VOREZI_OLDVERSION);
}

}  // namespace vorezi
