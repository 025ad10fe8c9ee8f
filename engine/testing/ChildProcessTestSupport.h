// Test support for tests between programs: another program to share files
// and hold locks against this one. It is this test program started anew
// from /proc/self/exe with a helper flag ("--file-helper", "--lock-helper"),
// so that it opens its own descriptors and takes its own open-file-
// description locks: a forked copy would share ours and prove nothing.
//
// The helper reads commands, one per line, on its standard input and
// answers one line each on its standard output; it ends when its input
// closes or when it is killed. A test file makes its helper with
// RunAsHelper below, which takes the process over before the tests start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vorezi::testing {

// This process's arguments as the kernel keeps them (argv[0] first).
inline std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// In a helper: one answer line to the test.
inline void ReplyToTest(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(1, text.data(), text.size()) < 0) ::_exit(3);
}

// In a helper: the next command line from the test, without its newline;
// false when the input ended.
inline bool NextCommand(std::string& line) {
  line.clear();
  char c;
  while (::read(0, &c, 1) == 1) {
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

// When this process was started with `flag` and at least minArgs arguments
// after it, runs `helper` with the whole argument list and exits with its
// status; otherwise returns false. Call it from a namespace-scope
// initialiser so that it runs before the test framework.
inline bool RunAsHelper(const std::string& flag, std::size_t minArgs,
                        const std::function<int(const std::vector<std::string>&)>& helper) {
  const std::vector<std::string> args = ProcessArguments();
  if (args.size() >= 2 + minArgs && args[1] == flag) ::_exit(helper(args));
  return false;
}

class TChildProcess {
 public:
  // Starts this executable with `flag` and the arguments.
  TChildProcess(const std::string& flag, const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> all{"/proc/self/exe", flag};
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
  ~TChildProcess() {
    if (pid_ > 0) Kill();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  void Send(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("helper input closed");
    }
  }
  // The next answer line, or nothing when none comes within timeoutMs or
  // the helper ended.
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
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The next answer line; empty when none came.
  std::string ReadLine(int timeoutMs = 20000) { return Answer(timeoutMs).value_or(""); }
  // Sends a command and waits for its answer (empty when none came).
  std::string Ask(const std::string& command, int timeoutMs = 20000) {
    Send(command);
    return ReadLine(timeoutMs);
  }
  pid_t Pid() const { return pid_; }
  // Ends the helper at once, as a crash would; its wait status.
  int Kill() {
    ::kill(pid_, SIGKILL);
    return Wait();
  }
  // Lets the helper end normally (it closes its files and exits); its wait
  // status.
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
