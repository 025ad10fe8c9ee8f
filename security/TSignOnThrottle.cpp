/*
 * Keeps a per-user count of refused sign-ons in a small file and sleeps before each attempt for a
 * time that doubles with the count; Record resets the count on success and adds one on refusal. A
 * link, a non-regular file or another user's file counts as zero and is never written.
 */
#include "security/TSignOnThrottle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/SystemServices.h"

namespace qel {

namespace {

// The account's own regular file, opened without following a link; -1 when
// there is none or it is not the account's.
int OpenOwn(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string TSignOnThrottle::DefaultPath() {
  return plat::TempFolder() + "zkgesec-" + std::to_string(::geteuid()) + ".refusals";
}

TSignOnThrottle::TSignOnThrottle(std::string path, TSleep sleep)
    : path_(std::move(path)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
}

int TSignOnThrottle::Refusals() const {
  const int fd = OpenOwn(path_, O_RDONLY);
  if (fd < 0) return 0;
  char text[16] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  // The zero-filled buffer keeps the text terminated; unreadable text gives 0, and the count stays
  // within 0 to 1000.
  return std::clamp(std::atoi(text), 0, 1000);
}

std::chrono::seconds TSignOnThrottle::WaitBeforeAttempt() {
  const int refusals = Refusals();
  if (refusals == 0) return std::chrono::seconds{0};
  // The wait is 2^(refusals-1) seconds, at most kMaxWait: 1 refusal waits 1 s, 3 wait 4 s; above
  // 7, kMaxWait is used directly, keeping the shift small.
  const std::chrono::seconds wait{
      refusals > 7 ? kMaxWait.count()
                   : std::min<long long>(kMaxWait.count(), 1LL << (refusals - 1))};
  sleep_(wait);
  return wait;
}

void TSignOnThrottle::Record(bool accepted) {
  if (accepted) {
    if (Refusals() != 0) Store(0);
    return;
  }
  Store(Refusals() + 1);
}

void TSignOnThrottle::Store(int refusals) const {
  const int fd = OpenOwn(path_, O_WRONLY | O_CREAT);
  if (fd < 0) return;
  const std::string text = std::to_string(refusals) + "\n";
  // Truncating first keeps a shorter count from leaving old digits behind.
  if (::ftruncate(fd, 0) == 0 && ::write(fd, text.data(), text.size()) < 0) {
    // A count that cannot be written costs only the next wait.
  }
  ::close(fd);
}

}  // namespace qel
