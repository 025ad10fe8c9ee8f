/*
 * Walks one table's records either in the order of one index's B-tree or, with no index, in
 * record-number order through filterBitmap_. A position is held as a 1-based ordinal over the
 * index's entries (position_), plus a copy of the current leaf page, the slot in it and the record
 * number that slot references. Per-child counts in inner pages let the cursor jump to an ordinal
 * and count the entries below a key. A range becomes an ordinal span [rangeFirst_, rangeLast_],
 * and filters with their bitmap narrow the view further. CheckChanges compares a snapshot of three
 * change counters with the table and resynchronises when they differ; page fetches throw
 * TTableRestart when a page cannot be had, and Refresh retries after it. atBOF_ and atEOF_
 * describe cracks: one flag set means before the first or past the last record, and both set means
 * there is no current record.
 */
#include "engine/cursor/TDataCursor.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/data/TRecord.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/util/ByteOrder.h"
#include "engine/util/Quietly.h"

namespace vorezi {

// ---- Life ---------------------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory& directory, const TTableRequest& request, bool noIndexes)
    : directory_(directory), table_(static_cast<TDataTable&>(directory.OpenTable(request))) {
  // The table is opened in the initialiser list, so anything that throws later must close it here
  // before rethrowing; the destructor does not run for an object whose constructor failed.
  try {
    // record_ holds the image of the current record and is sized once to the table's record size.
    record_.assign(table_.RecordSize(), 0);
    // Two scratch pages: leaf_ holds a copy of the current leaf, and spare_ takes the neighbouring
    // leaf while stepping, so leaf_ stays intact if the neighbour turns out unusable.
    leaf_ = table_.IndexFile().NewScratchPage();
    spare_ = table_.IndexFile().NewScratchPage();
    // Both range key buffers have the fixed size kMaxKeyBuffer, so they can hold a key of
    // whichever index is selected later without being resized.
    rangeStart_.assign(kMaxKeyBuffer, 0);
    rangeEnd_.assign(kMaxKeyBuffer, 0);
    indexes_ = std::make_unique<TTableIndexes>(table_);
    // Lets index key building read blob fields through this cursor's blob buffers; it yields null
    // when no buffer can be opened for the field.
    indexes_->SetOpenBlobValue([this](const TFieldDescriptor& field, const std::uint8_t* image) {
      const TBlobBuffer* b = OpenBuffer(field, image);
      return b != nullptr ? &b->Value() : nullptr;
    });
    // RebuildLostPrimary runs before the first index selection whenever the table reports that its
    // index was rebuilt.
    if (table_.IndexRebuilt()) RebuildLostPrimary();
    // noIndexes selects record-number order; otherwise the cursor starts on the primary index
    // slot.
    SelectIndex(noIndexes ? kNoIndex : kPrimaryIndexSlot);
    First();
  } catch (...) {
    Quietly([&] { directory_.CloseTable(table_); });
    throw;
  }
}

// closed_ is set only by Close, so a closed cursor neither releases its edit nor closes the table
// a second time here.
TDataCursor::~TDataCursor() {
  if (closed_) return;
  // Each step is wrapped in Quietly so that a failure is not thrown out of the destructor; blob
  // buffers are dropped before the table is closed.
  Quietly([&] { ReleaseEdit(); });
  blobs_.clear();
  Quietly([&] { directory_.CloseTable(table_); });
}

void TDataCursor::Close() {
  if (closed_) return;
  // closed_ is set before anything can fail, so even when CloseTable throws below, the destructor
  // will not try to close the table again.
  closed_ = true;
  Quietly([&] { ReleaseEdit(); });
  blobs_.clear();
  // Unlike the destructor, Close lets a failure of CloseTable reach the caller.
  directory_.CloseTable(table_);
}

// Callers that hold an index page release it before calling this, as FetchPage and PositionAt do.
void TDataCursor::Corrupt() const { table_.IndexFile().RaiseIndexError(VOREZI_INDEXCORRUPT); }

// ---- The operation frame ----------------------------------------------------------------

void TDataCursor::CheckChanges(bool strict) {
  bool changed = false;
  // Only the strict check takes the read lock; a true result from ReadLock forces a
  // resynchronisation as well. The caller must release the lock afterwards, as Refresh does.
  if (strict) changed = table_.ReadLock();
  if (changed || forceResync_ || SnapshotDiffers()) Resynchronise();
}

bool TDataCursor::SnapshotDiffers() const {
  // Three counters are compared: the data header's change count, the index file's change count and
  // the table's local change serial. Any difference means the cached ranges, filter and position
  // may be stale.
  return snapData_ != table_.Header().ChangeCount() ||
         snapIndex_ != table_.IndexFile().ChangeCount() || snapLocal_ != table_.ChangeSerial();
}

void TDataCursor::TakeSnapshot() {
  snapData_ = table_.Header().ChangeCount();
  snapIndex_ = table_.IndexFile().ChangeCount();
  snapLocal_ = table_.ChangeSerial();
}

void TDataCursor::Resynchronise() {
  // Until it completes, a restart resynchronises again.
  forceResync_ = true;
  // The snapshot is taken before the work, so a change that lands during it still shows as a
  // difference at the next check.
  TakeSnapshot();
  // When the loaded index set is no longer current, the definitions are reread and the active
  // index is found again by its name, because its slot may have moved. A name that is no longer
  // found falls back to the primary slot, while record-number order stays record-number order.
  if (!indexes_->Current()) {
    table_.IndexFile().ReadDefinitions();
    const std::string name = ActiveIndexName();
    indexes_->Load();
    int slot = activeIndex_;
    if (slot != kNoIndex) {
      slot = table_.IndexFile().FindIndex(name);
      if (slot < 0) slot = kPrimaryIndexSlot;
    }
    SelectIndex(slot);
  } else if (activeIndex_ != kNoIndex) {
    // The slot is unchanged, but active_ is fetched again from indexes_ for that slot.
    active_ = indexes_->At(activeIndex_);
  }
  // The order matters: the ordinals come first, the filter is rebuilt from them, and only then
  // does Relocate look for the held record.
  RecomputeRange();
  if (filterActive_) RebuildFilter();
  Relocate();
  // This is cleared only when every step above succeeded; a throw leaves it set.
  forceResync_ = false;
}

void TDataCursor::Refresh() {
  // Does nothing while inFrame_ is set.
  if (inFrame_) return;
  // Each TTableRestart releases the read lock and forces a full resynchronisation on the next
  // attempt. attempt counts from 0, so with kMaxFrameRestarts = 3 the error is raised on the
  // fourth restart.
  for (int attempt = 0;; ++attempt) {
    try {
      CheckChanges(true);
      table_.ReadUnlock();
      return;
    } catch (const TTableRestart&) {
      forceResync_ = true;
      Quietly([&] { table_.ReadUnlock(); });
      if (attempt >= kMaxFrameRestarts) table_.RaiseError({.code = VOREZI_FILECORRUPT});
    } catch (...) {
      Quietly([&] { table_.ReadUnlock(); });
      throw;
    }
  }
}

// ---- Index selection --------------------------------------------------------------------

void TDataCursor::SelectIndex(int slot) {
  activeIndex_ = slot;
  active_ = slot == kNoIndex ? nullptr : indexes_->At(slot);
  // A slot number with no cursor index behind it means the index set is inconsistent.
  if (slot != kNoIndex && active_ == nullptr) Corrupt();
  if (active_ != nullptr) {
    const TIndexDefinition& d = active_->key->Definition();
    // Both scratch pages take the new index's page format, so copies of its pages can be read
    // through them.
    leaf_->InitForIndex(TPageFormat::Of(d));
    spare_->InitForIndex(TPageFormat::Of(d));
  }
  // Both crack flags end up set; callers then restore the flags they want and call Relocate.
  ClearPosition();
  RecomputeFilterActive();
}

std::string TDataCursor::ActiveIndexName() const {
  // Yields an empty name for record-number order and for the primary index.
  if (activeIndex_ == kNoIndex || activeIndex_ == kPrimaryIndexSlot) return {};
  return table_.IndexDefinition(activeIndex_).Name();
}

const TIndexKey* TDataCursor::ActiveKey() const {
  return active_ != nullptr ? active_->key.get() : nullptr;
}

std::uint16_t TDataCursor::KeyLength() const {
  return active_ != nullptr ? active_->key->KeyLength() : 0;
}

void TDataCursor::BuildKey(const std::uint8_t* record, std::uint8_t* key) const {
  if (active_ != nullptr) active_->key->BuildKey(record, key);
}

void TDataCursor::SetIndexByName(std::string_view name) {
  // Choosing the index that is already active is a no-op; an unknown name raises INVALIDINDEXNAME
  // before any frame work is done.
  if (activeIndex_ != kNoIndex && SameIndexName(name, ActiveIndexName())) return;
  const int slot = table_.IndexFile().FindIndex(name);
  if (slot < 0) table_.RaiseError({.code = VOREZI_INVALIDINDEXNAME, .indexName = name});
  Frame([&] {
    // The range keys belong to the old index.
    rangeActive_ = rangeStartGiven_ = rangeEndGiven_ = false;
    // A cursor on a BOF or EOF crack (exactly one flag set) stays on that crack under the new
    // index. SelectIndex has just cleared the position, so the flags are saved first and put back
    // before Relocate reads them.
    const bool wasBOF = atBOF_ && !atEOF_;
    const bool wasEOF = atEOF_ && !atBOF_;
    SelectIndex(slot);
    RecomputeRange();
    if (filterActive_) RebuildFilter();
    atBOF_ = wasBOF;
    atEOF_ = wasEOF;
    position_ = 1;  // the relocation below looks for the held record
    Relocate();
  });
}

void TDataCursor::SetNoIndex() {
  if (activeIndex_ == kNoIndex) return;
  Frame([&] {
    rangeActive_ = rangeStartGiven_ = rangeEndGiven_ = false;
    SelectIndex(kNoIndex);
    RecomputeRange();
    // Record-number order steps through filterBitmap_ (see StepEntry), so the bitmap is rebuilt
    // here whatever filterActive_ says.
    RebuildFilter();
    position_ = 1;
    Relocate();
  });
}

// ---- Pages --------------------------------------------------------------------------------

std::uint32_t TDataCursor::RootPage() const {
  // 0 means no tree is walked, either because the cursor is in record-number order or because the
  // index has no root page.
  return active_ != nullptr ? table_.IndexFile().RootPage(activeIndex_) : 0;
}

TPage* TDataCursor::FetchPage(std::uint32_t number) { return FetchPage(number, *active_); }

TPage* TDataCursor::FetchPage(std::uint32_t number, const TCursorIndex& index) {
  // A null page ends the operation with TTableRestart, so the frame can retry it.
  TPage* page = table_.IndexFile().GetIndexPage(number);
  if (page == nullptr) throw TTableRestart{};
  // A page type above ptRootLeaf, or a page without keys, is treated as corruption; a stored tree
  // page here is never empty.
  if (page->PageType() > ptRootLeaf || page->KeyCount() == 0) {
    table_.IndexFile().ReleasePage(page);
    Corrupt();
  }
  // If Bind throws, the page is released before the exception leaves. On success the caller owns
  // the page and must pass it to ReleasePage.
  try {
    page->Bind(index.tree->Format());
  } catch (...) {
    table_.IndexFile().ReleasePage(page);
    throw;
  }
  return page;
}

void TDataCursor::ReleasePage(TPage* page) { table_.IndexFile().ReleasePage(page); }

std::uint32_t TDataCursor::IndexEntryCount() {
  return active_ != nullptr ? IndexEntryCount(*active_) : 0;
}

std::uint32_t TDataCursor::IndexEntryCount(const TCursorIndex& index) {
  const std::uint32_t root = table_.IndexFile().RootPage(index.slot);
  if (root == 0) return 0;
  TPage* page = FetchPage(root, index);
  // The root's subtree count is the number of entries in the whole index. A first page that lacks
  // the root flag is corruption, reported only after the page is released.
  const std::uint32_t count = page->SubtreeCount();
  const bool isRoot = page->IsRoot();
  ReleasePage(page);
  if (!isRoot) Corrupt();
  return count;
}

// Descends from the root to the entry with ordinal p. running holds the entries in the subtrees to
// the left. Example: child counts 3, 5, 4 and p = 7. Child 1 gives 0+3 < 7, so running becomes 3;
// child 2 gives 3+5 = 8 >= 7, so the search descends there. In the leaf, slot = 7 - 3 = 4.
void TDataCursor::PositionAt(std::uint32_t p) {
  std::uint32_t number = RootPage();
  if (number == 0 || p == 0) Corrupt();
  std::uint32_t running = 0;
  for (int depth = 1;; ++depth) {
    if (depth > TIndexTree::kMaxDepth) Corrupt();
    TPage* page = FetchPage(number);
    // The root flag must be set on the first page of the descent and on no other.
    if (page->IsRoot() != (depth == 1)) {
      ReleasePage(page);
      Corrupt();
    }
    if (page->IsLeaf()) {
      const std::uint32_t slot = p - running;
      // A slot outside the leaf means the counts and the pages disagree.
      if (slot < 1 || slot > page->KeyCount()) {
        ReleasePage(page);
        Corrupt();
      }
      // The cursor keeps working on its own copy of the leaf, so the shared page can be released
      // at once.
      leaf_->CopyFrom(*page);
      leafPage_ = number;
      ReleasePage(page);
      currentSlot_ = static_cast<int>(slot);
      position_ = p;
      currentRecord_ = leaf_->Reference(currentSlot_);
      return;
    }
    int s = 1;
    for (; s <= page->KeyCount(); ++s) {
      const std::uint32_t c = page->Count(s);
      if (running + c >= p) break;
      running += c;
    }
    const bool inside = s <= page->KeyCount();
    const std::uint32_t child = inside ? page->Reference(s) : 0;
    ReleasePage(page);
    // p lies beyond the total of all the children.
    if (!inside) Corrupt();
    number = child;
  }
}

std::uint32_t TDataCursor::CountBelow(const std::uint8_t* key, bool inclusive) {
  return CountBelow(*active_, key, inclusive);
}

// Counts the index entries strictly below key, or at or below it when inclusive. RecomputeRange
// uses this to turn range keys into ordinals.
std::uint32_t TDataCursor::CountBelow(const TCursorIndex& index, const std::uint8_t* key,
                                      bool inclusive) {
  std::uint32_t number = table_.IndexFile().RootPage(index.slot);
  if (number == 0) return 0;
  const TIndexKey& rules = *index.key;
  std::uint32_t running = 0;
  for (int depth = 1;; ++depth) {
    if (depth > TIndexTree::kMaxDepth) Corrupt();
    TPage* page = FetchPage(number, index);
    // The number of entries below key (at most key): a binary search for the
    // first entry past it.
    int lo = 1, hi = page->KeyCount();
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      const int c = rules.Compare(page->Key(mid), key);
      if (c < 0 || (inclusive && c == 0)) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    // below is the number of page keys that precede key. In an inner page each key is the first
    // key of its child, so the answer lies in child below, after the entries of the children left
    // of it. Example: inner keys 10, 20, 30 and key 25 give below = 2.
    const int below = lo - 1;
    if (page->IsLeaf()) {
      ReleasePage(page);
      return running + static_cast<std::uint32_t>(below);
    }
    // key precedes the first key of this page, so no entry under the page is counted.
    if (below == 0) {
      ReleasePage(page);
      return running;
    }
    running += page->CountBefore(below);
    const std::uint32_t child = page->Reference(below);
    ReleasePage(page);
    number = child;
  }
}

// Positions the cursor on the first entry not below key. It returns false when no such entry
// exists; the cursor is then left on the last entry it reached.
bool TDataCursor::LocateLowerBound(const std::uint8_t* key) {
  std::uint32_t number = RootPage();
  if (number == 0) Corrupt();
  const TIndexKey& rules = *active_->key;
  std::uint32_t running = 0;
  for (int depth = 1;; ++depth) {
    if (depth > TIndexTree::kMaxDepth) Corrupt();
    TPage* page = FetchPage(number);
    if (page->IsRoot() != (depth == 1)) {
      ReleasePage(page);
      Corrupt();
    }
    // The entries of the page below key.
    int lo = 1, hi = page->KeyCount();
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      if (rules.Compare(page->Key(mid), key) < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    const int below = lo - 1;
    if (page->IsLeaf()) {
      // When every key of the leaf is below key, the cursor takes the last slot for now, and
      // StepEntry moves it on to the next leaf.
      const int slot = below < page->KeyCount() ? below + 1 : page->KeyCount();
      leaf_->CopyFrom(*page);
      leafPage_ = number;
      ReleasePage(page);
      currentSlot_ = slot;
      position_ = running + static_cast<std::uint32_t>(slot);
      currentRecord_ = leaf_->Reference(slot);
      // Every entry of this leaf is below key: the answer is the first entry
      // of the next leaf, when there is one.
      return below < leaf_->KeyCount() || StepEntry(true);
    }
    // The last child whose first key is below key holds the answer, or the
    // answer is the first entry after it.
    const int child = std::max(below, 1);
    running += page->CountBefore(child);
    const std::uint32_t next = page->Reference(child);
    ReleasePage(page);
    number = next;
  }
}

// This is valid only while the cursor has a position.
const std::uint8_t* TDataCursor::CurrentKey() const { return leaf_->Key(currentSlot_); }

// With both flags set the cursor has no current record.
void TDataCursor::ClearPosition() {
  position_ = 0;
  currentSlot_ = 1;
  currentRecord_ = 0;
  atBOF_ = atEOF_ = true;
}

// ---- Ranges and counts ----------------------------------------------------------------------

void TDataCursor::RecomputeRange() {
  // With no index, the ordinals are taken as record numbers 1 through the live record count.
  if (active_ == nullptr) {
    rangeFirst_ = 1;
    rangeLast_ = table_.LiveRecordCount();
    return;
  }
  // With an index, a range becomes ordinals: first = entries below start + 1, last = entries at or
  // below end. Example: keys 5, 7, 7, 9 with range 7..7 give first = 1+1 = 2 and last = 3.
  // indexTotal_ also bounds leaf-chain walks in StepEntry.
  const std::uint32_t total = IndexEntryCount();
  indexTotal_ = total;
  rangeFirst_ = 1;
  rangeLast_ = total;
  if (!rangeActive_) return;
  const TIndexKey& rules = *active_->key;
  // A start key above the end key gives an empty view, with both ordinals set to 0.
  if (rangeStartGiven_ && rangeEndGiven_ &&
      rules.Compare(rangeStart_.data(), rangeEnd_.data()) > 0) {
    rangeFirst_ = rangeLast_ = 0;
    return;
  }
  if (rangeStartGiven_) rangeFirst_ = CountBelow(rangeStart_.data(), false) + 1;
  if (rangeEndGiven_) rangeLast_ = CountBelow(rangeEnd_.data(), true);
  // When no key lies inside the bounds the ordinals cross, and they are collapsed to an empty
  // view.
  if (rangeFirst_ > rangeLast_) rangeFirst_ = rangeLast_ = 0;
}

bool TDataCursor::InRange(const std::uint8_t* key) const {
  // Only the bounds that were actually given are checked.
  if (!rangeActive_ || active_ == nullptr) return true;
  const TIndexKey& rules = *active_->key;
  if (rangeStartGiven_ && rules.Compare(key, rangeStart_.data()) < 0) return false;
  if (rangeEndGiven_ && rules.Compare(key, rangeEnd_.data()) > 0) return false;
  return true;
}

std::uint32_t TDataCursor::ViewCount() const {
  // A first ordinal of 0 marks an empty view, so the span is computed only when both ends are
  // nonzero.
  if (filterActive_) return filteredCount_;
  if (rangeFirst_ > 0 && rangeLast_ > 0 && rangeLast_ >= rangeFirst_)
    return rangeLast_ - rangeFirst_ + 1;
  return 0;
}

std::uint32_t TDataCursor::RecordCount() {
  return Frame([&] { return ViewCount(); });
}

std::uint32_t TDataCursor::TableRecordCount() {
  return Frame([&] { return table_.LiveRecordCount(); });
}

std::uint32_t TDataCursor::RecordNumber() {
  return Frame([&]() -> std::uint32_t {
    // The result is 0 in record-number order, for an empty view and for a position outside the
    // range.
    if (active_ == nullptr || ViewCount() == 0 || position_ == 0 || position_ < rangeFirst_)
      return 0;
    if (filterActive_) return FilteredRecordNumber();
    return position_ - rangeFirst_ + 1;
  });
}

bool TDataCursor::SetRecordNumber(std::uint32_t n) {
  return Frame([&] {
    direction_ = TReadAhead::None;
    const std::uint32_t count = ViewCount();
    if (count == 0) {
      ClearPosition();
      return false;
    }
    // In record-number order, n is resolved through filterBitmap_.FindNext(0, n). Success requires
    // that skipping to an accepted record stays on that same record.
    if (active_ == nullptr) {
      const std::uint32_t r = n == 0 ? 0 : filterBitmap_.FindNext(0, n);
      if (r == 0) return false;
      position_ = currentRecord_ = r;
      atBOF_ = atEOF_ = false;
      SkipToAccepted(true);
      return !atEOF_ && currentRecord_ == r;
    }
    if (filterActive_) return SetFilteredRecordNumber(n);
    const std::uint32_t span = rangeLast_ - rangeFirst_ + 1;
    // n below 1 lands on the BOF crack before the first record, and n past the span lands on the
    // EOF crack after the last; both return false.
    if (n < 1) {
      FirstInView();
      SkipToAccepted(true);
      // ClearPosition has already set both flags when no record was found.
      atBOF_ = HasPosition();
      return false;
    }
    if (n > span) {
      LastInView();
      SkipToAccepted(false);
      atEOF_ = HasPosition();
      return false;
    }
    // Example: rangeFirst_ = 4 and n = 3 position the cursor on ordinal 6. The call returns true
    // only if SkipToAccepted did not have to move away from that entry.
    PositionAt(rangeFirst_ + n - 1);
    atBOF_ = atEOF_ = false;
    SkipToAccepted(true);
    return HasPosition() && !atEOF_ && position_ - rangeFirst_ + 1 == n;
  });
}

// ---- Stepping -----------------------------------------------------------------------------

bool TDataCursor::BitmapAccepts(std::uint32_t record) const {
  // Without a filter, every entry is accepted.
  if (!filterActive_) return true;
  // Records added since the bitmap was built are tested when they are read.
  return record > filterBitmap_.Size() || filterBitmap_.Test(record);
}

// Moves one entry without reading the record. On a false result, the position, the slot and leaf_
// are all unchanged.
bool TDataCursor::StepEntry(bool forward) {
  if (active_ == nullptr) {
    const std::uint32_t r =
        forward ? filterBitmap_.FindNext(currentRecord_) : filterBitmap_.FindPrior(currentRecord_);
    if (r == 0) return false;
    currentRecord_ = position_ = r;
    return true;
  }
  int slot = currentSlot_;
  if (forward ? slot < leaf_->KeyCount() : slot > 1) {
    slot += forward ? 1 : -1;
    // Stepping never leaves the range; a neighbour outside it counts as no neighbour.
    if (rangeActive_ && !InRange(leaf_->Key(slot))) return false;
    currentSlot_ = slot;
  } else {
    const std::uint32_t next = forward ? leaf_->NextPage() : leaf_->PriorPage();
    // A zero or invalid link ends the leaf chain.
    if (next == 0 || !table_.IndexFile().ValidPageNumber(next)) return false;
    // A leaf chain that goes on past the entries the root counts loops or
    // is broken; walking it would never end.
    if (forward ? position_ >= indexTotal_ : position_ <= 1) Corrupt();
    // The neighbour is copied into spare_, so leaf_ still describes the current entry if that leaf
    // cannot be used.
    TPage* page = table_.IndexFile().GetIndexPage(next);
    if (page == nullptr) throw TTableRestart{};
    const bool usable = page->IsLeaf() && page->KeyCount() > 0;
    if (usable) {
      try {
        page->Bind(active_->tree->Format());
        spare_->CopyFrom(*page);
      } catch (...) {
        ReleasePage(page);
        throw;
      }
    }
    ReleasePage(page);
    if (!usable) return false;
    const int s = forward ? 1 : spare_->KeyCount();
    if (rangeActive_ && !InRange(spare_->Key(s))) return false;
    // The swap happens only after the step has succeeded; the old leaf copy becomes the new spare.
    std::swap(leaf_, spare_);
    leafPage_ = next;
    currentSlot_ = s;
  }
  position_ = forward ? position_ + 1 : position_ - 1;
  currentRecord_ = leaf_->Reference(currentSlot_);
  return true;
}

// Steps past entries the bitmap rejects. When no accepted entry follows, the start is restored and
// the end flag for that direction is set.
bool TDataCursor::Step(bool forward) {
  if (!HasPosition()) return false;
  direction_ = forward ? TReadAhead::Forward : TReadAhead::Backward;
  // Where to come back to when no accepted entry follows.
  const std::uint32_t startPage = leafPage_;
  const int startSlot = currentSlot_;
  const std::uint32_t startPosition = position_;
  const std::uint32_t startRecord = currentRecord_;
  bool moved = false;
  while (StepEntry(forward)) {
    if (BitmapAccepts(currentRecord_)) {
      moved = true;
      break;
    }
  }
  if (moved) {
    atBOF_ = atEOF_ = false;
    return true;
  }
  // StepEntry may have swapped in later leaves before failing, so the starting leaf is read again.
  if (active_ != nullptr && leafPage_ != startPage) {
    TPage* page = FetchPage(startPage);
    leaf_->CopyFrom(*page);
    leafPage_ = startPage;
    ReleasePage(page);
  }
  currentSlot_ = startSlot;
  position_ = startPosition;
  currentRecord_ = startRecord;
  (forward ? atEOF_ : atBOF_) = true;
  return false;
}

// Stops at the first step that fails; n = 0 moves nothing and returns true.
bool TDataCursor::MoveBy(int n) {
  bool moved = true;
  for (int i = 0; i < std::abs(n) && moved; ++i) moved = Step(n > 0);
  return moved;
}

// Places the cursor on the first entry of the view that is in range and accepted by the bitmap. It
// does not load or test the record; SkipToAccepted does that.
void TDataCursor::FirstInView() {
  if (ViewCount() == 0) {
    ClearPosition();
    return;
  }
  if (active_ == nullptr) {
    const std::uint32_t r = filterBitmap_.FindNext(0);
    if (r == 0) {
      ClearPosition();
      return;
    }
    position_ = currentRecord_ = r;
  } else {
    const std::uint32_t first = rangeActive_ ? rangeFirst_ : 1;
    if (first == 0) {
      ClearPosition();
      return;
    }
    PositionAt(first);
    if (rangeActive_ && !InRange(CurrentKey()) && !Step(true)) {
      ClearPosition();
      return;
    }
    if (!BitmapAccepts(currentRecord_) && !Step(true)) {
      ClearPosition();
      return;
    }
  }
  atBOF_ = atEOF_ = false;
}

void TDataCursor::LastInView() {
  if (ViewCount() == 0) {
    ClearPosition();
    return;
  }
  if (active_ == nullptr) {
    // Searching back from one past the bitmap's size finds the highest set record number.
    const std::uint32_t r = filterBitmap_.FindPrior(filterBitmap_.Size() + 1);
    if (r == 0) {
      ClearPosition();
      return;
    }
    position_ = currentRecord_ = r;
  } else {
    const std::uint32_t last = rangeLast_;
    if (last == 0) {
      ClearPosition();
      return;
    }
    PositionAt(last);
    if (rangeActive_ && !InRange(CurrentKey()) && !Step(false)) {
      ClearPosition();
      return;
    }
    if (!BitmapAccepts(currentRecord_) && !Step(false)) {
      ClearPosition();
      return;
    }
  }
  atBOF_ = atEOF_ = false;
}

// ---- Records ----------------------------------------------------------------------------------

bool TDataCursor::LoadCurrent() {
  // Reads the current record into record_. A deleted record returns false and, with a filter
  // active, is dropped from the view.
  if (!HasPosition()) return false;
  TDataFile& data = table_.DataFile();
  if (currentRecord_ == 0 || currentRecord_ > data.PageSlots()) {
    // An entry naming a slot the data file does not have.
    if (active_ == nullptr) return false;
    Corrupt();
  }
  // A jump (a key search) reads ahead only when it lands a little after (or
  // before) the record read last, within one read-ahead: searches in key
  // order over records stored in that order are a walk, even when they pass
  // over records they do not want (the next family's home address lies a
  // few records on); random searches are not, and read one record.
  TReadAhead direction = direction_;
  // Example: with a limit of 8 and record 100 read last, reading record 105 is treated as a
  // forward walk, while reading record 120 stays a single read.
  if (direction == TReadAhead::None && lastRecordRead_ != 0) {
    const std::uint32_t near =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, data.CurrentReadAheadLimit()));
    if (currentRecord_ > lastRecordRead_ && currentRecord_ - lastRecordRead_ <= near) {
      direction = TReadAhead::Forward;
    }
    if (currentRecord_ < lastRecordRead_ && lastRecordRead_ - currentRecord_ <= near) {
      direction = TReadAhead::Backward;
    }
  }
  lastRecordRead_ = currentRecord_;
  TBuffer* buffer = data.GetPage(this, direction, true, currentRecord_);
  // A buffer that cannot be had restarts the operation.
  if (buffer == nullptr) throw TTableRestart{};
  const auto* record = static_cast<TRecord*>(buffer);
  const bool live = !record->Deleted();
  if (live) {
    std::memcpy(record_.data(), record->Data(), record_.size());
    // holdsRecord_ tells Relocate that record_ holds an image it can rebuild a key from.
    holdsRecord_ = true;
  }
  data.ReleasePage(buffer);
  if (!live && filterActive_) DropFromView(currentRecord_);
  return live;
}

bool TDataCursor::Accepted() {
  // With an index, an empty table accepts nothing.
  if (table_.LiveRecordCount() == 0 && active_ != nullptr) return false;
  if (active_ != nullptr && rangeActive_ && !InRange(CurrentKey())) return false;
  for (const TCursorFilter& filter : filters_) {
    if (!filter.accepts(record_.data())) {
      // A record that fails a filter is dropped from the view, so the filtered counts stop
      // including it.
      DropFromView(currentRecord_);
      return false;
    }
  }
  return true;
}

// Walks in the given direction until a record loads live and passes every test. When it meets the
// end, or the end flag was already set, it walks back to the nearest accepted record and leaves
// the end flag set on it. With no accepted record at all, the cursor loses its position.
void TDataCursor::SkipToAccepted(bool forward) {
  if (!HasPosition()) {
    atBOF_ = atEOF_ = true;
    return;
  }
  bool& endFlag = forward ? atEOF_ : atBOF_;
  bool& otherFlag = forward ? atBOF_ : atEOF_;
  if (!endFlag) {
    for (;;) {
      if (LoadCurrent() && Accepted()) return;
      if (!Step(forward)) break;
    }
  }
  // The end was reached: the nearest accepted record back from it.
  for (;;) {
    if (LoadCurrent() && Accepted()) {
      endFlag = true;
      otherFlag = false;
      return;
    }
    if (!Step(!forward)) {
      ClearPosition();
      return;
    }
  }
}

int TDataCursor::ReportCurrent(std::uint8_t* buffer) {
  int result = kCursorOk;
  // Both flags set means no current record, which is reported ahead of BOF and EOF. The buffer is
  // zeroed whenever no record is current.
  if (atBOF_ && atEOF_) {
    result = VOREZI_NOCURRREC;
  } else if (atBOF_) {
    result = VOREZI_BOF;
  } else if (atEOF_) {
    result = VOREZI_EOF;
  }
  if (buffer != nullptr) {
    if (result == kCursorOk) {
      std::memcpy(buffer, record_.data(), record_.size());
    } else {
      std::memset(buffer, 0, record_.size());
    }
  }
  return result;
}

// Leaves the first accepted record loaded while flagging the BOF crack, so a view with records
// keeps record_ filled.
void TDataCursor::OnFirstCrack() {
  FirstInView();
  SkipToAccepted(true);
  if (HasPosition()) {
    atBOF_ = true;
    atEOF_ = false;
  }
}

// Updates the snapshot, the ranges and the filter but leaves the position as it is.
void TDataCursor::RefreshView() {
  TakeSnapshot();
  RecomputeRange();
  if (filterActive_) RebuildFilter();
}

void TDataCursor::First() {
  Frame([&] {
    direction_ = TReadAhead::Forward;
    OnFirstCrack();
  });
}

void TDataCursor::Last() {
  Frame([&] {
    direction_ = TReadAhead::Backward;
    LastInView();
    SkipToAccepted(false);
    if (HasPosition()) {
      atEOF_ = true;
      atBOF_ = false;
    }
  });
}

int TDataCursor::GetNextRecord(std::uint8_t* buffer) {
  return Frame([&] {
    direction_ = TReadAhead::Forward;
    // From the BOF crack the first record is fetched. Otherwise a step that fails sets atEOF_, and
    // SkipToAccepted then keeps the cursor on the last record.
    if (atBOF_) {
      FirstInView();
    } else {
      Step(true);
    }
    SkipToAccepted(true);
    if (atEOF_) {
      if (buffer != nullptr) std::memset(buffer, 0, record_.size());
      return static_cast<int>(VOREZI_EOF);
    }
    atBOF_ = false;
    return ReportCurrent(buffer);
  });
}

int TDataCursor::GetPriorRecord(std::uint8_t* buffer) {
  return Frame([&] {
    direction_ = TReadAhead::Backward;
    // This mirrors GetNextRecord: from the EOF crack the last record is fetched, and running out
    // sets atBOF_.
    if (atEOF_) {
      LastInView();
    } else {
      Step(false);
    }
    SkipToAccepted(false);
    if (atBOF_) {
      if (buffer != nullptr) std::memset(buffer, 0, record_.size());
      return static_cast<int>(VOREZI_BOF);
    }
    atEOF_ = false;
    return ReportCurrent(buffer);
  });
}

int TDataCursor::GetCurrentRecord(std::uint8_t* buffer, bool lock) {
  return Frame([&] {
    if (!HasPosition()) return ReportCurrent(buffer);
    SkipToAccepted(true);
    const int result = ReportCurrent(buffer);
    if (lock && result == kCursorOk) {
      ReleaseEdit();
      // Under the pessimistic protocol the record is locked and read again, because it may have
      // changed while the lock was awaited. A record deleted in the meantime releases the edit and
      // raises KEYORRECDELETED.
      if (table_.Session().LockProtocol() == TLockProtocol::lpPessimistic) {
        table_.LockRecord(currentRecord_);
        editLocked_ = true;
        // The record may have changed while the lock was awaited.
        if (!LoadCurrent()) {
          ReleaseEdit();
          table_.RaiseError({.code = VOREZI_KEYORRECDELETED});
        }
        if (buffer != nullptr) std::memcpy(buffer, record_.data(), record_.size());
      }
      // editRecord_ and editImage_ are recorded under either protocol, from the image that was
      // just read.
      editRecord_ = currentRecord_;
      editImage_ = record_;
    }
    return result;
  });
}

// ---- Relocation and key search -----------------------------------------------------------------

void TDataCursor::Relocate() {
  // Puts the cursor back after the view changed. An empty view clears it, no held record or a BOF
  // crack goes to the first record, and an EOF crack goes to the last. Otherwise the held record
  // is sought again.
  const bool wasBOF = atBOF_ && !atEOF_;
  const bool wasEOF = atEOF_ && !atBOF_;
  const bool nowhere = !HasPosition() || !holdsRecord_;
  if (ViewCount() == 0) {
    ClearPosition();
    return;
  }
  if (nowhere || wasBOF) {
    OnFirstCrack();
    return;
  }
  if (wasEOF) {
    LastInView();
    SkipToAccepted(false);
    if (HasPosition()) atEOF_ = true, atBOF_ = false;
    return;
  }
  if (active_ == nullptr) {
    // Record-number order: the same record number, or the next in the view.
    const std::uint32_t held = currentRecord_;
    // The same record number is used if it is still in the bitmap, otherwise the next one, and
    // failing that the prior one.
    std::uint32_t r = filterBitmap_.Test(held) ? held : filterBitmap_.FindNext(held);
    if (r == 0) r = filterBitmap_.FindPrior(held);
    if (r == 0) {
      ClearPosition();
      return;
    }
    position_ = currentRecord_ = r;
    atBOF_ = atEOF_ = false;
    SkipToAccepted(true);
    return;
  }
  // The key is rebuilt from the held record image, and the nearest entry not below it is sought.
  std::vector<std::uint8_t> key(active_->key->KeyLength());
  active_->key->BuildKey(record_.data(), key.data());
  SeekKey(key.data(), true, false);
  SkipToAccepted(true);
}

bool TDataCursor::SeekKey(const std::uint8_t* key, bool nearest, bool keepCracks) {
  // A jump, not a walk: the records after the one found are not read ahead.
  direction_ = TReadAhead::None;
  if (ViewCount() == 0) {
    ClearPosition();
    return false;
  }
  if (active_ == nullptr) return false;
  const bool wasBOF = atBOF_ && !atEOF_;
  const bool wasEOF = atEOF_ && !atBOF_;
  const TIndexKey& rules = *active_->key;
  // A missing root or an empty range (rangeFirst_ 0) means there is nothing to seek.
  if (RootPage() == 0 || (rangeActive_ && rangeFirst_ == 0)) {
    ClearPosition();
    return false;
  }
  // Keep what there is, for a search that neither finds nor moves.
  const std::uint32_t oldPosition = position_;
  const std::uint32_t oldPage = HasPosition() ? leafPage_ : 0;
  const int oldSlot = currentSlot_;
  const std::uint32_t oldRecord = currentRecord_;
  const bool oldBOF = atBOF_, oldEOF = atEOF_;

  // The first entry >= key, kept inside the range.
  bool beyond = false;
  // A key below the range start lands on the range's first entry. A key above the range end lands
  // on its last entry and counts as beyond.
  if (rangeActive_ && rangeStartGiven_ && rules.Compare(key, rangeStart_.data()) < 0) {
    PositionAt(rangeFirst_);
  } else if (rangeActive_ && rangeEndGiven_ && rules.Compare(key, rangeEnd_.data()) > 0) {
    PositionAt(rangeLast_);
    beyond = true;
  } else {
    beyond = !LocateLowerBound(key);
    // A lower bound past the range end is pulled back to the last entry in range and marked
    // beyond.
    if (rangeActive_ && (beyond || position_ > rangeLast_)) {
      PositionAt(rangeLast_);
      beyond = true;
    }
  }
  atBOF_ = atEOF_ = false;
  bool found = !beyond && rules.Compare(CurrentKey(), key) == 0;
  // An entry the bitmap rejects is never a match; the cursor moves to the next accepted entry, or
  // else the prior one.
  if (filterActive_ && !BitmapAccepts(currentRecord_)) {
    found = false;
    if (!Step(true)) Step(false);
    atBOF_ = atEOF_ = false;
  }
  // A failed exact search restores the old position by reading its leaf again. The slot is clamped
  // because that leaf may now hold fewer keys.
  if (!found && !nearest) {
    if (oldPosition == 0) {
      ClearPosition();
    } else {
      TPage* page = FetchPage(oldPage);
      leaf_->CopyFrom(*page);
      leafPage_ = oldPage;
      ReleasePage(page);
      position_ = oldPosition;
      currentSlot_ = std::min<int>(oldSlot, leaf_->KeyCount());
      currentRecord_ = oldRecord;
      atBOF_ = oldBOF;
      atEOF_ = oldEOF;
    }
    return false;
  }
  // When no entry at or after the key exists, the cursor sits on the EOF crack after the last
  // candidate.
  if (beyond) atEOF_ = true;
  // keepCracks lets a cursor that was on a crack stay on it.
  if (keepCracks) {
    if (wasBOF) {
      FirstInView();
      atBOF_ = HasPosition();
    } else if (wasEOF) {
      LastInView();
      atEOF_ = HasPosition();
    }
  } else {
    atBOF_ = atEOF_ = false;
  }
  return found;
}

bool TDataCursor::FindKey(bool keyGiven, const std::uint8_t* keyOrRecord, std::uint8_t* outRecord,
                          int partialLength, bool nearest, int fieldCount) {
  if (active_ == nullptr) table_.RaiseError({.code = VOREZI_INVALIDINDEXNAME});
  return Frame([&] {
    const TIndexKey& rules = *active_->key;
    const int fields = rules.Definition().FieldCount();
    std::vector<std::uint8_t> key(rules.KeyLength(), 0);
    if (keyGiven) {
      std::memcpy(key.data(), keyOrRecord, key.size());
    } else {
      rules.BuildKey(keyOrRecord, key.data());
    }
    int k = fieldCount;
    const int p = std::max(partialLength, 0);
    std::size_t compared = rules.KeyLength();
    bool found;
    bool moved = true;
    // A prefix search is used for a partial field count, for a partial byte length, and on any
    // non-unique index. The key is padded low over the compared bytes, so the seek lands on the
    // first entry with that prefix, and a match compares only those bytes.
    const bool prefix = (k >= 1 && k <= fields - 1) || !rules.Unique() || (k == 0 && p > 0);
    if (prefix) {
      // On a non-unique index, fieldCount 0 with no partial length means all fields.
      if (!rules.Unique() && k == 0 && p == 0) k = fields;
      compared = rules.PartialLength(std::min(k, fields), p);
      rules.PadKeyLow(key.data(), compared);
      SeekKey(key.data(), true, false);
      found = ViewCount() > 0 && HasPosition() &&
              rules.CompareKeys(CurrentKey(), key.data(), compared) == 0;
    } else {
      found = SeekKey(key.data(), nearest, false);
      moved = found || nearest;
    }
    direction_ = TReadAhead::None;
    SkipToAccepted(true);
    // A nearest search that ran past the end is moved back onto the last accepted record instead
    // of staying on the crack.
    if (atEOF_ && HasPosition()) {
      LastInView();
      SkipToAccepted(false);
      atEOF_ = false;
    }
    if (found && !nearest) {
      found = HasPosition() && rules.CompareKeys(CurrentKey(), key.data(), compared) == 0;
    }
    // A search that moved the cursor leaves it on a record; one that failed
    // without moving leaves it as it was, on a crack or not.
    if (moved) atBOF_ = atEOF_ = !HasPosition();
    if (outRecord != nullptr) ReportCurrent(outRecord);
    return found;
  });
}

void TDataCursor::SetRange(bool keyGiven, const std::uint8_t* start, int startFields,
                           const std::uint8_t* end, int endFields) {
  if (active_ == nullptr) table_.RaiseError({.code = VOREZI_INVALIDINDEXNAME});
  const TIndexKey& rules = *active_->key;
  const int fields = rules.Definition().FieldCount();
  // On a partial count or a non-unique index, the start key is padded low and the end key padded
  // high over the compared bytes, so every key with that prefix falls inside. A field count of 0
  // means all fields.
  auto build = [&](const std::uint8_t* source, int k, std::vector<std::uint8_t>& target,
                   bool high) {
    std::fill(target.begin(), target.end(), 0);
    if (keyGiven) {
      std::memcpy(target.data(), source, rules.KeyLength());
    } else {
      rules.BuildKey(source, target.data());
    }
    if ((k >= 1 && k <= fields - 1) || !rules.Unique()) {
      const std::size_t length = rules.PartialLength(k == 0 ? fields : std::min(k, fields), 0);
      if (high) {
        rules.PadKeyHigh(target.data(), length);
      } else {
        rules.PadKeyLow(target.data(), length);
      }
    }
  };
  Frame([&] {
    rangeStartGiven_ = start != nullptr;
    rangeEndGiven_ = end != nullptr;
    if (rangeStartGiven_) build(start, startFields, rangeStart_, false);
    if (rangeEndGiven_) build(end, endFields, rangeEnd_, true);
    rangeActive_ = true;
    RecomputeRange();
    if (filterActive_) RebuildFilter();
    // A cursor holding a record has its crack flags cleared, so Relocate seeks that record instead
    // of going to the first or last one.
    if (HasPosition() && holdsRecord_) atBOF_ = atEOF_ = false;
    Relocate();
  });
}

void TDataCursor::CancelRange() {
  Frame([&] {
    rangeActive_ = rangeStartGiven_ = rangeEndGiven_ = false;
    // The buffers are zeroed along with the flags.
    std::fill(rangeStart_.begin(), rangeStart_.end(), 0);
    std::fill(rangeEnd_.begin(), rangeEnd_.end(), 0);
    RecomputeRange();
    if (filterActive_) RebuildFilter();
    Relocate();
  });
}

// ---- Bookmarks
// ------------------------------------------------------------------------------------

std::size_t TDataCursor::BookmarkSize() const {
  // A bookmark is the active index's key, or in record-number order the record number as a 4-byte
  // little-endian value.
  return active_ != nullptr ? active_->key->KeyLength() : 4;
}

void TDataCursor::GetBookmark(std::uint8_t* buffer) {
  Frame([&] {
    if (active_ == nullptr) {
      // A cursor with no position writes a zero bookmark, or a zeroed key under an index.
      StoreU32LE(buffer, HasPosition() ? currentRecord_ : 0);
    } else if (HasPosition()) {
      std::memcpy(buffer, CurrentKey(), active_->key->KeyLength());
    } else {
      std::memset(buffer, 0, active_->key->KeyLength());
    }
  });
}

bool TDataCursor::GotoBookmark(const std::uint8_t* bookmark, bool keepCracks, bool withoutFrame) {
  // withoutFrame runs the lookup directly, for callers that are already inside a frame. With
  // keepCracks the result is true whatever the cursor lands on.
  auto go = [&] {
    if (active_ == nullptr) {
      const std::uint32_t r = LoadU32LE(bookmark);
      // A record number of 0, one past the data file or one missing from the bitmap is rejected
      // without moving the cursor.
      if (r == 0 || r > table_.DataFile().PageSlots() || !filterBitmap_.Test(r)) return false;
      position_ = currentRecord_ = r;
      atBOF_ = atEOF_ = false;
      SkipToAccepted(true);
      return keepCracks || (HasPosition() && currentRecord_ == r);
    }
    SeekKey(bookmark, true, keepCracks);
    SkipToAccepted(true);
    if (keepCracks) return true;
    return HasPosition() && active_->key->Compare(CurrentKey(), bookmark) == 0;
  };
  if (withoutFrame) return go();
  return Frame(go);
}

int TDataCursor::CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const {
  if (active_ == nullptr) {
    const std::uint32_t x = LoadU32LE(a), y = LoadU32LE(b);
    // Record numbers are compared as numbers, so a zero bookmark sorts first.
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return active_->key->Compare(a, b);
}

// ---- Read-ahead
// ------------------------------------------------------------------------------------------

std::uint32_t TDataCursor::PagesAhead(TReadAhead direction) {
  // Counts how many records to read ahead from the current one, never fewer than 1.
  const std::uint32_t limit = static_cast<std::uint32_t>(
      std::max<std::size_t>(1, table_.DataFile().CurrentReadAheadLimit()));
  if (!HasPosition() || direction == TReadAhead::None) return 1;
  const bool forward = direction == TReadAhead::Forward;
  if (active_ == nullptr) {
    // The set bits ahead, across gaps of up to a quarter of the limit.
    const std::uint32_t gap = std::max<std::uint32_t>(1, limit / 4);
    std::uint32_t last = currentRecord_;
    for (;;) {
      const std::uint32_t next =
          forward ? filterBitmap_.FindNext(last) : filterBitmap_.FindPrior(last);
      if (next == 0) break;
      const std::uint32_t distance = forward ? next - last : last - next;
      const std::uint32_t span = forward ? next - currentRecord_ + 1 : currentRecord_ - next + 1;
      if (distance > gap || span > limit) break;
      last = next;
    }
    return forward ? last - currentRecord_ + 1 : currentRecord_ - last + 1;
  }
  // The run of entries in the held leaf whose records follow one another.
  std::uint32_t run = 1;
  std::uint32_t record = currentRecord_;
  for (int s = currentSlot_ + (forward ? 1 : -1); s >= 1 && s <= leaf_->KeyCount() && run < limit;
       s += forward ? 1 : -1) {
    const std::uint32_t next = leaf_->Reference(s);
    if (next != (forward ? record + 1 : record - 1)) break;
    record = next;
    ++run;
  }
  return run;
}

}  // namespace vorezi
