// Cache hooks for a data file used on its own, outside an open table of a
// database (inspection tools, tests): no table locks and no transactions, so
// the cache trusts the disk; it remembers whether anything was written and
// raises errors with the given table name.
#pragma once

#include <string>
#include <utility>

#include "engine/cache/TTableCacheHooks.h"

namespace vorezi {

// Thread contract: used by one thread at a time, with the file it serves.
class TPlainTableHooks : public TTableCacheHooks {
 public:
  explicit TPlainTableHooks(std::string tableName, bool forceBufferFlush = false)
      : tableName_(std::move(tableName)), forceBufferFlush_(forceBufferFlush) {}

  bool ReadLockAndCheckChanges() override { return false; }
  bool StrictChangeDetection() const override { return false; }
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return written_; }
  void MarkWritten() override { written_ = true; }
  bool ForceBufferFlush() const override { return forceBufferFlush_; }
  std::string ErrorTableName() const override { return tableName_; }

 private:
  std::string tableName_;
  bool forceBufferFlush_;
  bool written_ = false;
};

}  // namespace vorezi
