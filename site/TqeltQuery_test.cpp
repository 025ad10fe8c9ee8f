/*
 * Opens a TqeltQuery three ways against a people table written by ComponentTest. A statement
 * naming an unknown column must raise EqeltSQLException carrying the SQL text as detail. An
 * INSERT, which returns no rows, must fail with an EDatabaseError starting with the component's
 * name. A valid SELECT must open.
 */
#include "site/TqeltQuery.h"

#include <gtest/gtest.h>

#include "engine/components/TVOREZIDatabase.h"
#include "engine/testing/ComponentTestSupport.h"

namespace qel {
namespace {

using vorezi::testing::ComponentTest;
using vorezi::testing::PeopleTable;
using vorezi::testing::SomePeople;

using TqeltQueryTest = ComponentTest;

TEST_F(TqeltQueryTest, AnEngineErrorCarriesTheSqlTextAndOthersTheComponentsName) {
  Write(PeopleTable(SomePeople()));
  Database(kPeopleDatabaseAlias);
  auto& q = Make<TqeltQuery>();
  q.SetName("qyPeople");
  EXPECT_EQ(q.DatabaseName(), kPeopleDatabaseAlias);
  q.SetSQLText("SELECT Phone FROM people\nWHERE Nothing = 1");
  try {
    q.Open();
    ADD_FAILURE() << "the query opened";
  } catch (const EqeltSQLException& e) {
    EXPECT_EQ(e.Detail(), "SELECT Phone FROM people\nWHERE Nothing = 1");
    EXPECT_NE(std::string(e.what()).find("Nothing"), std::string::npos) << e.what();
  }
  q.SetSQLText("INSERT INTO people (Family) VALUES ('9')");
  try {
    q.Open();  // rows are asked of a statement that returns none
    ADD_FAILURE() << "the query opened";
  } catch (const plat::EDatabaseError& e) {
    // An rfind starting at position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("qyPeople: ", 0), 0u) << e.what();
  }
  q.SetSQLText("SELECT Phone FROM people WHERE Kind = 'Home'");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 3u);
}

}  // namespace
}  // namespace qel
