// Reads a secret (a password) from standard input: on a terminal, after a
// prompt on standard error and without echo; the terminal gets its echo back
// however the read ends, a signal included.
#pragma once

#include <optional>
#include <string>

namespace plat {

bool StdinIsTerminal();

// A line of standard input without its line end, or nullopt at its end.
std::optional<std::string> ReadSecretLine(const std::string& prompt);

}  // namespace plat
