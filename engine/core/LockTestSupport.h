// Test support for locking between programs: another program to hold locks
// against this one. It is this test program started anew from
// /proc/self/exe with "--lock-helper", so that it opens its own descriptors
// and takes its own open-file-description locks (a forked copy would share
// ours). It reads one command per line on its standard input and answers
// one line per command; it ends when its input closes or when it is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vorezi::testing {

class TLockHelper {
 public:
  explicit TLockHelper(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> all{"/proc/self/exe", "--lock-helper"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~TLockHelper() {
    if (pid_ > 0) Kill();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  TLockHelper(const TLockHelper&) = delete;
  TLockHelper& operator=(const TLockHelper&) = delete;

  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("helper input closed");
    }
  }
  // The next answer line, or nothing when none comes within timeoutMs.
  std::optional<std::string> Answer(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const std::size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd pfd{output_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;  // the helper ended
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Sends a command and waits for its answer (empty when none came).
  std::string Ask(const std::string& command, int timeoutMs = 20000) {
    Send(command);
    return Answer(timeoutMs).value_or("");
  }
  // Ends the helper at once, as a crash would.
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  // Lets the helper end normally; its exit status.
  int Finish() {
    ::close(input_);
    input_ = -1;
    return Wait();
  }

 private:
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

}  // namespace vorezi::testing
