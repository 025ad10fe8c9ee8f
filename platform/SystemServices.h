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
#include <string_view>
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

// The folder "vorezi-<uid>/" in `parent` (a folder with a trailing '/'),
// private to the effective user: made with mode 0700 when missing. An
// entry of that name that is already there is used only when it is a real
// folder (not a link to one), owned by the effective user, with no access
// for group or others; anything else throws EInOutError naming the folder
// and the fault, and nothing is made or used there. Returns the folder with
// a trailing '/'.
std::string PrivateFolderIn(const std::string& parent);

// Gives an existing file of the effective user mode 0600. The path is opened
// without following a link; a link, anything but a regular file, or a file of
// another user throws EInOutError and is left as it is.
void RestrictToOwner(const std::string& path);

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

// Why a file written whole cannot be put in place of `path` by a rename: empty
// when nothing is there or a regular file is; otherwise what is there ("a
// symbolic link", "a folder", "a device", "a named pipe", "a socket"). The
// link itself is looked at, never what it points to.
std::string ReplaceRefusal(const std::string& path);

// Gives the new file open on `fd` the mode and group of the regular file at
// `target`, which it is about to replace, so that an administrator's choice
// of who may read it holds (the group as far as the system lets this user
// give it). False, and nothing changed, when there is no such file.
bool CopyAccessOf(const std::string& target, int fd);

// A name beside `path` for a new file that replaces it when complete: the
// same folder, a hidden name ending in random letters. The caller creates it
// with O_EXCL, so a name that is taken (or a planted link) fails the create.
std::string SiblingTempName(const std::string& path);

// Replaces the file `name` (a plain name) of the folder open on `folderFd`
// by `bytes`, as a whole: they are written to a new file beside it (made
// with O_EXCL|O_NOFOLLOW under a SiblingTempName, removed on a signal),
// synced, and renamed over the target, and the folder is synced, so that a
// reader or a crash finds the earlier file or the whole new one. A new file
// gets `newMode` (less the umask); a file it replaces gives it its mode and
// group (as CopyAccessOf). A target that is not a regular file (a link, a
// folder, a device, a pipe) is refused untouched. `folderPath` names the
// folder in messages. Throws EInOutError; the new file is gone on failure.
void WriteWholeFileAt(int folderFd, const std::string& folderPath, const std::string& name,
                      std::string_view bytes, unsigned newMode = 0666);
// The same for `path`: its folder is opened once (following links in it,
// as the path's owner chose them), and the file is written there.
void WriteWholeFile(const std::string& path, std::string_view bytes, unsigned newMode = 0666);

// Overwrites memory that held a secret (a password, a key, a cipher state)
// with zeros in a way the compiler may not leave out, as it may a plain
// store into memory that is about to be freed.
void WipeMemory(void* data, std::size_t length);
// The same for a string's whole buffer (its capacity, not only its size);
// the string is left empty.
void WipeString(std::string& text);

}  // namespace plat
