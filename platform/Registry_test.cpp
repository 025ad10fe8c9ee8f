#include "platform/Registry.h"

#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/TTempFolder.h"

namespace plat {
namespace {

TEST(RegistryTest, ReadsStringValuesOfTheKeyWithEscapesAndAnyCase) {
  TTempPrefix prefix;
  prefix.Write("system.reg",
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
               "\"FormDirectory\"=\"wrong\"\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\NPX_QEL]\r\n"
               "\"FormDirectory\"=\"C:\\\\winqel\\\\\"\r\n"
               "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
               "\"Count\"=dword:00000001\r\n"
               "\"Gone\"=\"x\"\r\n"
               "\"Gone\"=-\r\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\npx_qel"));
  EXPECT_TRUE(reg.ValueExists("formdirectory"));
  EXPECT_EQ(reg.ReadString("FormDirectory"), "C:\\winqel\\");
  EXPECT_EQ(reg.ReadString("QUOTED"), "say \"hi\"");
  EXPECT_TRUE(reg.ValueExists("Count"));
  EXPECT_THROW(reg.ReadString("Count"), Exception);
  EXPECT_FALSE(reg.ValueExists("Gone"));
  EXPECT_FALSE(reg.ValueExists("DataDirectory"));
  EXPECT_THROW(reg.ReadString("DataDirectory"), Exception);
}

TEST(RegistryTest, OpenFailsForMissingFileKeyOrForeignFormat) {
  TTempPrefix prefix;
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
  prefix.Write("system.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n");
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
  prefix.Write("system.reg", "[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\n\"A\"=\"b\"\n");
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
}

TEST(RegistryTest, ReadsUtf16ExportsAndTheWow64SpellingOfTheKey) {
  TTempPrefix prefix;
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\NPX_QEL]\r\n"
      "\"DataDirectory\"=\"D:\\\\Donn\xE9" "es\"\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : text) {
    utf16.push_back(c);  // windows-1252 0xE9 is U+00E9: the low byte is the same
    utf16.push_back('\0');
  }
  prefix.Write("system.reg", utf16);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
  EXPECT_EQ(reg.ReadString("DataDirectory"), "D:\\Donn\xE9" "es");
}

}  // namespace
}  // namespace plat
