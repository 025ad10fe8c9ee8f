// Which other programs hold a byte-range lock that this one could not get.
// A lock that is still held after every retry is named in the error, so that
// whoever reads it can find the program that keeps the table or the database
// busy instead of guessing. The system keeps no owner of an open-file-
// description lock; the descriptors' lock lists under /proc do, for every
// process that this account may look into.
//
// Thread contract: thread-safe (reads only /proc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct TLockHolder {
  int pid = 0;
  std::string command;  // the process's short name, empty when it cannot be read
};

// Whether a descriptor other than fd holds a lock on part of the range
// (length 0: to the end of the file), as the system sees it now.
bool RangeLockedByOther(int fd, std::int64_t offset, std::int64_t length);

// The processes other than this one whose descriptors of the file that fd
// is open on hold a lock overlapping [offset, offset + length) (length 0:
// to the end of the file). Processes this account cannot look into are
// missing, so an empty list means "not visible", not "free".
std::vector<TLockHolder> FindLockHolders(int fd, std::int64_t offset, std::int64_t length);

// The holders as a phrase for a message: "process 1234 (vorezi)",
// "processes 1234 (vorezi), 5678 (vmkextract)", or, when none is visible,
// "a program this account cannot see".
std::string DescribeLockHolders(const std::vector<TLockHolder>& holders);

}  // namespace plat
