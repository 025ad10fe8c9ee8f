/*
 * Tests drive-letter mapping, the prefix default, case-insensitive resolution and folder creation.
 * Each test works in its own temporary prefix or folder.
 */
#include "platform/DrivePath.h"

#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/TTempFolder.h"

namespace plat {
namespace {

TEST(DrivePathTest, MapsDriveLettersIntoThePrefixAndTurnsBackslashes) {
  TTempPrefix prefix;
  const std::string p = prefix.Path();
  const struct {
    const char* site;
    std::string native;
  } cases[] = {
      {"C:\\QELTOVMK.DAT", p + "/drive_c/QELTOVMK.DAT"},
      {"c:\\winqel\\", p + "/drive_c/winqel/"},
      {"D:rel\\x", p + "/drive_d/rel/x"},
      {"C:", p + "/drive_c"},
      {"/srv/qel\\data", "/srv/qel/data"},
      {"relative\\name", "relative/name"},
      {"1:\\x", "1:/x"},
  };
  // A digit before ':' is no drive letter, so "1:\\x" only has its backslash turned.
  // "c:\\winqel\\" keeps its trailing slash.
  for (const auto& c : cases) EXPECT_EQ(NativePath(c.site), c.native) << c.site;
}

TEST(DrivePathTest, PrefixDefaultsToHomeDotQel) {
  TTempPrefix prefix;  // restores QEL_PREFIX afterwards
  ::unsetenv("QEL_PREFIX");
  const char* home = std::getenv("HOME");
  EXPECT_EQ(QelPrefix(), std::string(home ? home : "") + "/.qel");
  ::setenv("QEL_PREFIX", (prefix.Path() + "//").c_str(), 1);
  // Trailing separators in QEL_PREFIX are dropped, so Path() + "//" reads back as Path().
  EXPECT_EQ(QelPrefix(), prefix.Path());
}

TEST(DrivePathTest, ResolvesEachComponentWithoutRegardToCase) {
  TTempFolder dir;
  dir.Write("WinQel/QELFORM/libzkgesec.so", "x");
  EXPECT_EQ(ResolvePath(dir / "winqel/qelform/LIBZKGESEC.SO"),
            dir / "WinQel/QELFORM/libzkgesec.so");
  EXPECT_TRUE(FileExists(dir / "WINQEL/qelform/libzkgesec.so"));
  EXPECT_TRUE(DirectoryExists(dir / "winqel/qelform/"));
  // The path resolves to a folder, which is not a file, so FileExists is false.
  EXPECT_FALSE(FileExists(dir / "winqel/qelform"));
  // A missing component keeps its spelling, and so does the rest after it.
  EXPECT_EQ(ResolvePath(dir / "winqel/New/File"), dir / "WinQel/New/File");
  // Two entries that differ only in case: which one was meant is unknown.
  dir.Write("Twin/a", "");
  dir.Write("TWIN/b", "");
  // Both "Twin" and "TWIN" match "twin", so no entry is chosen and the whole path keeps its given
  // spelling.
  EXPECT_EQ(ResolvePath(dir / "twin/a"), dir / "twin/a");
}

TEST(DrivePathTest, ForceDirectoriesCreatesParentsAndSeparatorsAreTidied) {
  TTempFolder dir;
  ForceDirectories(dir / "a/b/c/");
  EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
  dir.Write("file", "");
  // A file in the way makes mkdir fail with an error other than EEXIST, and this must surface as
  // an Exception.
  EXPECT_THROW(ForceDirectories(dir / "file/sub"), Exception);
  EXPECT_EQ(IncludeTrailingSeparator("x"), "x/");
  EXPECT_EQ(IncludeTrailingSeparator("x/"), "x/");
  EXPECT_EQ(IncludeTrailingSeparator(""), "");
  EXPECT_EQ(ExcludeTrailingSeparator("x//"), "x");
  EXPECT_EQ(ExcludeTrailingSeparator("/"), "/");
}

}  // namespace
}  // namespace plat
