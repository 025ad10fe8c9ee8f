#include "platform/SystemServices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/AsciiText.h"
#include "platform/DrivePath.h"
#include "platform/EInOutError.h"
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

std::uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

// The user's private folder is made 0700 when missing and reused when it is
// the user's own; whatever else is found under its name is refused and left
// as it was: a link (even to a good folder), another user's folder, a folder
// open to group or others, a file.
TEST(SystemServices, PrivateFolderIsMadeOrRefused) {
  const std::string own = "vorezi-" + std::to_string(::geteuid());
  {
    TTempFolder parent;
    const std::string made = PrivateFolderIn(parent.Path());
    EXPECT_EQ(made, parent / own + "/");
    EXPECT_EQ(ModeOf(parent / own), 0700u);
    EXPECT_EQ(PrivateFolderIn(parent.Path() + "/"), made);  // found again, as it is
  }
  struct TCase {
    const char* what;
    std::function<bool(const TTempFolder&, const std::string&)>
        plant;  // false: cannot be made here
    std::string fault;
  };
  const std::vector<TCase> cases = {
      {"a link to a good folder",
       [](const TTempFolder& d, const std::string& entry) {
         return ::mkdir((d / "elsewhere").c_str(), 0700) == 0 &&
                ::symlink((d / "elsewhere").c_str(), entry.c_str()) == 0;
       },
       "it is a link"},
      {"another user's folder",
       [](const TTempFolder&, const std::string& entry) {
         return ::mkdir(entry.c_str(), 0700) == 0 &&
                ::chown(entry.c_str(), ::geteuid() + 4321, ::getegid()) == 0;
       },
       "it belongs to user"},
      {"a folder open to all",
       [](const TTempFolder&, const std::string& entry) {
         return ::mkdir(entry.c_str(), 0700) == 0 && ::chmod(entry.c_str(), 0777) == 0;
       },
       "other users may use it (mode 0777)"},
      {"a folder the group may read",
       [](const TTempFolder&, const std::string& entry) {
         return ::mkdir(entry.c_str(), 0700) == 0 && ::chmod(entry.c_str(), 0750) == 0;
       },
       "(mode 0750)"},
      {"a file",
       [](const TTempFolder& d, const std::string& entry) {
         return !d.Write(entry.substr(d.Path().size() + 1), "x").empty();
       },
       "it is not a folder"},
  };
  for (const TCase& c : cases) {
    TTempFolder parent;
    const std::string entry = parent / own;
    if (!c.plant(parent, entry)) {
      ADD_FAILURE() << "cannot plant " << c.what << " (another user's folder needs root)";
      continue;
    }
    const std::uint32_t before = ModeOf(entry);
    try {
      PrivateFolderIn(parent.Path());
      ADD_FAILURE() << c.what << " was taken";
    } catch (const EInOutError& e) {
      EXPECT_NE(std::string(e.what()).find(entry), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos)
          << c.what << ": " << e.what();
    }
    EXPECT_EQ(ModeOf(entry), before) << c.what;
  }
}

// A file is narrowed to 0600 only when it is the user's own regular file;
// a link is refused without touching its target.
TEST(SystemServices, RestrictToOwnerNarrowsOnlyTheUsersOwnFiles) {
  TTempFolder dir;
  const std::string file = dir.Write("table.dat", "x");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  RestrictToOwner(file);
  EXPECT_EQ(ModeOf(file), 0600u);

  const std::string target = dir.Write("target.dat", "x");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link.dat").c_str()), 0);
  EXPECT_THROW(RestrictToOwner(dir / "link.dat"), EInOutError);
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_THROW(RestrictToOwner(dir.Path()), EInOutError);  // a folder
  EXPECT_THROW(RestrictToOwner(dir / "missing.dat"), EInOutError);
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
