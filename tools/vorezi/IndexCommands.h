// The tool's work on a table's index file: the checks of "verify" (header
// and definitions, every tree, the free chain, and that each index holds
// exactly the keys of the live records) and the "keys" command, which lists
// the entries of an index in order.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace vorezi {
class TDataFile;
class TIndexFile;
class TTableCacheHooks;
}  // namespace vorezi

namespace vorezi::tool {

struct TKeysRequest {
  // In the table's code page; empty or "Primary": the primary index.
  std::string indexName;
  bool all = false;  // every index, each headed by its name
};

// What to do about a table whose index file is missing, after the words
// that say so.
inline constexpr const char* kLostIndexFileAdvice =
    "the table's secondary indexes and their uniqueness are unknown. Restore the index file from a "
    "backup, or make a new one with the primary index only (vorezi --rebuild-index) and add the "
    "other "
    "indexes again (vorezi add-index)";

// Checks the index file beside an open data file (dataPath is the data file's
// path), reporting each fault through print. A missing index file is a
// fault. Returns whether no fault was found.
bool VerifyIndexFile(TDataFile& data, const std::string& dataPath, TTableCacheHooks* hooks,
                     const std::function<void(const std::string&)>& print);

// The part of the check after the header and definitions, on an open index
// file: every tree, the page ownership and free chain, and that each index
// holds exactly the keys of the live records.
bool CheckIndexTrees(TDataFile& data, TIndexFile& file,
                     const std::function<void(const std::string&)>& print);

// Lists the indexes of the index file beside an open data file: each one's
// name, key fields, flags, key length and compression; says so when there
// is no index file or it does not open.
void PrintIndexList(TDataFile& data, const std::string& dataPath, TTableCacheHooks* hooks,
                    std::ostream& out);

// Prints the entries of one index (or all) in key order, one a line: the key
// in lower-case hexadecimal, a blank, the record number. An index name the
// table lacks raises 10022, as selecting that index would. A fault met on
// the way (a damaged tree) goes to `fault`, and the listing goes on where it
// can; returns whether none was met, so that a listing of a damaged index is
// never taken for a complete one.
bool PrintIndexKeys(TDataFile& data, const std::string& dataPath, TTableCacheHooks* hooks,
                    const TKeysRequest& request, std::ostream& out,
                    const std::function<void(const std::string&)>& fault);

}  // namespace vorezi::tool
