// Writes people rows (DemoPeople.h) as the site's encrypted engine tables.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/qelsite/DemoPeople.h"

namespace qel {

struct TPeopleTablesOptions {
  // The site file's two table passwords, in its order: the first encrypts
  // the addresses and phones, the second the individuals and the saved
  // search results.
  std::string password1, password2;
  // Tables of the same names are replaced; without it they are refused.
  bool replace = false;
  // Called now and then while a table fills, and once when it is full.
  std::function<void(const std::string& table, std::size_t written, std::size_t total)> progress;
};

// Makes ZKPEINDV, ZKPEADDR and ZKPEPHNE in `folder` (made when missing) with
// the site's engine settings, and inserts the rows, each table through one
// cursor with the table open exclusively. When one of them exists already
// and `replace` is not set, nothing is written and the engine error
// VOREZI_TABLEEXISTS is raised.
void WritePeopleTables(const TPeopleRows& rows, const std::string& folder,
                       const TPeopleTablesOptions& options);

// Makes the saved search results zkgesort in a user's data folder `folder`
// the same way, encrypted with the second password.
void WriteSearchResultsTable(const std::vector<TIndividualRow>& rows, const std::string& folder,
                             const TPeopleTablesOptions& options);

}  // namespace qel
