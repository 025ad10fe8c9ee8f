// Test support for cases that need a second local account: root reads and
// writes every file whatever its mode, and the tests run as root, so a file
// that "this user may not read" is shown by a forked child that gives up
// root for the unprivileged account 65534 before it acts.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace vorezi::testing {

// The account the child becomes when the test runs as root.
inline constexpr uid_t kOtherUserId = 65534;

// Runs `work` in a forked child as another user (kOtherUserId when the test
// runs as root, else the test's own account, which is already not root) and
// returns the text it returned; nothing when the child could not drop its
// privileges or did not finish.
inline std::optional<std::string> RunAsOtherUser(const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    if (::geteuid() == 0 && (::setgid(kOtherUserId) != 0 || ::setuid(kOtherUserId) != 0))
      ::_exit(99);
    const std::string report = work();
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(channel[1], report.data() + done, report.size() - done);
      if (n <= 0) ::_exit(98);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return report;
}

}  // namespace vorezi::testing
