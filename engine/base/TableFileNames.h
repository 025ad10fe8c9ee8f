// How a table's files are named: the folder, the table name and the
// extension of each file; the reverse rule from a file name to a table name;
// and free names for temporary files. Extensions compare without regard to
// letter case, as names copied from a Windows site keep whatever case they had.
//
// Thread contract: pure functions (DiskNameTaken reads the folder); thread-safe.
#pragma once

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

}  // namespace vorezi
