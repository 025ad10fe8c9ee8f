// The operating-system services that the engine and the program share: the
// current and temporary folders, thread identity, random bytes and folder
// listings. Each rule is decided here once, so that every caller behaves the
// same; paths and their case-insensitive resolution are in DrivePath.h.
//
// Thread contract: thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The process's current folder (GetCurrentDirectory), without a trailing
// '/' unless it is the root. When the system cannot name it (it was removed,
// or it cannot be read), "." is returned: relative paths still reach the
// right place through it, where guessing a folder would not.
std::string CurrentFolder();

// The folder for temporary files (GetTempPath): $TMPDIR when set and not
// empty, else /tmp, always with a trailing '/'.
std::string TempFolder();

// The calling thread's system identity (GetCurrentThreadId).
std::uint32_t CurrentThreadId();

// The first five digits of the thread identity: the stem of the temporary
// file and table names that the thread makes.
std::string ThreadNameStem();

// Fills `buffer` with bytes from the kernel's random source; throws
// std::system_error when the source fails.
void RandomBytes(void* buffer, std::size_t length);

// The names in `folder` ("" is the root), without "." and "..", in the order
// the system lists them; empty when the folder cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);

// Keeps the process's memory (table passwords, keys, decrypted records) out
// of core files: no core is written and the process is not dumpable, which
// also keeps other processes of the same user from attaching to it. Programs
// call it first thing; it returns whether both settings took.
bool KeepMemoryOutOfCoreDumps();

}  // namespace plat
