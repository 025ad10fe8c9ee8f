#include "engine/components/TVOREZIQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/components/TDataSource.h"
#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZITable.h"
#include "engine/testing/ComponentTestSupport.h"

namespace vorezi {
namespace {

using testing::ComponentTest;
using testing::ErrorCode;
using testing::ErrorText;
using testing::PeopleTable;
using testing::SomePeople;

class QueryComponent : public ComponentTest {
 protected:
  TVOREZIQuery& Query(const std::string& text) {
    auto& q = Make<TVOREZIQuery>();
    q.SetDatabaseName("PEOPLE");
    q.SetSQLText(text);
    return q;
  }
  // The phones of the rows shown, in order.
  static std::vector<std::string> Phones(TDataSet& d) {
    std::vector<std::string> phones;
    for (d.First(); !d.Eof(); d.Next()) phones.push_back(d.FieldByName("Phone").AsString());
    return phones;
  }
  std::uint32_t PeopleCount() {
    TVOREZIQuery& q = Query("SELECT COUNT(*) AS N FROM people");
    q.Open();
    const std::uint32_t n = static_cast<std::uint32_t>(q.FieldByName("N").AsInteger());
    q.Close();
    return n;
  }
};

TEST_F(QueryComponent, OpensTheRowsOfASelectAndEditsThroughALiveResult) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZIQuery& q = Query(
      "SELECT Phone, Kind FROM people\nWHERE Family = '1' AND Kind <> 'Cell'\nORDER BY Phone");
  q.Open();
  EXPECT_EQ(Phones(q), (std::vector<std::string>{"555-0100", "555-0110", "555-0111"}));
  EXPECT_EQ(q.RecordCount(), 3u);
  // A sorted result is a table of its own: read-only.
  EXPECT_TRUE(q.ReadOnly());
  EXPECT_FALSE(q.Plans().empty());
  EXPECT_NE(ErrorText([&] { q.Edit(); }), "");
  q.Close();

  // One table, no sort, asked for live: edits go to the table.
  TVOREZIQuery& live = Query("SELECT * FROM people WHERE Phone = '555-0300'");
  live.SetRequestLive(true);
  live.Open();
  EXPECT_FALSE(live.ReadOnly());
  ASSERT_EQ(live.RecordCount(), 1u);
  live.Edit();
  live.FieldByName("Note").SetAsString("listed now");
  live.Post();
  live.Close();
  TVOREZITable& t = Table();
  t.Open();
  t.Last();
  EXPECT_EQ(t.FieldByName("Note").AsString(), "listed now");
}

TEST_F(QueryComponent, TheTextItsParametersAndTheirValues) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZIQuery& q = Query("SELECT Phone FROM people WHERE Family = :fam AND Number >= :low");
  ASSERT_EQ(q.Params().Count(), 2u);
  EXPECT_EQ(q.Params()[0].name, "fam");
  q.ParamByName("FAM").SetValue("1");
  q.ParamByName("low").SetValue(1);
  q.Open();
  EXPECT_EQ(Phones(q).size(), 3u);
  EXPECT_NE(ErrorText([&] { q.ParamByName("nope"); }).find("Parameter 'nope' not found"),
            std::string::npos);

  // A change of the text closes the query; a parameter whose name stays
  // keeps its value, a new one has none.
  q.SetSQLText("SELECT Phone FROM people WHERE Family = :fam AND Kind = :kind");
  EXPECT_FALSE(q.Active());
  ASSERT_EQ(q.Params().Count(), 2u);
  EXPECT_EQ(q.ParamByName("fam").value.text, "1");
  EXPECT_TRUE(q.ParamByName("kind").IsNull());
  q.ParamByName("kind").SetValue("Home");
  q.Open();
  EXPECT_EQ(Phones(q), (std::vector<std::string>{"555-0100"}));
  q.Close();

  // Without ParamCheck the list stays as it is.
  q.SetParamCheck(false);
  q.SetSQLText("SELECT Phone FROM people WHERE Phone = :other");
  EXPECT_EQ(q.Params().Count(), 2u);

  TVOREZIQuery& empty = Query("  \n ");
  EXPECT_NE(ErrorText([&] { empty.Open(); }).find("No SQL statement available"), std::string::npos);
  EXPECT_NE(ErrorText([&] { empty.Prepare(); }).find("No SQL statement available"),
            std::string::npos);
}

TEST_F(QueryComponent, ScriptsRunStatementByStatementAndErrorsFollowTheHandler) {
  Write(PeopleTable(SomePeople()));
  TVOREZIDatabase& db = Database();
  const std::string script =
      "INSERT INTO people (Family, Number, Flag, Kind, Phone) VALUES ('7', 0, 'P', 'Home', "
      "'555-0700');\n"
      "INSERT INTO nowhere (Family) VALUES ('x');\n"
      "DELETE FROM people WHERE Family = '3'";
  TVOREZIQuery& q = Query(script);
  int errors = 0;
  q.OnQueryError = [&](TVOREZIQuery&, const std::exception&, TQueryErrorAction& action) {
    ++errors;
    action = TQueryErrorAction::aaContinue;
  };
  q.ExecSQL();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(q.RowsAffected(), 2u);  // the first and the third statement
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(PeopleCount(), 6u);  // one in, one out

  // Without a handler the failure ends the script, and a transaction the
  // script opened is rolled back.
  TVOREZIQuery& failing = Query(
      "START TRANSACTION;\n"
      "DELETE FROM people;\n"
      "SELECT nothing FROM people");
  EXPECT_NE(ErrorText([&] { failing.ExecSQL(); }), "");
  EXPECT_FALSE(db.Connected() && db.InTransaction());
  EXPECT_EQ(PeopleCount(), 6u);

  // aaAbort ends quietly, also rolling back; aaRetry runs the statement
  // again (here after the handler mended the parameter).
  failing.OnQueryError = [](TVOREZIQuery&, const std::exception&, TQueryErrorAction& action) {
    action = TQueryErrorAction::aaAbort;
  };
  failing.ExecSQL();
  EXPECT_EQ(PeopleCount(), 6u);

  TVOREZIQuery& retry = Query("DELETE FROM people WHERE Number = 10 / :d");
  int tries = 0;
  retry.ParamByName("d").SetValue("x");
  retry.OnQueryError = [&](TVOREZIQuery& query, const std::exception&, TQueryErrorAction& action) {
    ++tries;
    query.ParamByName("d").SetValue(10);
    action = TQueryErrorAction::aaRetry;
  };
  retry.ExecSQL();
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(retry.RowsAffected(), 3u);  // Number = 1
}

// Selections and changes tell how far they have read; an abort stops the
// statement as an error, and a change then changes nothing.
TEST_F(QueryComponent, ProgressIsToldAndAnAbortStopsTheStatement) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZIQuery& q = Query("SELECT Phone FROM people ORDER BY Phone");
  std::vector<int> told;
  q.OnQueryProgress = [&](TVOREZIQuery&, std::uint16_t percent, bool&) { told.push_back(percent); };
  q.Open();
  ASSERT_GE(told.size(), 3u);
  EXPECT_EQ(told.front(), 0);
  EXPECT_EQ(told.back(), 100);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  q.Close();

  const std::uint32_t before = PeopleCount();
  TVOREZIQuery& change = Query("DELETE FROM people WHERE Kind <> 'none'");
  change.OnQueryProgress = [](TVOREZIQuery&, std::uint16_t percent, bool& abort) {
    abort = percent >= 50;
  };
  EXPECT_EQ(ErrorCode([&] { change.ExecSQL(); }), VOREZI_SQLEXEC);
  EXPECT_EQ(PeopleCount(), before);
  // The handler sees the abort as the statement's error.
  int errors = 0;
  change.OnQueryError = [&](TVOREZIQuery&, const std::exception&, TQueryErrorAction& action) {
    ++errors;
    action = TQueryErrorAction::aaContinue;
  };
  change.ExecSQL();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(PeopleCount(), before);
}

// A statement that cannot be read ends the script even when the handler
// says go on: where it ends, and so where the next one starts, is unknown.
// What ran before it stays.
TEST_F(QueryComponent, AnUnreadableStatementEndsTheScriptAfterTheHandler) {
  Write(PeopleTable(SomePeople()));
  Database();
  const std::uint32_t before = PeopleCount();
  TVOREZIQuery& q = Query(
      "INSERT INTO people (Family, Number, Flag, Kind, Phone) VALUES ('9', 0, 'P', 'Home', "
      "'555-0900');\n"
      "DELETE people WHERE;\n"
      "DELETE FROM people");
  int errors = 0;
  q.OnQueryError = [&](TVOREZIQuery&, const std::exception& e, TQueryErrorAction& action) {
    ++errors;
    const auto* engineError = dynamic_cast<const EVOREZIEngineError*>(&e);
    ASSERT_NE(engineError, nullptr);
    EXPECT_EQ(engineError->ErrorCode(), VOREZI_SQLPARSE);
    action = TQueryErrorAction::aaContinue;
  };
  EXPECT_EQ(ErrorCode([&] { q.ExecSQL(); }), VOREZI_SQLPARSE);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(PeopleCount(), before + 1);  // the insert stays, the last DELETE never ran
}

TEST_F(QueryComponent, AScriptRunsAgainFromItsFirstStatement) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZIQuery& q = Query(
      "INSERT INTO people (Family, Number, Flag, Kind, Phone) VALUES ('8', :n, 'P', 'Home', "
      "'555-0800');\n"
      "SELECT Phone FROM people WHERE Family = '8'");
  q.ParamByName("n").SetValue(1);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1u);
  q.Close();
  q.ParamByName("n").SetValue(2);
  q.Open();  // the insert runs again, then the select
  EXPECT_EQ(q.RecordCount(), 2u);
  EXPECT_EQ(q.RowsAffected(), 3u);  // one inserted, two returned
}

TEST_F(QueryComponent, AMastersCurrentRowGivesTheParametersTheirValues) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& master = Table();
  master.SetIndexName("ByPhone");
  auto& source = Make<TDataSource>();
  source.SetDataSet(&master);
  TVOREZIQuery& q = Query("SELECT Kind FROM people WHERE Family = :Family ORDER BY Kind");
  q.SetDataSource(&source);
  master.Open();
  q.Open();
  EXPECT_EQ(q.RecordCount(), 4u);  // family 1
  master.Last();                   // family 3
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 1u);
  // A value given to the parameter wins over the master's.
  q.ParamByName("Family").SetValue("2");
  q.Close();
  q.Open();
  EXPECT_EQ(q.FieldByName("Kind").AsString(), "Home");
  EXPECT_EQ(q.RecordCount(), 1u);

  auto& back = Make<TDataSource>();
  back.SetDataSet(&q);
  TVOREZIQuery& other = Query("SELECT * FROM people");
  other.SetDataSource(&back);
  auto& loop = Make<TDataSource>();
  loop.SetDataSet(&other);
  EXPECT_NE(ErrorText([&] { q.SetDataSource(&loop); }).find("Circular data links are not allowed"),
            std::string::npos);
}

TEST_F(QueryComponent, PreparedStatementsAndTheDatabase) {
  Write(PeopleTable(SomePeople()));
  TVOREZIDatabase& db = Database();
  TVOREZIQuery& q = Query("SELECT Phone FROM people WHERE Kind = :k");
  q.Prepare();
  EXPECT_TRUE(q.Prepared());
  EXPECT_TRUE(db.Connected());
  q.ParamByName("k").SetValue("Work");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2u);
  q.Close();
  EXPECT_TRUE(q.Prepared());
  // Closing the database unprepares the query.
  db.Close();
  EXPECT_FALSE(q.Prepared());
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2u);
}

}  // namespace
}  // namespace vorezi
