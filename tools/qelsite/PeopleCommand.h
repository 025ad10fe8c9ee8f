// "qelsite people": makes a site's people tables from made-up people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace qel {

struct TPeopleCommand {
  bool demo = false;  // the demo site's families instead of made-up ones
  std::size_t individuals = 1000;
  std::uint64_t seed = 1;
  std::string formsFolder;  // where the site file with the passwords lies
  std::string dataFolder;   // the tables' folder; "" is the people data set folder
  std::string userFolder;   // a user's folder name for the saved search results, or ""
  std::string csvFolder;    // where the CSV files go too, or ""
  bool replace = false;     // replace tables of the same names
};

// Makes the tables as the command says, reporting what it made on `out` and
// the progress of long tables on `err`. Throws on failure: a site file
// without table passwords, tables that exist already, engine errors.
void RunPeopleCommand(const TPeopleCommand& command, std::ostream& out, std::ostream& err);

}  // namespace qel
