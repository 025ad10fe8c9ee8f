/*
 * Reads one line from standard input, turning echo off around the read only when stdin is a
 * terminal whose settings could be fetched.
 */
#include "platform/SecretPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "platform/SignalCleanup.h"

namespace plat {

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  std::string line;
  termios saved{};
  const bool terminal = StdinIsTerminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  std::unique_ptr<TTerminalGuard> guard;
  if (terminal) {
    std::cerr << prompt << std::flush;
    // The guard exists before echo goes off, so a signal from then on restores the saved settings.
    guard = std::make_unique<TTerminalGuard>(STDIN_FILENO, saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The guard is dropped only after the settings are back.
    guard.reset();
    // The typed newline was not echoed; this ends the prompt line.
    std::cerr << "\n";
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace plat
