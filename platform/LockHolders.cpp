/*
 * Finds whether a byte range of an open file is locked, and by whom. RangeLockedByOther asks the
 * kernel with an open-file-description lock probe. FindLockHolders walks each process's /proc
 * fdinfo entries, keeps descriptors open on the same inode and parses their lock lines for an
 * overlapping range. DescribeLockHolders turns the result into a phrase for a message.
 */
#include "platform/LockHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace plat {

namespace {

// from_chars must consume the whole text, so "12a" and "" both fail and only fully numeric words
// are accepted.
bool ParseNumber(const std::string& text, std::int64_t& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, base);
  return result.ec == std::errc() && result.ptr == end;
}

// The numeric entries of a /proc folder.
std::vector<std::string> NumericEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    std::int64_t ignored = 0;
    // This skips ".", ".." and named entries such as "self".
    if (ParseNumber(name, ignored)) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Whether a descriptor's lock list (its fdinfo text) holds a lock on the
// file dev:ino that overlaps [first, last]. A line reads
//   lock:  1: OFDLCK ADVISORY  WRITE -1 fe:00:10952724 4026466303 4026466312
// with the device in hex, the inode in decimal and an end of "EOF" for a
// lock to the end of the file.
bool HoldsOverlappingLock(std::istream& info, unsigned major, unsigned minor, std::uint64_t ino,
                          std::int64_t first, std::int64_t last) {
  std::string line;
  while (std::getline(info, line)) {
    // rfind at position 0 tests that the line starts with "lock:".
    if (line.rfind("lock:", 0) != 0) continue;
    std::istringstream words(line.substr(5));
    std::vector<std::string> word;
    for (std::string w; words >> w;) word.push_back(w);
    // Find the dev:ino word; start and end follow it.
    for (std::size_t i = 0; i + 2 < word.size(); ++i) {
      const std::string& id = word[i];
      const auto c1 = id.find(':');
      // When there is no first colon, c2 searches from 0, and the check below rejects the word
      // either way.
      const auto c2 = id.find(':', c1 == std::string::npos ? 0 : c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos) continue;
      std::int64_t maj = 0, min = 0, node = 0, start = 0, end = 0;
      if (!ParseNumber(id.substr(0, c1), maj, 16) ||
          !ParseNumber(id.substr(c1 + 1, c2 - c1 - 1), min, 16) ||
          !ParseNumber(id.substr(c2 + 1), node)) {
        continue;
      }
      if (static_cast<unsigned>(maj) != major || static_cast<unsigned>(min) != minor ||
          static_cast<std::uint64_t>(node) != ino || !ParseNumber(word[i + 1], start)) {
        // An id that parses but names another file, or is followed by a bad start, ends the scan
        // of this line; the next lock line is then read.
        break;
      }
      if (word[i + 2] == "EOF") {
        // "EOF" becomes the largest int64 so the overlap test treats the lock as reaching the end
        // of the file.
        end = std::numeric_limits<std::int64_t>::max();
      } else if (!ParseNumber(word[i + 2], end)) {
        break;
      }
      // Closed ranges overlap when each starts before the other ends: a lock on 10-19 and a
      // request for 15-30 give 10 <= 30 and 15 <= 19.
      if (start <= last && first <= end) return true;
      break;
    }
  }
  return false;
}

}  // namespace

bool RangeLockedByOther(int fd, std::int64_t offset, std::int64_t length) {
  struct flock probe {};
  // A write-lock probe conflicts with every lock, read or write, so a lock of either kind is
  // found.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = offset;
  probe.l_len = length;
  // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts, and locks held through this
  // descriptor's own open file description do not conflict. A failed fcntl also gives false.
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

std::vector<TLockHolder> FindLockHolders(int fd, std::int64_t offset, std::int64_t length) {
  std::vector<TLockHolder> holders;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return holders;
  // The end is inclusive: offset 100 and length 10 give last 109. A length of 0 or less, or an
  // offset so near the int64 limit that offset + length would overflow, means to the end of the
  // file.
  const std::int64_t last =
      length <= 0 || offset > std::numeric_limits<std::int64_t>::max() - length
          ? std::numeric_limits<std::int64_t>::max()
          : offset + length - 1;
  const std::string self = std::to_string(::getpid());
  const std::string wantedIno = std::to_string(st.st_ino);
  for (const std::string& pid : NumericEntries("/proc")) {
    // This process's own descriptors are not searched.
    if (pid == self) continue;
    const std::string fdinfo = "/proc/" + pid + "/fdinfo/";
    for (const std::string& n : NumericEntries(fdinfo)) {
      std::ifstream info(fdinfo + n);
      if (!info) continue;
      // The "ino:" line comes before the locks: skip other files quickly.
      std::string line;
      bool sameInode = false;
      while (std::getline(info, line)) {
        if (line.rfind("ino:", 0) == 0) {
          // The inode's decimal text is read back into line and compared with st_ino.
          std::istringstream(line.substr(4)) >> line;
          sameInode = line == wantedIno;
          break;
        }
      }
      // Reading goes on from the same stream after the ino line, so only the lock lines that
      // follow are searched.
      if (!sameInode || !HoldsOverlappingLock(info, major(st.st_dev), minor(st.st_dev), st.st_ino,
                                              offset, last)) {
        continue;
      }
      TLockHolder holder;
      holder.pid = std::stoi(pid);
      std::ifstream comm("/proc/" + pid + "/comm");
      // If comm cannot be opened, getline fails and command stays empty.
      std::getline(comm, holder.command);
      holders.push_back(std::move(holder));
      // One matching descriptor is enough to list a process; its other descriptors are not read.
      break;
    }
  }
  return holders;
}

std::string DescribeLockHolders(const std::vector<TLockHolder>& holders) {
  if (holders.empty()) return "a program this account cannot see";
  // The wording follows the count: one holder gives "process 1234 (name)".
  std::string text = holders.size() == 1 ? "process " : "processes ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(holders[i].pid);
    if (!holders[i].command.empty()) text += " (" + holders[i].command + ")";
  }
  return text;
}

}  // namespace plat
