// Runs the headless command as a separate program on a small site, signing
// on through the real security library in its unattended mode.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "app/TestSite.h"
#include "security/TUserStore.h"

namespace qel {
namespace {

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
    site_.Individuals({{{"Family_Number", "42"}, {"Individual_Number", "1"}, {"First_Name", "Al"}},
                       {{"Family_Number", "42"}, {"Individual_Number", "2"}, {"First_Name", "Bea"}}});
    site_.Addresses({});
    site_.Phones({});
    site_.Write("drive_c/winqel/QELDATA/DEMO/zkgesort.qeldat",
                testing::IndividualsTable({{{"Family_Number", "7"}, {"Individual_Number", "3"}}}));
  }

  // Runs the command with `args`; returns its exit status and its output.
  int Run(const std::string& args, std::string& output) {
    const std::string command = "QEL_PREFIX='" + site_.Path() + "' ZKGESEC_CREDENTIALS='" + credentials_ +
                                "' '" VMKEXTRACT_PATH "' " + args + " 2>&1 </dev/null";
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

TEST_F(HeadlessCommandTest, FailuresPrintTheErrorWithItsDetailsAndExitNonZero) {
  std::filesystem::remove(site_.Data("ZKPEPHNE.qeldat"));
  std::string output;
  EXPECT_EQ(Run("", output), 1);
  EXPECT_NE(output.find("Table 'ZKPEPHNE' does not exist"), std::string::npos) << output;
  EXPECT_NE(output.find("ERROR CLASS: EDatabaseError\n"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(site_ / "drive_c/QELTOVMK.DAT"));

  ::chmod(credentials_.c_str(), 0644);
  EXPECT_EQ(Run("", output), 3);
  EXPECT_NE(output.find("refused"), std::string::npos) << output;
  EXPECT_EQ(Run("--bogus", output), 2);
}

}  // namespace
}  // namespace qel
