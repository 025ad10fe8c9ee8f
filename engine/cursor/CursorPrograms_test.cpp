// Cursors of two programs on one table (the other program is this test
// program started again with "--cursor-helper", see
// ChildProcessTestSupport.h): a cursor stays on its record while the other
// program inserts and deletes around it; a record read for editing under the
// optimistic protocol cannot be written over once the other program changed
// or deleted it; under the pessimistic protocol the other program's record
// lock keeps this one out until it is released.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::PeopleDefinition;
using testing::TChildProcess;
using testing::TTableFolder;
using testing::TTableSession;

// A record image of "people" with the name and amount.
std::vector<std::uint8_t> Person(TDataCursor& cursor, const std::string& name,
                                 std::int64_t amount) {
  TDataTable& t = cursor.Table();
  std::vector<std::uint8_t> image = cursor.NewRecord();
  SetFieldValue(*t.FieldByNumber(1), image.data(), TFieldValue::OfText(name), t.LocaleID());
  SetFieldValue(*t.FieldByNumber(2), image.data(), TFieldValue::OfInteger(amount), t.LocaleID());
  return image;
}

std::string NameOf(TDataCursor& cursor, const std::uint8_t* image) {
  return GetFieldValue(*cursor.Table().FieldByNumber(1), image).text;
}

std::int64_t AmountOf(TDataCursor& cursor, const std::uint8_t* image) {
  return GetFieldValue(*cursor.Table().FieldByNumber(2), image).integer;
}

// Positions the cursor on the first record of that name in "ByName".
bool FindName(TDataCursor& cursor, const std::string& name) {
  cursor.SetIndexByName("ByName");
  std::vector<std::uint8_t> image = Person(cursor, name, 0);
  return cursor.FindKey(false, image.data(), nullptr, 0, false, 0);
}

// The other program. Argument: the folder. It opens "people" with its own
// engine, session and cursor (strict change detection), answers "ready",
// then runs commands, one per line:
//   pessimistic | insert NAME AMOUNT | find NAME | lock | release
//   amount N (writes the current record with that amount) | delete
// Answers "ok", "missing" or "err <code>".
int RunCursorHelper(const std::vector<std::string>& args) {
  TDataEngine engine;
  engine.SetTableReadLockRetryCount(300);
  engine.SetTableWriteLockRetryCount(300);
  engine.SetTableTransLockRetryCount(300);
  engine.Start();
  TTableSession s(engine, args.at(2));
  s.session.SetStrictChangeDetection(true);
  s.session.SetLockRetryCount(3);
  s.session.SetLockWaitTime(5);
  TTableRequest request;
  request.name = "people";
  TDataCursor cursor(*s.directory, request);
  std::vector<std::uint8_t> buffer(cursor.Table().RecordSize());
  testing::ReplyToTest("ready");
  std::string line;
  while (testing::NextCommand(line)) {
    std::istringstream in(line);
    std::string command, name;
    in >> command;
    try {
      if (command == "pessimistic") {
        s.session.SetLockProtocol(TLockProtocol::lpPessimistic);
        testing::ReplyToTest("ok");
      } else if (command == "insert") {
        std::int64_t amount = 0;
        in >> name >> amount;
        std::vector<std::uint8_t> image = Person(cursor, name, amount);
        cursor.InsertRecord(image);
        testing::ReplyToTest("ok");
      } else if (command == "find") {
        in >> name;
        testing::ReplyToTest(FindName(cursor, name) ? "ok" : "missing");
      } else if (command == "lock") {
        const int result = cursor.GetCurrentRecord(buffer.data(), true);
        testing::ReplyToTest(result == kCursorOk ? "ok" : "err " + std::to_string(result));
      } else if (command == "release") {
        cursor.CancelEdit();
        testing::ReplyToTest("ok");
      } else if (command == "amount") {
        std::int64_t amount = 0;
        in >> amount;
        if (!cursor.Editing()) cursor.GetCurrentRecord(buffer.data());
        std::vector<std::uint8_t> image(buffer);
        SetFieldValue(*cursor.Table().FieldByNumber(2), image.data(),
                      TFieldValue::OfInteger(amount), cursor.Table().LocaleID());
        cursor.ModifyRecord(image);
        testing::ReplyToTest("ok");
      } else if (command == "delete") {
        cursor.DeleteRecord();
        testing::ReplyToTest("ok");
      } else {
        testing::ReplyToTest("fail");
      }
    } catch (const EVOREZIEngineError& e) {
      testing::ReplyToTest("err " + std::to_string(e.ErrorCode()));
    }
  }
  return 0;
}

[[maybe_unused]] const bool kIsCursorHelper =
    testing::RunAsHelper("--cursor-helper", 1, RunCursorHelper);

// A table "people" with the given names (amount 1 each), this program's
// cursor on it with strict change detection, and the other program.
class CursorPrograms : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& names) {
    {
      TTableSession creator(folder_.engine, folder_.dir.Path());
      creator.Close(creator.Create("people", PeopleDefinition()));
    }
    session_ = std::make_unique<TTableSession>(folder_.engine, folder_.dir.Path());
    session_->session.SetStrictChangeDetection(true);
    TTableRequest request;
    request.name = "people";
    cursor_ = std::make_unique<TDataCursor>(*session_->directory, request);
    for (const std::string& name : names) {
      std::vector<std::uint8_t> image = Person(*cursor_, name, 1);
      cursor_->InsertRecord(image);
    }
    other_ = std::make_unique<TChildProcess>("--cursor-helper",
                                             std::vector<std::string>{folder_.dir.Path()});
    ASSERT_EQ(other_->ReadLine(), "ready");
    buffer_.assign(cursor_->Table().RecordSize(), 0);
  }
  std::string CurrentName() {
    if (cursor_->GetCurrentRecord(buffer_.data()) != kCursorOk) return "(none)";
    return NameOf(*cursor_, buffer_.data());
  }
  // The stored amount of the record of that name, or -1 when there is none.
  std::int64_t StoredAmount(const std::string& name) {
    if (!FindName(*cursor_, name)) return -1;
    cursor_->GetCurrentRecord(buffer_.data());
    return AmountOf(*cursor_, buffer_.data());
  }

  TTableFolder folder_;
  std::unique_ptr<TTableSession> session_;
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<TChildProcess> other_;
  std::vector<std::uint8_t> buffer_;
};

TEST_F(CursorPrograms, CursorKeepsItsRecordWhileAnotherProgramInsertsAndDeletesAroundIt) {
  Start({"Ann", "Bob", "Mia", "Zed"});
  ASSERT_TRUE(FindName(*cursor_, "Mia"));
  EXPECT_EQ(cursor_->RecordNumber(), 3u);

  // Before the current record: the cursor stays on it, one further down.
  ASSERT_EQ(other_->Ask("insert Cat 1"), "ok");
  EXPECT_EQ(CurrentName(), "Mia");
  EXPECT_EQ(cursor_->RecordNumber(), 4u);
  EXPECT_EQ(cursor_->RecordCount(), 5u);
  // The steps see the new record in its place.
  ASSERT_EQ(cursor_->GetPriorRecord(buffer_.data()), kCursorOk);
  EXPECT_EQ(NameOf(*cursor_, buffer_.data()), "Cat");
  ASSERT_EQ(cursor_->GetNextRecord(buffer_.data()), kCursorOk);
  EXPECT_EQ(NameOf(*cursor_, buffer_.data()), "Mia");

  // After it: the number stays.
  ASSERT_EQ(other_->Ask("insert Nia 1"), "ok");
  EXPECT_EQ(CurrentName(), "Mia");
  EXPECT_EQ(cursor_->RecordNumber(), 4u);
  ASSERT_EQ(cursor_->GetNextRecord(buffer_.data()), kCursorOk);
  EXPECT_EQ(NameOf(*cursor_, buffer_.data()), "Nia");
  ASSERT_EQ(cursor_->GetPriorRecord(buffer_.data()), kCursorOk);

  // A record before it deleted: one further up.
  ASSERT_EQ(other_->Ask("find Ann"), "ok");
  ASSERT_EQ(other_->Ask("delete"), "ok");
  EXPECT_EQ(CurrentName(), "Mia");
  EXPECT_EQ(cursor_->RecordNumber(), 3u);
  EXPECT_EQ(cursor_->RecordCount(), 5u);

  // The current record itself deleted: the cursor moves to the next in key
  // order.
  ASSERT_EQ(other_->Ask("find Mia"), "ok");
  ASSERT_EQ(other_->Ask("delete"), "ok");
  EXPECT_EQ(CurrentName(), "Nia");
  EXPECT_EQ(cursor_->RecordNumber(), 3u);
}

// What this program does to the record it read for editing, what the other
// program did to it in between, and what this program's write gives.
struct TOptimisticCase {
  const char* name;
  const char* otherCommand;  // nothing: the control, the write goes through
  bool thisDeletes;
  int expected;
};

TEST_F(CursorPrograms, OptimisticEditFailsOnceAnotherProgramChangedOrDeletedTheRecord) {
  const TOptimisticCase cases[] = {
      {"Ada", "amount 50", false, VOREZI_KEYORRECDELETED},
      {"Bea", "delete", false, VOREZI_KEYORRECDELETED},
      {"Cid", "amount 50", true, VOREZI_KEYORRECDELETED},
      {"Dot", "delete", true, VOREZI_KEYORRECDELETED},
      {"Eve", nullptr, false, 0},
      {"Fay", nullptr, true, 0},
  };
  Start({"Ada", "Bea", "Cid", "Dot", "Eve", "Fay"});
  session_->session.SetLockProtocol(TLockProtocol::lpOptimistic);
  for (const TOptimisticCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(FindName(*cursor_, c.name));
    ASSERT_EQ(cursor_->GetCurrentRecord(buffer_.data(), true), kCursorOk);
    std::vector<std::uint8_t> image(buffer_);
    SetFieldValue(*cursor_->Table().FieldByNumber(2), image.data(), TFieldValue::OfInteger(77),
                  cursor_->Table().LocaleID());
    if (c.otherCommand != nullptr) {
      ASSERT_EQ(other_->Ask(std::string("find ") + c.name), "ok");
      ASSERT_EQ(other_->Ask(c.otherCommand), "ok");
    }
    const int code = EngineErrorOf([&] {
      if (c.thisDeletes) {
        cursor_->DeleteRecord();
      } else {
        cursor_->ModifyRecord(image);
      }
    });
    EXPECT_EQ(code, c.expected);
    // What is stored is the other program's version; in the control, this
    // program's.
    const std::int64_t stored = StoredAmount(c.name);
    if (c.otherCommand == nullptr) {
      EXPECT_EQ(stored, c.thisDeletes ? -1 : 77);
    } else if (std::string(c.otherCommand) == "delete") {
      EXPECT_EQ(stored, -1);
    } else {
      EXPECT_EQ(stored, 50);
      // Read anew, the record can be written.
      ASSERT_TRUE(FindName(*cursor_, c.name));
      ASSERT_EQ(cursor_->GetCurrentRecord(buffer_.data(), true), kCursorOk);
      std::vector<std::uint8_t> again(buffer_);
      SetFieldValue(*cursor_->Table().FieldByNumber(2), again.data(), TFieldValue::OfInteger(78),
                    cursor_->Table().LocaleID());
      EXPECT_EQ(EngineErrorOf([&] { cursor_->ModifyRecord(again); }), 0);
      EXPECT_EQ(StoredAmount(c.name), 78);
    }
  }
}

TEST_F(CursorPrograms, PessimisticLockOfAnotherProgramKeepsThisOneOutUntilReleased) {
  Start({"Ann", "Bob"});
  session_->session.SetLockProtocol(TLockProtocol::lpPessimistic);
  session_->session.SetLockRetryCount(3);
  session_->session.SetLockWaitTime(5);
  ASSERT_EQ(other_->Ask("pessimistic"), "ok");
  ASSERT_EQ(other_->Ask("find Bob"), "ok");
  ASSERT_EQ(other_->Ask("lock"), "ok");

  ASSERT_TRUE(FindName(*cursor_, "Bob"));
  EXPECT_EQ(EngineErrorOf([&] { cursor_->GetCurrentRecord(buffer_.data(), true); }),
            VOREZI_RECLOCKFAILED);
  EXPECT_FALSE(cursor_->Editing());
  // Another record is free.
  ASSERT_TRUE(FindName(*cursor_, "Ann"));
  EXPECT_EQ(cursor_->GetCurrentRecord(buffer_.data(), true), kCursorOk);
  cursor_->CancelEdit();

  ASSERT_EQ(other_->Ask("release"), "ok");
  ASSERT_TRUE(FindName(*cursor_, "Bob"));
  ASSERT_EQ(cursor_->GetCurrentRecord(buffer_.data(), true), kCursorOk);
  // Now this program holds it, and the other program is kept out.
  EXPECT_EQ(other_->Ask("lock"), "err " + std::to_string(VOREZI_RECLOCKFAILED));
  std::vector<std::uint8_t> image(buffer_);
  SetFieldValue(*cursor_->Table().FieldByNumber(2), image.data(), TFieldValue::OfInteger(9),
                cursor_->Table().LocaleID());
  cursor_->ModifyRecord(image);
  // The write ended the edit and released the lock: the other program gets
  // the record, as this program wrote it.
  EXPECT_EQ(other_->Ask("lock"), "ok");
  EXPECT_EQ(other_->Ask("amount 10"), "ok");
  EXPECT_EQ(StoredAmount("Bob"), 10);
}

}  // namespace
}  // namespace vorezi
