// Where every byte-range lock of the engine lies. All of them are counted
// downwards from the top lock offset M (2^32 - 1, or 2^63 - 1 with large file
// support), so they lie far beyond the end of every real lock or data file and
// never cover bytes that hold data. Byte M itself is never locked (the file
// layer keeps 2^63 - 1 for its sharing lock).
//
// In the lock file, from the top down:
//   the lock-file area  (M - 65535, 65535)           read lock: one random byte
//   transaction bytes   (M - 65535 - k, 1)           slot k = 1..4096
//   table areas         (B - 65535 k, 65535)         B = M - 65535 - 4096
//   scratch owners      (B - 65535 4096 - k, 1)      k = 1..4096
// In a table's data file:
//   record n            (M - n, 1)
//   all records         (M - R, R)                   R = the maximum record count
//   semaphore n         (M - R - n, 1)               n = 1..1024
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <cstdint>

namespace vorezi {

struct TLockRange {
  std::int64_t offset;
  std::int64_t length;
  friend bool operator==(const TLockRange&, const TLockRange&) = default;
};

namespace lock_layout {

// Bytes of one area (lock-file area, table area); a reader locks one of the
// first 65,534 bytes of an area, a writer the whole area.
inline constexpr std::int64_t kAreaBytes = 65535;
// Random byte positions 1..65534 within an area.
inline constexpr std::uint32_t kRandomPositions = 65534;
// Slots in one lock file.
inline constexpr std::int32_t kMaxSlots = 4096;
inline constexpr std::int32_t kMaxSemaphores = 1024;

constexpr TLockRange LockFileArea(std::int64_t m) { return {m - kAreaBytes, kAreaBytes}; }

constexpr TLockRange TransactionByte(std::int64_t m, std::int32_t slot) {
  return {m - kAreaBytes - slot, 1};
}

constexpr TLockRange AllTransactionBytes(std::int64_t m) {
  return {m - kAreaBytes - kMaxSlots, kMaxSlots};
}

// B: the top of the table areas.
constexpr std::int64_t TableAreaTop(std::int64_t m) { return m - kAreaBytes - kMaxSlots; }

constexpr TLockRange TableArea(std::int64_t m, std::int32_t slot) {
  return {TableAreaTop(m) - kAreaBytes * slot, kAreaBytes};
}

constexpr TLockRange AllTableAreas(std::int64_t m) {
  return {TableAreaTop(m) - kAreaBytes * kMaxSlots, kAreaBytes * kMaxSlots};
}

// A scratch owner's byte: held, for as long as it has the folder open, by
// the user of a temporary-table place whose scratch tables carry owner k in
// their names; a byte that can be locked belongs to no living program.
inline constexpr std::int32_t kMaxScratchOwners = 4096;

constexpr TLockRange ScratchOwnerByte(std::int64_t m, std::int32_t owner) {
  return {AllTableAreas(m).offset - owner, 1};
}

constexpr TLockRange RecordByte(std::int64_t m, std::int64_t record) { return {m - record, 1}; }

constexpr TLockRange AllRecords(std::int64_t m, std::int64_t maxRecords) {
  return {m - maxRecords, maxRecords};
}

constexpr TLockRange SemaphoreByte(std::int64_t m, std::int64_t maxRecords, std::int32_t n) {
  return {m - maxRecords - n, 1};
}

}  // namespace lock_layout
}  // namespace vorezi
