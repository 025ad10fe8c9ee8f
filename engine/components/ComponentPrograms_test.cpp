// Two programs editing one table through table components: the other
// program is this test program started again as a helper.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/base/ErrorCodes.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/ComponentTestSupport.h"

namespace vorezi {
namespace {

using testing::ErrorCode;
using testing::PeopleTable;
using testing::SomePeople;

// The other program: a table component on the folder in argument 2, driven
// by commands "protocol optimistic|pessimistic", "edit FAMILY",
// "note TEXT", "post" and "cancel".
int RunComponentHelper(const std::vector<std::string>& args) {
  // Runs in the helper process: it opens the PEOPLE table in the folder it was given, then answers
  // each command with ok, with err and the engine error code, or with fail and the exception text.
  TVOREZIEngine& engine = TVOREZIEngine::Instance();
  engine.SetTableWriteLockRetryCount(300);
  TVOREZIDatabase db;
  db.SetDatabaseName("PEOPLE");
  db.SetDirectory(args.at(2));
  TVOREZITable t;
  t.SetDatabaseName("PEOPLE");
  t.SetTableName("people");
  TVOREZISession& session = engine.DefaultSession();
  // These are the same short lock retries and wait that Start gives the test's session, so a lock
  // the test program holds comes back as an error.
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(5);
  t.Open();
  // Sent only after Open returns, so the test's first ReadLine waits until the helper has the
  // table open.
  testing::ReplyToTest("ready");
  std::string line;
  while (testing::NextCommand(line)) {
    std::istringstream in(line);
    std::string command, value;
    in >> command;
    // "edit 2" gives command edit and value 2; a command without an argument leaves value empty,
    // and an unknown command is answered ok.
    std::getline(in >> std::ws, value);
    try {
      if (command == "protocol") {
        session.SetLockProtocol(value == "optimistic" ? TLockProtocol::lpOptimistic
                                                      : TLockProtocol::lpPessimistic);
      } else if (command == "edit") {
        // A family that is not found answers "fail missing", not an engine error.
        if (!t.FindKey({value})) throw std::runtime_error("missing");
        t.Edit();
      } else if (command == "note") {
        t.FieldByName("Note").SetAsString(value);
      } else if (command == "post") {
        t.Post();
      } else if (command == "cancel") {
        t.Cancel();
      }
      testing::ReplyToTest("ok");
    } catch (const EVOREZIEngineError& e) {
      testing::ReplyToTest("err " + std::to_string(e.ErrorCode()));
    } catch (const std::exception& e) {
      testing::ReplyToTest(std::string("fail ") + e.what());
    }
  }
  t.Close();
  return 0;
}

// Marked [[maybe_unused]] because only the initialisation matters: it registers RunComponentHelper
// under the --component-helper flag before any test runs.
[[maybe_unused]] const bool kIsComponentHelper =
    testing::RunAsHelper("--component-helper", 1, RunComponentHelper);

class ComponentPrograms : public testing::ComponentTest {
 protected:
  void Start(TLockProtocol protocol) {
    Write(PeopleTable(SomePeople()));
    Database();
    TVOREZISession& session = engine_->DefaultSession();
    session.SetLockProtocol(protocol);
    session.SetLockRetryCount(2);
    session.SetLockWaitTime(5);
    table_ = &Table();
    table_->Open();
    // The helper starts only after the table is written and opened here, and it gets the same
    // folder, so both programs work on one table.
    other_ = std::make_unique<testing::TChildProcess>("--component-helper",
                                                      std::vector<std::string>{dir_.Path()});
    ASSERT_EQ(other_->ReadLine(), "ready");
    ASSERT_EQ(other_->Ask(protocol == TLockProtocol::lpOptimistic ? "protocol optimistic"
                                                                  : "protocol pessimistic"),
              "ok");
  }
  ~ComponentPrograms() override {
    // The default session's settings are put back so that the protocol and short lock wait set by
    // Start do not carry into later tests.
    other_.reset();
    engine_->DefaultSession().SetLockProtocol(TLockProtocol::lpPessimistic);
    engine_->DefaultSession().SetLockRetryCount(15);
    engine_->DefaultSession().SetLockWaitTime(100);
  }
  std::string Note(const std::string& family) {
    // Refresh comes before the search so that a row the helper posted is read again rather than
    // shown as this program last read it.
    table_->Refresh();
    if (!table_->FindKey({family})) return "(missing)";
    return table_->FieldByName("Note").AsString();
  }

  TVOREZITable* table_ = nullptr;
  std::unique_ptr<testing::TChildProcess> other_;
};

TEST_F(ComponentPrograms, APessimisticEditKeepsTheOtherProgramsEditOutUntilPosted) {
  Start(TLockProtocol::lpPessimistic);
  ASSERT_TRUE(table_->FindKey({"2"}));
  table_->Edit();
  // This program's pessimistic Edit holds the lock on row 2, so the helper's edit of the same row
  // fails with VOREZI_RECLOCKFAILED.
  EXPECT_EQ(other_->Ask("edit 2"), "err " + std::to_string(VOREZI_RECLOCKFAILED));
  // Another row is free.
  EXPECT_EQ(other_->Ask("edit 3"), "ok");
  EXPECT_EQ(other_->Ask("cancel"), "ok");
  table_->FieldByName("Note").SetAsString("mine");
  table_->Post();
  EXPECT_EQ(other_->Ask("edit 2"), "ok");
  EXPECT_EQ(ErrorCode([&] { table_->Edit(); }), VOREZI_RECLOCKFAILED);
  EXPECT_EQ(table_->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(other_->Ask("note theirs"), "ok");
  EXPECT_EQ(other_->Ask("post"), "ok");
  EXPECT_EQ(Note("2"), "theirs");
}

TEST_F(ComponentPrograms, AnOptimisticPostOfARowChangedSinceItWasReadFails) {
  Start(TLockProtocol::lpOptimistic);
  ASSERT_TRUE(table_->FindKey({"3"}));
  table_->Edit();
  table_->FieldByName("Note").SetAsString("mine");
  EXPECT_EQ(other_->Ask("edit 3"), "ok");
  EXPECT_EQ(other_->Ask("note theirs"), "ok");
  EXPECT_EQ(other_->Ask("post"), "ok");
  // Under optimistic locking neither edit locks row 3. The helper posted first, so this post fails
  // and the dataset stays in edit with its change.
  EXPECT_EQ(ErrorCode([&] { table_->Post(); }), VOREZI_KEYORRECDELETED);
  EXPECT_EQ(table_->State(), TDataSetState::dsEdit);
  table_->Cancel();
  EXPECT_EQ(Note("3"), "theirs");
  // Read again, the edit goes through.
  table_->Edit();
  table_->FieldByName("Note").SetAsString("mine");
  table_->Post();
  EXPECT_EQ(Note("3"), "mine");
}

}  // namespace
}  // namespace vorezi
