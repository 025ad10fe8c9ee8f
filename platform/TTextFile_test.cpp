#include "platform/TTextFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/EInOutError.h"
#include "platform/TTempFolder.h"

namespace plat {
namespace {

std::size_t Entries(const std::string& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(TextFileTest, ReplacesTheTargetOnlyOnCommit) {
  TTempFolder dir;
  const std::string target = dir.Write("OUT.DAT", "an earlier, longer file\r\n");
  {
    TTextFile out(dir / "out.dat");  // resolves to the existing OUT.DAT
    out.WriteLine("one");
    EXPECT_EQ(ReadWholeFile(target), "an earlier, longer file\r\n");
    out.WriteLine("");
    out.Commit();
  }
  EXPECT_EQ(ReadWholeFile(target), "one\r\n\r\n");
  EXPECT_EQ(Entries(dir.Path()), 1u);
  {
    TTextFile abandoned(target);
    abandoned.WriteLine("half");
  }
  EXPECT_EQ(ReadWholeFile(target), "one\r\n\r\n");
  EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(TextFileTest, MissingFolderIsAFileError) {
  TTempFolder dir;
  try {
    TTextFile out(dir / "no/such/folder/x.dat");
    FAIL() << "created";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_NE(e.Message().find("x.dat"), std::string::npos);
  }
}

}  // namespace
}  // namespace plat
