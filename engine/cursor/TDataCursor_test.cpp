// The cursor over tables of a few thousand records with small index pages,
// so that every tree has internal levels: navigation both ways on every
// index, counts and record numbers against a walk, key search with full and
// partial keys, ranges, bookmarks, record writes with their unique checks,
// editing locks, index builds, the index step of verify and repair, and the
// index file made anew.
#include "engine/cursor/TDataCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/base/EVOREZIEngineError.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/cursor/TextWords.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::TTableFolder;
using testing::TTableSession;

// "family": Surname string(20), First string(15), Age integer, Code integer.
// Indexes: the default primary (RecordID order); "ByName" over Surname,
// First, Age (not unique); "ByCode" unique over Code; "ByAgeDown" over Age
// descending.
TTableDefinition FamilyDefinition(std::string_view password = {}) {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.password = std::string(password);
  d.fields = {TFieldDescriptor::Make("Surname", kFieldTypeString, 0, 20),
              TFieldDescriptor::Make("First", kFieldTypeString, 0, 15),
              TFieldDescriptor::Make("Age", kFieldTypeInteger),
              TFieldDescriptor::Make("Code", kFieldTypeInteger)};
  d.secondaries = {IndexDefinitionOn("ByName", {1, 2, 3}), IndexDefinitionOn("ByCode", {4}, true),
                   IndexDefinitionOn("ByAgeDown", {3}, false, {true})};
  d.textIndexFields = {1};
  return d;
}

struct TPerson {
  std::string surname;
  std::string first;
  std::int64_t age = 0;
  std::int64_t code = 0;
  auto NameKey() const { return std::make_tuple(surname, first, age); }
  bool operator==(const TPerson&) const = default;
};

struct TFamilyTable {
  TTableFolder folder;
  std::unique_ptr<TTableSession> session;
  std::unique_ptr<TDataCursor> cursor;

  explicit TFamilyTable(bool exclusive = false) {
    session = std::make_unique<TTableSession>(folder.engine, folder.dir.Path());
    TDataTable& t = session->Create("family", FamilyDefinition());
    session->Close(t);
    Open(exclusive);
  }
  void Open(bool exclusive = false) {
    cursor.reset();
    TTableRequest request;
    request.name = "family";
    request.exclusive = exclusive;
    cursor = std::make_unique<TDataCursor>(*session->directory, request);
  }
  TDataTable& Table() { return cursor->Table(); }

  std::vector<std::uint8_t> Image(const TPerson& p) {
    std::vector<std::uint8_t> image = cursor->NewRecord();
    const TDataTable& t = Table();
    SetFieldValue(*t.FieldByNumber(1), image.data(), TFieldValue::OfText(p.surname), 0);
    SetFieldValue(*t.FieldByNumber(2), image.data(), TFieldValue::OfText(p.first), 0);
    SetFieldValue(*t.FieldByNumber(3), image.data(), TFieldValue::OfInteger(p.age), 0);
    SetFieldValue(*t.FieldByNumber(4), image.data(), TFieldValue::OfInteger(p.code), 0);
    return image;
  }
  TPerson Person(const std::uint8_t* image) {
    const TDataTable& t = Table();
    return {GetFieldValue(*t.FieldByNumber(1), image).text,
            GetFieldValue(*t.FieldByNumber(2), image).text,
            GetFieldValue(*t.FieldByNumber(3), image).integer,
            GetFieldValue(*t.FieldByNumber(4), image).integer};
  }
  std::uint32_t Insert(const TPerson& p) {
    std::vector<std::uint8_t> image = Image(p);
    return cursor->InsertRecord(image);
  }
  // The current record (after GetCurrentRecord).
  TPerson Current() {
    std::vector<std::uint8_t> buffer(Table().RecordSize());
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
    return Person(buffer.data());
  }
  std::vector<TPerson> Walk(bool forward) {
    std::vector<TPerson> people;
    std::vector<std::uint8_t> buffer(Table().RecordSize());
    if (forward) {
      cursor->First();
      while (cursor->GetNextRecord(buffer.data()) == 0) people.push_back(Person(buffer.data()));
    } else {
      cursor->Last();
      while (cursor->GetPriorRecord(buffer.data()) == 0) people.push_back(Person(buffer.data()));
      std::reverse(people.begin(), people.end());
    }
    return people;
  }
};

// A deterministic population with repeated surnames and first names, so
// that the name index has long runs of equal leading fields.
std::vector<TPerson> Population(int n) {
  static const char* kSurnames[] = {"Adams", "baker", "Clark", "Davis", "evans", "Frost", "Green"};
  static const char* kFirst[] = {"Ann", "Bob", "Cy", "Dee", "Eve"};
  std::vector<TPerson> people;
  for (int i = 0; i < n; ++i) {
    const int s = (i * 7919) % 7;
    const int f = (i * 104729) % 5;
    people.push_back(
        {kSurnames[s], kFirst[f], (i * 37) % 90 - 5, 100000 + (i * 7) % n * 3 + i / n});
  }
  return people;
}

class CursorOnPopulation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new TFamilyTable();
    people_ = Population(3000);
    // Insert in an order unrelated to any index.
    for (const TPerson& p : people_) fixture_->Insert(p);
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  static TFamilyTable* fixture_;
  static std::vector<TPerson> people_;
};
TFamilyTable* CursorOnPopulation::fixture_ = nullptr;
std::vector<TPerson> CursorOnPopulation::people_;

TEST_F(CursorOnPopulation, EveryIndexWalksInItsOrderBothWaysAndCountsAgree) {
  TFamilyTable& f = *fixture_;
  struct TCase {
    const char* index;
    std::function<bool(const TPerson&, const TPerson&)> less;
  };
  const std::vector<TCase> cases = {
      {"", nullptr},  // insertion order
      {"ByName",
       [](const TPerson& a, const TPerson& b) {
         // Bytewise: upper-case letters sort before lower-case ones.
         return a.NameKey() < b.NameKey();
       }},
      {"ByCode", [](const TPerson& a, const TPerson& b) { return a.code < b.code; }},
      {"ByAgeDown", [](const TPerson& a, const TPerson& b) { return a.age > b.age; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.index);
    f.cursor->SetIndexByName(c.index);
    std::vector<TPerson> expected = people_;
    if (c.less) std::stable_sort(expected.begin(), expected.end(), c.less);
    EXPECT_EQ(f.cursor->RecordCount(), expected.size());
    const std::vector<TPerson> forward = f.Walk(true);
    ASSERT_EQ(forward.size(), expected.size());
    if (std::string(c.index) == "ByAgeDown") {
      // Equal ages follow RecordID order; compare the ages only.
      for (std::size_t i = 0; i < forward.size(); ++i)
        ASSERT_EQ(forward[i].age, expected[i].age) << i;
    } else if (std::string(c.index) == "ByName") {
      for (std::size_t i = 0; i < forward.size(); ++i)
        ASSERT_EQ(forward[i].NameKey(), expected[i].NameKey()) << i;
    } else {
      EXPECT_EQ(forward, expected);
    }
    EXPECT_EQ(f.Walk(false), forward);

    // RecordNumber along a walk, and SetRecordNumber back to sampled ones.
    std::vector<std::uint8_t> buffer(f.Table().RecordSize());
    f.cursor->First();
    for (std::uint32_t n = 1; f.cursor->GetNextRecord(buffer.data()) == 0; ++n) {
      ASSERT_EQ(f.cursor->RecordNumber(), n);
    }
    for (std::uint32_t n : {1u, 2u, 17u, 1500u, 2999u, 3000u}) {
      ASSERT_TRUE(f.cursor->SetRecordNumber(n)) << n;
      EXPECT_EQ(f.cursor->RecordNumber(), n);
      EXPECT_EQ(f.Current(), forward[n - 1]) << n;
    }
    EXPECT_FALSE(f.cursor->SetRecordNumber(3001));
    EXPECT_TRUE(f.cursor->AtEOF());
  }
  f.cursor->SetIndexByName("");
}

TEST_F(CursorOnPopulation, FindKeyWithFullAndPartialKeys) {
  TFamilyTable& f = *fixture_;
  f.cursor->SetIndexByName("ByName");
  std::vector<TPerson> sorted = people_;
  std::sort(sorted.begin(), sorted.end(),
            [](auto& a, auto& b) { return a.NameKey() < b.NameKey(); });
  std::vector<std::uint8_t> out(f.Table().RecordSize());

  // Two values of a three-field index: the first record with them, which
  // has the lowest age of the run.
  auto lowest = *std::find_if(sorted.begin(), sorted.end(),
                              [](auto& p) { return p.surname == "Davis" && p.first == "Cy"; });
  std::vector<std::uint8_t> search = f.Image({"Davis", "Cy", 0, 0});
  EXPECT_TRUE(f.cursor->FindKey(false, search.data(), out.data(), 0, false, 2));
  EXPECT_EQ(f.Person(out.data()).NameKey(), lowest.NameKey());
  EXPECT_EQ(f.Current().NameKey(), lowest.NameKey());

  // One value and the first two characters of the second.
  search = f.Image({"Davis", "Ev", 0, 0});
  EXPECT_TRUE(f.cursor->FindKey(false, search.data(), out.data(), 2, false, 1));
  EXPECT_EQ(f.Person(out.data()).first, "Eve");

  // Between stored keys: not found, and the cursor on the next greater key.
  search = f.Image({"Davis", "Cz", 0, 0});
  EXPECT_FALSE(f.cursor->FindKey(false, search.data(), out.data(), 0, false, 2));
  EXPECT_EQ(f.Current().surname, "Davis");
  EXPECT_EQ(f.Current().first, "Dee");

  // Beyond the last key: on the last record.
  search = f.Image({"zzz", "", 0, 0});
  EXPECT_FALSE(f.cursor->FindKey(false, search.data(), out.data(), 0, false, 1));
  EXPECT_EQ(f.Current().NameKey(), sorted.back().NameKey());

  // An exact search on a unique index that fails leaves the cursor where it
  // was; one that succeeds moves it.
  f.cursor->SetIndexByName("ByCode");
  std::vector<std::int64_t> codes;
  for (auto& p : people_) codes.push_back(p.code);
  std::sort(codes.begin(), codes.end());
  search = f.Image({"", "", 0, codes[10]});
  ASSERT_TRUE(f.cursor->FindKey(false, search.data(), nullptr, 0, false, 0));
  EXPECT_EQ(f.Current().code, codes[10]);
  EXPECT_EQ(f.cursor->RecordNumber(), 11u);
  search = f.Image({"", "", 0, codes[20] + 1});
  const bool exists = std::binary_search(codes.begin(), codes.end(), codes[20] + 1);
  ASSERT_FALSE(exists);
  EXPECT_FALSE(f.cursor->FindKey(false, search.data(), nullptr, 0, false, 0));
  EXPECT_EQ(f.Current().code, codes[10]);
  // With nearest it moves to the next greater code.
  EXPECT_FALSE(f.cursor->FindKey(false, search.data(), nullptr, 0, true, 0));
  EXPECT_EQ(f.Current().code, codes[21]);
  f.cursor->SetIndexByName("");
}

TEST_F(CursorOnPopulation, InclusiveRangesAndOpenEnds) {
  TFamilyTable& f = *fixture_;
  f.cursor->SetIndexByName("ByName");
  auto count = [&](const std::string& from, const std::string& to) {
    return std::count_if(people_.begin(), people_.end(),
                         [&](auto& p) { return p.surname >= from && p.surname <= to; });
  };
  std::vector<std::uint8_t> from = f.Image({"Clark", "", 0, 0});
  std::vector<std::uint8_t> to = f.Image({"Frost", "", 0, 0});
  f.cursor->SetRange(false, from.data(), 1, to.data(), 1);
  EXPECT_EQ(f.cursor->RecordCount(), static_cast<std::uint32_t>(count("Clark", "Frost")));
  std::vector<TPerson> walked = f.Walk(true);
  ASSERT_EQ(walked.size(), static_cast<std::size_t>(count("Clark", "Frost")));
  EXPECT_EQ(walked.front().surname, "Clark");
  EXPECT_EQ(walked.back().surname, "Frost");
  EXPECT_EQ(f.Walk(false), walked);
  ASSERT_TRUE(f.cursor->SetRecordNumber(5));
  EXPECT_EQ(f.Current().NameKey(), walked[4].NameKey());

  // No end: every key from the start on. No start: every key up to the end.
  f.cursor->SetRange(false, from.data(), 1, nullptr, 0);
  EXPECT_EQ(f.cursor->RecordCount(), static_cast<std::uint32_t>(count("Clark", "~")));
  f.cursor->SetRange(false, nullptr, 0, to.data(), 1);
  EXPECT_EQ(f.cursor->RecordCount(), static_cast<std::uint32_t>(count("", "Frost")));
  // A start above the end is an empty view.
  f.cursor->SetRange(false, to.data(), 1, from.data(), 1);
  EXPECT_EQ(f.cursor->RecordCount(), 0u);
  f.cursor->First();
  std::vector<std::uint8_t> buffer(f.Table().RecordSize());
  EXPECT_EQ(f.cursor->GetCurrentRecord(buffer.data()), VOREZI_NOCURRREC);
  f.cursor->CancelRange();
  EXPECT_EQ(f.cursor->RecordCount(), people_.size());
  f.cursor->SetIndexByName("");
}

TEST_F(CursorOnPopulation, BookmarksSurviveIndexSwitches) {
  TFamilyTable& f = *fixture_;
  f.cursor->SetIndexByName("ByCode");
  ASSERT_TRUE(f.cursor->SetRecordNumber(1234));
  const TPerson held = f.Current();
  std::vector<std::uint8_t> mark(f.cursor->BookmarkSize());
  f.cursor->GetBookmark(mark.data());

  // Switching keeps the current record; the bookmark finds it again.
  f.cursor->SetIndexByName("ByName");
  EXPECT_EQ(f.Current(), held);
  f.cursor->First();
  f.cursor->SetIndexByName("ByCode");
  EXPECT_TRUE(f.cursor->GotoBookmark(mark.data()));
  EXPECT_EQ(f.Current(), held);
  EXPECT_EQ(f.cursor->RecordNumber(), 1234u);

  std::vector<std::uint8_t> other(f.cursor->BookmarkSize());
  f.cursor->GetNextRecord();
  f.cursor->GetBookmark(other.data());
  EXPECT_EQ(f.cursor->CompareBookmarks(mark.data(), other.data()), -1);
  EXPECT_EQ(f.cursor->CompareBookmarks(other.data(), mark.data()), 1);
  EXPECT_EQ(f.cursor->CompareBookmarks(mark.data(), mark.data()), 0);
  f.cursor->SetIndexByName("");
}

TEST_F(CursorOnPopulation, RecordNumberOrderWithoutIndex) {
  TFamilyTable& f = *fixture_;
  f.cursor->SetNoIndex();
  EXPECT_EQ(f.cursor->ActiveIndex(), TDataCursor::kNoIndex);
  EXPECT_EQ(f.Walk(true), people_);
  EXPECT_EQ(f.Walk(false), people_);
  EXPECT_EQ(f.cursor->RecordNumber(), 0u);
  f.cursor->SetIndexByName("");
}

TEST_F(CursorOnPopulation, FiltersNarrowTheViewAndRangesNarrowItFurther) {
  TFamilyTable& f = *fixture_;
  f.cursor->SetIndexByName("ByName");
  const TFieldDescriptor& age = *f.Table().FieldByNumber(3);
  const int old = f.cursor->AddFilter(
      [&](const std::uint8_t* r) { return GetFieldValue(age, r).integer > 50; });
  std::vector<TPerson> expected;
  for (const TPerson& p : people_) {
    if (p.age > 50) expected.push_back(p);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](auto& a, auto& b) { return a.NameKey() < b.NameKey(); });
  EXPECT_EQ(f.cursor->RecordCount(), expected.size());
  EXPECT_EQ(f.cursor->FilteredCount(), expected.size());
  std::vector<TPerson> walked = f.Walk(true);
  ASSERT_EQ(walked.size(), expected.size());
  for (std::size_t i = 0; i < walked.size(); ++i)
    ASSERT_EQ(walked[i].NameKey(), expected[i].NameKey());
  EXPECT_EQ(f.Walk(false).size(), expected.size());

  // A key search lands on an accepted record.
  std::vector<std::uint8_t> search = f.Image({"Clark", "", 0, 0});
  f.cursor->FindKey(false, search.data(), nullptr, 0, true, 1);
  EXPECT_GT(f.Current().age, 50);

  // With a range as well: both must accept.
  std::vector<std::uint8_t> from = f.Image({"Clark", "", 0, 0});
  f.cursor->SetRange(false, from.data(), 1, from.data(), 1);
  const auto both =
      std::count_if(expected.begin(), expected.end(), [](auto& p) { return p.surname == "Clark"; });
  EXPECT_EQ(f.cursor->RecordCount(), static_cast<std::uint32_t>(both));
  EXPECT_EQ(f.Walk(true).size(), static_cast<std::size_t>(both));
  f.cursor->CancelRange();

  f.cursor->RemoveFilter(old);
  EXPECT_FALSE(f.cursor->FilterActive());
  EXPECT_EQ(f.cursor->RecordCount(), people_.size());
  EXPECT_EQ(EngineErrorOf([&] { f.cursor->RemoveFilter(old); }), VOREZI_NOSUCHFILTER);

  std::vector<int> handles;
  for (int i = 0; i < TDataCursor::kMaxFilters; ++i)
    handles.push_back(f.cursor->AddFilter([](const std::uint8_t*) { return true; }));
  EXPECT_EQ(EngineErrorOf([&] { f.cursor->AddFilter([](const std::uint8_t*) { return true; }); }),
            VOREZI_INTERNALLIMIT);
  for (int h : handles) f.cursor->RemoveFilter(h);
  f.cursor->SetIndexByName("");
}

TEST(Cursor, EmptyTableAndCracks) {
  TFamilyTable f;
  std::vector<std::uint8_t> buffer(f.Table().RecordSize());
  f.cursor->First();
  EXPECT_TRUE(f.cursor->AtBOF());
  EXPECT_TRUE(f.cursor->AtEOF());
  EXPECT_EQ(f.cursor->GetCurrentRecord(buffer.data()), VOREZI_NOCURRREC);
  EXPECT_EQ(f.cursor->GetNextRecord(buffer.data()), VOREZI_EOF);
  EXPECT_EQ(f.cursor->GetPriorRecord(buffer.data()), VOREZI_BOF);
  EXPECT_EQ(f.cursor->RecordCount(), 0u);
  EXPECT_EQ(f.cursor->RecordNumber(), 0u);

  f.Insert({"Adams", "Ann", 30, 1});
  f.Insert({"Baker", "Bob", 40, 2});
  f.cursor->First();
  EXPECT_EQ(f.cursor->GetCurrentRecord(buffer.data()), VOREZI_BOF);
  ASSERT_EQ(f.cursor->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(f.Person(buffer.data()).surname, "Adams");
  ASSERT_EQ(f.cursor->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(f.cursor->GetNextRecord(buffer.data()), VOREZI_EOF);
  ASSERT_EQ(f.cursor->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(f.Person(buffer.data()).surname, "Baker");
  f.cursor->Last();
  EXPECT_EQ(f.cursor->GetCurrentRecord(buffer.data()), VOREZI_EOF);
  ASSERT_EQ(f.cursor->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(f.Person(buffer.data()).surname, "Baker");

  EXPECT_EQ(EngineErrorOf([&] { f.cursor->SetIndexByName("NoSuchIndex"); }),
            VOREZI_INVALIDINDEXNAME);
}

TEST(Cursor, WritesKeepEveryIndexAndCheckUniqueKeysFirst) {
  TFamilyTable f;
  for (const TPerson& p : Population(400)) f.Insert(p);
  auto report = [](const std::string& m) { ADD_FAILURE() << m; };
  ASSERT_TRUE(CheckTableIndexes(f.Table(), report, false));

  // A duplicate code is refused with the index's name, and nothing changes.
  const std::int32_t lastID = f.Table().Header().LastRecordID();
  std::vector<std::uint8_t> dup = f.Image({"New", "One", 1, Population(400)[7].code});
  EXPECT_EQ(EngineErrorOf([&] { f.cursor->InsertRecord(dup); }), VOREZI_KEYVIOL);
  EXPECT_EQ(f.cursor->RecordCount(), 400u);
  EXPECT_EQ(f.Table().Header().LastRecordID(), lastID);

  // Update: change every key of a record through the name index.
  f.cursor->SetIndexByName("ByName");
  std::vector<std::uint8_t> search = f.Image({"Green", "", 0, 0});
  ASSERT_TRUE(f.cursor->FindKey(false, search.data(), nullptr, 0, false, 1));
  std::vector<std::uint8_t> image(f.Table().RecordSize());
  ASSERT_EQ(f.cursor->GetCurrentRecord(image.data(), true), 0);
  TPerson changed = f.Person(image.data());
  changed.surname = "Aaron";
  changed.code = 999999;
  std::vector<std::uint8_t> updated = f.Image(changed);
  f.cursor->ModifyRecord(updated);
  EXPECT_EQ(f.Current(), changed);
  EXPECT_EQ(f.cursor->RecordNumber(), 1u);  // "Aaron" sorts first
  ASSERT_TRUE(CheckTableIndexes(f.Table(), report, false));

  // A change to a code another record has is refused and changes nothing.
  ASSERT_EQ(f.cursor->GetCurrentRecord(image.data(), true), 0);
  std::vector<std::uint8_t> clash =
      f.Image({changed.surname, changed.first, changed.age, Population(400)[3].code});
  EXPECT_EQ(EngineErrorOf([&] { f.cursor->ModifyRecord(clash); }), VOREZI_KEYVIOL);
  f.cursor->CancelEdit();
  EXPECT_EQ(f.Current(), changed);

  // Delete: the cursor goes on to the next record in key order.
  f.cursor->SetRecordNumber(10);
  const TPerson next = (f.cursor->GetNextRecord(), f.Current());
  f.cursor->SetRecordNumber(10);
  f.cursor->DeleteRecord();
  EXPECT_EQ(f.Current(), next);
  EXPECT_EQ(f.cursor->RecordCount(), 399u);
  ASSERT_TRUE(CheckTableIndexes(f.Table(), report, false));

  // The full-text index holds each distinct word once per record.
  f.cursor->SetIndexByName("");
  EXPECT_TRUE(CheckTableIndexes(f.Table(), report, false));
}

TEST(Cursor, EditingLocksOfOneTable) {
  TFamilyTable f;
  f.Insert({"Adams", "Ann", 30, 1});
  f.Insert({"Baker", "Bob", 40, 2});
  std::vector<std::uint8_t> image(f.Table().RecordSize());
  f.cursor->First();
  f.cursor->GetNextRecord();
  // Pessimistic: the edit takes the record's lock, which a second cursor of
  // the same table object cannot take again.
  ASSERT_EQ(f.cursor->GetCurrentRecord(image.data(), true), 0);
  EXPECT_TRUE(f.Table().RecordLocked(f.cursor->CurrentPhysicalRecord()));
  TTableRequest request;
  request.name = "family";
  TDataCursor second(*f.session->directory, request);
  second.First();
  second.GetNextRecord();
  std::vector<std::uint8_t> other(f.Table().RecordSize());
  EXPECT_EQ(EngineErrorOf([&] { second.GetCurrentRecord(other.data(), true); }),
            VOREZI_RECLOCKFAILED);
  EXPECT_EQ(EngineErrorOf([&] { f.Table().LockTable(); }), VOREZI_LOCKED);
  std::vector<std::uint8_t> changed = f.Image({"Adams", "Anne", 31, 1});
  f.cursor->ModifyRecord(changed);
  EXPECT_FALSE(f.Table().RecordLocked(f.cursor->CurrentPhysicalRecord()));

  // The second cursor still holds the old image: its change is refused.
  f.session->session.SetLockProtocol(TLockProtocol::lpOptimistic);
  ASSERT_EQ(second.GetCurrentRecord(other.data(), true), 0);
  EXPECT_EQ(f.Person(other.data()).first, "Anne");  // it resynchronised first
  ASSERT_EQ(f.cursor->GetCurrentRecord(image.data(), true), 0);
  std::vector<std::uint8_t> mine = f.Image({"Adams", "Annie", 32, 1});
  f.cursor->ModifyRecord(mine);
  std::vector<std::uint8_t> theirs = f.Image({"Adams", "Ana", 33, 1});
  EXPECT_EQ(EngineErrorOf([&] { second.ModifyRecord(theirs); }), VOREZI_KEYORRECDELETED);
  second.CancelEdit();
  EXPECT_EQ(second.GetCurrentRecord(other.data()), 0);
  EXPECT_EQ(f.Person(other.data()).first, "Annie");
}

TEST(Cursor, IndexBuildsOnATableWithRecords) {
  TFamilyTable f(/*exclusive=*/true);
  for (const TPerson& p : Population(500)) f.Insert(p);
  f.Insert({"Twin", "A", 1, 7});
  f.Insert({"Twin", "B", 2, 8});

  TIndexDefinition byFirst = IndexDefinitionOn("ByFirst", {2, 1});
  int lastPercent = 0;
  ASSERT_TRUE(f.cursor->AddIndex(byFirst, false, false, [&](int p) {
    EXPECT_GT(p, lastPercent);
    lastPercent = p;
    return true;
  }));
  EXPECT_EQ(lastPercent, 100);
  f.cursor->SetIndexByName("ByFirst");
  const std::vector<TPerson> walked = f.Walk(true);
  ASSERT_EQ(walked.size(), 502u);
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(), [](auto& a, auto& b) {
    return std::tie(a.first, a.surname) < std::tie(b.first, b.surname);
  }));

  // A unique index over a field with repeated values.
  TIndexDefinition bySurname = IndexDefinitionOn("BySurname", {1}, true);
  EXPECT_EQ(EngineErrorOf([&] { f.cursor->AddIndex(bySurname, false); }), VOREZI_KEYVIOL);
  EXPECT_EQ(f.Table().IndexCount(), 5);  // nothing added
  EXPECT_EQ(f.cursor->RecordCount(), 502u);
  // Asked to, the build deletes the records that collide.
  ASSERT_TRUE(f.cursor->AddIndex(bySurname, false, true));
  f.cursor->SetIndexByName("BySurname");
  EXPECT_EQ(f.cursor->RecordCount(), 8u);  // 7 surnames and "Twin"
  auto report = [](const std::string& m) { ADD_FAILURE() << m; };
  EXPECT_TRUE(CheckTableIndexes(f.Table(), report, false));

  // A progress callback that stops the build leaves no index behind.
  TIndexDefinition byAge = IndexDefinitionOn("ByAge", {3});
  EXPECT_FALSE(f.cursor->AddIndex(byAge, false, false, [](int) { return false; }));
  EXPECT_EQ(f.Table().IndexFile().FindIndex("ByAge"), -1);

  f.cursor->DropIndex("ByFirst");
  EXPECT_EQ(f.Table().IndexFile().FindIndex("ByFirst"), -1);
  EXPECT_EQ(f.cursor->ActiveIndexName(), "BySurname");
  EXPECT_TRUE(CheckTableIndexes(f.Table(), report, false));

  struct TCase {
    TIndexDefinition definition;
    std::uint16_t error;
  };
  // 32 segments of 17 and 22 bytes: more than a third of a 1024-byte page.
  TIndexDefinition tooLong = IndexDefinitionOn("Long", std::vector<std::uint16_t>(32, 1));
  const std::vector<TCase> refused = {{IndexDefinitionOn("BySurname", {2}), VOREZI_INDEXEXISTS},
                                      {tooLong, VOREZI_INVALIDKEY},
                                      {IndexDefinitionOn("Bad", {9}), VOREZI_INVALIDIDXDESC}};
  for (const TCase& c : refused) {
    EXPECT_EQ(EngineErrorOf([&] { f.cursor->AddIndex(c.definition, false); }), c.error)
        << c.definition.Name();
  }
}

TEST(Cursor, IndexBuildsNeedTheTableExclusively) {
  TFamilyTable f(/*exclusive=*/false);
  EXPECT_EQ(EngineErrorOf([&] { f.cursor->AddIndex(IndexDefinitionOn("X", {1}), false); }),
            VOREZI_NEEDEXCLACCESS);
  EXPECT_EQ(EngineErrorOf([&] { f.cursor->DropIndex("ByName"); }), VOREZI_NEEDEXCLACCESS);
}

TEST(Cursor, RepairRebuildsIndexesThatDoNotMatchTheRecords) {
  TFamilyTable f(/*exclusive=*/true);
  for (const TPerson& p : Population(300)) f.Insert(p);
  // Take one key out of the name index behind the cursor's back.
  {
    TTableIndexes indexes(f.Table());
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(f.Table().DataFile().ReadRecord(5, image));
    TCursorIndex* byName = indexes.At(1);
    const std::vector<std::uint8_t> key = byName->Key(image.data());
    byName->tree->Delete(key.data());
  }
  std::vector<std::string> messages;
  auto collect = [&](const std::string& m) { messages.push_back(m); };
  EXPECT_FALSE(CheckTableIndexes(f.Table(), collect, false));
  ASSERT_EQ(messages, std::vector<std::string>{"Indexes do not match record data and are invalid"});
  messages.clear();
  EXPECT_FALSE(CheckTableIndexes(f.Table(), collect, true));
  EXPECT_EQ(messages,
            std::vector<std::string>{
                "Indexes do not match record data and are invalid, starting to fix indexes"});
  messages.clear();
  EXPECT_TRUE(CheckTableIndexes(f.Table(), collect, false));
  EXPECT_TRUE(messages.empty());

  // Through the table's own verify and repair.
  InstallIndexCheck(f.Table());
  TTableProgress progress;
  progress.message = collect;
  std::vector<std::string> steps;
  progress.step = [&](const std::string& step, int percent) {
    if (percent == 0) steps.push_back(step);
  };
  EXPECT_TRUE(f.Table().VerifyTable(progress));
  EXPECT_EQ(steps,
            (std::vector<std::string>{"Verifying headers", "Verifying record, index, and BLOB data",
                                      "Verifying index data"}));
  // A repair that rebuilds the indexes tells that step of its own.
  {
    TTableIndexes indexes(f.Table());
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(f.Table().DataFile().ReadRecord(7, image));
    TCursorIndex* byName = indexes.At(1);
    byName->tree->Delete(byName->Key(image.data()).data());
  }
  steps.clear();
  EXPECT_FALSE(f.Table().RepairTable(progress));
  EXPECT_EQ(steps,
            (std::vector<std::string>{"Repairing headers", "Repairing record, index, and BLOB data",
                                      "Repairing index data", "Repairing indexes"}));
  EXPECT_TRUE(CheckTableIndexes(f.Table(), collect, false));
}

// Two trees that share a page may each still hold the right entries: the
// table's check sees the page held twice, and repair rebuilds the trees apart.
TEST(Cursor, RepairRebuildsIndexesThatShareAPage) {
  TFamilyTable f(/*exclusive=*/true);
  for (const TPerson& p : Population(300)) f.Insert(p);
  TIndexFile& file = f.Table().IndexFile();
  const std::uint32_t page = file.RootPage(1);
  // A page of the name index made the free chain's head as well.
  file.SetFirstFreePage(page);
  std::vector<std::string> messages;
  auto collect = [&](const std::string& m) { messages.push_back(m); };
  EXPECT_FALSE(CheckTableIndexes(f.Table(), collect, false));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(
      messages.front().rfind(
          "Page " + std::to_string(page) + " is on the free chain and used by index ByName", 0),
      0u)
      << messages.front();
  EXPECT_EQ(messages.back(), "Indexes do not match record data and are invalid");
  EXPECT_FALSE(CheckTableIndexes(f.Table(), collect, true));
  messages.clear();
  EXPECT_TRUE(CheckTableIndexes(f.Table(), collect, false));
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST(Cursor, TheFirstCursorRebuildsALostPrimaryIndex) {
  TFamilyTable f;
  for (const TPerson& p : Population(200)) f.Insert(p);
  f.cursor.reset();
  ASSERT_EQ(std::remove(f.folder.Path("family.idx").c_str()), 0);
  f.Open();
  EXPECT_EQ(f.cursor->RecordCount(), 200u);
  EXPECT_EQ(f.Walk(true), Population(200));
  EXPECT_FALSE(f.Table().IndexRebuilt());
}

TEST(Cursor, ChangesThroughAnotherCursorMoveRecordNumbersNotTheRecord) {
  TFamilyTable f;
  for (const TPerson& p : Population(300)) f.Insert(p);
  f.cursor->SetIndexByName("ByCode");
  ASSERT_TRUE(f.cursor->SetRecordNumber(150));
  const TPerson held = f.Current();

  TTableRequest request;
  request.name = "family";
  TDataCursor other(*f.session->directory, request);
  // A record before the held one: same record, number one higher.
  std::vector<std::uint8_t> early = f.Image({"Early", "Bird", 1, 5});
  other.InsertRecord(early);
  EXPECT_EQ(f.cursor->RecordNumber(), 151u);
  EXPECT_EQ(f.Current(), held);

  // The held record deleted: the cursor goes on to the next in key order.
  std::vector<std::uint8_t> search = f.Image({"", "", 0, held.code});
  other.SetIndexByName("ByCode");
  ASSERT_TRUE(other.FindKey(false, search.data(), nullptr, 0, false, 0));
  ASSERT_TRUE(other.GetNextRecord() == 0);
  const TPerson next = (other.GetCurrentRecord(search.data()), f.Person(search.data()));
  ASSERT_TRUE(other.FindKey(false, f.Image({"", "", 0, held.code}).data(), nullptr, 0, false, 0));
  other.DeleteRecord();
  EXPECT_EQ(f.Current(), next);
  EXPECT_EQ(f.cursor->RecordNumber(), 151u);
}

TEST(Cursor, TransactionsCommitOrVanishForEveryCursor) {
  TFamilyTable f;
  for (const TPerson& p : Population(50)) f.Insert(p);
  TTableRequest request;
  request.name = "family";
  TDataCursor other(*f.session->directory, request);
  TDataDirectory& folder = *f.session->directory;

  folder.StartTransaction({"family"});
  for (const TPerson& p : Population(80)) {
    if (p.code >= 100000 + 50 * 3) f.Insert({p.surname, p.first, p.age, p.code + 1000000});
  }
  EXPECT_EQ(other.RecordCount(), 80u);  // the same session sees its changes
  folder.Rollback();
  EXPECT_EQ(other.RecordCount(), 50u);
  EXPECT_EQ(f.cursor->RecordCount(), 50u);
  EXPECT_EQ(f.Walk(true), Population(50));
  auto report = [](const std::string& m) { ADD_FAILURE() << m; };
  EXPECT_TRUE(CheckTableIndexes(f.Table(), report, false));

  folder.StartTransaction({"family"});
  f.Insert({"Kept", "One", 1, 1});
  folder.Commit();
  EXPECT_EQ(other.RecordCount(), 51u);
  EXPECT_TRUE(CheckTableIndexes(f.Table(), report, false));
}

TEST(Cursor, ScansAskForTheRecordsThatFollowInOneRead) {
  TFamilyTable f;
  for (const TPerson& p : Population(2000)) f.Insert(p);
  f.Open();  // caches empty
  const TBufferedFile::TStatistics before = f.Table().DataFile().Statistics();
  EXPECT_EQ(f.Walk(true).size(), 2000u);
  const TBufferedFile::TStatistics after = f.Table().DataFile().Statistics();
  // Primary-index order is slot order here, so records come in runs.
  const std::uint64_t records = after.physicalReads - before.physicalReads;
  EXPECT_GT(records, 1000u);
  EXPECT_LT((after.readOperations - before.readOperations) * 8, records);
}

TEST(Cursor, SearchesInKeyOrderFindTheRecordsReadWithTheOnesBefore) {
  TFamilyTable f;
  std::vector<TPerson> people = Population(2000);
  std::sort(people.begin(), people.end(),
            [](const TPerson& a, const TPerson& b) { return a.code < b.code; });
  for (const TPerson& p : people) f.Insert(p);
  f.cursor->SetIndexByName("ByCode");
  // Every third person, in code order, then people far apart.
  const auto readsFor = [&](std::size_t first, std::size_t step) {
    f.Open();  // caches empty
    f.cursor->SetIndexByName("ByCode");
    const TBufferedFile::TStatistics before = f.Table().DataFile().Statistics();
    std::size_t searches = 0;
    for (std::size_t i = first; i < people.size(); i += step, ++searches) {
      const std::vector<std::uint8_t> image = f.Image(people[i]);
      EXPECT_TRUE(f.cursor->FindKey(false, image.data(), nullptr, 0, false, 0));
    }
    const TBufferedFile::TStatistics after = f.Table().DataFile().Statistics();
    return std::make_tuple(after.readOperations - before.readOperations,
                           after.physicalReads - before.physicalReads, searches);
  };
  // The file holds the records in code order: a search that lands a little
  // after the last record read reads the run that follows, and the next
  // searches find their records in it.
  const auto [inOrder, inOrderRecords, inOrderSearches] = readsFor(0, 3);
  EXPECT_LT(inOrder * 8, inOrderSearches);
  EXPECT_GT(inOrderRecords, inOrder);
  // Searches far apart read one record a read.
  const auto [apart, apartRecords, apartSearches] = readsFor(5, 400);
  EXPECT_LE(apart, apartSearches);
  EXPECT_EQ(apartRecords, apart);
}

// Index pages damaged anywhere: every cursor operation either works or ends
// in an engine error; none crashes, throws anything else or walks for ever
// (a leaf chain that loops is caught by the root's count).
TEST(Cursor, DamagedIndexPagesGiveEngineErrorsNotCrashesOrEndlessWalks) {
  std::string pristineData, pristineIndex;
  TTableFolder folder;
  {
    auto session = std::make_unique<TTableSession>(folder.engine, folder.dir.Path());
    TDataTable& t = session->Create("family", FamilyDefinition());
    session->Close(t);
    TTableRequest request;
    request.name = "family";
    TDataCursor cursor(*session->directory, request);
    const TDataTable& table = cursor.Table();
    for (const TPerson& p : Population(600)) {
      std::vector<std::uint8_t> image = cursor.NewRecord();
      SetFieldValue(*table.FieldByNumber(1), image.data(), TFieldValue::OfText(p.surname), 0);
      SetFieldValue(*table.FieldByNumber(2), image.data(), TFieldValue::OfText(p.first), 0);
      SetFieldValue(*table.FieldByNumber(3), image.data(), TFieldValue::OfInteger(p.age), 0);
      SetFieldValue(*table.FieldByNumber(4), image.data(), TFieldValue::OfInteger(p.code), 0);
      cursor.InsertRecord(image);
    }
  }
  pristineData = testing::ReadBytes(folder.Path("family.dat"));
  pristineIndex = testing::ReadBytes(folder.Path("family.idx"));
  const std::size_t pagesAt = 512 + 32 * 768;
  ASSERT_GT(pristineIndex.size(), pagesAt + 4096);
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  int errors = 0;
  for (int round = 0; round < 150; ++round) {
    std::string index = pristineIndex;
    const int flips = 1 + static_cast<int>(next() % 4);
    for (int i = 0; i < flips; ++i) {
      const std::size_t at = pagesAt + next() % (index.size() - pagesAt);
      index[at] = static_cast<char>(next() % 3 == 0 ? 0xFF : index[at] ^ (1 << (next() % 8)));
    }
    testing::WriteBytes(folder.Path("family.dat"), pristineData);
    testing::WriteBytes(folder.Path("family.idx"), index);
    TTableSession session(folder.engine, folder.dir.Path());
    try {
      TTableRequest request;
      request.name = "family";
      TDataCursor cursor(*session.directory, request);
      std::vector<std::uint8_t> buffer(cursor.Table().RecordSize());
      for (const char* name : {"", "ByName", "ByCode", "ByAgeDown"}) {
        try {
          cursor.SetIndexByName(name);
          cursor.First();
          int steps = 0;
          while (cursor.GetNextRecord(buffer.data()) == 0) ASSERT_LT(++steps, 10000) << round;
          cursor.Last();
          steps = 0;
          while (cursor.GetPriorRecord(buffer.data()) == 0) ASSERT_LT(++steps, 10000) << round;
          cursor.SetRecordNumber(300);
          cursor.RecordNumber();
          std::vector<std::uint8_t> search(buffer.size(), 0);
          cursor.FindKey(false, search.data(), nullptr, 0, true, 1);
        } catch (const EVOREZIEngineError&) {
          ++errors;
        }
      }
    } catch (const EVOREZIEngineError&) {
      ++errors;
    }
  }
  // The damage was seen, not only survived.
  EXPECT_GT(errors, 0);
}

TEST(TextWords, SplitsOnSpacesKeepsWordCharactersDropsStopWords) {
  const TTextParameters p = TTextParameters::Defaults();
  struct TCase {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<TCase> cases = {
      {"The Quick brown-fox", {"Quick", "brown", "fox"}},
      {"O'Brien and  Smith", {"OBrien", "Smith"}},
      {"  ", {}},
      {"what is it", {}},
      {"a1_b2, c3", {"a1_b2", "c3"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(TextIndexWords(c.text, p), c.words) << c.text;
}

}  // namespace
}  // namespace vorezi
