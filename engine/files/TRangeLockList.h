// The byte ranges locked on one shared file inside this process, with the
// handle that holds each. Windows byte-range locks belong to a handle: a
// second lock of an overlapping range fails even from the same handle, and
// only the handle that took a range can release it. The in-memory files keep
// all their locks here; disk files consult it before asking the system, so
// that two engine handles of one process exclude each other as two Windows
// handles do.
#pragma once

#include <cstdint>
#include <vector>

namespace vorezi {

// Thread contract: not thread-safe by itself; used under the guard of the
// shared file that owns it.
class TRangeLockList {
 public:
  // Largest byte number + 1 that an engine range may reach. The byte at
  // 2^63 - 1 itself is kept back for the sharing lock of disk files.
  static constexpr std::int64_t kRangeLimit = INT64_MAX;

  // Whether (offset, length) is a range an engine lock may cover: a
  // positive length, a non-negative offset and an end at or below 2^63 - 1.
  static bool ValidRange(std::int64_t offset, std::int64_t length);

  // Whether any held range overlaps (offset, length).
  bool Overlaps(std::int64_t offset, std::int64_t length) const;
  // Records the range for the handle; false when it overlaps a held range
  // or is not a valid range.
  bool Lock(int handle, std::int64_t offset, std::int64_t length);
  // Removes the range that the handle took at exactly (offset, length);
  // false when the handle holds no such range.
  bool Unlock(int handle, std::int64_t offset, std::int64_t length);

  struct Range {
    std::int64_t start;
    std::int64_t end;  // last byte, inclusive
    std::int64_t length;
    int handle;
  };
  // Removes and returns every range the handle holds (the handle closes).
  std::vector<Range> ReleaseHandle(int handle);
  void Clear() { ranges_.clear(); }
  std::size_t Count() const { return ranges_.size(); }

 private:
  // Index of the first range whose end is at or beyond offset.
  std::size_t LowerBound(std::int64_t offset) const;

  std::vector<Range> ranges_;  // sorted by start; ranges never overlap
};

}  // namespace vorezi
