/*
 * Keeps a fault plan in process-wide atomics: Arm sets it, and Due counts each file operation
 * while armed and fails the one whose count equals the target, setting errno to the stored error.
 */
#include "engine/files/FileFaults.h"

#include <atomic>
#include <cerrno>

namespace vorezi {

namespace {

std::atomic<bool> armed{false};
std::atomic<std::uint64_t> target{0};
std::atomic<std::uint64_t> counted{0};
std::atomic<bool> fired{false};
std::atomic<int> faultError{0};

}  // namespace

void TFileFaults::Arm(std::uint64_t nth, int error) {
  counted = 0;
  fired = false;
  target = nth;
  faultError = error;
  // Armed is switched on last, after the count and target are reset.
  armed = true;
}

void TFileFaults::Disarm() { armed = false; }

std::uint64_t TFileFaults::Counted() { return counted; }

bool TFileFaults::Fired() { return fired; }

bool TFileFaults::Due(TFileOperation) {
  // The common case costs one relaxed load.
  if (!armed.load(std::memory_order_relaxed)) return false;
  // With Arm(3, EIO), the third call after Arm returns true, and later calls pass because the
  // count keeps growing past the target.
  if (++counted != target) return false;
  fired = true;
  errno = faultError;
  return true;
}

}  // namespace vorezi
