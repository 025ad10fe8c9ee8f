/*
 * Keeps one shared file's in-process locks as a vector of non-overlapping ranges sorted by start,
 * so a binary search on a range's end finds the only candidate that can overlap a given offset.
 * Lock checks for overlap before inserting in order, Unlock removes only an exact match by the
 * same handle, and ReleaseHandle removes all of a handle's ranges at once.
 */
#include "engine/files/TRangeLockList.h"

#include <algorithm>

namespace vorezi {

bool TRangeLockList::ValidRange(std::int64_t offset, std::int64_t length) {
  // Written as a subtraction so that offset + length cannot overflow; the last byte stays at or
  // below 2^63 - 2.
  return offset >= 0 && length > 0 && offset <= kRangeLimit - length;
}

std::size_t TRangeLockList::LowerBound(std::int64_t offset) const {
  // Ranges do not overlap, so sorted by start they are sorted by end as well.
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), offset,
                             [](const Range& r, std::int64_t value) { return r.end < value; });
  return static_cast<std::size_t>(it - ranges_.begin());
}

bool TRangeLockList::Overlaps(std::int64_t offset, std::int64_t length) const {
  std::size_t i = LowerBound(offset);
  // Held [10,19] and query (15, 3): the end 19 is at or after 15, and the start 10 is at or before
  // 17, so they overlap.
  return i < ranges_.size() && ranges_[i].start <= offset + (length - 1);
}

bool TRangeLockList::Lock(int handle, std::int64_t offset, std::int64_t length) {
  if (!ValidRange(offset, length) || Overlaps(offset, length)) return false;
  Range range{offset, offset + (length - 1), length, handle};
  ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(LowerBound(offset)), range);
  return true;
}

bool TRangeLockList::Unlock(int handle, std::int64_t offset, std::int64_t length) {
  if (!ValidRange(offset, length)) return false;
  std::size_t i = LowerBound(offset);
  if (i == ranges_.size()) return false;
  const Range& r = ranges_[i];
  // The range found is the only one that could start at offset, so a mismatch means the handle
  // holds no such lock.
  if (r.start != offset || r.length != length || r.handle != handle) return false;
  ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

std::vector<TRangeLockList::Range> TRangeLockList::ReleaseHandle(int handle) {
  std::vector<Range> released;
  // Stable, so the kept ranges stay sorted by start.
  auto keep = std::stable_partition(ranges_.begin(), ranges_.end(),
                                    [handle](const Range& r) { return r.handle != handle; });
  released.assign(keep, ranges_.end());
  ranges_.erase(keep, ranges_.end());
  return released;
}

}  // namespace vorezi
