/*
 * Exercises the database component through the shared component fixture: naming and directory
 * rules, the guard against changes while open, name clashes and unknown sessions on Open,
 * transactions and the closing of attached tables, Execute with parameters and with a given query,
 * and the log and progress events of a backup and a restore.
 */
#include "engine/components/TVOREZIDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/TVOREZIQuery.h"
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
  // A nameless database is accepted until Open, which is where the missing name is reported.
  EXPECT_EQ(ErrorText([&] { db.Open(); }), "Database name is missing");
  // The backslash is turned into "/" before the check, so the message shows 'C:/data'; the name is
  // refused as a path because this database is not temporary.
  EXPECT_EQ(ErrorText([&] { db.SetDatabaseName("C:\\data"); }),
            "Database name 'C:/data' is not valid");
  // A relative path counts as a path too and is refused the same way.
  EXPECT_EQ(ErrorText([&] { db.SetDatabaseName("./x"); }), "Database name './x' is not valid");
  db.SetDatabaseName("People");
  // The blanks on both sides and the doubled trailing "/" are all removed, so Directory() equals
  // dir_.Path() exactly.
  db.SetDirectory("  " + dir_.Path() + "//  ");
  EXPECT_EQ(db.Directory(), dir_.Path());
  db.Open();
  EXPECT_TRUE(db.Connected());
  // Renaming an open database fails, while Connected() is true.
  EXPECT_EQ(ErrorText([&] { db.SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open database");

  TVOREZIDatabase& twin = Make<TVOREZIDatabase>();
  twin.SetDatabaseName("PEOPLE");
  twin.SetDirectory(dir_.Path());
  // Names are compared ignoring case within the session, so "PEOPLE" clashes with the open
  // "People", and the clash is found at Open.
  EXPECT_EQ(ErrorText([&] { twin.Open(); }), "Database name 'PEOPLE' already exists");

  TVOREZIDatabase& lost = Make<TVOREZIDatabase>();
  lost.SetDatabaseName("Lost");
  lost.SetSessionName("NoSuchSession");
  // An unknown session name is accepted by the setter and only reported when Open looks the
  // session up.
  EXPECT_EQ(ErrorText([&] { lost.Open(); }), "Session name 'NoSuchSession' is not valid");
}

TEST_F(DatabaseComponent, ClosingClosesItsTablesAndTransactionsAreGuarded) {
  Write(PeopleTable(SomePeople()));
  TVOREZIDatabase& db = Database();
  TVOREZITable& a = Table();
  TVOREZITable& b = Table();
  a.Open();
  b.Open();
  // Commit without StartTransaction fails, and so does a second StartTransaction.
  EXPECT_EQ(ErrorText([&] { db.Commit(); }), "Database 'PEOPLE' has no active transaction");
  db.StartTransaction();
  EXPECT_EQ(ErrorText([&] { db.StartTransaction(); }),
            "Database 'PEOPLE' already has an active transaction");
  ASSERT_TRUE(a.FindKey({"3"}));
  a.Delete();
  // The delete made through a is undone; b has to Refresh to see the row again.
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

  // Closing the database closes every table attached to it, not just the database.
  db.Close();
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(b.Active());
  EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseComponent, ExecuteRunsAStatementTextWithItsParameters) {
  Write(PeopleTable(SomePeople()));
  TVOREZIDatabase& db = Database();
  db.Open();
  // A temporary query: the rows changed come back.
  TVOREZIQuery values;
  // values only carries the bound parameters; with no query passed, Execute runs the text on a
  // temporary query of its own.
  values.SetSQLText("update people set Note = :note where Family = :family");
  values.ParamByName("note").value = TFieldValue::OfText("moved");
  values.ParamByName("note").bound = true;
  values.ParamByName("family").value = TFieldValue::OfText("1");
  values.ParamByName("family").bound = true;
  EXPECT_EQ(db.Execute("update people set Note = :note where Family = :family", &values.Params()),
            4u);
  // A given query keeps the rows of the last statement open.
  TVOREZIQuery& query = Make<TVOREZIQuery>();
  // The count returned is the sum over both statements, here 5.
  EXPECT_EQ(db.Execute("select Note from people where Note = 'moved'; delete from people where "
                       "Family = '2'",
                       nullptr, &query),
            5u);
  // The moved rows belong to Family '1', so deleting Family '2' leaves four of them, and the open
  // query holds the single count row "4".
  EXPECT_EQ(db.Execute("select count(*) from people where Note = 'moved'", nullptr, &query), 1u);
  ASSERT_TRUE(query.Active());
  ASSERT_EQ(query.Fields().size(), 1u);
  EXPECT_EQ(query.Fields().front()->AsString(), "4");
  // An unknown table makes Execute throw; only the presence of an error text is checked.
  EXPECT_NE(ErrorText([&] { db.Execute("select * from nowhere"); }), "");
}

TEST_F(DatabaseComponent, BackupAndRestoreTellTheirEvents) {
  Write(PeopleTable(SomePeople()));
  TVOREZIDatabase& db = Database();
  std::vector<std::string> log;
  std::vector<int> percents;
  db.OnBackupLog = [&](TVOREZIDatabase& sender, const std::string& line) {
    EXPECT_EQ(&sender, &db);
    log.push_back(line);
  };
  db.OnBackupProgress = [&](TVOREZIDatabase&, const std::string& file, int percent) {
    EXPECT_NE(file.find("people"), std::string::npos) << file;
    percents.push_back(percent);
  };
  // A closed database cannot back up; it throws rather than returning false.
  EXPECT_NE(ErrorText([&] { db.Backup(dir_.Path() + "/db.vbk"); }), "");  // closed
  db.Open();
  ASSERT_TRUE(db.Backup(dir_.Path() + "/db.vbk", {}, "weekly", 6));
  ASSERT_FALSE(log.empty());
  // rfind(prefix, 0) == 0 is a starts-with test, because a time follows the prefix.
  EXPECT_EQ(log.front().rfind("Backup of database " + dir_.Path() + " started at ", 0), 0u)
      << log.front();
  EXPECT_EQ(log.back().rfind("Backup of database " + dir_.Path() + " completed at ", 0), 0u)
      << log.back();
  EXPECT_NE(std::find(percents.begin(), percents.end(), 100), percents.end());

  // The restore replaces the table only when asked, and says so.
  db.Execute("delete from people");
  std::vector<std::string> restoreLog;
  db.OnRestoreLog = [&](TVOREZIDatabase&, const std::string& line) { restoreLog.push_back(line); };
  // The table still exists and replaceExisting is false, so the restore fails and its last log
  // line gives the reason.
  EXPECT_FALSE(db.Restore(dir_.Path() + "/db.vbk", {}, false));
  EXPECT_EQ(restoreLog.back().rfind("Error during restore of database " + dir_.Path() + " - ", 0),
            0u)
      << restoreLog.back();
  ASSERT_TRUE(db.Restore(dir_.Path() + "/db.vbk"));
  EXPECT_EQ(restoreLog.back().rfind("Restore of database " + dir_.Path() + " completed at ", 0), 0u)
      << restoreLog.back();
  // Updating Note to itself touches every row, so the count equals the number of restored rows.
  EXPECT_EQ(db.Execute("update people set Note = Note"), SomePeople().size());
}

}  // namespace
}  // namespace vorezi
