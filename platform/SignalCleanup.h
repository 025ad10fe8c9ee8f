// What must not outlive a program that a user or the system stops (SIGINT,
// SIGTERM, SIGHUP): work files that would be left half-written, and a
// terminal whose echo a password prompt turned off.
//
// The first registration installs handlers for the three signals. A handler
// removes the registered files and gives the terminal its saved settings with
// async-signal-safe calls only, then lets the signal's default action end the
// process, so that the parent still sees it killed by that signal.
//
// Thread contract: registrations are thread-safe; a fixed number of files
// (kMaxWorkFiles) can be registered at a time, further ones are not removed
// on a signal (they are still removed by their owner's normal cleanup).
#pragma once

#include <string>

struct termios;

namespace plat {

inline constexpr int kMaxWorkFiles = 32;

// Registers a work file for removal on a signal while the object lives.
class TWorkFileGuard {
 public:
  explicit TWorkFileGuard(const std::string& path);
  ~TWorkFileGuard();
  TWorkFileGuard(const TWorkFileGuard&) = delete;
  TWorkFileGuard& operator=(const TWorkFileGuard&) = delete;

 private:
  int slot_ = -1;
};

// Remembers the terminal settings of `fd` to be put back on a signal while
// the object lives (a prompt that turns echo off holds one).
class TTerminalGuard {
 public:
  TTerminalGuard(int fd, const termios& saved);
  ~TTerminalGuard();
  TTerminalGuard(const TTerminalGuard&) = delete;
  TTerminalGuard& operator=(const TTerminalGuard&) = delete;
};

// Installs the handlers now (registrations do it too); for programs that
// want their default cleanup before any file exists.
void InstallSignalCleanup();

}  // namespace plat
