/*
 * Checks WritePeopleCsv on hand-built rows: windows-1252 text, a last name with a comma and
 * quotes, an empty date, an over-long address and a phone. It compares each CSV line with the
 * expected text and looks for the key parts of load.sql.
 */
#include "tools/qelsite/PeopleCsv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/data/FieldDateTime.h"
#include "platform/TTempFolder.h"

namespace qel {
namespace {

// Binary mode keeps line ends as written, so getline splits only on \n and no \r is added or
// dropped.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PeopleCsvTest, WritesEachValueAsItsTableStoresIt) {
  TPeopleRows rows;
  // The individual number -12 checks that a negative smallint keeps its sign, and the empty date
  // checks that it becomes an empty field.
  rows.individuals = {{"002315", -12, "Jos\xE9", "O'Brien, \"Jr\"", "", "Single"}};
  rows.searchResults = rows.individuals;
  TAddressRow address;
  address.familyNumber = "42";
  address.addressType = "Home";
  address.address1 = "1200 Northern Prairie Agricultural Road, Unit";  // past the field's 40
  address.city =
      "Montr\xE9"
      "al";
  address.startDate = vorezi::DayNumberOf(2021, 6, 1);
  rows.addresses = {address};
  rows.phones = {{"42", 1, "P", "Work", "217-555-0199", "", "Y"}};
  const plat::TTempFolder folder;
  WritePeopleCsv(rows, folder.Path());

  const auto individuals = Lines(folder / "ZKPEINDV.csv");
  ASSERT_EQ(individuals.size(), 2u);
  EXPECT_EQ(individuals[0],
            "Family_Number,Individual_Number,First_Name,Last_Name,Date_Of_Birth,"
            "Marital_Status");
  // The last name is quoted because it holds a comma, and each of its quotes is doubled. The é
  // byte passes through unchanged, and the empty date leaves two commas side by side.
  EXPECT_EQ(individuals[1], "002315,-12,Jos\xE9,\"O'Brien, \"\"Jr\"\"\",,Single");
  // The search results use the individuals' layout, so the two files match line for line, header
  // included.
  EXPECT_EQ(Lines(folder / "zkgesort.csv"), individuals);
  const auto addresses = Lines(folder / "ZKPEADDR.csv");
  ASSERT_EQ(addresses.size(), 2u);
  // The address is cut to 40 characters, ending at the comma after Road, which makes it a quoted
  // field. The unset individual number is written as 0, the start date as 2021-06-01, and every
  // unset field is left empty.
  EXPECT_EQ(addresses[1],
            "42,0,Montr\xE9"
            "al,,,,Home,\"1200 Northern Prairie Agricultural Road,\",,,,,"
            "2021-06-01,,,,,,,,,,,");
  EXPECT_EQ(Lines(folder / "ZKPEPHNE.csv").at(1), "42,1,P,Work,217-555-0199,,Y");

  std::ifstream load(folder / "load.sql");
  std::stringstream sql;
  sql << load.rdbuf();
  // Checks each table's key, the WITHOUT ROWID ending, the phones' key taken from their secondary
  // index, and the quoted absolute path on the import line.
  for (const std::string& part :
       {std::string("PRIMARY KEY (Family_Number, Individual_Number)\n) WITHOUT ROWID;"),
        std::string("PRIMARY KEY (Family_Number, Individual_Number, Address_Type)"),
        std::string("PRIMARY KEY (Family_Number, Individual_Number, Phone_Flag, Description, "
                    "Phone_Number)"),
        ".import --csv --skip 1 \"" + folder / "ZKPEPHNE.csv" + "\" ZKPEPHNE",
        std::string("CREATE TABLE zkgesort (")}) {
    EXPECT_NE(sql.str().find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace qel
