// A test aid in the seam to the operating system: makes the Nth file
// operation from now (reads, writes, flushes, truncations, renames and
// locks, counted together) fail as the system would, with the given error
// number, so that tests can show that every failing call of a change ends in
// its engine error and leaves files and objects fit to go on.
//
// Thread contract: the counters are atomic; one test arms a plan at a time.
#pragma once

#include <cstdint>

namespace vorezi {

enum class TFileOperation : std::uint8_t { Read, Write, Flush, Truncate, Rename, Lock };

class TFileFaults {
 public:
  // From now on, operation number `nth` (1 = the next one) fails with
  // `error`; the ones before and after it succeed.
  static void Arm(std::uint64_t nth, int error);
  static void Disarm();
  // Operations counted since Arm.
  static std::uint64_t Counted();
  // Whether the planned fault was met.
  static bool Fired();
  // Called before each operation: true (and errno set) when this one fails.
  static bool Due(TFileOperation operation);
};

}  // namespace vorezi
