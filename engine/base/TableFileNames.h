// How a table's files are named: the folder, the table name and the
// extension of each file; the reverse rule from a file name to a table name;
// and free names for temporary files. Extensions compare without regard to
// letter case, as names copied from a Windows site keep whatever case they had.
//
// Thread contract: pure functions (DiskNameTaken reads the folder); thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorezi {

// The folder followed by the trimmed base name whose data extension, when
// it has it, is replaced by `extension`; a base name without the data
// extension gets `extension` appended.
std::string TableFileName(std::string_view folder, std::string_view baseName,
                          std::string_view dataExtension, std::string_view extension);

// The table name of a file name: the extension is removed when it equals
// `extension` without regard to case; an empty `extension` removes any.
std::string TableNameFromFileName(std::string_view fileName, std::string_view extension = {});

// Whether a disk file of this name exists, a name that differs only in
// letter case counting as taken too.
bool DiskNameTaken(const std::string& path);

// The first of prefix + 0, 1, 2, ... + extension that `taken` says is free;
// empty after a million taken names, where a real folder never gets.
std::string FirstFreeName(const std::string& prefix, std::string_view extension,
                          const std::function<bool(const std::string&)>& taken);

// Scratch tables (query results, sort runs) are named for their owner:
// "~scratch<owner>-<n>", where owner is the number of the owner byte that
// their program holds in the place's lock file while it has the place open
// (see LockLayout.h) and n counts the owner's tables. A program killed
// without removing its scratch tables leaves its owner byte free, which is
// how the next user of the place knows that those tables are nobody's. A
// process id would not do: ids are reused, and a folder shared between
// machines or containers sees ids of different systems.
std::string ScratchTablePrefix(std::int32_t owner);
// The owner of a scratch table's file name ("~scratch3-12.idx" gives 3), or
// -1 for a name not made by ScratchTablePrefix.
std::int32_t ScratchTableOwner(std::string_view fileName);

}  // namespace vorezi
