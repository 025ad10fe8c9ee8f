#pragma once

#include <memory>
#include <string>

#include "site/TqeltTable.h"

namespace qel {

// The window's three table components: the individuals source, the
// addresses and the phone numbers, each bound to the people database with
// the index and the fields the writers rely on (a field missing from a
// table fails its open, naming the field and the table).
struct TExtractTables {
  std::unique_ptr<TqeltTable> INDVTable;
  std::unique_ptr<TqeltTable> AddrTable;
  std::unique_ptr<TqeltTable> PHNETable;

  static TExtractTables Make();

  // The individuals source: the people table, or the signed-on user's saved
  // search results in `userFolder` (a folder path). Closes it first.
  void UsePeopleTable();
  void UseSearchResults(const std::string& userFolder);

  // Closes the individuals, address and phone tables, in that order.
  void CloseAll();

  // Refuses, before any table is opened, a table whose index file is
  // missing: its message names the table, the file and what to do. The
  // engine would refuse it too, as a file that does not exist; a new index
  // file would have only the primary index and lose the others.
  void CheckIndexFiles() const;
};

// The file of the user's saved search results, whether or not it exists:
// the people data set folder, the user's folder name, "zkgesort" and the
// engine's table data extension (asking for it creates the connection
// module on first use).
std::string SearchResultsFile(const std::string& userFolderName);
// The folder that holds it.
std::string SearchResultsFolder(const std::string& userFolderName);

}  // namespace qel
