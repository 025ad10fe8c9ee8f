// The filter side of the cursor: the bitmap of the records in the view and
// their count, built from every record of the table or, when an index range
// holds every record that can pass, from the records of that range only;
// and the filtered key list, through which record numbers count only the
// records of the view.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/TRecord.h"

namespace vorezi {
namespace {

// Read-ahead over a rising list of record numbers: from the record being read
// on, across gaps of up to a quarter of the limit, as record-number order
// reads ahead over its bitmap.
class TCandidateReadAhead final : public TReadAheadSource {
 public:
  TCandidateReadAhead(const std::vector<std::uint32_t>& records, std::uint32_t limit)
      : records_(records), limit_(std::max<std::uint32_t>(1, limit)) {}
  void At(std::size_t i) { at_ = i; }
  std::uint32_t PagesAhead(TReadAhead) override {
    const std::uint32_t gap = std::max<std::uint32_t>(1, limit_ / 4);
    const std::uint32_t first = records_[at_];
    std::uint32_t last = first;
    for (std::size_t j = at_ + 1; j < records_.size(); ++j) {
      const std::uint32_t next = records_[j];
      if (next - last > gap || next - first + 1 > limit_) break;
      last = next;
    }
    return last - first + 1;
  }

 private:
  const std::vector<std::uint32_t>& records_;
  std::uint32_t limit_;
  std::size_t at_ = 0;
};

}  // namespace

void TDataCursor::RecomputeFilterActive() {
  filterActive_ = !filters_.empty() || activeIndex_ == kNoIndex;
}

void TDataCursor::DropFromView(std::uint32_t record) {
  if (!filterBitmap_.Test(record)) return;
  filterBitmap_.Clear(record);
  if (filteredCount_ > 0) --filteredCount_;
  filteredKeysValid_ = false;
}

void TDataCursor::RebuildFilter() {
  TDataFile& data = table_.DataFile();
  const std::uint32_t slots = data.SlotsInFile();
  filterBitmap_.SetSize(slots);
  filteredKeys_.clear();
  filteredKeysValid_ = false;
  filterIndexUsed_ = -1;
  filterRecordsRead_ = 0;
  if (filters_.empty() && !(rangeActive_ && active_ != nullptr)) {
    // Record-number order without filters: every slot, deleted ones cleared
    // as they are met.
    filterBitmap_.SetAll();
    filteredCount_ = filterBitmap_.Count();
    return;
  }
  filterBitmap_.ClearAll();
  filteredCount_ = 0;
  int indexUsed = -1;
  const std::optional<std::vector<std::uint32_t>> candidates = FilterCandidates(indexUsed);
  const std::uint32_t total = candidates ? static_cast<std::uint32_t>(candidates->size()) : slots;

  // A view that an index selected and that holds at most the engine's
  // threshold (percent of the table's records) keeps its keys from this
  // pass: its record numbers then cost no walk over the index.
  const std::uint64_t keysLimit = static_cast<std::uint64_t>(table_.LiveRecordCount()) *
                                  table_.Engine().TableFilterIndexThreshhold() / 100;
  bool keepKeys = candidates.has_value() && active_ != nullptr;
  const std::size_t keyLength = active_ != nullptr ? active_->key->KeyLength() : 0;
  std::vector<std::uint8_t> key(keyLength);
  std::uint64_t accepted = 0;

  static const std::vector<std::uint32_t> kNone;
  TCandidateReadAhead ahead(candidates ? *candidates : kNone,
                            static_cast<std::uint32_t>(data.CurrentReadAheadLimit()));
  TReadAheadSource* source = candidates ? static_cast<TReadAheadSource*>(&ahead) : this;
  // A long scan lets writers in now and then: the read lock goes after every
  // block of records and is taken again, with the change check, by the next
  // read (0 blocks: held for the whole scan).
  const std::uint16_t blocks = table_.Engine().TableMaxReadLockCount();
  const std::uint32_t block = blocks == 0 ? 0 : total / blocks;
  for (std::uint32_t i = 0; i < total; ++i) {
    const std::uint32_t slot = candidates ? (*candidates)[i] : i + 1;
    if (block > 0 && i > 0 && i % block == 0) {
      table_.ReadUnlock();
      if (table_.StrictChangeDetection() && table_.ReadLock()) throw TTableRestart{};
    }
    ahead.At(i);
    TBuffer* buffer = data.GetPage(source, TReadAhead::Forward, true, slot);
    if (buffer == nullptr) throw TTableRestart{};
    // A filter that fails on a record (a text that is no date, say) must not
    // leave the record pinned.
    struct TRelease {
      TDataFile& data;
      TBuffer* buffer;
      ~TRelease() { data.ReleasePage(buffer); }
    } release{data, buffer};
    const std::uint8_t* image = static_cast<TRecord*>(buffer)->Data();
    bool accept = !static_cast<TRecord*>(buffer)->Deleted();
    if (accept && active_ != nullptr && (keepKeys || rangeActive_))
      active_->key->BuildKey(image, key.data());
    if (accept && rangeActive_ && active_ != nullptr) accept = InRange(key.data());
    for (const TCursorFilter& filter : filters_) {
      if (!accept) break;
      accept = filter.accepts(image);
    }
    if (!accept) continue;
    filterBitmap_.Set(slot);
    ++accepted;
    if (!keepKeys) continue;
    if (accepted > keysLimit) {
      keepKeys = false;
      std::vector<std::uint8_t>().swap(filteredKeys_);
    } else {
      filteredKeys_.insert(filteredKeys_.end(), key.begin(), key.end());
    }
  }
  filteredCount_ = filterBitmap_.Count();
  filterRecordsRead_ = total;
  filterIndexUsed_ = indexUsed;
  if (keepKeys && keyLength > 0) {
    // Into the active index's order.
    const std::size_t n = filteredKeys_.size() / keyLength;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    const TIndexKey& rules = *active_->key;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return rules.Compare(&filteredKeys_[a * keyLength], &filteredKeys_[b * keyLength]) < 0;
    });
    std::vector<std::uint8_t> sorted(filteredKeys_.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(&sorted[i * keyLength], &filteredKeys_[order[i] * keyLength], keyLength);
    }
    filteredKeys_.swap(sorted);
    filteredKeysValid_ = true;
  }
}

std::optional<std::vector<std::uint32_t>> TDataCursor::FilterCandidates(int& slot) {
  slot = -1;
  const TCursorIndex* best = nullptr;
  TKeyRange bestRange;
  // An index range pays when it holds fewer records than the table has
  // slots to read.
  std::uint32_t bestCount = table_.DataFile().SlotsInFile();
  auto consider = [&](const TCursorIndex& index, TKeyRange range) {
    const std::size_t length = index.key->KeyLength();
    if ((!range.start.empty() && range.start.size() != length) ||
        (!range.end.empty() && range.end.size() != length)) {
      return;
    }
    std::uint32_t count = 0;
    if (range.start.empty() || range.end.empty() ||
        index.key->Compare(range.start.data(), range.end.data()) <= 0) {
      const std::uint32_t first =
          range.start.empty() ? 0 : CountBelow(index, range.start.data(), false);
      const std::uint32_t last =
          range.end.empty() ? IndexEntryCount(index) : CountBelow(index, range.end.data(), true);
      count = last > first ? last - first : 0;
    } else {
      range.end = range.start;  // no record can pass: an empty walk
      count = 0;
    }
    if (count < bestCount) {
      best = &index;
      bestRange = std::move(range);
      bestCount = count;
    }
  };
  if (rangeActive_ && active_ != nullptr) {
    const std::size_t length = active_->key->KeyLength();
    TKeyRange own;
    if (rangeStartGiven_) own.start.assign(rangeStart_.begin(), rangeStart_.begin() + length);
    if (rangeEndGiven_) own.end.assign(rangeEnd_.begin(), rangeEnd_.begin() + length);
    consider(*active_, std::move(own));
  }
  for (const TCursorFilter& filter : filters_) {
    if (!filter.ranges) continue;
    for (const TCursorIndex& index : indexes_->Indexes()) {
      if (std::optional<TKeyRange> range = filter.ranges(index)) consider(index, std::move(*range));
    }
  }
  if (best == nullptr) return std::nullopt;
  slot = best->slot;
  std::vector<std::uint32_t> records;
  records.reserve(bestCount);
  const bool none = !bestRange.start.empty() && !bestRange.end.empty() &&
                    best->key->Compare(bestRange.start.data(), bestRange.end.data()) > 0;
  if (!none && bestCount > 0) {
    WalkIndexRange(*best, bestRange.start, bestRange.end,
                   [&](const std::uint8_t*, std::uint32_t record) { records.push_back(record); });
  }
  // Read in the order of the data file, where read-ahead helps.
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  const std::uint32_t slots = table_.DataFile().SlotsInFile();
  while (!records.empty() && (records.back() > slots)) records.pop_back();
  if (!records.empty() && records.front() == 0) Corrupt();
  return records;
}

void TDataCursor::WalkIndexRange(
    const TCursorIndex& index, const std::vector<std::uint8_t>& start,
    const std::vector<std::uint8_t>& end,
    const std::function<void(const std::uint8_t*, std::uint32_t)>& visit) {
  std::uint32_t number = table_.IndexFile().RootPage(index.slot);
  if (number == 0) return;
  const TIndexKey& rules = *index.key;
  const std::uint32_t total = IndexEntryCount(index);
  struct TPin {
    TDataCursor& cursor;
    TPage* page;
    ~TPin() { cursor.ReleasePage(page); }
  };
  // Down to the leaf that holds the first entry >= start.
  int first = 1;
  for (int depth = 1;; ++depth) {
    if (depth > TIndexTree::kMaxDepth) Corrupt();
    TPin pin{*this, FetchPage(number, index)};
    TPage& page = *pin.page;
    int below = 0;
    if (!start.empty()) {
      int lo = 1, hi = page.KeyCount();
      while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (rules.Compare(page.Key(mid), start.data()) < 0) {
          lo = mid + 1;
        } else {
          hi = mid - 1;
        }
      }
      below = lo - 1;
    }
    if (page.IsLeaf()) {
      first = below + 1;
      break;
    }
    number = page.Reference(std::max(below, 1));
  }
  // Along the leaf chain to the last entry <= end.
  std::uint32_t visited = 0;
  while (number != 0) {
    TPin pin{*this, FetchPage(number, index)};
    TPage& page = *pin.page;
    if (!page.IsLeaf()) Corrupt();
    for (int s = first; s <= page.KeyCount(); ++s) {
      const std::uint8_t* key = page.Key(s);
      if (!end.empty() && rules.Compare(key, end.data()) > 0) return;
      // A chain longer than the entries the root counts loops or is broken.
      if (++visited > total) Corrupt();
      visit(key, page.Reference(s));
    }
    number = page.NextPage();
    if (number != 0 && !table_.IndexFile().ValidPageNumber(number)) Corrupt();
    first = 1;
  }
}

// ---- Record numbers over a filtered view
// ---------------------------------------------------------

void TDataCursor::BuildFilteredKeys() {
  filteredKeys_.clear();
  const std::size_t length = active_->key->KeyLength();
  std::vector<std::uint8_t> start, end;
  if (rangeActive_ && rangeStartGiven_)
    start.assign(rangeStart_.begin(), rangeStart_.begin() + length);
  if (rangeActive_ && rangeEndGiven_) end.assign(rangeEnd_.begin(), rangeEnd_.begin() + length);
  std::vector<std::uint8_t> keys;
  keys.reserve(static_cast<std::size_t>(filteredCount_) * length);
  WalkIndexRange(*active_, start, end, [&](const std::uint8_t* key, std::uint32_t record) {
    if (filterBitmap_.Test(record)) keys.insert(keys.end(), key, key + length);
  });
  filteredKeys_.swap(keys);
  filteredKeysValid_ = true;
}

std::uint32_t TDataCursor::FilteredRecordNumber() {
  if (!filteredKeysValid_) BuildFilteredKeys();
  const std::size_t length = active_->key->KeyLength();
  const std::size_t count = filteredKeys_.size() / length;
  if (count == 0) return 0;
  const TIndexKey& rules = *active_->key;
  const std::uint8_t* current = CurrentKey();
  // The first listed key >= the current one.
  std::size_t lo = 0, hi = count;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (rules.Compare(&filteredKeys_[mid * length], current) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return static_cast<std::uint32_t>(std::min(lo + 1, count));
}

bool TDataCursor::SetFilteredRecordNumber(std::uint32_t n) {
  if (n < 1) {
    FirstInView();
    SkipToAccepted(true);
    atBOF_ = HasPosition();
    return false;
  }
  if (!filteredKeysValid_) BuildFilteredKeys();
  const std::size_t length = active_->key->KeyLength();
  if (n > filteredKeys_.size() / length) {
    LastInView();
    SkipToAccepted(false);
    atEOF_ = HasPosition();
    return false;
  }
  const std::vector<std::uint8_t> key(
      filteredKeys_.begin() + static_cast<std::ptrdiff_t>((n - 1) * length),
      filteredKeys_.begin() + static_cast<std::ptrdiff_t>(n * length));
  SeekKey(key.data(), true, false);
  SkipToAccepted(true);
  return HasPosition() && !atEOF_ && FilteredRecordNumber() == n;
}

// ---- Adding and removing filters
// ------------------------------------------------------------------

int TDataCursor::AddFilter(TRecordFilter filter, TFilterRangeFinder ranges) {
  if (static_cast<int>(filters_.size()) >= kMaxFilters)
    table_.RaiseError({.code = VOREZI_INTERNALLIMIT});
  const int handle = nextFilterHandle_++;
  Frame([&] {
    filters_.push_back({handle, std::move(filter), std::move(ranges)});
    try {
      RecomputeFilterActive();
      RebuildFilter();
    } catch (...) {
      // A filter that fails on a record is not added; the view is built
      // again by the next operation.
      filters_.pop_back();
      RecomputeFilterActive();
      forceResync_ = true;
      throw;
    }
    Relocate();
  });
  return handle;
}

void TDataCursor::RemoveFilter(int handle) {
  const auto it = std::find_if(filters_.begin(), filters_.end(),
                               [&](const TCursorFilter& f) { return f.handle == handle; });
  if (it == filters_.end()) table_.RaiseError({.code = VOREZI_NOSUCHFILTER});
  Frame([&] {
    filters_.erase(it);
    RecomputeFilterActive();
    if (filterActive_) RebuildFilter();
    Relocate();
  });
}

}  // namespace vorezi
