// A cursor holds a copy of its leaf page. A search that finds nothing, and a
// step that finds no accepted record past other leaves, must go back to the
// leaf they started from: these tests keep the table several leaves wide and
// look at where the cursor is afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::PeopleDefinition;
using testing::TTableFolder;
using testing::TTableSession;

constexpr int kPeople = 300;

std::string NameNumber(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "N%04d", i);
  return name;
}

class CursorSearchMiss : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      TTableSession creator(folder_.engine, folder_.dir.Path());
      // Names are unique here: an exact search of a unique index that
      // misses must not move the cursor.
      TTableDefinition d = PeopleDefinition();
      d.secondaries[0].SetUnique(true);
      creator.Close(creator.Create("people", d));
    }
    session_ = std::make_unique<TTableSession>(folder_.engine, folder_.dir.Path());
    TTableRequest request;
    request.name = "people";
    cursor_ = std::make_unique<TDataCursor>(*session_->directory, request);
    // Inserted out of key order, so that the leaves are not in record order.
    for (int i = 0; i < kPeople; ++i) {
      std::vector<std::uint8_t> image = Person(NameNumber((i * 7) % kPeople));
      cursor_->InsertRecord(image);
    }
    cursor_->SetIndexByName("ByName");
  }
  std::vector<std::uint8_t> Person(const std::string& name) {
    TDataTable& t = cursor_->Table();
    std::vector<std::uint8_t> image = cursor_->NewRecord();
    SetFieldValue(*t.FieldByNumber(1), image.data(), TFieldValue::OfText(name), t.LocaleID());
    return image;
  }
  std::string CurrentName() {
    std::vector<std::uint8_t> buffer(cursor_->Table().RecordSize());
    if (cursor_->GetCurrentRecord(buffer.data()) != kCursorOk) return "(none)";
    return GetFieldValue(*cursor_->Table().FieldByNumber(1), buffer.data()).text;
  }

  TTableFolder folder_;
  std::unique_ptr<TTableSession> session_;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(CursorSearchMiss, ExactSearchThatFindsNothingLeavesTheCursorOnItsRecord) {
  const char* const missing[] = {"A", "N0150A", "Z"};
  for (const std::uint32_t at : {1u, 150u, 300u}) {
    for (const char* key : missing) {
      SCOPED_TRACE(std::string(key) + " from record " + std::to_string(at));
      ASSERT_TRUE(cursor_->SetRecordNumber(at));
      std::vector<std::uint8_t> image = Person(key);
      bool found = true;
      EXPECT_EQ(EngineErrorOf(
                    [&] { found = cursor_->FindKey(false, image.data(), nullptr, 0, false, 0); }),
                0);
      EXPECT_FALSE(found);
      EXPECT_EQ(CurrentName(), NameNumber(static_cast<int>(at) - 1));
      EXPECT_EQ(cursor_->RecordNumber(), at);
      // The steps go on from there.
      std::vector<std::uint8_t> buffer(cursor_->Table().RecordSize());
      if (at < kPeople) {
        ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), kCursorOk);
        EXPECT_EQ(CurrentName(), NameNumber(static_cast<int>(at)));
      }
    }
  }
}

TEST_F(CursorSearchMiss, NearestSearchUnderAFilterFallsBackToTheLastAcceptedRecord) {
  // Only the first and the tenth name pass; a search for a later name finds
  // no accepted record after it, across every later leaf, and must come back
  // to the tenth.
  cursor_->AddFilter([&](const std::uint8_t* record) {
    const std::string name = GetFieldValue(*cursor_->Table().FieldByNumber(1), record).text;
    return name == NameNumber(0) || name == NameNumber(9);
  });
  std::vector<std::uint8_t> image = Person(NameNumber(150));
  EXPECT_FALSE(cursor_->FindKey(false, image.data(), nullptr, 0, true, 0));
  EXPECT_EQ(CurrentName(), NameNumber(9));
  // The second record of the view.
  EXPECT_EQ(cursor_->RecordNumber(), 2u);
  std::vector<std::uint8_t> buffer(cursor_->Table().RecordSize());
  ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), kCursorOk);
  EXPECT_EQ(CurrentName(), NameNumber(0));
  EXPECT_EQ(cursor_->GetPriorRecord(buffer.data()), VOREZI_BOF);
}

}  // namespace
}  // namespace vorezi
