/*
 * Tests TRegistry against system.reg files written through TTempPrefix. The cases cover a regedit
 * export with escapes, names in any case, and values that are either not strings or deleted. They
 * also cover opens that fail for a missing file, a missing key or an unknown first line, a
 * UTF-16LE export whose key sits under WOW6432Node, and a Wine prefix's own file. Each case writes
 * the file before opening it, since every OpenKeyReadOnly reads it afresh.
 */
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
  // The key is named in lower case and without the HKEY_LOCAL_MACHINE part. The Other section's
  // FormDirectory must stay out, because only lines after the matching [...] header fill the
  // values.
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\npx_qel"));
  EXPECT_TRUE(reg.ValueExists("formdirectory"));
  EXPECT_EQ(reg.ReadString("FormDirectory"), "C:\\winqel\\");
  EXPECT_EQ(reg.ReadString("QUOTED"), "say \"hi\"");
  EXPECT_TRUE(reg.ValueExists("Count"));
  // A dword value is stored as nullopt, so it exists but ReadString throws.
  EXPECT_THROW(reg.ReadString("Count"), Exception);
  // The later "Gone"=- erases the earlier string, so the order of lines within a key matters.
  EXPECT_FALSE(reg.ValueExists("Gone"));
  EXPECT_FALSE(reg.ValueExists("DataDirectory"));
  EXPECT_THROW(reg.ReadString("DataDirectory"), Exception);
}

TEST(RegistryTest, OpenFailsForMissingFileKeyOrForeignFormat) {
  TTempPrefix prefix;
  TRegistry reg;
  // No system.reg has been written yet, so reading the file fails.
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
  prefix.Write("system.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n");
  // The header is valid but the key is absent.
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
  prefix.Write("system.reg", "[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\n\"A\"=\"b\"\n");
  // The key is present but the first line names no known format, so the open fails before any key
  // is looked at.
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
}

TEST(RegistryTest, ReadsUtf16ExportsAndTheWow64SpellingOfTheKey) {
  TTempPrefix prefix;
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\NPX_QEL]\r\n"
      "\"DataDirectory\"=\"D:\\\\Donn\xE9"
      "es\"\r\n";
  // Each byte becomes a UTF-16LE unit by appending a zero, after the FF FE mark that makes the
  // reader convert the text.
  std::string utf16 = "\xFF\xFE";
  for (char c : text) {
    utf16.push_back(c);  // windows-1252 0xE9 is U+00E9: the low byte is the same
    utf16.push_back('\0');
  }
  prefix.Write("system.reg", utf16);
  TRegistry reg;
  // Software\NPX_QEL itself is absent, so the WOW6432Node spelling is what gets opened.
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
  EXPECT_EQ(reg.ReadString("DataDirectory"),
            "D:\\Donn\xE9"
            "es");
}

TEST(RegistryTest, ReadsAWinePrefixsOwnSystemReg) {
  TTempPrefix prefix;
  // As Wine keeps it: keys relative to the machine hive with time stamps,
  // C escapes, \x escapes of up to four digits for characters beyond ASCII
  // (four when a hexadecimal digit follows), str(2): strings.
  const std::string wine =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Software\\\\Other] 1733990400\n"
      "#time=1db4c2a5e3f7a10\n"
      "\"FormDirectory\"=\"wrong\"\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\NPX_QEL] 1733990400\n"
      "#time=1db4c2a5e3f7a10\n"
      "\"FormDirectory\"=\"C:\\\\winqel\"\n"
      "\"DataDirectory\"=str(2):\"D:\\\\Donn\\x00e9es\\\\%QEL%\"\n"
      "\"Quoted\"=\"say \\\"hi\\\"\\ttab\\101\\x20ac\"\n"
      "\"Count\"=dword:00000001\n"
      "\"Bytes\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
      "  17,18\n"
      "\"Several\"=str(7):\"a\\0b\\0\"\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\NPX_QEL\\\\Sub] 1733990400\n"
      "\"FormDirectory\"=\"sub\"\n";
  prefix.Write("system.reg", wine);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
  EXPECT_EQ(reg.ReadString("formdirectory"), "C:\\winqel");
  // The str(2): prefix is skipped, and \x00e9 is one code unit that converts to ANSI 0xE9.
  EXPECT_EQ(reg.ReadString("DataDirectory"),
            "D:\\Donn\xE9"
            "es\\%QEL%");
  // \101 is octal 65, 'A'. \x20ac takes four digits because a hexadecimal digit follows.
  EXPECT_EQ(reg.ReadString("Quoted"), "say \"hi\"\ttabA\x80");  // U+20AC is windows-1252 0x80
  // After '=', the dword, hex and str(7) values start with neither '"' nor '-', so each is kept as
  // an existing value that is no string. The hex line's indented continuation is skipped.
  for (const char* other : {"Count", "Bytes", "Several"}) {
    EXPECT_TRUE(reg.ValueExists(other)) << other;
    EXPECT_THROW(reg.ReadString(other), Exception) << other;
  }
  // The full Wow6432Node path matches the key name directly rather than through redirection.
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Wow6432Node\\NPX_QEL\\Sub"));
  EXPECT_EQ(reg.ReadString("FormDirectory"), "sub");

  // A user's registry file holds no machine keys.
  prefix.Write("system.reg",
               "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
               "[Software\\\\NPX_QEL] 1733990400\n\"FormDirectory\"=\"C:\\\\winqel\"\n");
  // A ";; All keys relative to" line that names a user hive fails the open, even though the key is
  // there.
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\NPX_QEL"));
}

}  // namespace
}  // namespace plat
