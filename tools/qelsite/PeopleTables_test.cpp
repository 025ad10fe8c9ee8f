/*
 * Tests WritePeopleTables and WriteSearchResultsTable in a temporary folder. It checks that rows
 * read back in index order and that each table is enciphered and opens only with its own password.
 * It also checks that a table opens only on an engine with the site's settings, is replaced only
 * on request, and is removed when a run fails. Expected rows go through StoredValues first, since
 * that is the form the tables keep. ReadPeopleTable reads each table, with both passwords unless a
 * case passes only one.
 */
#include "tools/qelsite/PeopleTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "platform/TTempFolder.h"
#include "tools/qelsite/PeopleTestSupport.h"

namespace qel {
namespace {

const char kPassword1[] = "DemoTable#01";
const char kPassword2[] =
    "DemoPeople\xA7"
    "002";  // windows-1252, as the site file gives it

// replace defaults to false, so existing tables are refused.
TPeopleTablesOptions Options(bool replace = false) {
  TPeopleTablesOptions options;
  options.password1 = kPassword1;
  options.password2 = kPassword2;
  options.replace = replace;
  return options;
}

// Converts rows into what the tables hold, so they compare equal with what is read back.
template <typename Row>
std::vector<TPeopleRecord> Stored(const std::vector<Row>& rows, const TPeopleTableLayout& layout) {
  std::vector<TPeopleRecord> records;
  for (const Row& row : rows) records.push_back(StoredValues(FieldValues(row), layout));
  return records;
}

// Rows in the order of a key: text byte by byte, numbers by value, as the
// engine orders the keys of a table of locale 0.
template <typename Row, typename Key>
std::vector<Row> SortedBy(std::vector<Row> rows, Key key) {
  // A stable sort keeps rows with equal keys in their given order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return key(a) < key(b); });
  return rows;
}

// Reads the whole file as raw bytes, for searching the enciphered data.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PeopleTablesTest : public ::testing::Test {
 protected:
  // The search results go in a user's folder under the data folder, as on a site.
  std::string People() const { return folder_ / "QELDATA"; }
  std::string User() const { return folder_ / "QELDATA/DEMO"; }
  // Only the search results live in the user folder; every other table is read from the data
  // folder.
  std::vector<TPeopleRecord> Read(const std::string& table, const std::string& index = {}) const {
    return ReadPeopleTable(table == kSearchResultsTableName ? User() : People(), table,
                           {kPassword1, kPassword2}, index);
  }

  plat::TTempFolder folder_;
};

TEST_F(PeopleTablesTest, TablesReadBackRowForRowInTheirIndexOrder) {
  // 2000 rows with seed 9 fill the individuals in two transactions of 1000.
  TPeopleRows rows = GeneratePeople(2000, 9);
  // A value longer than its field, which the engine cuts to the field.
  rows.addresses.front().address1 = "1200 Northern Prairie Agricultural Road, Unit";
  // Guards the premise that the address really is longer than its 40-character field.
  ASSERT_GT(rows.addresses.front().address1.size(), 40u);
  WritePeopleTables(rows, People(), Options());
  WriteSearchResultsTable(rows.searchResults, User(), Options());

  // std::tie compares the family number first, then the individual number: text byte by byte and
  // numbers by value, as the index orders them.
  const auto individualKey = [](const TIndividualRow& r) {
    return std::tie(r.familyNumber, r.individualNumber);
  };
  EXPECT_EQ(Read("ZKPEINDV"),
            Stored(SortedBy(rows.individuals, individualKey), IndividualsLayout()));
  EXPECT_EQ(Read(kSearchResultsTableName),
            Stored(SortedBy(rows.searchResults, individualKey), IndividualsLayout()));
  EXPECT_EQ(Read("ZKPEADDR"), Stored(SortedBy(rows.addresses,
                                              [](const TAddressRow& r) {
                                                return std::tie(r.familyNumber, r.individualNumber,
                                                                r.addressType);
                                              }),
                                     AddressesLayout()));
  // The phones' primary index is the engine's default: the order they were
  // inserted in. The program reads them by the secondary index.
  EXPECT_EQ(Read("ZKPEPHNE"), Stored(rows.phones, PhonesLayout()));
  // ByFamilyPhone is the phones' secondary index, and its fields give the sort key below.
  EXPECT_EQ(Read("ZKPEPHNE", "ByFamilyPhone"),
            Stored(SortedBy(rows.phones,
                            [](const TPhoneRow& r) {
                              return std::tie(r.familyNumber, r.individualNumber, r.phoneFlag,
                                              r.description, r.phoneNumber);
                            }),
                   PhonesLayout()));
}

TEST_F(PeopleTablesTest, EachTableIsEncipheredAndOpensOnlyWithItsPassword) {
  // DemoFamilies holds fixed rows that include the plain texts searched for below.
  const TPeopleRows rows = DemoFamilies();
  WritePeopleTables(rows, People(), Options());
  WriteSearchResultsTable(rows.searchResults, User(), Options());
  const struct {
    const char* table;
    std::string folder;
    const char* password;
    const char* other;
    const char* plainText;  // a value of its rows
  } cases[] = {
      {"ZKPEINDV", People(), kPassword2, kPassword1, "Holloway"},
      {"ZKPEADDR", People(), kPassword1, kPassword2, "Orchard Lane"},
      {"ZKPEPHNE", People(), kPassword1, kPassword2, "217-555-0199"},
      {kSearchResultsTableName, User(), kPassword2, kPassword1, "Lindqvist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_FALSE(ReadPeopleTable(c.folder, c.table, {c.password}).empty());
    // The other password alone fails with an engine error, so each table opens with exactly one of
    // the two passwords.
    EXPECT_THROW(ReadPeopleTable(c.folder, c.table, {c.other}), vorezi::EVOREZIEngineError);
    const std::string base = c.folder + "/" + c.table;
    const std::string data = FileBytes(base + ".qeldat");
    ASSERT_FALSE(data.empty());
    // The plain value must not appear among the data file's bytes, so the records are not stored
    // as written.
    EXPECT_EQ(data.find(c.plainText), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(base + ".qelidx"));
  }
}

TEST_F(PeopleTablesTest, TablesOpenOnlyOnAnEngineWithTheSiteSignature) {
  WritePeopleTables(DemoFamilies(), People(), Options());
  vorezi::TDataEngine engine;  // the site's extensions, the engine's own signature
  engine.SetTableDataExtension(".qeldat");
  engine.SetTableIndexExtension(".qelidx");
  engine.Start();
  vorezi::TDataTable::InstallTableFactory(engine);
  vorezi::TDataSession session(engine);
  session.AddPassword(kPassword2);
  vorezi::TDataDirectory& directory = vorezi::OpenDirectory(session, People(), People());
  vorezi::TTableRequest request;
  request.name = "ZKPEINDV";
  EXPECT_TRUE(directory.TableExists("ZKPEINDV", false, false));
  // The table is found, but a cursor cannot open it: this engine has the site's extensions but not
  // the signature that StartSiteEngine gives.
  EXPECT_THROW(vorezi::TDataCursor(directory, request), vorezi::EVOREZIEngineError);
  vorezi::CloseDirectory(session, &directory);
}

TEST_F(PeopleTablesTest, ExistingTablesAreReplacedOnlyWhenAskedTo) {
  const TPeopleRows demo = DemoFamilies();
  WritePeopleTables(demo, People(), Options());
  const TPeopleRows generated = GeneratePeople(50, 2);
  // Without replace, the second run must throw before writing, which leaves the demo counts
  // checked below.
  try {
    WritePeopleTables(generated, People(), Options());
    ADD_FAILURE() << "existing tables were overwritten";
  } catch (const vorezi::EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), vorezi::VOREZI_TABLEEXISTS);
  }
  EXPECT_EQ(Read("ZKPEINDV").size(), demo.individuals.size());
  EXPECT_EQ(Read("ZKPEPHNE").size(), demo.phones.size());

  // With replace, the generated rows take the place of the demo ones.
  WritePeopleTables(generated, People(), Options(/*replace=*/true));
  EXPECT_EQ(Read("ZKPEINDV").size(), generated.individuals.size());
  EXPECT_EQ(Read("ZKPEPHNE").size(), generated.phones.size());
}

TEST_F(PeopleTablesTest, ARunThatFailsLeavesNoTableBehind) {
  TPeopleRows rows = DemoFamilies();
  rows.phones.back().individualNumber = 40000;  // beyond a smallint field
  // The phones are made last, so the individuals and addresses are already whole when this throws;
  // all three must still be gone.
  EXPECT_THROW(WritePeopleTables(rows, People(), Options()), std::invalid_argument);
  // Both the data file and the index file of each table must be removed.
  for (const char* table : {"ZKPEINDV", "ZKPEADDR", "ZKPEPHNE"}) {
    EXPECT_FALSE(std::filesystem::exists(People() + "/" + table + ".qeldat")) << table;
    EXPECT_FALSE(std::filesystem::exists(People() + "/" + table + ".qelidx")) << table;
  }
}

}  // namespace
}  // namespace qel
