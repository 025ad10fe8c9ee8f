// The filtered view of a cursor: record numbers that count only the records
// of the view, with the filtered key list kept from the build or made when
// first asked for, ranges and filters together, the view rebuilt when
// another cursor or another session changed the table, and a filter that
// fails on a record left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/cursor/CursorFilterExpression.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/testing/FilterTestTable.h"

namespace vorezi {
namespace {

using testing::RowOf;
using testing::TFilterRow;
using testing::TFilterTable;

// Names that sort in no relation to the identifiers or the ages.
TFilterRow RowNumber(int i) {
  static const char* kNames[] = {"Smith", "Adams", "Brown", "Sm", "Young", "Evans", "Moss"};
  TFilterRow r;
  r.id = i;
  r.name = std::string(kNames[(i * 7919) % 7]) + std::to_string((i * 31) % 97);
  r.age = (i * 37) % 90;
  r.score = ((i * 13) % 64) / 8.0;
  return r;
}

void Populate(TFilterTable& t, int count) {
  for (int i = 1; i <= count; ++i) t.Insert(RowNumber(i));
}

// Record numbers along a walk, and SetRecordNumber back to some of them,
// both ends beyond included.
void ExpectRecordNumbersFollowTheView(TFilterTable& t, const std::vector<std::int32_t>& walked) {
  TDataCursor& c = *t.cursor;
  ASSERT_EQ(c.RecordCount(), walked.size());
  std::vector<std::uint8_t> buffer(t.Table().RecordSize());
  c.First();
  for (std::uint32_t n = 1; c.GetNextRecord(buffer.data()) == 0; ++n)
    ASSERT_EQ(c.RecordNumber(), n) << n;
  const std::uint32_t count = static_cast<std::uint32_t>(walked.size());
  for (std::uint32_t n : {1u, 2u, count / 2, count - 1, count}) {
    ASSERT_TRUE(c.SetRecordNumber(n)) << n;
    EXPECT_EQ(t.CurrentId(c), walked[n - 1]) << n;
    EXPECT_EQ(c.RecordNumber(), n);
  }
  EXPECT_FALSE(c.SetRecordNumber(count + 1));
  EXPECT_TRUE(c.AtEOF());
  EXPECT_FALSE(c.SetRecordNumber(0));
  EXPECT_TRUE(c.AtBOF());
}

TEST(CursorFilter, RecordNumbersCountOnlyTheRecordsOfTheView) {
  // Threshold 100 keeps the keys of a view that an index selected as it is
  // built; threshold 0 makes them from the index when first asked for.
  for (const int threshold : {0, 100}) {
    TFilterTable t(0, threshold);
    Populate(t, 1500);
    struct TCase {
      const char* index;
      const char* filter;  // nullptr: a callback filter, which no index serves
    };
    const TCase cases[] = {{"", "Age >= 40"},
                           {"ByName", "Age >= 40"},
                           {"ByScoreDown", "Name = 'Sm*'"},
                           {"ByAgeName", nullptr},
                           {"ByName", "Id BETWEEN 100 AND 180 OR Age = 3"}};
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string("threshold ") + std::to_string(threshold) + ", index " + c.index +
                   ", " + (c.filter != nullptr ? c.filter : "callback"));
      t.cursor->SetIndexByName(c.index);
      const TFieldDescriptor& score = *t.Table().FieldByNumber(testing::kRowScore);
      const int handle = c.filter != nullptr ? AddFilterExpression(*t.cursor, c.filter, 0)
                                             : t.cursor->AddFilter([&](const std::uint8_t* r) {
                                                 return GetFieldValue(score, r).number < 3.0;
                                               });
      const std::vector<std::int32_t> walked = t.Walk(*t.cursor);
      ASSERT_GT(walked.size(), 4u);
      ASSERT_LT(walked.size(), 1500u);
      ExpectRecordNumbersFollowTheView(t, walked);
      t.cursor->RemoveFilter(handle);
    }
  }
}

TEST(CursorFilter, RangesAndFiltersTogether) {
  TFilterTable t;
  Populate(t, 1200);
  t.cursor->SetIndexByName("ByAgeName");
  std::vector<std::uint8_t> from = t.Image(RowOf(0, {}, 20)), to = t.Image(RowOf(0, {}, 60));
  t.cursor->SetRange(false, from.data(), 1, to.data(), 1);
  AddFilterExpression(*t.cursor, "Score < 4 AND Name <> 'Sm*'", 0);
  std::set<std::int32_t> expected;
  for (int i = 1; i <= 1200; ++i) {
    const TFilterRow r = RowNumber(i);
    if (*r.age >= 20 && *r.age <= 60 && *r.score < 4 && r.name->rfind("Sm", 0) != 0)
      expected.insert(i);
  }
  const std::vector<std::int32_t> walked = t.Walk(*t.cursor);
  EXPECT_EQ(std::set<std::int32_t>(walked.begin(), walked.end()), expected);
  EXPECT_EQ(t.cursor->FilteredCount(), expected.size());
  ExpectRecordNumbersFollowTheView(t, walked);
  // Without the range the filter alone decides.
  t.cursor->CancelRange();
  EXPECT_GT(t.cursor->RecordCount(), expected.size());
  ExpectRecordNumbersFollowTheView(t, t.Walk(*t.cursor));
}

TEST(CursorFilter, TheViewFollowsChangesOfAnotherCursorOrSession) {
  for (const bool otherSession : {false, true}) {
    SCOPED_TRACE(otherSession ? "another session" : "another cursor");
    TFilterTable t;
    Populate(t, 600);
    TDataCursor& a = *t.cursor;
    a.SetIndexByName("ByName");
    AddFilterExpression(a, "Age >= 45", 0);
    std::unique_ptr<testing::TTableSession> session;
    std::unique_ptr<TDataCursor> b;
    if (otherSession) {
      session = std::make_unique<testing::TTableSession>(t.engine, t.dir.Path());
      TTableRequest request;
      request.name = "rows";
      b = std::make_unique<TDataCursor>(*session->directory, request);
    } else {
      b = t.Open();
    }
    // Another program's change is seen by the change check on the files.
    auto look = [&] {
      if (otherSession) a.Refresh();
    };
    const std::vector<std::int32_t> before = t.Walk(a);
    ASSERT_TRUE(a.SetRecordNumber(10));
    const std::int32_t held = t.CurrentId(a);
    ASSERT_EQ(held, before[9]);

    // An accepted record before the held one, and a refused one.
    t.Insert(RowOf(9001, "AAA", 50), b.get());
    t.Insert(RowOf(9002, "AAB", 10), b.get());
    look();
    EXPECT_EQ(t.CurrentId(a), held);
    EXPECT_EQ(a.RecordNumber(), 11u);
    EXPECT_EQ(a.RecordCount(), before.size() + 1);
    EXPECT_EQ(a.FilteredCount(), before.size() + 1);

    // The accepted record deleted again.
    std::vector<std::uint8_t> key = t.Image(RowOf(9001));
    b->SetIndexByName("ById");
    ASSERT_TRUE(b->FindKey(false, key.data(), nullptr, 0, false, 1));
    b->DeleteRecord();
    look();
    EXPECT_EQ(t.CurrentId(a), held);
    EXPECT_EQ(a.RecordNumber(), 10u);
    EXPECT_EQ(a.RecordCount(), before.size());

    // The held record changed so that the filter refuses it: the cursor
    // goes on to the next record of the view.
    key = t.Image(RowOf(held));
    ASSERT_TRUE(b->FindKey(false, key.data(), nullptr, 0, false, 1));
    std::vector<std::uint8_t> image(t.Table().RecordSize());
    ASSERT_EQ(b->GetCurrentRecord(image.data(), true), 0);
    SetFieldValue(*t.Table().FieldByNumber(testing::kRowAge), image.data(),
                  TFieldValue::OfInteger(1), 0);
    b->ModifyRecord(image);
    look();
    EXPECT_EQ(t.CurrentId(a), before[10]);
    EXPECT_EQ(a.RecordNumber(), 10u);
    EXPECT_EQ(a.RecordCount(), before.size() - 1);
    std::vector<std::int32_t> after = before;
    after.erase(after.begin() + 9);
    EXPECT_EQ(t.Walk(a), after);
  }
}

TEST(CursorFilter, AFilterThatFailsOnARecordIsNotAdded) {
  TFilterTable t;
  Populate(t, 50);
  t.cursor->SetIndexByName("ByName");
  const int kept = AddFilterExpression(*t.cursor, "Age < 30", 0);
  const std::uint32_t count = t.cursor->RecordCount();
  EXPECT_THROW(
      t.cursor->AddFilter([](const std::uint8_t*) -> bool { throw std::runtime_error("no"); }),
      std::runtime_error);
  // The view is the one filter's, built again.
  EXPECT_EQ(t.cursor->RecordCount(), count);
  EXPECT_EQ(t.Walk(*t.cursor).size(), count);
  t.cursor->RemoveFilter(kept);
  EXPECT_FALSE(t.cursor->FilterActive());
  EXPECT_EQ(t.cursor->RecordCount(), 50u);
}

}  // namespace
}  // namespace vorezi
