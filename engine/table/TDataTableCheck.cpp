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
  TStepReporter(const TTableProgress& progress, int step) : progress_(progress), step_(std::max(step, 1)) {}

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

bool TDataTable::RunCheck(const TTableProgress& progress, bool repair) {
  if (!open_) Raise(VOREZI_OSENOENT);
  const std::string what = repair ? "Repair" : "Verification";
  const std::string during = repair ? " during repair" : " during verification";
  const std::string continuing = repair ? "continuing with repair" : "continuing with verification";
  const std::string fixed = ", error fixed";
  auto say = [&](const std::string& message) {
    if (progress.message) progress.message(message);
  };
  bool clean = true;
  auto fault = [&](const std::string& message, bool fixable) {
    clean = false;
    say(repair && fixable ? message + fixed : message);
  };
  TStepReporter steps(progress, Session().ProgressStep());

  say(what + " of table " + tableName_ + " started at " + LocalNowText());

  // The header repair empties the free chain; the chain as found is put
  // back when it is sound.
  const std::uint32_t chainHead = dataFile_->Header().FirstFreeRecord();

  // Headers.
  steps.Begin(repair ? "Repairing headers" : "Verifying headers");
  const TVerifyCallback report = [&](const std::string& message) { say(message); };
  clean = dataFile_->VerifyDataFile(!repair, report) && clean;
  // A repair that cannot settle the data file's field layout changes
  // nothing at all: every other fix would rest on records read with a
  // layout that may be wrong. It reports what it finds, as verify does.
  const bool mend = repair && !dataFile_->LayoutInDoubt();
  const bool readRecords = mend || !repair;
  if (!indexRebuilt_) clean = indexFile_->VerifyFile(report, !mend) && clean;
  if (blobOpen_) clean = blobFile_->VerifyFile(report, !mend) && clean;
  try {
    indexFile_->ReadTextParameters();
  } catch (const EVOREZIEngineError&) {
    fault("Invalid or corrupt text indexing parameters in index", mend);
    if (mend) indexFile_->WriteTextParameters(TTextParameters::Defaults());
  }
  if (!readRecords) say("The records and indexes were not checked: the field layout is in doubt");
  steps.At(1, 1);

  // Records. Slots lie where the record size puts them only when the layout
  // explains the file; otherwise the header check has said so, and reading
  // slots would read across records.
  steps.Begin(repair ? "Repairing record, index, and BLOB data" : "Verifying record, index, and BLOB data");
  std::uint32_t live = 0;
  std::int32_t largestID = 0;
  std::int64_t largestAutoInc = LLONG_MIN;
  // Records whose ID is mended get theirs after the scan, above every ID the
  // table holds: a damaged LastRecordID must not hand out the ID of a record
  // further on.
  std::vector<std::uint32_t> newIDs;
  // The blocks the records' BLOB chains own, for the check of the free
  // chain; unknown once a chain could not be followed.
  TCheckReport blobReport(report, repair);
  std::vector<bool> blobBlocksUsed(blobOpen_ ? blobFile_->CheckedBlockCount() + std::size_t{1} : 0u, false);
  bool blobChainsKnown = blobOpen_;
  if (readRecords && dataFile_->LayoutExplainsFile()) {
    const TFieldDescriptor* autoInc = nullptr;
    for (const TFieldDescriptor& f : dataFile_->Fields()) {
      if (f.IsAutoInc()) autoInc = &f;
    }
    std::unordered_set<std::int32_t> ids;
    // The deleted slots and where each one's free-chain link points; repair
    // relinks them only when the chain does not hold each exactly once.
    TDataFile::TDeletedSlots deleted;
    const std::uint32_t slots = dataFile_->SlotsInFile();
    for (std::uint32_t slot = 1; slot <= slots; ++slot) {
      std::int32_t id = 0;
      TRecord* record = nullptr;
      try {
        record = dataFile_->PinnedRecord(slot, TReadAhead::Forward);
        id = record->RecordID();
        const std::string where = "physical record # " + std::to_string(slot) +
                                  " (logical record ID of " + std::to_string(id) + ")";
        // A slot that links to itself is a live record whose status byte
        // may be damaged (see below): its BLOB references stay.
        if (record->Deleted()) {
          for (const TFieldDescriptor& f : dataFile_->Fields()) {
            if (!f.IsBlob() || record->NextFree() == slot) continue;
            std::uint8_t* value = record->Data() + f.FieldOffset() + 1;
            if (LoadU32LE(value) == 0) continue;
            clean = false;
            say("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(slot) +
                " (logical record ID of " + std::to_string(id) + (repair ? "), error fixed" : ")"));
            if (repair) {
              std::memset(record->Data() + f.FieldOffset(), 0, f.PhysicalSize() + 1u);
              record->MarkDirty();
            }
          }
          deleted.emplace_back(slot, record->NextFree());
        } else {
          ++live;
          if (id == 0 || ids.count(id) > 0) {
            fault("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(slot) +
                      " is invalid",
                  true);
            if (repair) newIDs.push_back(slot);
          } else {
            ids.insert(id);
            largestID = std::max(largestID, id);
          }
          const auto hash = dataFile_->ComputeRecordHash(record->Data());
          if (std::memcmp(hash.data(), record->RecordHash(), hash.size()) != 0) {
            fault("Checksum for " + where + " is invalid and the data is most likely corrupted", true);
            if (repair) record->SetRecordHash(hash.data());
          }
          if (autoInc != nullptr && record->Data()[autoInc->FieldOffset()] != 0) {
            const auto value = static_cast<std::int32_t>(LoadU32LE(record->Data() + autoInc->FieldOffset() + 1));
            largestAutoInc = std::max<std::int64_t>(largestAutoInc, value);
          }
          if (blobOpen_ && !CheckRecordBlobs(*record, slot, id, blobReport, blobBlocksUsed)) {
            blobChainsKnown = false;
          }
        }
      } catch (const std::exception& e) {
        clean = false;
        say("Unexpected error '" + std::string(e.what()) + "'" + during + " for physical record # " +
            std::to_string(slot) + " (logical record ID of " + std::to_string(id) + "), " + continuing);
      }
      if (record != nullptr) dataFile_->ReleasePage(record);
      steps.At(slot, slots);
    }
    // A live record whose status byte was damaged keeps its values, and its
    // BLOBs keep their blocks.
    for (std::uint32_t slot : TDataFile::TakeLiveSlotsMarkedDeleted(chainHead, deleted)) {
      TRecord* record = dataFile_->PinnedRecord(slot);
      const std::int32_t id = record->RecordID();
      fault("Deleted flag for physical record # " + std::to_string(slot) + " (logical record ID of " +
                std::to_string(id) + ") is invalid",
            true);
      ++live;
      if (repair) record->SetStatus(0);
      if (blobOpen_ && !CheckRecordBlobs(*record, slot, id, blobReport, blobBlocksUsed)) blobChainsKnown = false;
      dataFile_->ReleasePage(record);
    }
    if (blobChainsKnown) blobFile_->CheckFreeChain(blobReport, blobBlocksUsed);
    if (!TDataFile::FreeChainIsSound(chainHead, deleted)) {
      fault("Invalid free record chain", true);
      if (repair) dataFile_->RelinkFreeChain(deleted);
    } else if (repair && dataFile_->Header().FirstFreeRecord() != chainHead) {
      dataFile_->SetFreeChainHead(chainHead);
    }
  }
  clean = blobReport.Clean() && clean;
  // An index key holds its record's ID, so records whose ID is mended get
  // theirs before the indexes are compared with the records and rebuilt.
  const std::int32_t lastIDBefore = dataFile_->LayoutExplainsFile() ? dataFile_->Header().LastRecordID() : 0;
  const bool lastIDDamaged = dataFile_->LayoutExplainsFile() && lastIDBefore < largestID;
  if (repair && !newIDs.empty()) {
    if (lastIDDamaged) dataFile_->SetLastRecordID(largestID);
    for (std::uint32_t slot : newIDs) {
      TRecord* record = dataFile_->PinnedRecord(slot);
      record->SetRecordID(dataFile_->NextRecordID());
      dataFile_->ReleasePage(record);
    }
  }
  steps.At(1, 1);

  // Indexes against the records.
  steps.Begin(repair ? "Repairing index data" : "Verifying index data");
  if (indexCheck_ && readRecords) {
    clean = indexCheck_(report, repair) && clean;
    // Rebuilding the indexes deletes the records whose keys cannot be made.
    if (repair && dataFile_->LayoutExplainsFile()) {
      live = dataFile_->SlotsInFile() - static_cast<std::uint32_t>(dataFile_->DeletedSlots().size());
    }
  } else if (readRecords) {
    say("The indexes were not compared with the record data");
  }
  steps.At(1, 1);

  // Counters.
  if (readRecords && dataFile_->LayoutExplainsFile()) {
    const TDataHeader& h = dataFile_->Header();
    if (lastIDDamaged) {
      fault("Invalid next available record ID of " + std::to_string(lastIDBefore), true);
      if (repair && h.LastRecordID() < largestID) dataFile_->SetLastRecordID(largestID);
    }
    if (largestAutoInc != LLONG_MIN && h.LastAutoIncValue() < largestAutoInc) {
      fault("Invalid next available auto-increment value of " + std::to_string(h.LastAutoIncValue()), true);
      if (repair) dataFile_->SetLastAutoIncValue(static_cast<std::int32_t>(largestAutoInc));
    }
    if (h.LiveRecordCount() != live) {
      fault("Invalid total record count of " + std::to_string(h.LiveRecordCount()), true);
      if (repair) dataFile_->SetRecordCount(live);
    }
  }
  // A repair that found nothing to mend, or may mend nothing, writes
  // nothing: the header checks mark headers and definitions as changed
  // whatever they found, so they are read again instead, and the table
  // keeps its change counter and time stamp.
  if (repair && (clean || !mend)) {
    DiscardCaches(false, true, true);
    dataFile_->ReadDescriptors();
  } else if (repair) {
    FlushTable(true, true, true, true, true);
  }
  ReadUnlock();

  say(what + " of table " + tableName_ + " completed at " + LocalNowText());
  return clean;
}

void TDataTable::FreeRecordBlobs(const std::uint8_t* image) {
  if (!blobOpen_) return;
  for (const TFieldDescriptor& f : dataFile_->Fields()) {
    if (!f.IsBlob()) continue;
    const std::uint8_t* slot = image + f.FieldOffset() + 1;
    const auto first = static_cast<std::int32_t>(LoadU32LE(slot));
    if (first <= 0) continue;
    ReleaseBlobChainAfterFlush(static_cast<std::uint32_t>(first), static_cast<std::int32_t>(LoadU32LE(slot + 4)));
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
    say(tableName_ + " is already at the highest table version of " + current + ", upgrade aborted");
    return false;
  }
  if (header.FileVersion() > kDataFileVersion) {
    say(tableName_ + " is already at a higher table version then the current engine version, upgrade aborted");
    return false;
  }
  // Earlier formats are not converted by this engine.
  Raise(VOREZI_OLDVERSION);
}

}  // namespace vorezi
