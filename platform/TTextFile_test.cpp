#include "platform/TTextFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(TextFileTest, AReplacedFileKeepsItsModeAndGroup) {
  TTempFolder dir;
  const std::string target = dir.Write("site.ini", "old\r\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // A group other than the user's own, where the user may give one (root).
  const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
  ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), group), 0);
  {
    TTextFile out(target);
    out.WriteLine("new");
    out.Commit();
  }
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(ReadWholeFile(target), "new\r\n");
}

TEST(TextFileTest, ATargetThatIsNoRegularFileIsRefusedAndLeftAlone) {
  TTempFolder dir;
  const std::string victim = dir.Write("victim", "kept\r\n");
  const std::string link = dir / "link.ini";
  std::filesystem::create_symlink(victim, link);
  const std::string folder = dir / "folder.ini";
  std::filesystem::create_directory(folder);
  for (const std::string& target : {link, folder}) {
    EXPECT_THROW(TTextFile out(target), EInOutError) << target;
    EXPECT_EQ(Entries(dir.Path()), 3u) << target;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadWholeFile(victim), "kept\r\n");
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
