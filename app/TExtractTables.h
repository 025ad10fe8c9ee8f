#pragma once

#include <functional>
#include <memory>
#include <string>

#include "site/TRowSource.h"

namespace qel {

// Makes the row source behind one of the window's table components.
using TRowSourceFactory = std::function<std::unique_ptr<TRowSource>()>;

// The site's tables read through the fixture row source (the demo site and
// the tests), named with the site's table data extension.
TRowSourceFactory FixtureRowSourceFactory();

// The three tables the extract reads: the individuals source, the addresses
// and the phone numbers, each bound to the people database with the index and
// the fields the writers rely on.
struct TExtractTables {
  std::unique_ptr<TRowSource> INDVTable;
  std::unique_ptr<TRowSource> AddrTable;
  std::unique_ptr<TRowSource> PHNETable;

  static TExtractTables Make(const TRowSourceFactory& factory);

  // The individuals source: the people table, or the signed-on user's saved
  // search results in `userFolder` (a folder path). Closes it first.
  void UsePeopleTable();
  void UseSearchResults(const std::string& userFolder);

  // Closes the individuals, address and phone tables, in that order.
  void CloseAll();
};

// The file of the user's saved search results, whether or not it exists:
// the people data set folder, the user's folder name, "zkgesort" and the
// table data extension.
std::string SearchResultsFile(const std::string& userFolderName);
// The folder that holds it.
std::string SearchResultsFolder(const std::string& userFolderName);

}  // namespace qel
