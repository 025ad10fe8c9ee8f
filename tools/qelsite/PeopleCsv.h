// Writes people rows (DemoPeople.h) as CSV files that the sqlite3 shell
// loads, so that the same rows can be queried outside the engine.
#pragma once

#include <string>

#include "tools/qelsite/DemoPeople.h"

namespace qel {

// Writes <TABLE>.csv for ZKPEINDV, ZKPEADDR, ZKPEPHNE and zkgesort into
// `folder` (made when missing), and load.sql, which makes the four tables
// with their natural primary keys (the phones' is the index the program
// reads them by) and imports the files:  sqlite3 people.db < load.sql
//
// Each file starts with a line of the field names. Values are as the tables
// store them (StoredText): windows-1252 bytes, never UTF-8, so that text
// compares byte for byte as the engine's keys do; dates as yyyy-mm-dd; a
// NULL is an empty field, which the shell imports as ''. Throws
// std::runtime_error when a file cannot be written.
void WritePeopleCsv(const TPeopleRows& rows, const std::string& folder);

}  // namespace qel
