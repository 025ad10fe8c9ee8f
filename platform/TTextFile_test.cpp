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

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An administrator's permissions on the target outlive every rewrite; a new
// target gets what the umask gives.
TEST(TextFileTest, KeepsTheTargetsPermissionsAndGroup) {
  TTempFolder dir;
  const std::string target = dir.Write("out.dat", "old\r\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
  {
    TTextFile out(target);
    out.WriteLine("new");
    out.Commit();
  }
  EXPECT_EQ(ModeOf(target), 0640u);
  const mode_t mask = ::umask(022);
  {
    TTextFile out(dir / "fresh.dat");
    out.Commit();
  }
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir / "fresh.dat"), 0644u);
}

// A link or a device in the target's place is never written through nor
// replaced.
TEST(TextFileTest, RefusesATargetThatIsNotARegularFile) {
  TTempFolder dir;
  const std::string victim = dir.Write("victim", "keep\n");
  std::filesystem::create_symlink(victim, dir / "out.dat");
  ASSERT_EQ(::mkfifo((dir / "pipe.dat").c_str(), 0600), 0);
  for (const char* name : {"out.dat", "pipe.dat"}) {
    EXPECT_THROW(TTextFile(dir / name), EInOutError) << name;
  }
  EXPECT_EQ(ReadWholeFile(victim), "keep\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.dat"));
  EXPECT_EQ(Entries(dir.Path()), 3u);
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
  const std::string live = dir / ("." + std::string("out.dat.") + std::to_string(::getpid()) + "-abcdef");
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
