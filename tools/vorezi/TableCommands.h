// The tool's commands on whole tables, through the engine's table objects:
// create from a schema, print a table's schema, empty, rename, delete, and
// verify and repair of headers, records, counters and index trees.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vorezi {
class TDataEngine;
class TDataTable;
}  // namespace vorezi

namespace vorezi::tool {

struct TTableTarget {
  std::string folder;  // the table's folder
  std::string name;    // the table's base name
  std::vector<std::string> passwords;
  bool showProgress = false;  // progress of long work on err
  // A table whose index file is missing gets a new one (primary index only)
  // instead of being refused.
  bool rebuildIndex = false;
};

// Each returns the exit status (0 done, 1 refused or faults found) and lets
// engine errors pass to the caller.
int CreateTableFromSchema(TDataEngine& engine, const TTableTarget& target,
                          const std::string& schemaText, std::ostream& out);
// The password is printed only when asked for: the schema is often shared.
int PrintTableSchema(TDataEngine& engine, const TTableTarget& target, bool withPassword,
                     std::ostream& out);
int EmptyTable(TDataEngine& engine, const TTableTarget& target, std::ostream& out);
int RenameTable(TDataEngine& engine, const TTableTarget& target, const std::string& newName,
                std::ostream& out);
int DeleteTable(TDataEngine& engine, const TTableTarget& target, std::ostream& out);

// Makes the table's verify and repair check its indexes as the tool does:
// each tree's faults in detail, then the comparison with the records, which
// repair answers by rebuilding every index.
void InstallToolIndexCheck(TDataTable& table);

// Changes the password the table is enciphered with to `newPassword` (empty:
// the table becomes plain), through a copy that is verified with the new
// password before it takes the table's place (vorezi::RekeyTable). A table
// that another program or session has open is refused and left as it was.
int ChangeTablePassword(TDataEngine& engine, const TTableTarget& target,
                        const std::string& newPassword, std::ostream& out);

// Verify (or repair) through the table: nothing when the files cannot be
// opened as a table (a table with BLOB fields, an index file that is missing
// or whose header is beyond opening), so that the caller checks the files
// one by one instead.
std::optional<int> CheckTable(TDataEngine& engine, const TTableTarget& target, bool repair,
                              std::ostream& out, std::ostream& err);

}  // namespace vorezi::tool
