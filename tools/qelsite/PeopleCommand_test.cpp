#include "tools/qelsite/PeopleCommand.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include "engine/files/FileFaults.h"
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

// The site's tables as the site's programs read them: each table (the
// phones by their second index) with the passwords the site file stores.
class RekeyTest : public PeopleCommandTest {
 protected:
  void SetUp() override {
    SetPasswords();
    ASSERT_EQ(Run({"people", "--individuals", "12", "--user", "DEMO"}), 0) << err_.str();
    expected_ = ReadAll(StoredPasswords());
    for (const auto& rows : expected_) ASSERT_FALSE(rows.empty());
  }
  std::string SiteFile() const { return prefix_ / "drive_c/winqel/QELFORM/qelsite.ini"; }
  std::vector<std::string> StoredPasswords() const {
    const TSiteFile site = TSiteFile::Read(SiteFile());
    return {site.DecodedPassword1(), site.DecodedPassword2()};
  }
  std::vector<std::vector<TPeopleRecord>> ReadAll(const std::vector<std::string>& passwords) const {
    const std::tuple<std::string, std::string, std::string> tables[] = {
        {Data(), "ZKPEINDV", ""},
        {Data(), "ZKPEADDR", ""},
        {Data(), "ZKPEPHNE", "ByFamilyPhone"},
        {Data("/DEMO"), kSearchResultsTableName, ""}};
    std::vector<std::vector<TPeopleRecord>> all;
    for (const auto& [folder, table, index] : tables)
      all.push_back(ReadPeopleTable(folder, table, passwords, index));
    return all;
  }
  // Every table reads as it was made with the passwords the site file stores.
  void ExpectReadableWithStoredPasswords() const {
    try {
      EXPECT_EQ(ReadAll(StoredPasswords()), expected_);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "a table does not open with the site file's passwords: " << e.what();
    }
    for (const std::string& folder : {Data(), Data("/DEMO")}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".rekey"), std::string::npos)
            << entry.path();
      }
    }
  }

  std::vector<std::vector<TPeopleRecord>> expected_;
};

// Old password 1 becomes new password 1 and old 2 new 2 in every table that
// used them, indexes and all; the old passwords open none of them after.
TEST_F(RekeyTest, ChangesEveryTableByPosition) {
  ASSERT_EQ(Run({"set-passwords", "--rekey"}, {"Third#3", "Fourth#4"}), 0) << err_.str();
  EXPECT_EQ(StoredPasswords(), (std::vector<std::string>{"Third#3", "Fourth#4"}));
  ExpectReadableWithStoredPasswords();
  // The individuals used the second password, the phones the first.
  EXPECT_EQ(ReadPeopleTable(Data(), "ZKPEINDV", {"Fourth#4"}), expected_[0]);
  EXPECT_EQ(ReadPeopleTable(Data(), "ZKPEPHNE", {"Third#3"}, "ByFamilyPhone"), expected_[2]);
  EXPECT_THROW(ReadPeopleTable(Data(), "ZKPEINDV", {"First#1", "Second#2"}), std::exception);
  EXPECT_THROW(ReadPeopleTable(Data("/DEMO"), kSearchResultsTableName, {"First#1", "Second#2"}),
               std::exception);
  for (const char* table : {"ZKPEINDV", "ZKPEPHNE", "zkgesort"}) {
    EXPECT_NE(out_.str().find(table), std::string::npos) << table << ": " << out_.str();
  }
  // Without --rekey the same change is still refused, and names --rekey.
  EXPECT_EQ(Run({"set-passwords"}, {"Fifth#5", "Sixth#6"}), 1);
  EXPECT_NE(err_.str().find("--rekey"), std::string::npos) << err_.str();
  EXPECT_EQ(StoredPasswords(), (std::vector<std::string>{"Third#3", "Fourth#4"}));
}

// A table held by another program stops the change: the tables changed
// before it are changed back, the site file keeps its passwords, and the
// message names the table.
TEST_F(RekeyTest, ATableInUseStopsTheChangeAndChangesNothing) {
  const std::string before = plat::ReadWholeFile(SiteFile());
  {
    vorezi::TDataEngine engine;
    StartSiteEngine(engine);
    vorezi::TDataTable::InstallTableFactory(engine);
    vorezi::TDataSession session(engine);
    for (const std::string& p : StoredPasswords()) session.AddPassword(p);
    vorezi::TDataDirectory& directory = vorezi::OpenDirectory(session, Data(), Data());
    vorezi::TTableRequest request;
    request.name = "ZKPEPHNE";
    directory.OpenTable(request);  // sorted last: the other tables are changed first
    EXPECT_EQ(Run({"set-passwords", "--rekey"}, {"Third#3", "Fourth#4"}), 1);
    vorezi::CloseDirectory(session, &directory);
  }
  EXPECT_NE(err_.str().find("ZKPEPHNE"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("changed back"), std::string::npos) << err_.str();
  EXPECT_EQ(plat::ReadWholeFile(SiteFile()), before);
  ExpectReadableWithStoredPasswords();
}

// A file operation that fails anywhere in the change, whichever it is, leaves
// every table readable with the passwords the site file then stores: the old
// ones (with the message naming the table) or, when the failure did not stop
// the change, the new ones.
TEST_F(RekeyTest, AFailureAtAnyPointLeavesEveryTableReadable) {
  // How many operations a whole change takes (each later one takes as many).
  vorezi::TFileFaults::Arm(UINT64_MAX, EIO);
  ASSERT_EQ(Run({"set-passwords", "--rekey"}, {"Pass#A", "Pass#B"}), 0) << err_.str();
  const std::uint64_t operations = vorezi::TFileFaults::Counted();
  vorezi::TFileFaults::Disarm();
  ASSERT_GT(operations, 20u);
  ExpectReadableWithStoredPasswords();
  int stopped = 0, changedBack = 0;
  const int points = 24;
  for (int i = 1; i <= points; ++i) {
    const std::uint64_t nth = operations * static_cast<std::uint64_t>(i) / (points + 1);
    SCOPED_TRACE("failing operation " + std::to_string(nth) + " of " + std::to_string(operations));
    const std::vector<std::string> olds = StoredPasswords();
    const std::vector<std::string> news = {"Pass#" + std::to_string(2 * i),
                                           "Pass#" + std::to_string(2 * i + 1)};
    vorezi::TFileFaults::Arm(nth, EIO);
    const int status = Run({"set-passwords", "--rekey"}, news);
    const bool fired = vorezi::TFileFaults::Fired();
    vorezi::TFileFaults::Disarm();
    EXPECT_TRUE(fired);
    if (status != 0) {
      ++stopped;
      EXPECT_EQ(StoredPasswords(), olds);
      EXPECT_TRUE(err_.str().find("ZKPE") != std::string::npos ||
                  err_.str().find("zkgesort") != std::string::npos)
          << err_.str();
      if (err_.str().find("changed back") != std::string::npos) ++changedBack;
    } else {
      EXPECT_EQ(StoredPasswords(), news);
    }
    ExpectReadableWithStoredPasswords();
  }
  // The sweep met failures midway, after tables had been changed.
  EXPECT_GT(stopped, 0);
  EXPECT_GT(changedBack, 0);
}

}  // namespace
}  // namespace qel
