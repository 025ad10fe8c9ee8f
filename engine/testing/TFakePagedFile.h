// A buffered file of fixed-size pages after a header, for the tests and the
// benchmarks of the page cache: each setting is a member the caller sets, and
// the file counts the transfers that reach the disk.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TBufferedFile.h"

namespace vorezi::testing {

class TFakePagedFile : public TBufferedFile {
 public:
  TFakePagedFile(TTableCacheHooks* table, TFileRegistry& registry)
      : TBufferedFile(table, registry) {}

  std::int64_t Read(void* buffer, std::int64_t count, bool shortAllowed) override {
    ++reads;
    return TBufferedFile::Read(buffer, count, shortAllowed);
  }
  void Write(const void* buffer, std::int64_t count) override {
    ++writes;
    TBufferedFile::Write(buffer, count);
  }
  std::uint16_t CorruptErrorCode() const override { return VOREZI_FILECORRUPT; }
  void IncPageCount() override { ++slots; }
  std::size_t CacheLimit() override { return limit; }
  std::size_t ReadAheadLimit() override { return std::max<std::size_t>(1, limit / 2); }
  std::int64_t PageBytesOnDisk() override { return pageBytes; }
  std::int64_t PageBytesInMemory() override { return pageBytes; }
  std::int64_t FirstPageOffset() override { return firstPageOffset; }
  std::uint32_t PageSlots() override { return slots; }
  std::int32_t HeaderChangeCount() override { return 0; }
  std::size_t RecentSearchDepth() override { return 4; }
  std::size_t GrowthStep() override { return growthStep; }
  std::uint32_t ReadAheadRequest(TReadAheadSource*, TReadAhead) override {
    return request != 0 ? request : static_cast<std::uint32_t>(CurrentReadAheadLimit());
  }
  void ReadHeader() override {}
  void WriteHeader(bool) override {}
  void MarkHeaderModified() override {}
  void CheckHeader() override {}
  bool VerifyFile(const TVerifyCallback&, bool) override { return true; }
  bool HeaderChanged() override { return false; }

  std::uint32_t slots = 0;    // pages in the file
  std::size_t limit = 8;      // cache entries
  std::uint32_t request = 1;  // pages a read-ahead asks for; 0: as many as allowed
  std::int64_t pageBytes = 512;
  std::int64_t firstPageOffset = 512;  // the header's bytes
  std::size_t growthStep = 4;
  int reads = 0, writes = 0;  // transfers that reached the file
};

}  // namespace vorezi::testing
