#include "platform/TTextFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
  // A new target gets what the umask gives.
  const mode_t mask = ::umask(022);
  {
    TTextFile out(dir / "fresh.dat");
    out.Commit();
  }
  ::umask(mask);
  ASSERT_EQ(::stat((dir / "fresh.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(TextFileTest, ATargetThatIsNoRegularFileIsRefusedAndLeftAlone) {
  TTempFolder dir;
  const std::string victim = dir.Write("victim", "kept\r\n");
  const std::string link = dir / "link.ini";
  std::filesystem::create_symlink(victim, link);
  const std::string folder = dir / "folder.ini";
  std::filesystem::create_directory(folder);
  const std::string pipe = dir / "pipe.ini";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& target : {link, folder, pipe}) {
    EXPECT_THROW(TTextFile out(target), EInOutError) << target;
    EXPECT_EQ(Entries(dir.Path()), 4u) << target;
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

// A writer stopped by a signal leaves no work file; one killed outright
// leaves one that the next writer of the target removes, while the work
// file of a writer that still runs stays.
TEST(TextFileTest, WorkFilesOfStoppedWritersAreRemoved) {
  TTempFolder dir;
  const std::string target = dir / "out.dat";
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      TTextFile out(target);
      out.WriteLine("half");
      if (::write(ready[1], "x", 1) != 1) ::_exit(2);
      ::pause();
      ::_exit(1);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(Entries(dir.Path()), 1u);
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);  // the parent still sees the signal
    EXPECT_EQ(Entries(dir.Path()), signal == SIGKILL ? 1u : 0u) << signal;
  }
  // A live writer's file (this process's own) stays beside the new one.
  const std::string live =
      dir / ("." + std::string("out.dat.") + std::to_string(::getpid()) + "-abcdef");
  std::ofstream(live) << "live";
  {
    TTextFile out(target);
    out.Commit();
  }
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_EQ(Entries(dir.Path()), 2u);  // the target and the live writer's file
}

}  // namespace
}  // namespace plat
