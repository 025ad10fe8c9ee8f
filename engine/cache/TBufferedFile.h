// A table file read and written through a cache of fixed-size pages: the
// records of a data file, the pages of an index file, the blocks of a BLOB
// file. Each kind answers the virtual operations below; this class keeps the
// cache sorted by page number with a most-recently-used chain over it, reads
// ahead in runs of consecutive pages, writes dirty pages behind in runs, and
// asks its table whether another program changed the files before it trusts
// the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cache/TBuffer.h"
#include "engine/cache/TReadAheadSource.h"
#include "engine/files/TEngineFile.h"
#include "engine/cache/TTableCacheHooks.h"

namespace vorezi {

// Receives the messages of a file check.
using TVerifyCallback = std::function<void(const std::string& message)>;

// Thread contract: used by one session's thread at a time.
class TBufferedFile : public TEngineFile {
 public:
  struct TStatistics {
    std::uint64_t cacheHits = 0;
    std::uint64_t physicalReads = 0;  // pages read from disk
    std::uint64_t readOperations = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t writeRuns = 0;
  };

  TBufferedFile(TTableCacheHooks* table, TFileRegistry& registry);
  ~TBufferedFile() override;

  // The cache limit of a kind: size ÷ (page bytes + overhead per entry), or
  // the count when the page size is 0; at most count, at least 1.
  static std::size_t ComputeCacheLimit(std::int64_t sizeSetting, std::int64_t countSetting,
                                       std::int64_t pageBytesInMemory,
                                       std::int64_t overheadPerEntry);

  // The page, pinned, or null for "restart": the page was not cached and the
  // table found that another program had changed it, so every cache was
  // dropped and the caller starts its operation again. Page slots + 1 makes
  // a new page at the end without reading the disk.
  TBuffer* GetPage(TReadAheadSource* source, TReadAhead direction, bool readAhead,
                   std::uint32_t page);
  void ReleasePage(TBuffer* buffer);
  // Writes the dirty pages in runs of consecutive pages; a full flush raises
  // the kind's corruption error for a pinned dirty page. Whether anything
  // was written.
  bool FlushDirty(bool full);
  // Forgets every cached page without writing it.
  void DropAll();
  // Evicts clean unpinned pages down to the limit.
  void Trim();
  // Sets up the cache after the file is opened.
  virtual void BeginUse();
  // The size the file has once every page slot is written.
  std::int64_t ProjectedSize();
  // Cuts the file after its header area.
  virtual void Truncate();

  void Close() override;

  TTableCacheHooks* Table() const { return table_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t CachedCount() const { return cache_.size(); }
  const TStatistics& Statistics() const { return stats_; }
  std::size_t CurrentReadAheadLimit() const { return readAheadLimit_; }
  // The cached page, if any, without touching the usage order (for tests and
  // checks).
  TBuffer* CachedPage(std::uint32_t page) const;

  // ---- What each file kind answers ----------------------------------------
  virtual std::unique_ptr<TBuffer> NewBuffer();
  // The kind's error code for a bad page (8962 VOREZI_FILECORRUPT,
  // 8965 VOREZI_INDEXCORRUPT, 8963 VOREZI_MEMOCORRUPT).
  virtual std::uint16_t CorruptErrorCode() const = 0;
  [[noreturn]] virtual void RaiseCorrupt();
  // Limits before a new page is appended; raises 9479 VOREZI_TABLEFULL. The
  // base checks the engine's MaxFileSize against the size with the new page.
  virtual void CheckGrowth();
  // Header's next-page counter + 1, header modified.
  virtual void IncPageCount() = 0;
  virtual std::size_t CacheLimit() = 0;
  virtual std::size_t ReadAheadLimit() { return 1; }
  virtual std::int64_t PageBytesOnDisk() = 0;
  virtual std::int64_t PageBytesInMemory() = 0;
  virtual std::int64_t FirstPageOffset() = 0;
  virtual std::uint32_t PageSlots() = 0;
  virtual std::int32_t HeaderChangeCount() = 0;
  virtual std::size_t RecentSearchDepth() = 0;
  virtual std::size_t GrowthStep() = 0;
  // How many pages from the requested one on, in the direction, the reader
  // will want (the cursor's run of consecutive records, a BLOB's remaining
  // blocks). 1 means no read-ahead.
  virtual std::uint32_t ReadAheadRequest(TReadAheadSource* source, TReadAhead direction) {
    return source != nullptr ? source->PagesAhead(direction) : 1;
  }
  virtual void ReadHeader() = 0;
  virtual void WriteHeader(bool force) = 0;
  virtual void MarkHeaderModified() = 0;
  virtual void CheckHeader() = 0;
  virtual bool VerifyFile(const TVerifyCallback& progress, bool verifyOnly) = 0;
  // Re-reads the header; whether its change counter moved.
  virtual bool HeaderChanged() = 0;

 protected:
  // The name errors are raised with: the table's, else the file's.
  std::string ErrorName() const;
  [[noreturn]] void RaiseWithName(std::uint16_t code) const;

 private:
  // A buffer for a page that is not cached: a new one while the cache is
  // below capacity, else the least recently used clean unpinned one. The
  // buffer is outside the cache and the chain; the caller fills or clears it.
  std::unique_ptr<TBuffer> TakeBuffer();
  TBuffer* Find(std::uint32_t page);
  void Insert(std::unique_ptr<TBuffer> buffer);
  std::unique_ptr<TBuffer> Remove(TBuffer* buffer);
  void Link(TBuffer* buffer);  // at the front of the chain
  void Unlink(TBuffer* buffer);
  void Touch(TBuffer* buffer);
  TBuffer* Pin(TBuffer* buffer);
  // Reads the run holding page and fills the cache from it.
  void ReadRun(TReadAheadSource* source, TReadAhead direction, bool readAhead, std::uint32_t page,
               std::uint32_t slots);
  bool ShortReadAccepted() const;

  TTableCacheHooks* table_;
  std::unordered_map<std::uint32_t, std::unique_ptr<TBuffer>> cache_;  // by page number
  // The last walk for a free buffer found none, and none has become free
  // since.
  bool allBusy_ = false;
  std::vector<std::unique_ptr<TBuffer>> detached_;
  std::size_t capacity_ = 1;
  TBuffer* newest_ = nullptr;
  TBuffer* oldest_ = nullptr;
  std::vector<std::uint8_t> readTransfer_;
  std::vector<std::uint8_t> writeTransfer_;
  std::size_t readAheadLimit_ = 1;
  std::int64_t readOffset_ = 0;  // the read in progress
  std::int64_t readLength_ = 0;
  TStatistics stats_;
};

}  // namespace vorezi
