/*
 * Tests the site folder lookups against a temporary prefix. Each test writes the registry file
 * system.reg, and where needed an apppath.ini profile, into the prefix, with APPDATA pointing
 * inside it. It then checks the native paths that come back, the exact error messages and their
 * causes. Drive C: values land under the prefix's drive_c folder.
 */
#include "site/SitePaths.h"

#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "platform/TTempFolder.h"

namespace qel {
namespace {

// A site prefix with the given registry values and APPDATA pointing into it.
class SitePathsTest : public ::testing::Test {
 protected:
  // APPDATA is set before each test body so the profile and the QelWorks folder live inside the
  // prefix. It is unset afterwards so it does not carry into the next test.
  SitePathsTest() { ::setenv("APPDATA", (prefix_ / "appdata").c_str(), 1); }
  ~SitePathsTest() override { ::unsetenv("APPDATA"); }

  // Rewrites the whole registry file on every call, so a test can change values between lookups;
  // nothing is cached.
  void Registry(const std::string& values) {
    prefix_.Write("system.reg",
                  "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n" + values);
  }
  // Where a C: drive path read from the registry is expected to come out.
  std::string C(const std::string& rest) const { return prefix_.Path() + "/drive_c/" + rest; }

  plat::TTempPrefix prefix_;
};

// Returns "ClassName: Message" of the plat::Exception a lookup throws, or "no error".
std::string ErrorOf(std::string (*fn)()) {
  try {
    fn();
  } catch (const plat::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// Like ErrorOf, but returns the exception's cause, the text RegistryCause builds.
std::string CauseOf(std::string (*fn)()) {
  try {
    fn();
  } catch (const plat::Exception& e) {
    return e.Cause();
  }
  return "no error";
}

TEST_F(SitePathsTest, FormDirectoryWithOrWithoutSeparatorGivesTheSameFolders) {
  for (const char* value : {"C:\\\\winqel", "C:\\\\winqel\\\\", "c:/winqel/"}) {
    Registry(std::string("\"FormDirectory\"=\"") + value + "\"\r\n");
    EXPECT_EQ(GetFormDirectory(), C("winqel/")) << value;
    EXPECT_EQ(GetFormsFolder(), C("winqel/QELFORM")) << value;
  }
  // A value that is already a native path passes through unchanged.
  Registry("\"FormDirectory\"=\"/opt/qel\"\r\n");
  EXPECT_EQ(GetFormsFolder(), "/opt/qel/QELFORM");
}

TEST_F(SitePathsTest, PeopleDataSetFolderComesFromRegistryAndProfile) {
  Registry("\"DataDirectory\"=\"C:\\\\winqel\"\r\n");
  // With no profile yet the default QELDATA is used, and the lookup has already created QelWorks.
  EXPECT_EQ(GetPeopleDataSetFolder(), C("winqel/QELDATA"));
  EXPECT_TRUE(plat::DirectoryExists(prefix_ / "appdata/QelWorks"));

  prefix_.Write("appdata/QelWorks/apppath.ini", "[ActivePeopleDataSet]\r\nQEL_DATA=SITE2\r\n");
  EXPECT_EQ(GetPeopleDataSetFolder(), C("winqel/SITE2"));
  prefix_.Write("appdata/QelWorks/apppath.ini",
                "[ActivePeopleDataSet]\r\nQEL_DATA=SETS\\SITE3\\\r\n");
  EXPECT_EQ(GetPeopleDataSetFolder(), C("winqel/SETS/SITE3/"));
  // The folder already ends in '/', so GetUserDataFolder adds no second one.
  EXPECT_EQ(GetUserDataFolder("anne"), C("winqel/SETS/SITE3/anne"));

  prefix_.Write("appdata/QelWorks/apppath.ini", "[ActivePeopleDataSet]\r\nQEL_DATA=SITE2\r\n");
  EXPECT_EQ(GetUserDataFolder("anne"), C("winqel/SITE2/anne"));
  // An empty name yields just the folder and its separator.
  EXPECT_EQ(GetUserDataFolder(""), C("winqel/SITE2/"));
}

TEST_F(SitePathsTest, WithoutAppDataTheProfileIsLookedUpInTheWindowsFolder) {
  ::unsetenv("APPDATA");
  Registry("\"DataDirectory\"=\"C:\\\\winqel\"\r\n");
  // Without APPDATA the profile name is a bare "apppath.ini", which the next lookups find in the
  // prefix's drive_c/windows folder.
  EXPECT_EQ(GetAppDataFolder(), "");
  EXPECT_EQ(GetPeopleDataSetFolder(), C("winqel/QELDATA"));
  prefix_.Write("drive_c/windows/apppath.ini", "[ActivePeopleDataSet]\r\nQEL_DATA=FROMWIN\r\n");
  EXPECT_EQ(GetPeopleDataSetFolder(), C("winqel/FROMWIN"));
  ::setenv("APPDATA", "", 1);
  EXPECT_EQ(GetAppDataFolder(), "");
  EXPECT_FALSE(plat::DirectoryExists(prefix_ / "appdata"));
}

TEST_F(SitePathsTest, RegistryErrorsCarryTheirExactTexts) {
  // With no registry file at all the key cannot be opened.
  EXPECT_EQ(ErrorOf(GetFormsFolder), "Exception: Unable to open QEL registry key.");
  Registry("\"Other\"=\"x\"\r\n");
  EXPECT_EQ(ErrorOf(GetFormsFolder),
            "Exception: FormDirectory does not exist in QEL registry key.");
  EXPECT_EQ(ErrorOf(GetPeopleDataSetFolder),
            "Exception: DataDirectory does not exist in QEL registry key.");
  // The profile was read first, so the application data folder exists anyway.
  EXPECT_TRUE(plat::DirectoryExists(prefix_ / "appdata/QelWorks"));
}

TEST_F(SitePathsTest, RegistryErrorsNameTheRegistryFileInTheirCause) {
  const std::string file = plat::TRegistry::FileName();
  // A missing registry file is reported with the system's reason.
  EXPECT_EQ(CauseOf(GetFormsFolder), "Registry file " + file + ": No such file or directory");
  prefix_.Write("system.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n");
  EXPECT_EQ(CauseOf(GetFormsFolder),
            "Registry file " + file + " holds no key HKEY_LOCAL_MACHINE\\Software\\NPX_QEL");
  Registry("\"Other\"=\"x\"\r\n");
  EXPECT_EQ(CauseOf(GetFormsFolder),
            "Registry file " + file +
                " has no value FormDirectory under HKEY_LOCAL_MACHINE\\Software\\NPX_QEL");
}

TEST_F(SitePathsTest, AppDataFolderThatCannotBeCreatedRaises) {
  prefix_.Write("blocker", "a file where a folder should be");
  ::setenv("APPDATA", (prefix_ / "blocker").c_str(), 1);
  // The folder cannot be made under a plain file of that name, so the call throws instead of
  // returning a path.
  EXPECT_THROW(GetAppDataFolder(), plat::Exception);
}

}  // namespace
}  // namespace qel
