// What a buffered file needs to know of the table that owns it. The table
// implements it; the page cache asks it before reading from disk and when it
// decides whether a short read or a write-behind is allowed.
#pragma once

#include <string>

namespace vorezi {

// Thread contract: called from the thread that uses the buffered file, one
// session's thread at a time.
class TTableCacheHooks {
 public:
  virtual ~TTableCacheHooks() = default;

  // Takes the table's read lock (when the table locks at all) and compares
  // the data file's change counter with the one it holds; when another
  // program changed the table, drops the caches of its files and returns
  // true, and the operation that asked starts again.
  virtual bool ReadLockAndCheckChanges() = 0;
  // The session's StrictChangeDetection: the cursor makes the check at the
  // start of every operation, so a page miss need not.
  virtual bool StrictChangeDetection() const = 0;
  // Inside a transaction nothing reaches the disk: the cache grows instead
  // of writing dirty pages.
  virtual bool InTransaction() const = 0;
  // Whether the table has written to its files since it was opened, and the
  // note that it has.
  virtual bool HasWritten() const = 0;
  virtual void MarkWritten() = 0;
  // The session's ForceBufferFlush: system buffers are flushed after writes.
  virtual bool ForceBufferFlush() const = 0;
  // The name errors of the table's files are raised with.
  virtual std::string ErrorTableName() const = 0;
};

}  // namespace vorezi
