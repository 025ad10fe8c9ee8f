#include "engine/cache/TBufferedFile.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {

TBufferedFile::TBufferedFile(TTableCacheHooks* table, TFileRegistry& registry)
    : TEngineFile(registry), table_(table) {}

TBufferedFile::~TBufferedFile() = default;

std::size_t TBufferedFile::ComputeCacheLimit(std::int64_t sizeSetting, std::int64_t countSetting,
                                             std::int64_t pageBytesInMemory,
                                             std::int64_t overheadPerEntry) {
  std::int64_t limit =
      pageBytesInMemory == 0 ? countSetting : sizeSetting / (pageBytesInMemory + overheadPerEntry);
  limit = std::max<std::int64_t>(1, std::min(limit, countSetting));
  return static_cast<std::size_t>(limit);
}

std::string TBufferedFile::ErrorName() const {
  return table_ != nullptr ? table_->ErrorTableName() : GetName();
}

void TBufferedFile::RaiseWithName(std::uint16_t code) const {
  Engine().RaiseError({.code = code, .tableName = ErrorName()});
}

void TBufferedFile::RaiseCorrupt() { RaiseWithName(CorruptErrorCode()); }

std::unique_ptr<TBuffer> TBufferedFile::NewBuffer() {
  return std::make_unique<TBuffer>(*this, static_cast<std::size_t>(PageBytesInMemory()));
}

void TBufferedFile::CheckGrowth() {
  std::int64_t after =
      FirstPageOffset() + (static_cast<std::int64_t>(PageSlots()) + 1) * PageBytesOnDisk();
  if (after > Engine().MaxFileSize()) RaiseWithName(VOREZI_TABLEFULL);
}

// ---- Cache structure ----------------------------------------------------------

TBuffer* TBufferedFile::CachedPage(std::uint32_t page) const {
  const auto it = cache_.find(page);
  return it != cache_.end() ? it->second.get() : nullptr;
}

TBuffer* TBufferedFile::Find(std::uint32_t page) {
  // The pages used last are the likeliest: look at the first few of the
  // chain before the hash lookup.
  std::size_t depth = RecentSearchDepth();
  for (TBuffer* b = newest_; b != nullptr && depth > 0; b = b->older_, --depth) {
    if (b->page_ == page) return b;
  }
  return CachedPage(page);
}

void TBufferedFile::Insert(std::unique_ptr<TBuffer> buffer) {
  TBuffer* raw = buffer.get();
  if (!raw->dirty_) allBusy_ = false;
  cache_[raw->page_] = std::move(buffer);
  Link(raw);
}

std::unique_ptr<TBuffer> TBufferedFile::Remove(TBuffer* buffer) {
  const auto it = cache_.find(buffer->page_);
  std::unique_ptr<TBuffer> owned = std::move(it->second);
  cache_.erase(it);
  Unlink(buffer);
  return owned;
}

void TBufferedFile::Link(TBuffer* buffer) {
  buffer->newer_ = nullptr;
  buffer->older_ = newest_;
  if (newest_ != nullptr) newest_->newer_ = buffer;
  newest_ = buffer;
  if (oldest_ == nullptr) oldest_ = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  (buffer->newer_ != nullptr ? buffer->newer_->older_ : newest_) = buffer->older_;
  (buffer->older_ != nullptr ? buffer->older_->newer_ : oldest_) = buffer->newer_;
  buffer->newer_ = buffer->older_ = nullptr;
}

void TBufferedFile::Touch(TBuffer* buffer) {
  if (newest_ == buffer) return;
  Unlink(buffer);
  Link(buffer);
}

TBuffer* TBufferedFile::Pin(TBuffer* buffer) {
  ++buffer->pins_;
  return buffer;
}

std::unique_ptr<TBuffer> TBufferedFile::TakeBuffer() {
  if (cache_.size() < capacity_) return NewBuffer();
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A walk that found every buffer dirty or pinned is not repeated until
    // one may have become free: inside a transaction the cache fills with
    // dirty pages, and walking them all for every new page would make a
    // long transaction quadratic.
    if (!allBusy_) {
      for (TBuffer* b = oldest_; b != nullptr; b = b->newer_) {
        if (!b->dirty_ && b->pins_ == 0) {
          std::unique_ptr<TBuffer> reused = Remove(b);
          reused->page_ = 0;  // its content is replaced by the caller
          return reused;
        }
      }
      allBusy_ = true;
    }
    // Every buffer is dirty or pinned. Outside a transaction the dirty ones
    // can go to disk; inside one nothing may, and the cache grows instead.
    if (attempt > 0 || (table_ != nullptr && table_->InTransaction()) || !FlushDirty(false)) break;
  }
  capacity_ += std::max<std::size_t>(1, GrowthStep());
  return NewBuffer();
}

// ---- Pages ----------------------------------------------------------------------

TBuffer* TBufferedFile::GetPage(TReadAheadSource* source, TReadAhead direction, bool readAhead,
                                std::uint32_t page) {
  if (page == 0) RaiseCorrupt();
  const std::uint32_t slots = PageSlots();
  if (page == slots + 1) {
    // A new page at the end of the file: nothing to read.
    CheckGrowth();
    std::unique_ptr<TBuffer> fresh = TakeBuffer();
    fresh->Clear();
    fresh->page_ = page;
    // It exists only here until written, so it starts out dirty.
    fresh->dirty_ = true;
    TBuffer* raw = fresh.get();
    Insert(std::move(fresh));
    ++stats_.cacheHits;
    IncPageCount();
    return Pin(raw);
  }
  if (page > slots) RaiseCorrupt();
  if (TBuffer* hit = Find(page)) {
    ++stats_.cacheHits;
    Touch(hit);
    return Pin(hit);
  }
  if (table_ != nullptr && !table_->StrictChangeDetection() && table_->ReadLockAndCheckChanges()) {
    return nullptr;  // the caches were dropped: the caller restarts
  }
  ReadRun(source, direction, readAhead, page, slots);
  TBuffer* loaded = CachedPage(page);
  if (loaded == nullptr || loaded->page_ != page) RaiseCorrupt();
  Touch(loaded);
  return Pin(loaded);
}

bool TBufferedFile::ShortReadAccepted() const {
  // Pages the table appended but has not written yet (a transaction, or an
  // exclusive table that writes at close) lie beyond the end of the file.
  return table_ != nullptr && table_->HasWritten() && (table_->InTransaction() || Exclusive());
}

void TBufferedFile::ReadRun(TReadAheadSource* source, TReadAhead direction, bool readAhead,
                            std::uint32_t page, std::uint32_t slots) {
  std::uint32_t count = 1;
  if (readAhead && direction != TReadAhead::None) {
    std::uint32_t room = direction == TReadAhead::Forward ? slots - page + 1 : page;
    count = std::clamp<std::uint32_t>(ReadAheadRequest(source, direction), 1, room);
    // All pages of one read must fit in the cache at once.
    count = static_cast<std::uint32_t>(
        std::min<std::size_t>(count, std::max<std::size_t>(1, capacity_)));
  }
  const std::uint32_t first =
      direction == TReadAhead::Backward && count > 1 ? page - count + 1 : page;
  const std::int64_t pageBytes = PageBytesOnDisk();
  if (pageBytes <= 0) RaiseCorrupt();  // a size no sound header gives
  const std::int64_t offset = FirstPageOffset() + static_cast<std::int64_t>(first - 1) * pageBytes;
  const std::int64_t length = static_cast<std::int64_t>(count) * pageBytes;
  if (readTransfer_.size() < static_cast<std::size_t>(length)) {
    readTransfer_.resize(static_cast<std::size_t>(length));
  }
  std::int64_t got = ReadAt(offset, readTransfer_.data(), length, true);
  ++stats_.readOperations;
  stats_.bytesRead += static_cast<std::uint64_t>(got);
  const std::uint32_t wanted = page - first;  // index of the requested page
  const std::uint32_t complete = static_cast<std::uint32_t>(got / pageBytes);
  if (wanted >= complete) {
    if (!ShortReadAccepted()) RaiseWithName(VOREZI_READERR);
    // What the file lacks of the page has not been written yet: zeros.
    std::int64_t from = std::max<std::int64_t>(got, static_cast<std::int64_t>(wanted) * pageBytes);
    std::memset(readTransfer_.data() + from, 0,
                static_cast<std::size_t>(static_cast<std::int64_t>(wanted + 1) * pageBytes - from));
  }
  readOffset_ = offset;
  readLength_ = length;
  try {
    // Read-ahead pages first and the requested page last, so that it ends
    // up at the front of the chain and is never the one a later page evicts.
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t index = direction == TReadAhead::Backward ? i : count - 1 - i;
      if (index == wanted || index >= complete) continue;
      const std::uint8_t* image =
          readTransfer_.data() + static_cast<std::int64_t>(index) * pageBytes;
      std::uint32_t number = first + index;
      if (TBuffer* cached = CachedPage(number)) {
        if (!cached->dirty_ && cached->pins_ == 0)
          cached->LoadImage(image, static_cast<std::size_t>(pageBytes));
        continue;
      }
      std::unique_ptr<TBuffer> buffer = TakeBuffer();
      buffer->LoadImage(image, static_cast<std::size_t>(pageBytes));
      buffer->page_ = number;
      buffer->dirty_ = false;
      Insert(std::move(buffer));
      ++stats_.physicalReads;
    }
    std::unique_ptr<TBuffer> buffer = TakeBuffer();
    buffer->LoadImage(readTransfer_.data() + static_cast<std::int64_t>(wanted) * pageBytes,
                      static_cast<std::size_t>(pageBytes));
    buffer->page_ = page;
    buffer->dirty_ = false;
    Insert(std::move(buffer));
    ++stats_.physicalReads;
  } catch (...) {
    readOffset_ = readLength_ = 0;
    throw;
  }
  readOffset_ = readLength_ = 0;
}

void TBufferedFile::ReleasePage(TBuffer* buffer) {
  if (buffer == nullptr || buffer->pins_ == 0) return;
  if (--buffer->pins_ == 0 && !buffer->dirty_) allBusy_ = false;
  if (buffer->pins_ == 0 && buffer->detached_) {
    auto it =
        std::find_if(detached_.begin(), detached_.end(),
                     [buffer](const std::unique_ptr<TBuffer>& b) { return b.get() == buffer; });
    if (it != detached_.end()) detached_.erase(it);
  }
}

bool TBufferedFile::FlushDirty(bool full) {
  const std::int64_t pageBytes = PageBytesOnDisk();
  const std::int64_t firstOffset = FirstPageOffset();
  std::vector<TBuffer*> dirty;
  for (const auto& [number, b] : cache_) {
    if (!b->dirty_) continue;
    if (b->pins_ > 0) {
      if (full) RaiseCorrupt();
      continue;
    }
    std::int64_t at = firstOffset + static_cast<std::int64_t>(b->page_ - 1) * pageBytes;
    if (readLength_ > 0 && at < readOffset_ + readLength_ && readOffset_ < at + pageBytes) continue;
    dirty.push_back(b.get());
  }
  // In page order, so that neighbouring pages go out in one write.
  std::sort(dirty.begin(), dirty.end(),
            [](const TBuffer* a, const TBuffer* b) { return a->page_ < b->page_; });
  for (std::size_t start = 0; start < dirty.size();) {
    std::size_t end = start + 1;
    while (end < dirty.size() && dirty[end]->page_ == dirty[end - 1]->page_ + 1) ++end;
    const std::size_t pages = end - start;
    const std::size_t bytes = pages * static_cast<std::size_t>(pageBytes);
    if (writeTransfer_.size() < bytes) writeTransfer_.resize(bytes);
    for (std::size_t i = 0; i < pages; ++i) {
      dirty[start + i]->StoreImage(writeTransfer_.data() + i * static_cast<std::size_t>(pageBytes),
                                   static_cast<std::size_t>(pageBytes));
    }
    // The pages stay dirty until the write has succeeded.
    WriteAt(firstOffset + static_cast<std::int64_t>(dirty[start]->page_ - 1) * pageBytes,
            writeTransfer_.data(), static_cast<std::int64_t>(bytes));
    for (std::size_t i = start; i < end; ++i) dirty[i]->dirty_ = false;
    allBusy_ = false;
    ++stats_.writeRuns;
    if (table_ != nullptr) table_->MarkWritten();
    start = end;
  }
  return !dirty.empty();
}

void TBufferedFile::DropAll() {
  allBusy_ = false;
  for (auto& [number, b] : cache_) {
    b->newer_ = b->older_ = nullptr;
    if (b->pins_ > 0) {
      // Its user still holds it: keep it alive, outside the cache, until
      // released.
      b->detached_ = true;
      detached_.push_back(std::move(b));
    }
  }
  cache_.clear();
  newest_ = oldest_ = nullptr;
}

void TBufferedFile::Trim() {
  const std::size_t limit = CacheLimit();
  for (TBuffer* b = oldest_; b != nullptr && cache_.size() > limit;) {
    TBuffer* next = b->newer_;
    if (!b->dirty_ && b->pins_ == 0) Remove(b);
    b = next;
  }
  capacity_ = std::max(cache_.size(), limit);
}

void TBufferedFile::BeginUse() {
  stats_ = TStatistics{};
  capacity_ = CacheLimit();
  readAheadLimit_ = ReadAheadLimit();
}

std::int64_t TBufferedFile::ProjectedSize() {
  return FirstPageOffset() + static_cast<std::int64_t>(PageSlots()) * PageBytesOnDisk();
}

void TBufferedFile::Truncate() {
  TruncateAt(FirstPageOffset());
  if (table_ != nullptr && table_->ForceBufferFlush()) Flush();
}

void TBufferedFile::Close() {
  DropAll();
  detached_.clear();
  TEngineFile::Close();
}

}  // namespace vorezi
