// The engine's handle on one open table: an active index and a position in
// it, an optional range, optional filters, and a copy of the current record.
// Every dataset operation becomes a cursor operation: first, last, the
// current, next or prior record, counts and record numbers, index selection,
// key search, ranges, bookmarks, and the writes of records with the upkeep
// of every index.
//
// Positions are never trusted across a change: each operation first compares
// the cursor's snapshot of the table's change counters with the table's and,
// on a difference, resynchronises by the key of the record it holds, so that
// it stays on the same record when that record still exists, else on the
// next one in key order. A page read that finds the table changed by another
// program restarts the operation on the refreshed data.
//
// The cursor reads the pages of its leaf into a private copy, so stepping
// stays inside that copy and follows the leaf chain; counts and record
// numbers come from the per-entry record counts of internal pages, one
// descent each, without reading records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TSafeObject.h"
#include "engine/blob/TBlobBuffer.h"
#include "engine/cache/TReadAheadSource.h"
#include "engine/cursor/TTableIndexes.h"
#include "engine/database/TDirectoryTable.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"
#include "engine/index/TPage.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TRecordsBitmap.h"
#include "engine/util/Quietly.h"

namespace vorezi {

class TDataDirectory;

// Result codes of the record reads.
inline constexpr int kCursorOk = 0;

// A test a record must pass to be in the cursor's view.
using TRecordFilter = std::function<bool(const std::uint8_t* record)>;

// Full keys of one index that bound the records a filter can accept (an
// empty key: no bound on that side). A start above the end: none can be.
struct TKeyRange {
  std::vector<std::uint8_t> start;
  std::vector<std::uint8_t> end;
};

// Asked for each index of the table: the key range of that index outside of
// which the filter accepts no record, or nothing when the filter does not
// bound that index. The cursor then reads only the records of the narrowest
// such range to build its view, instead of every record of the table.
using TFilterRangeFinder = std::function<std::optional<TKeyRange>(const TCursorIndex& index)>;

// Reports index-build progress in percent; returning false aborts the build.
using TCursorProgress = std::function<bool(int percent)>;

// Thread contract: a cursor must not be used by two threads at once; it
// belongs to the thread of the session that opened its table.
class TDataCursor final : public TSafeObject, public TReadAheadSource {
 public:
  static constexpr int kNoIndex = 255;
  static constexpr std::size_t kMaxKeyBuffer = 4106;
  static constexpr int kMaxFilters = 64;
  // How often one operation starts again because other programs keep
  // changing the table under it before it gives up.
  static constexpr int kMaxFrameRestarts = 64;

  // Opens the table through the directory (closed again when the cursor is
  // destroyed) and positions on the BOF crack of the primary index, or of
  // record-number order when noIndexes is set.
  TDataCursor(TDataDirectory& directory, const TTableRequest& request, bool noIndexes = false);
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  TDataTable& Table() const { return table_; }
  // Closes the table now and reports what goes wrong: an exclusive table
  // writes what its caches hold when it closes. The destructor closes
  // quietly. Nothing but destruction may follow.
  void Close();

  // ---- Navigation -------------------------------------------------------------
  void First();
  void Last();
  // 0 and the record; 8709 VOREZI_NOCURRREC with no current record, 8705
  // VOREZI_BOF / 8706 VOREZI_EOF on the cracks. With lock the record is
  // taken for editing: its record lock under the pessimistic protocol, and
  // in any case the image that a later ModifyRecord or DeleteRecord checks
  // against.
  int GetCurrentRecord(std::uint8_t* buffer, bool lock = false);
  int GetNextRecord(std::uint8_t* buffer = nullptr);
  int GetPriorRecord(std::uint8_t* buffer = nullptr);
  bool AtBOF() const { return atBOF_; }
  bool AtEOF() const { return atEOF_; }

  std::uint32_t RecordCount();
  std::uint32_t TableRecordCount();
  std::uint32_t RecordNumber();
  bool SetRecordNumber(std::uint32_t n);
  // The physical record number of the current entry (0 when none).
  std::uint32_t CurrentPhysicalRecord() const { return currentRecord_; }

  // ---- Indexes ------------------------------------------------------------------
  // "" selects the primary index; 10022 VOREZI_INVALIDINDEXNAME for a name
  // that matches no index.
  void SetIndexByName(std::string_view name);
  // Record-number order (no index).
  void SetNoIndex();
  int ActiveIndex() const { return activeIndex_; }
  std::string ActiveIndexName() const;
  // The active index's key rules (null in record-number order).
  const TIndexKey* ActiveKey() const;
  std::uint16_t KeyLength() const;

  void BuildKey(const std::uint8_t* record, std::uint8_t* key) const;

  // ---- Key search and ranges ---------------------------------------------------
  // keyGiven: keyOrRecord is a key of the active index, else a record image
  // whose key is built. partialLength: characters of the field after the
  // first fieldCount ones; fieldCount 0 = every field.
  bool FindKey(bool keyGiven, const std::uint8_t* keyOrRecord, std::uint8_t* outRecord,
               int partialLength, bool nearest, int fieldCount);
  // An absent start admits every key from the first; an absent end every key
  // to the last.
  void SetRange(bool keyGiven, const std::uint8_t* start, int startFields, const std::uint8_t* end,
                int endFields);
  void CancelRange();
  bool RangeActive() const { return rangeActive_; }

  // ---- Bookmarks ------------------------------------------------------------------
  std::size_t BookmarkSize() const;
  void GetBookmark(std::uint8_t* buffer);
  bool GotoBookmark(const std::uint8_t* bookmark, bool keepCracks = false,
                    bool withoutFrame = false);
  int CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const;

  // Runs the strict change check once and releases the read lock.
  void Refresh();

  // ---- Filters ----------------------------------------------------------------------
  // 9482 VOREZI_FILTERLIMIT beyond 64 filters. Returns the filter's handle.
  // The range finder, when given, lets the view be built from an index's key
  // range; the filter itself still decides on every record.
  int AddFilter(TRecordFilter filter, TFilterRangeFinder ranges = {});
  void RemoveFilter(int handle);
  bool FilterActive() const { return filterActive_; }
  std::uint32_t FilteredCount() const { return filteredCount_; }
  // How the view was last built: the records read and, when an index range
  // gave them, that index's slot (-1: every record of the table was read).
  std::uint32_t FilterRecordsRead() const { return filterRecordsRead_; }
  int FilterIndexUsed() const { return filterIndexUsed_; }

  // ---- Record writes ----------------------------------------------------------------
  // A zeroed record image with the field defaults.
  std::vector<std::uint8_t> NewRecord() const;
  // Inserts the image (filled in with auto-increment value, RecordID and
  // RecordHash); the record becomes current. Returns its physical number.
  std::uint32_t InsertRecord(std::vector<std::uint8_t>& image, bool relocate = true);
  // Writes the image over the record taken for editing (else the current
  // record). 8708 VOREZI_KEYORRECDELETED when another cursor or program
  // changed or deleted it since it was read.
  void ModifyRecord(std::vector<std::uint8_t>& image, bool relocate = true);
  // Deletes the current record (checked as ModifyRecord checks).
  void DeleteRecord(bool relocate = true);
  // Ends an edit without writing: the record lock of the pessimistic
  // protocol is released.
  void CancelEdit();
  bool Editing() const { return editRecord_ != 0; }

  // ---- BLOBs ---------------------------------------------------------------------------
  // The BLOB operations take a BLOB field's number and a record image of
  // the caller whose slot for that field names the BLOB. While the BLOB is
  // open the slot's first-block word holds the open buffer's handle (a
  // negative number); CloseBlob puts the block number back. Changes stay in
  // memory until the image is posted (InsertRecord, ModifyRecord), which
  // writes every modified BLOB whose handle the image holds.
  static constexpr int kMaxOpenBlobs = 128;
  // Loads the BLOB (or shares the buffer already open for the slot) and
  // returns its length. 9494 VOREZI_OPENBLOBLIMIT beyond 128 open BLOBs;
  // 9998 VOREZI_INVALIDBLOBOFFSET for a handle that is no open BLOB of this
  // cursor; 10753 VOREZI_NOTABLOB for a field that is not a BLOB.
  std::size_t OpenBlob(int field, std::uint8_t* record, TBlobOpenMode mode);
  // Each of these raises 10030 VOREZI_INVALIDBLOBHANDLE when the slot holds
  // no open BLOB.
  std::size_t ReadBlob(int field, const std::uint8_t* record, std::size_t offset, std::size_t count,
                       void* target);
  // Read/write mode only (else nothing happens): sets the field's null flag
  // by the new length.
  void WriteBlob(int field, std::uint8_t* record, std::size_t offset, std::size_t count,
                 const void* source);
  void TruncateBlob(int field, std::uint8_t* record, std::size_t length);
  std::size_t BlobSize(int field, const std::uint8_t* record);
  // The value while open (the buffer's bytes).
  const std::vector<std::uint8_t>& BlobValue(int field, const std::uint8_t* record);
  void CloseBlob(int field, std::uint8_t* record);
  int OpenBlobCount() const;
  // The whole value of a BLOB field of an image: the open buffer's when the
  // slot names one, else read from the file (opened and closed on a copy of
  // the image, which is left as it is).
  std::vector<std::uint8_t> BlobContents(int field, const std::uint8_t* record);
  // The same as a value for expressions and results: a memo's text, other
  // BLOBs' bytes, NULL when empty.
  TFieldValue BlobFieldValue(int field, const std::uint8_t* record);

  // ---- Index building ------------------------------------------------------------------
  // Adds an index over the table's records and builds it. The table must be
  // open exclusively (10253 VOREZI_NEEDEXCLACCESS) and writable (11013
  // VOREZI_OSEACCES); a key too long or empty is 10026 VOREZI_INVALIDKEY; a
  // duplicate key of a unique index is 9729 VOREZI_KEYVIOL unless
  // deleteViolations, which deletes the offending records instead. On
  // failure the index file is as it was. The progress callback may stop the
  // build, which then leaves the index file as it was and returns false.
  bool AddIndex(const TIndexDefinition& definition, bool primary, bool deleteViolations = false,
                const TCursorProgress& progress = {});
  // Removes a secondary index and frees its pages (exclusive, writable).
  void DropIndex(std::string_view name);

  // ---- Read-ahead ---------------------------------------------------------------------------
  std::uint32_t PagesAhead(TReadAhead direction) override;

 private:
  // The operation frame: change check, resynchronisation, the operation,
  // restart when a page read finds the table changed, read lock released.
  template <typename F>
  auto Frame(F&& operation) -> decltype(operation());
  void CheckChanges(bool strict);
  bool SnapshotDiffers() const;
  void TakeSnapshot();
  void Resynchronise();
  void SelectIndex(int slot);
  void Relocate();
  // Snapshot, range positions and filter bitmap as the table is now.
  void RefreshView();
  // The BOF crack before the first accepted record of the view.
  void OnFirstCrack();
  [[noreturn]] void Corrupt() const;

  // ---- Tree walking ----
  std::uint32_t RootPage() const;
  // A page of the active index, pinned and unpacked; restarts the operation
  // when the read found the table changed.
  TPage* FetchPage(std::uint32_t page);
  TPage* FetchPage(std::uint32_t page, const TCursorIndex& index);
  void ReleasePage(TPage* page);
  // Positions on logical position p (1-based) of the active index.
  void PositionAt(std::uint32_t p);
  // Entries of the active index below key (or at most key).
  std::uint32_t CountBelow(const std::uint8_t* key, bool inclusive);
  std::uint32_t CountBelow(const TCursorIndex& index, const std::uint8_t* key, bool inclusive);
  std::uint32_t IndexEntryCount();
  std::uint32_t IndexEntryCount(const TCursorIndex& index);
  void RecomputeRange();
  // One descent to the first entry >= key; false, on the last entry, when
  // every entry is below it.
  bool LocateLowerBound(const std::uint8_t* key);
  bool SeekKey(const std::uint8_t* key, bool nearest, bool keepCracks);
  const std::uint8_t* CurrentKey() const;
  bool HasPosition() const { return position_ != 0; }
  void ClearPosition();
  // One entry of the view onwards (or back); false, with the end's crack
  // set and the position kept, when there is none.
  bool Step(bool forward);
  bool StepEntry(bool forward);
  bool MoveBy(int n);
  bool InRange(const std::uint8_t* key) const;
  bool BitmapAccepts(std::uint32_t record) const;

  // ---- Records ----
  // Reads the current entry's record into record_; false when it is deleted.
  bool LoadCurrent();
  bool Accepted();
  void SkipToAccepted(bool forward);
  void FirstInView();
  void LastInView();
  std::uint32_t ViewCount() const;
  void RebuildFilter();
  void RecomputeFilterActive();
  // A record the view no longer holds: out of the bitmap and its count.
  void DropFromView(std::uint32_t record);
  // The records of the narrowest index range that holds every record the
  // filters and the range can accept, in record-number order; nothing when
  // no index narrows the view.
  std::optional<std::vector<std::uint32_t>> FilterCandidates(int& slot);
  // Entries of an index from the first key >= start (empty: the first entry)
  // up to the last key <= end (empty: the last entry), in key order.
  void WalkIndexRange(
      const TCursorIndex& index, const std::vector<std::uint8_t>& start,
      const std::vector<std::uint8_t>& end,
      const std::function<void(const std::uint8_t* key, std::uint32_t record)>& visit);
  // The keys of the view's records in the active index, in key order.
  void BuildFilteredKeys();
  std::uint32_t FilteredRecordNumber();
  bool SetFilteredRecordNumber(std::uint32_t n);
  int ReportCurrent(std::uint8_t* buffer);

  // ---- BLOBs ----
  const TFieldDescriptor& BlobField(int field) const;
  // The open buffer the image's slot names; null when the slot holds a block
  // number. 9998 for a handle that names no open buffer of this cursor.
  TBlobBuffer* OpenBuffer(const TFieldDescriptor& field, const std::uint8_t* record) const;
  TBlobBuffer& RequireOpen(int field, const std::uint8_t* record);
  // (first block, BlobID) of BLOB chains.
  using TBlobChains = std::vector<std::pair<std::uint32_t, std::int32_t>>;
  // Writes the modified BLOBs that the image holds open under new
  // identifiers, each into a chain of its own beside the one that `old` (the
  // stored record; null for an insert) names, and gives every value copied
  // from another record a chain of its own. Returns the image as it goes to
  // the file, each slot with its block number and identifier; the image
  // keeps its handles with the new identifiers. `written` gets the chains
  // made anew, `replaced` the chains of `old` that the record no longer uses
  // (released by ReleaseBlobChains once the record is changed).
  std::vector<std::uint8_t> WriteModifiedBlobs(std::vector<std::uint8_t>& image,
                                               const std::uint8_t* old,
                                               std::uint32_t physicalRecord, TBlobChains& written,
                                               TBlobChains& replaced);
  // Puts chains that no stored record names (those of a change that
  // failed) back on the free chain at once; with the image, its open
  // buffers whose chain was among them write their value anew at the next
  // post.
  void FreeBlobChains(const TBlobChains& chains, std::vector<std::uint8_t>* image = nullptr);
  // Chains the changed record no longer names: freed once the change is
  // written (TDataTable::ReleaseBlobChainAfterFlush).
  void ReleaseBlobChains(const TBlobChains& chains);

  // ---- Writes ----
  void RequireWritable() const;
  void RequireExclusiveWritable() const;
  // The record an edit or delete works on, with the image it was read as.
  std::uint32_t EditTarget(std::vector<std::uint8_t>& origin) const;
  // Reads the stored record and checks it is still the one read; 8708.
  std::vector<std::uint8_t> StoredUnchanged(std::uint32_t record,
                                            const std::vector<std::uint8_t>& origin);
  void EndChange();
  void ReleaseEdit();
  void BuildIndex(TCursorIndex& index, bool deleteViolations, const TCursorProgress& progress);
  // Returns a tree's pages to the free chain and leaves its slot without root.
  void FreeTreePages(TCursorIndex& index);
  void RebuildLostPrimary();

  TDataDirectory& directory_;
  TDataTable& table_;
  std::unique_ptr<TTableIndexes> indexes_;
  int activeIndex_ = 0;
  TCursorIndex* active_ = nullptr;

  std::unique_ptr<TPage> leaf_;   // copy of the current leaf
  std::unique_ptr<TPage> spare_;  // the next leaf while a step is tried
  std::uint32_t leafPage_ = 0;    // the page number the copy came from
  int currentSlot_ = 1;
  std::uint32_t position_ = 0;  // 1-based logical position, 0 = none
  bool atBOF_ = true;
  bool atEOF_ = true;
  std::uint32_t currentRecord_ = 0;   // record number of the current entry
  std::vector<std::uint8_t> record_;  // the held current record image
  bool holdsRecord_ = false;
  TReadAhead direction_ = TReadAhead::Forward;
  std::uint32_t lastRecordRead_ = 0;

  bool rangeActive_ = false;
  bool rangeStartGiven_ = false;
  bool rangeEndGiven_ = false;
  std::vector<std::uint8_t> rangeStart_;
  std::vector<std::uint8_t> rangeEnd_;
  std::uint32_t rangeFirst_ = 1;
  std::uint32_t rangeLast_ = 0;
  std::uint32_t indexTotal_ = 0;  // entries of the active index

  bool filterActive_ = false;
  struct TCursorFilter {
    int handle;
    TRecordFilter accepts;
    TFilterRangeFinder ranges;
  };
  std::vector<TCursorFilter> filters_;
  int nextFilterHandle_ = 1;
  TRecordsBitmap filterBitmap_;
  std::uint32_t filteredCount_ = 0;
  std::uint32_t filterRecordsRead_ = 0;
  int filterIndexUsed_ = -1;
  // The filtered key list: the active index's keys of the view's records,
  // one after another in key order, valid until the view changes.
  std::vector<std::uint8_t> filteredKeys_;
  bool filteredKeysValid_ = false;

  std::int32_t snapData_ = 0;
  std::int32_t snapIndex_ = 0;
  std::uint64_t snapLocal_ = 0;
  bool forceResync_ = true;

  std::uint32_t editRecord_ = 0;         // record taken for editing
  std::vector<std::uint8_t> editImage_;  // as it was when taken
  bool editLocked_ = false;              // its record lock is held
  bool inFrame_ = false;
  bool closed_ = false;

  // Open BLOB buffers; a handle is -(index + 1).
  std::vector<std::unique_ptr<TBlobBuffer>> blobs_;
};

template <typename F>
inline auto TDataCursor::Frame(F&& operation) -> decltype(operation()) {
  // Operations called by operations run inside the caller's frame.
  if (inFrame_) return operation();
  struct TFrameEnd {
    TDataCursor& c;
    ~TFrameEnd() {
      c.inFrame_ = false;
      Quietly([&] { c.table_.ReadUnlock(); });
    }
  };
  for (int attempt = 0;; ++attempt) {
    inFrame_ = true;
    TFrameEnd end{*this};
    try {
      CheckChanges(table_.StrictChangeDetection());
      return operation();
    } catch (const TTableRestart&) {
      // A page or block read found the table changed: the caches are gone
      // and the headers re-read. The operation starts again on the new
      // state. (Not an ordinary error: see TTableRestart.)
      forceResync_ = true;
      if (attempt >= kMaxFrameRestarts) table_.RaiseError({.code = VOREZI_FILECORRUPT});
    }
  }
}

}  // namespace vorezi
