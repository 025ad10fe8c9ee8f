#include "platform/SystemServices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/AsciiText.h"
#include "platform/DrivePath.h"
#include "platform/TTempFolder.h"

namespace plat {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvironmentScope {
 public:
  EnvironmentScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentScope() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the current folder for one test and goes back to the old one.
class CurrentFolderScope {
 public:
  explicit CurrentFolderScope(const std::string& folder) : old_(CurrentFolder()) {
    EXPECT_EQ(::chdir(folder.c_str()), 0);
  }
  ~CurrentFolderScope() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

TEST(AsciiText, CaseFoldingAndTrimming) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  for (const Case& c : std::initializer_list<Case>{{"people", "PEOPLE", 0},
                                                   {"Memory", "memorY", 0},
                                                   {"abc", "abd", -1},
                                                   {"ab", "abc", -1},
                                                   {"b", "A", 1},
                                                   // beyond ASCII: byte for byte
                                                   {"\xE9t\xE9", "\xC9T\xC9", 1},
                                                   {"", "", 0}}) {
    const int got = CompareIgnoringAsciiCase(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
  }
  EXPECT_EQ(TrimBlanks(" \t\r\n name \x01"), "name");
  EXPECT_EQ(TrimBlanks("\x1F\x20"), "");
  EXPECT_EQ(TrimBlanks("a b"), "a b");
  EXPECT_EQ(TrimSpaces("  TRUE \t"), "TRUE \t");
  EXPECT_EQ(TrimSpaces("   "), "");
}

TEST(SystemServices, CurrentFolderIsAbsoluteOrDotWhenItIsGone) {
  TTempFolder dir;
  const std::string inside = dir / "gone";
  ASSERT_EQ(::mkdir(inside.c_str(), 0755), 0);
  {
    CurrentFolderScope scope(inside);
    char real[4096];
    ASSERT_NE(::realpath(inside.c_str(), real), nullptr);
    EXPECT_EQ(CurrentFolder(), real);
    ASSERT_EQ(::rmdir(inside.c_str()), 0);
    // The folder has no name any more; "." still reaches it.
    EXPECT_EQ(CurrentFolder(), ".");
  }
}

TEST(SystemServices, TempFolderEndsWithOneSeparator) {
  {
    EnvironmentScope env("TMPDIR", "/var/tmp");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  {
    EnvironmentScope env("TMPDIR", "/var/tmp/");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    EnvironmentScope env("TMPDIR", unset);
    EXPECT_EQ(TempFolder(), "/tmp/");
  }
}

TEST(SystemServices, ThreadIdentityAndItsNameStem) {
  const std::string id = std::to_string(CurrentThreadId());
  EXPECT_EQ(CurrentThreadId(), static_cast<std::uint32_t>(::gettid()));
  EXPECT_EQ(ThreadNameStem(), id.substr(0, 5));
}

TEST(SystemServices, RandomBytesFillTheWholeBuffer) {
  // 4 KiB of zeros from a working source is impossible in practice; a
  // buffer only partly filled would keep a long zero tail.
  std::string a(4096, '\0'), b(4096, '\0');
  RandomBytes(a.data(), a.size());
  RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  EXPECT_NE(a.substr(3072), std::string(1024, '\0'));
}

TEST(SystemServices, FolderListingAndCaseResolution) {
  TTempFolder dir;
  dir.Write("Data/People.dat", "x");
  dir.Write("Data/Other.dat", "y");
  std::vector<std::string> names = ListFolder(dir / "Data");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Other.dat", "People.dat"}));
  EXPECT_TRUE(ListFolder(dir / "missing").empty());

  EXPECT_EQ(ResolvePath(dir / "DATA/people.DAT"), dir / "Data/People.dat");
  // An ambiguous match takes neither entry: the name stays as written.
  dir.Write("Data/PEOPLE.DAT", "z");
  EXPECT_EQ(ResolvePath(dir / "data/people.dat"), dir / "Data/people.dat");
}

}  // namespace
}  // namespace plat
