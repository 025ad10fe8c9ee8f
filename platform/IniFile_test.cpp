/*
 * Checks the profile reader on a CRLF file with a comment, an unwanted section, padded names and
 * quoted and empty values. It also checks that bare names and drive-letter names both reach the
 * Windows folder of the prefix.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include "platform/TTempFolder.h"

namespace plat {
namespace {

TEST(IniFileTest, ReadsLikeTheWindowsProfileReader) {
  TTempFolder dir;
  const std::string file = dir.Write("apppath.ini",
                                     "; comment\r\n"
                                     "[Other]\r\nQEL_DATA=wrong\r\n"
                                     "  [ activepeopledataset ]  \r\n"
                                     "  qel_data  =  SITE2  \r\n"
                                     "Quoted=\" padded \"\r\n"
                                     "Empty=\r\n");
  const struct {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"ActivePeopleDataSet", "QEL_DATA", "SITE2"},
      {"ACTIVEPEOPLEDATASET", "Quoted", " padded "},
      {"ActivePeopleDataSet", "Empty", ""},
      {"ActivePeopleDataSet", "Missing", "DEF"},
      {"NoSection", "QEL_DATA", "DEF"},
  };
  for (const auto& c : cases) {
    // A missing key and a missing section both fall back to "DEF". An empty value returns ""
    // rather than the default.
    EXPECT_EQ(GetProfileString(file, c.section, c.key, "DEF"), c.expected) << c.key;
  }
  EXPECT_EQ(GetProfileString(dir / "none.ini", "A", "B", "DEF"), "DEF");
}

TEST(IniFileTest, BareNamesAreLookedUpInTheWindowsFolderOfTheCDrive) {
  TTempPrefix prefix;
  // The file is written in a different case from the one asked for, so finding it depends on
  // ResolvePath.
  prefix.Write("drive_c/Windows/AppPath.ini", "[S]\nK=found\n");
  EXPECT_EQ(GetProfileString("apppath.ini", "S", "K", "DEF"), "found");
  // "C:\\windows" maps into the same folder that a bare name is looked for in.
  EXPECT_EQ(GetProfileString("C:\\windows\\apppath.ini", "S", "K", "DEF"), "found");
}

}  // namespace
}  // namespace plat
