#pragma once

#include <string>

namespace plat {

// Where the paths of a Windows site live on this machine.
//
// A site keeps its data under one prefix folder, named by $QEL_PREFIX
// (default $HOME/.qel). It holds the machine registry (system.reg) and one
// folder per drive letter: "C:\QELTOVMK.DAT" is $QEL_PREFIX/drive_c/QELTOVMK.DAT.
// A path without a drive letter is a native path and is left where it is.

// The prefix folder, without a trailing separator.
std::string QelPrefix();

// Turns a path given by site data into a native path: every '\' becomes '/',
// and a leading drive letter "X:" maps to $QEL_PREFIX/drive_x.
std::string NativePath(const std::string& sitePath);

// Windows names are case-insensitive, and data copied from a Windows site keeps
// whatever case it had. Returns `path` when it exists as spelt; otherwise
// resolves it component by component, each taking the one entry of its folder
// whose name matches without regard to case. Components that match nothing
// are kept as given, so the result can be used to create a new file.
std::string ResolvePath(const std::string& path);

// Whether a file (not a folder) exists at `path`, after case resolution.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Creates `path` with every missing parent. Throws EInOutError on failure.
void ForceDirectories(const std::string& path);

// Adds a trailing '/' when `path` is not empty and has none.
std::string IncludeTrailingSeparator(const std::string& path);
std::string ExcludeTrailingSeparator(const std::string& path);

}  // namespace plat
