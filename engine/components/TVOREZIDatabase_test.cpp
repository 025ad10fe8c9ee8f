#include "engine/components/TVOREZIDatabase.h"

#include <gtest/gtest.h>

#include "engine/testing/ComponentTestSupport.h"

namespace vorezi {
namespace {

using testing::ComponentTest;
using testing::ErrorText;
using testing::PeopleTable;
using testing::SomePeople;

using DatabaseComponent = ComponentTest;

TEST_F(DatabaseComponent, NamesAndDirectoriesFollowTheirRules) {
  TVOREZIDatabase& db = Make<TVOREZIDatabase>();
  EXPECT_EQ(ErrorText([&] { db.Open(); }), "Database name is missing");
  EXPECT_EQ(ErrorText([&] { db.SetDatabaseName("C:\\data"); }),
            "Database name 'C:/data' is not valid");
  EXPECT_EQ(ErrorText([&] { db.SetDatabaseName("./x"); }), "Database name './x' is not valid");
  db.SetDatabaseName("People");
  db.SetDirectory("  " + dir_.Path() + "//  ");
  EXPECT_EQ(db.Directory(), dir_.Path());
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(ErrorText([&] { db.SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open database");

  TVOREZIDatabase& twin = Make<TVOREZIDatabase>();
  twin.SetDatabaseName("PEOPLE");
  twin.SetDirectory(dir_.Path());
  EXPECT_EQ(ErrorText([&] { twin.Open(); }), "Database name 'PEOPLE' already exists");

  TVOREZIDatabase& lost = Make<TVOREZIDatabase>();
  lost.SetDatabaseName("Lost");
  lost.SetSessionName("NoSuchSession");
  EXPECT_EQ(ErrorText([&] { lost.Open(); }), "Session name 'NoSuchSession' is not valid");
}

TEST_F(DatabaseComponent, ClosingClosesItsTablesAndTransactionsAreGuarded) {
  Write(PeopleTable(SomePeople()));
  TVOREZIDatabase& db = Database();
  TVOREZITable& a = Table();
  TVOREZITable& b = Table();
  a.Open();
  b.Open();
  EXPECT_EQ(ErrorText([&] { db.Commit(); }), "Database 'PEOPLE' has no active transaction");
  db.StartTransaction();
  EXPECT_EQ(ErrorText([&] { db.StartTransaction(); }),
            "Database 'PEOPLE' already has an active transaction");
  ASSERT_TRUE(a.FindKey({"3"}));
  a.Delete();
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  b.Refresh();
  EXPECT_TRUE(b.FindKey({"3"}));
  db.StartTransaction();
  ASSERT_TRUE(a.FindKey({"3"}));
  a.Delete();
  db.Commit();
  b.Refresh();
  EXPECT_FALSE(b.FindKey({"3"}));

  db.Close();
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(b.Active());
  EXPECT_FALSE(db.Connected());
}

}  // namespace
}  // namespace vorezi
