#include "tools/qelsite/PeopleCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/TTempFolder.h"
#include "site/TSiteFile.h"
#include "tools/qelsite/PeopleTestSupport.h"
#include "tools/qelsite/TSiteTool.h"

namespace qel {
namespace {

// A site whose forms folder and people data set are under C:\winqel, and
// "qelsite" run on it with the given input lines.
class PeopleCommandTest : public ::testing::Test {
 protected:
  PeopleCommandTest() {
    prefix_.Write("system.reg",
                  "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n"
                  "\"FormDirectory\"=\"C:\\\\winqel\"\r\n\"DataDirectory\"=\"C:\\\\winqel\"\r\n");
    prefix_.Write("drive_c/winqel/QELFORM/.keep", "");
  }
  int Run(const std::vector<std::string>& args, std::vector<std::string> lines = {}) {
    out_.str("");
    err_.str("");
    TSiteToolIo io{out_, err_,
                   [&lines](const std::string&) -> std::optional<std::string> {
                     if (lines.empty()) return std::nullopt;
                     std::string line = lines.front();
                     lines.erase(lines.begin());
                     return line;
                   },
                   false, ""};
    return RunSiteTool(args, io);
  }
  void SetPasswords() {
    ASSERT_EQ(Run({"set-passwords"}, {"First#1", "Second#2"}), 0) << err_.str();
  }
  std::string Data(const std::string& path = {}) const {
    return prefix_ / ("drive_c/winqel/QELDATA" + path);
  }

  plat::TTempPrefix prefix_;
  std::ostringstream out_, err_;
};

TEST_F(PeopleCommandTest, UsageErrorsChangeNothing) {
  SetPasswords();
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"people", "extra"}, "people takes no arguments"},
      {{"people", "--individuals", "many"}, "--individuals takes a whole number from 0 to 2000000"},
      {{"people", "--individuals", "2000001"}, "--individuals takes a whole number"},
      {{"people", "--individuals", "-5"}, "--individuals takes a whole number"},
      {{"people", "--seed", "18446744073709551616"}, "--seed takes a whole number"},
      {{"people", "--individuals"}, "--individuals needs a value"},
      {{"people", "--demo", "--seed", "3"}, "--demo makes the demo families"},
      {{"people", "--alphabet", "x"}, "people takes no option --alphabet"},
      {{"users", "--individuals", "3"}, "users takes no option --individuals"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), 2) << c.args[1];
    EXPECT_NE(err_.str().find(c.error), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("Try 'qelsite --help'"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(Data("/ZKPEINDV.qeldat")));
}

TEST_F(PeopleCommandTest, MakesTheTablesWithTheSiteFilesPasswords) {
  SetPasswords();
  const std::string csv = prefix_ / "csv";
  ASSERT_EQ(Run({"people", "--individuals", "300", "--seed", "4", "--user", "DEMO", "--csv", csv}),
            0)
      << err_.str();
  const TPeopleRows rows = GeneratePeople(300, 4);
  EXPECT_EQ(ReadPeopleTable(Data(), "ZKPEINDV", {"Second#2"}).size(), 300u);
  EXPECT_EQ(ReadPeopleTable(Data(), "ZKPEPHNE", {"First#1"}), [&] {
    std::vector<TPeopleRecord> expected;
    for (const auto& p : rows.phones)
      expected.push_back(StoredValues(FieldValues(p), PhonesLayout()));
    return expected;
  }());
  EXPECT_EQ(ReadPeopleTable(Data("/DEMO"), kSearchResultsTableName, {"Second#2"}).size(),
            rows.searchResults.size());
  for (const char* file :
       {"ZKPEINDV.csv", "ZKPEADDR.csv", "ZKPEPHNE.csv", "zkgesort.csv", "load.sql"}) {
    EXPECT_TRUE(std::filesystem::exists(csv + "/" + file)) << file;
  }
  EXPECT_NE(out_.str().find("300 individuals"), std::string::npos) << out_.str();

  // Run again, the tables stay unless --replace is given.
  EXPECT_EQ(Run({"people", "--demo"}), 1);
  EXPECT_NE(err_.str().find("--replace"), std::string::npos) << err_.str();
  EXPECT_EQ(ReadPeopleTable(Data(), "ZKPEINDV", {"Second#2"}).size(), 300u);
  ASSERT_EQ(Run({"people", "--demo", "--replace"}), 0) << err_.str();
  EXPECT_EQ(ReadPeopleTable(Data(), "ZKPEINDV", {"Second#2"}).size(),
            DemoFamilies().individuals.size());
}

TEST_F(PeopleCommandTest, RefusesASiteWithoutPasswordsAndAUserFolderOutsideTheDataSet) {
  TSiteFile{"0123456789ABCDEFFEDCBA9876543210", "", ""}.Write(prefix_ /
                                                              "drive_c/winqel/QELFORM/qelsite.ini");
  EXPECT_EQ(Run({"people", "--demo"}), 1);
  EXPECT_NE(err_.str().find("no table passwords"), std::string::npos) << err_.str();
  SetPasswords();
  EXPECT_EQ(Run({"people", "--demo", "--user", "../elsewhere"}), 1);
  EXPECT_FALSE(std::filesystem::exists(Data("/ZKPEINDV.qeldat")));
  EXPECT_FALSE(std::filesystem::exists(prefix_ / "drive_c/winqel/elsewhere"));
}

// New passwords that the site's tables do not use would lock the site's
// programs out of them: set-passwords refuses and the site file stays.
TEST_F(PeopleCommandTest, SetPasswordsKeepsThePasswordsTheTablesUse) {
  SetPasswords();
  ASSERT_EQ(Run({"people", "--individuals", "3", "--user", "DEMO"}), 0) << err_.str();
  const std::string site = prefix_ / "drive_c/winqel/QELFORM/qelsite.ini";
  const std::string before = plat::ReadWholeFile(site);
  EXPECT_EQ(Run({"set-passwords"}, {"Third#3", "Fourth#4"}), 1);
  // The encrypted ones of the tables made: the individuals and the search results.
  for (const char* table : {"ZKPEINDV", "zkgesort"}) {
    EXPECT_NE(err_.str().find(table), std::string::npos) << table << ": " << err_.str();
  }
  EXPECT_EQ(plat::ReadWholeFile(site), before);
  // The same passwords, in either order, are taken.
  EXPECT_EQ(Run({"set-passwords"}, {"Second#2", "First#1"}), 0) << err_.str();
  EXPECT_EQ(Run({"set-passwords"}, {"First#1", "Second#2"}), 0) << err_.str();
}

}  // namespace
}  // namespace qel
