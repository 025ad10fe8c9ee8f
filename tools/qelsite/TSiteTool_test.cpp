#include "tools/qelsite/TSiteTool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/TTempFolder.h"
#include "security/TUserStore.h"
#include "site/TSiteFile.h"

namespace qel {
namespace {

// A site whose forms folder is C:\winqel\QELFORM, and the tool run on it
// with the given secrets as its input.
class SiteToolTest : public ::testing::Test {
 protected:
  SiteToolTest() {
    prefix_.Write("system.reg",
                  "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n\"FormDirectory\"=\"C:\\\\winqel\"\r\n");
    prefix_.Write("drive_c/winqel/QELFORM/.keep", "");
  }
  int Run(const std::vector<std::string>& args, std::vector<std::string> secrets = {}) {
    out_.str("");
    err_.str("");
    TSiteToolIo io{out_, err_, [&](const std::string&) {
                     std::string s = secrets.empty() ? "" : secrets.front();
                     if (!secrets.empty()) secrets.erase(secrets.begin());
                     return s;
                   }};
    return RunSiteTool(args, io);
  }
  std::string Forms(const std::string& file) const { return prefix_ / ("drive_c/winqel/QELFORM/" + file); }

  plat::TTempPrefix prefix_;
  std::ostringstream out_, err_;
};

TEST_F(SiteToolTest, StoredPasswordsInTheSiteFileDecodeToThePasswordsGiven) {
  ASSERT_EQ(Run({"set-passwords"}, {"Secret#2008x", "Tables\xC2\xA7Pass901"}), 0) << err_.str();
  const TSiteFile site = TSiteFile::Read(Forms("qelsite.ini"));
  EXPECT_EQ(site.stored1.size(), 26u);
  EXPECT_EQ(site.stored2.size(), 30u);
  EXPECT_EQ(site.DecodedPassword1(), "Secret#2008x");
  EXPECT_EQ(site.DecodedPassword2(), "Tables\xA7Pass901");  // stored as windows-1252
  ASSERT_EQ(Run({"check"}), 0);
  EXPECT_EQ(out_.str(),
            "Stored1 (26 digits) gives a password of 12 characters\n"
            "Stored2 (30 digits) gives a password of 14 characters\n");
  // A second run keeps the site's alphabet.
  ASSERT_EQ(Run({"set-passwords"}, {"a", "b"}), 0);
  EXPECT_EQ(TSiteFile::Read(Forms("qelsite.ini")).alphabet, site.alphabet);
}

TEST_F(SiteToolTest, EncodeWithAGivenAlphabetAndKeyIsRepeatable) {
  const std::vector<std::string> args = {"encode", "--alphabet", "0123456789ABCDEFFEDCBA9876543210", "--key", "74"};
  ASSERT_EQ(Run(args, {"g\xC3\x91[D"}), 0) << err_.str();  // "g", U+00D1, "[", "D"
  EXPECT_EQ(out_.str(), "123456789A\n");
  EXPECT_EQ(Run({"encode", "--alphabet", std::string(32, 'x')}, {"pw"}), 1);
  EXPECT_EQ(Run({"encode", "--alphabet", "0123456789ABCDEFFEDCBA9876543210", "--key", "256"}, {"pw"}), 1);
}

TEST_F(SiteToolTest, ManagesTheUsersOfTheSecurityLibrary) {
  ASSERT_EQ(Run({"add-user", "anne", "ANNE"}, {"pw1"}), 0) << err_.str();
  ASSERT_EQ(Run({"add-user", "bob", "BOB"}, {"pw2"}), 0);
  ASSERT_EQ(Run({"set-folder", "Bob", "ROBERT"}), 0);
  ASSERT_EQ(Run({"remove-user", "ANNE"}), 0);
  EXPECT_EQ(Run({"remove-user", "anne"}), 1);
  EXPECT_EQ(err_.str(), "qelsite: No user anne\n");
  ASSERT_EQ(Run({"users"}), 0);
  EXPECT_EQ(out_.str(), "bob\tROBERT\n");
  EXPECT_EQ(TUserStore::Load(Forms("zkgesec.users")).Verify("bob", "pw2"), std::optional<std::string>("ROBERT"));
}

TEST_F(SiteToolTest, UsageErrorsAndSiteErrors) {
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({"frobnicate"}), 2);
  EXPECT_EQ(Run({"add-user", "anne"}), 2);
  EXPECT_EQ(Run({"check", "--bogus"}), 2);
  EXPECT_NE(err_.str().find("usage: qelsite"), std::string::npos);
  EXPECT_EQ(Run({"check"}), 1);  // no site file yet
  prefix_.Write("system.reg", "REGEDIT4\r\n");
  EXPECT_EQ(Run({"users"}), 1);
  EXPECT_EQ(err_.str(), "qelsite: Unable to open QEL registry key.\n");
  EXPECT_EQ(Run({"--forms", prefix_ / "drive_c/winqel/QELFORM", "users"}), 0);
}

}  // namespace
}  // namespace qel
