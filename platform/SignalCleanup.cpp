#include "platform/SignalCleanup.h"

#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot is free (0), being filled or emptied (1), or holds a path the
// handler may read (2). The handler only reads slots in state 2.
struct TSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};

TSlot gSlots[kMaxWorkFiles];

std::atomic<bool> gTerminalSaved{false};
int gTerminalFd = -1;
termios gTerminal;

void OnSignal(int signal) {
  for (TSlot& slot : gSlots) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  if (gTerminalSaved.load()) ::tcsetattr(gTerminalFd, TCSANOW, &gTerminal);
  // The default action ends the process as that signal would have.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

void InstallSignalCleanup() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal : kSignals) {
      struct sigaction previous {};
      ::sigaction(signal, nullptr, &previous);
      // A signal the parent chose to ignore (nohup) stays ignored.
      if (previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnSignal;
      ::sigemptyset(&action.sa_mask);
      for (int other : kSignals) ::sigaddset(&action.sa_mask, other);
      ::sigaction(signal, &action, nullptr);
    }
  });
}

TWorkFileGuard::TWorkFileGuard(const std::string& path) {
  InstallSignalCleanup();
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kMaxWorkFiles; ++i) {
    int expected = 0;
    if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].state.store(2);
    slot_ = i;
    return;
  }
}

TWorkFileGuard::~TWorkFileGuard() {
  if (slot_ >= 0) gSlots[slot_].state.store(0);
}

TTerminalGuard::TTerminalGuard(int fd, const termios& saved) {
  InstallSignalCleanup();
  gTerminalFd = fd;
  gTerminal = saved;
  gTerminalSaved.store(true);
}

TTerminalGuard::~TTerminalGuard() { gTerminalSaved.store(false); }

}  // namespace plat
