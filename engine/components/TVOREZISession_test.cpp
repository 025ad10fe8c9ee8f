/*
 * Tests the session component against a test engine. They cover activation and naming of the
 * engine session, passing settings on while active, the ranges of the properties, and
 * case-insensitive uniqueness of session names. They also cover the need for an active session to
 * handle passwords, the password event retrying an encrypted table, and how an auto-session names
 * itself and its owner's databases.
 */
#include "engine/components/TVOREZISession.h"

#include <gtest/gtest.h>

#include "engine/base/ErrorCodes.h"
#include "engine/testing/ComponentTestSupport.h"

namespace vorezi {
namespace {

using testing::ComponentTest;
using testing::ErrorCode;
using testing::ErrorText;
using testing::PeopleTable;
using testing::SomePeople;

using SessionComponent = ComponentTest;

TEST_F(SessionComponent, ActivationNamesTheEngineSessionAndBringsUpTheDefaultSession) {
  TVOREZISession& s = Make<TVOREZISession>();
  // Activation needs a name. The failed attempt must leave the session inactive, because SetActive
  // resets the data session on any error.
  EXPECT_EQ(ErrorText([&] { s.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(s.Active());
  s.SetSessionName("Reports");
  s.SetPrivateDir(dir_.Path());
  s.SetLockRetryCount(3);
  s.SetActive(true);
  EXPECT_TRUE(engine_->Active());
  EXPECT_TRUE(engine_->DefaultSession().Active());
  // The engine session name is the component's name plus "_" and its instance number, so only the
  // prefix is checked.
  EXPECT_EQ(s.DataSession().SessionName().rfind("Reports_", 0), 0u);
  EXPECT_EQ(s.DataSession().LockRetryCount(), 3);
  // Settings changed while active are applied to the data session at once through ApplySettings.
  s.SetLockWaitTime(7);  // passed on at once while active
  EXPECT_EQ(s.DataSession().LockWaitTime(), 7);
  // Above 100 is ignored, so the default of 20 remains.
  s.SetProgressSteps(101);
  EXPECT_EQ(s.ProgressSteps(), 20);

  EXPECT_EQ(ErrorText([&] { s.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session");
  TVOREZISession& t = Make<TVOREZISession>();
  // Session name uniqueness ignores case.
  EXPECT_EQ(ErrorText([&] { t.SetSessionName("REPORTS"); }),
            "Session name 'REPORTS' already exists");
  EXPECT_EQ(engine_->FindSession("reports"), &s);
  // An empty session name finds the default session.
  EXPECT_EQ(engine_->FindSession(""), &engine_->DefaultSession());
}

TEST_F(SessionComponent, PasswordsNeedAnActiveSession) {
  TVOREZISession& s = Make<TVOREZISession>();
  s.SetSessionName("Pw");
  EXPECT_EQ(ErrorText([&] { s.AddPassword("x"); }),
            "Cannot perform this operation on an inactive session");
  EXPECT_EQ(ErrorText([&] { s.RemoveAllPasswords(); }),
            "Cannot perform this operation on an inactive session");
  s.SetActive(true);
  // The 300-character password is stored cut to 255 characters, so removing the 255-character one
  // below removes it.
  s.AddPassword(std::string(300, 'p'));
  ASSERT_EQ(s.DataSession().PasswordCount(), 1u);
  s.RemovePassword(std::string(255, 'p'));
  EXPECT_EQ(s.DataSession().PasswordCount(), 0u);
}

TEST_F(SessionComponent, AnEncryptedTableAsksThePasswordEventWhenNoPasswordFits) {
  Write(PeopleTable(SomePeople(), "secret"));
  Database();
  TVOREZITable& t = Table();
  // With no password and no OnPassword handler, the open fails with the rights error.
  EXPECT_EQ(ErrorCode([&] { t.Open(); }), VOREZI_NOTSUFFTABLERIGHTS);
  int asked = 0;
  engine_->DefaultSession().OnPassword = [&](TVOREZISession& s, bool& continueOpen) {
    ++asked;
    // Adding the right password and setting continueOpen makes the data session try the table
    // again, and the handler is asked only once.
    s.AddPassword("secret");
    continueOpen = true;
  };
  t.Open();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(t.RecordCount(), 6u);
}

TEST_F(SessionComponent, AnAutoSessionTakesItsNameAndGivesItToItsOwnersComponents) {
  TComponent& form = Make<TComponent>();
  form.SetName("");
  auto* s = new TVOREZISession(&form);
  s->SetName("Session1");
  auto* db = new TVOREZIDatabase(&form);
  // The session takes the name "Session1_" plus a number, and the database of the same owner is
  // given that name.
  s->SetAutoSessionName(true);
  EXPECT_EQ(s->SessionName().rfind("Session1_", 0), 0u);
  EXPECT_EQ(db->SessionName(), s->SessionName());
  EXPECT_EQ(ErrorText([&] { s->SetSessionName("Mine"); }),
            "Cannot perform this operation on the active auto-session");
  auto* second = new TVOREZISession(&form);
  // A second auto-session under the same owner is refused.
  EXPECT_EQ(ErrorText([&] { second->SetAutoSessionName(true); }),
            "This auto-session already exists");
}

}  // namespace
}  // namespace vorezi
