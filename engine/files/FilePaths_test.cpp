#include "engine/files/FilePaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/testing/FileTestSupport.h"

namespace vorezi {
namespace {

TEST(FilePaths, EveryComponentIsFoundWithoutRegardToCase) {
  testing::TTempDir dir;
  ASSERT_EQ(::mkdir((dir / "Data").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "Data/People").c_str(), 0755), 0);
  testing::WriteBytes(dir / "Data/People/Family.QELDAT", "x");
  EXPECT_EQ(ResolvePath(dir / "data/PEOPLE/family.qeldat"), dir / "Data/People/Family.QELDAT");
  EXPECT_EQ(ResolvePath(dir / "Data/People/Family.QELDAT"), dir / "Data/People/Family.QELDAT");
  // A file yet to be made keeps its name in a folder that is found.
  EXPECT_EQ(ResolvePath(dir / "DATA/people/new.qeldat"), dir / "Data/People/new.qeldat");
  EXPECT_EQ(ResolvePath(dir / "data/missing/x"), dir / "Data/missing/x");
  // The exact name wins over another entry that differs in case.
  testing::WriteBytes(dir / "Data/People/family.qeldat", "y");
  EXPECT_EQ(ResolvePath(dir / "Data/People/family.qeldat"), dir / "Data/People/family.qeldat");
  // Two entries that match without regard to case: neither is taken, so the
  // name stays as written rather than picking one of two different files.
  EXPECT_EQ(ResolvePath(dir / "data/people/FAMILY.qeldat"), dir / "Data/People/FAMILY.qeldat");
}

TEST(FilePaths, AbsolutePathsAreNormalised) {
  EXPECT_EQ(AbsolutePath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(AbsolutePath("/.."), "/");
  EXPECT_EQ(AbsolutePath("x").front(), '/');
}

TEST(FilePaths, MasksMatchWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"people.qeldat", "*.qeldat", true},
      {"PEOPLE.QELDAT", "*.qeldat", true},
      {"people.qelidx", "*.qeldat", false},
      {"a.b.qeldat", "*.qeldat", true},
      {"p1.dat", "p?.dat", true},
      {"p12.dat", "p?.dat", false},
      {"anything", "*", true},
      {"", "*", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
  EXPECT_EQ(CompareFileNames("abc", "ABC"), 0);
  EXPECT_LT(CompareFileNames("abc", "ABD"), 0);
}

}  // namespace
}  // namespace vorezi
