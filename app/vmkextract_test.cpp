// Runs the headless command as a separate program on a small site, signing
// on through the real security library in its unattended mode.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "app/ExtractModel.h"
#include "app/TestSite.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "security/TUserStore.h"

namespace qel {
namespace {

// Another program of the site that holds a people table open exclusively
// (argument 2 the folder, 3 the table, 4 its password) until its input ends.
int RunExclusiveHolder(const std::vector<std::string>& args) {
  vorezi::TDataEngine engine;
  StartSiteEngine(engine);
  vorezi::TDataTable::InstallTableFactory(engine);
  vorezi::TDataSession session(engine);
  session.AddPassword(args.at(4));
  vorezi::TDataDirectory& directory = session.Directories().Open("people", args.at(2), false);
  vorezi::TTableRequest request;
  request.name = args.at(3);
  request.exclusive = true;
  vorezi::TDataCursor cursor(directory, request);
  vorezi::testing::ReplyToTest("holding");
  std::string line;
  while (vorezi::testing::NextCommand(line)) {
  }
  return 0;
}

[[maybe_unused]] const bool kIsExclusiveHolder =
    vorezi::testing::RunAsHelper("--exclusive-holder", 3, RunExclusiveHolder);

class HeadlessCommandTest : public ::testing::Test {
 protected:
  HeadlessCommandTest() {
    const std::string forms = site_ / "drive_c/winqel/QELFORM";
    std::filesystem::create_directories(forms);
    std::filesystem::copy_file(ZKGESEC_PATH, forms + "/libzkgesec.so");
    TUserStore store;
    store.SetUser("demo", "pw", "DEMO", 1000);
    store.Save(forms + "/zkgesec.users");
    credentials_ = site_.Write("credentials", "user=demo\npassword=pw\n");
    ::chmod(credentials_.c_str(), 0600);
    site_.Individuals(
        {{{"Family_Number", "42"}, {"Individual_Number", "1"}, {"First_Name", "Al"}},
         {{"Family_Number", "42"}, {"Individual_Number", "2"}, {"First_Name", "Bea"}}});
    site_.Addresses({});
    site_.Phones({});
    site_.SearchResults("DEMO", {{{"Family_Number", "7"}, {"Individual_Number", "3"}}});
  }

  // Runs `program` with `args` after the shell commands `setup`; returns
  // its exit status and its output, standard error included (redirections
  // of standard output in `args` leave standard error to the output).
  int Run(const std::string& args, std::string& output, const std::string& setup = "",
          const char* program = VMKEXTRACT_PATH) {
    const std::string command = setup + "QEL_PREFIX='" + site_.Path() + "' ZKGESEC_CREDENTIALS='" +
                                credentials_ + "' '" + program + "' 2>&1 " + args + " </dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    output.clear();
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing::TTestSite site_;
  std::string credentials_;
};

TEST_F(HeadlessCommandTest, SignsOnWritesBothFilesAndEndsWithProcessComplete) {
  std::string output;
  EXPECT_EQ(Run("", output), 0) << output;
  EXPECT_EQ(output, "Process Complete!\n");  // no progress bar: the output is no terminal
  EXPECT_EQ(site_.Extract().substr(0, 12), "00004201 Al ");
  EXPECT_EQ(site_.Extract().size(), 2 * 195u);
  EXPECT_EQ(site_.Profile().substr(0, 7), "Address");

  EXPECT_EQ(Run("--search-results", output), 0) << output;
  EXPECT_EQ(site_.Extract().substr(0, 8), "00000703");
}

// Individuals the extract cannot hold are named on standard error too, for
// the log of an unattended run.
TEST_F(HeadlessCommandTest, IndividualsLeftOutAreNamedOnStandardError) {
  site_.Individuals(
      {{{"Family_Number", "42"}, {"Individual_Number", "1"}, {"First_Name", "Al"}},
       {{"Family_Number", "42"}, {"Individual_Number", "100"}, {"First_Name", "Bea"}}});
  std::string errors;
  EXPECT_EQ(Run(">/dev/null", errors), 0) << errors;
  EXPECT_EQ(errors,
            "vmkextract: 1 individual was left out: individual numbers above 99 or below -9 do not "
            "fit the "
            "extract's two-character column. family 42, individual 100.\n");
}

// A random encrypted site: the extract of the whole people table and of the
// user's search results is what the rows call for, byte for byte.
TEST_F(HeadlessCommandTest, TheExtractOfARandomSiteIsWhatItsRowsCallFor) {
  const auto model = testing::TModelSite::Random(400, 20261212);
  model.WriteTo(site_);
  std::vector<testing::TModelPerson> search;
  for (std::size_t i = 0; i < model.people.size(); i += 7) search.push_back(model.people[i]);
  site_.SearchResults("DEMO", testing::TModelSite::PeopleRows(search));
  std::string output;
  ASSERT_EQ(Run("", output), 0) << output;
  EXPECT_EQ(site_.Extract(), model.Extract(model.people));
  ASSERT_EQ(Run("--search-results", output), 0) << output;
  EXPECT_EQ(site_.Extract(), model.Extract(search));
}

// Tables the run cannot read end it with the engine's error, naming what is
// wrong, and leave the earlier extract as it was.
TEST_F(HeadlessCommandTest, UnreadableTablesEndTheRunAndKeepTheEarlierExtract) {
  const struct {
    const char* name;
    std::function<void(testing::TTestSite&)> spoil;
    std::vector<std::string> expected;
  } cases[] = {
      {"a password the site does not have",
       [](testing::TTestSite& site) {
         site.Table(site.Data(""),
                    testing::LayoutTable(AddressesLayout(), "ZKPEADDR", "NotTheSites#1", {}));
       },
       {"VOREZI Engine Error # 10498", "ZKPEADDR"}},
      {"a declared field missing",
       [](testing::TTestSite& site) {
         auto table =
             testing::LayoutTable(PhonesLayout(), "ZKPEPHNE", testing::kTablePassword1, {});
         table.columns.pop_back();  // Listed
         site.Table(site.Data(""), table);
       },
       {"Field 'Listed' not found in table 'ZKPEPHNE'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.Addresses({});
    site_.Phones({});
    c.spoil(site_);
    site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
    std::string output;
    EXPECT_EQ(Run("", output), 1) << output;
    for (const auto& text : c.expected) EXPECT_NE(output.find(text), std::string::npos) << output;
    EXPECT_EQ(site_.Extract(), "earlier\r\n");
  }
}

TEST_F(HeadlessCommandTest, ATableHeldExclusivelyByAnotherProgramIsASharingError) {
  site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
  vorezi::testing::TChildProcess holder("--exclusive-holder",
                                        {site_.Data(""), "ZKPEINDV", testing::kTablePassword2});
  ASSERT_EQ(holder.ReadLine(), "holding");
  std::string output;
  EXPECT_EQ(Run("", output), 1) << output;
  EXPECT_NE(output.find("VOREZI Engine Error # 11013"), std::string::npos) << output;
  EXPECT_EQ(site_.Extract(), "earlier\r\n");
  // The control: once the other program has let go, the same run succeeds.
  holder.Kill();
  EXPECT_EQ(Run("", output), 0) << output;
}

TEST_F(HeadlessCommandTest, FailuresPrintTheErrorWithItsDetailsAndExitNonZero) {
  std::filesystem::remove(site_.Data("ZKPEPHNE.qeldat"));
  std::string output;
  EXPECT_EQ(Run("", output), 1);
  EXPECT_NE(output.find("VOREZI Engine Error # 11010"), std::string::npos) << output;
  EXPECT_NE(output.find("ZKPEPHNE.qeldat' does not exist"), std::string::npos) << output;
  EXPECT_NE(output.find("ERROR CLASS: EVOREZIEngineError\n"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(site_ / "drive_c/QELTOVMK.DAT"));

  ::chmod(credentials_.c_str(), 0644);
  EXPECT_EQ(Run("", output), 3);
  EXPECT_NE(output.find("refused"), std::string::npos) << output;
  EXPECT_EQ(Run("--bogus", output), 2);
}

TEST_F(HeadlessCommandTest, HelpVersionAndUsageErrorsOfBothPrograms) {
  for (const char* program : {VMKEXTRACT_PATH, VMKWINET_PATH}) {
    const std::string name = std::filesystem::path(program).filename().string();
    std::string output;
    for (const char* help : {"--help", "-h"}) {
      EXPECT_EQ(Run(help, output, "", program), 0) << name;
      EXPECT_EQ(output.rfind("usage: " + name, 0), 0u) << output;
      EXPECT_NE(output.find("exit status: 0 done"), std::string::npos) << output;
    }
    EXPECT_EQ(Run("--version", output, "", program), 0) << name;
    EXPECT_TRUE(std::regex_match(output, std::regex(name + " [0-9]+\\.[0-9]+\n"))) << output;
    EXPECT_EQ(Run("--bogus", output, "", program), 2) << name;
    EXPECT_EQ(output, name + ": unknown option --bogus\nsee " + name + " --help\n");
  }
}

TEST_F(HeadlessCommandTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
  std::string output;
  EXPECT_EQ(Run(">/dev/full", output), 1);
  EXPECT_EQ(output, "vmkextract: standard output could not be written: No space left on device\n");
  EXPECT_EQ(Run("--help >/dev/full", output), 1);
  EXPECT_EQ(output, "vmkextract: standard output could not be written: No space left on device\n");
}

TEST_F(HeadlessCommandTest, AnExtractThatCannotBeWrittenLeavesTheEarlierOne) {
  testing::Rows six;
  for (int i = 1; i <= 6; ++i)
    six.push_back({{"Family_Number", "42"}, {"Individual_Number", std::to_string(i)}});
  site_.Individuals(six);
  site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
  // Files of at most 1024 bytes: the profile (884) fits, the extract of six
  // individuals (1170) does not, and its last writes fail with EFBIG.
  std::string output;
  EXPECT_EQ(Run("", output, "trap '' XFSZ; ulimit -f 2; "), 1) << output;
  EXPECT_NE(output.find("QELTOVMK.DAT\": File too large\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("Process Complete!"), std::string::npos) << output;
  EXPECT_EQ(site_.Extract(), "earlier\r\n");
  for (const auto& entry : std::filesystem::directory_iterator(site_ / "drive_c")) {
    EXPECT_EQ(entry.path().filename().string().rfind(".QELTOVMK", 0), std::string::npos)
        << entry.path();
  }
}

TEST_F(HeadlessCommandTest, ALibraryThatDoesNotLoadIsExplainedByTheLoader) {
  const std::string library = site_ / "drive_c/winqel/QELFORM/libzkgesec.so";
  site_.Write("drive_c/winqel/QELFORM/libzkgesec.so", "not a library");
  std::string output;
  EXPECT_EQ(Run("", output), 3);
  EXPECT_EQ(output.rfind(
                "Could not initilize ZKGESEC.DLL\nvmkextract: not signed on\n" + library + ": ", 0),
            0u)
      << output;
  EXPECT_NE(output.find("ELF"), std::string::npos) << output;  // the loader's own reason
}

}  // namespace
}  // namespace qel
