/*
 * Exercises the table component against text tables that the fixture writes into its folder before
 * each test opens a database and one or more table components. The tests cover field definitions,
 * navigation, key searches, choice of index, ranges, filter texts and events, editing, declared
 * fields, bookmarks, table paths, master-detail links and BLOB values. Walk is the shared probe:
 * it runs the cursor from First to Eof, so each call changes the current row and leaves the table
 * at its end. Most expected rows follow the order of SomePeople under the first index,
 * Family;Number;Flag;Kind;Phone, as the first test spells out.
 */
#include "engine/components/TVOREZITable.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/testing/ComponentTestSupport.h"
#include "engine/components/TDataSource.h"
#include "engine/base/ErrorCodes.h"

namespace vorezi {
namespace {

using testing::ComponentTest;
using testing::ErrorCode;
using testing::ErrorText;
using testing::PeopleTable;
using testing::SomePeople;

// The rows in the table's current order, as "Family/Number/Kind/Phone".
std::vector<std::string> Walk(TVOREZITable& t) {
  // Because the loop ends at Eof, callers that need a particular row afterwards must move to it
  // again.
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    // Family and Number lead the key, while Kind and Phone are enough to tell apart the rows that
    // share those leading values.
    rows.push_back(t.FieldByName("Family").AsString() + "/" + t.FieldByName("Number").AsString() +
                   "/" + t.FieldByName("Kind").AsString() + "/" +
                   t.FieldByName("Phone").AsString());
  }
  return rows;
}

using TableComponent = ComponentTest;

TEST_F(TableComponent, OpensWithFieldsOfTheTableAndWalksInIndexOrder) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& t = Table();
  // With AutoDisplayLabels the labels come from the table, so Note shows Remark while Kind, which
  // has no label of its own, keeps its field name.
  t.AutoDisplayLabels = true;
  t.Open();
  ASSERT_EQ(t.Fields().size(), 7u);
  // The lower-case name finds the Family field, so FieldByName lookups ignore letter case.
  EXPECT_EQ(t.FieldByName("family").DataType(), TFieldType::ftString);
  EXPECT_EQ(t.FieldByName("Family").Size(), 6);
  EXPECT_EQ(t.FieldByName("Number").DataType(), TFieldType::ftSmallint);
  EXPECT_EQ(t.FieldByName("Born").DataType(), TFieldType::ftDate);
  EXPECT_EQ(t.FieldByName("Note").DisplayLabel(), "Remark");
  EXPECT_EQ(t.FieldByName("Kind").DisplayLabel(), "Kind");
  EXPECT_EQ(t.FieldByName("Phone").Origin(), "people.Phone");
  // ErrorText yields the message of the exception the lambda raises; only its leading part is
  // checked, and the rest comes from MissingFieldMessage with the table name.
  EXPECT_NE(ErrorText([&] { t.FieldByName("Nope"); }).find("Field 'Nope' not found"),
            std::string::npos);

  EXPECT_EQ(t.RecordCount(), 6u);
  // Rows sort by Family, then Number, then the later key fields: among family 1, number 1 the Cell
  // row comes before both Work rows, and those two sort by phone.
  EXPECT_EQ(Walk(t), (std::vector<std::string>{"1/0/Home/555-0100", "1/1/Cell/555-0119",
                                               "1/1/Work/555-0110", "1/1/Work/555-0111",
                                               "2/0/Home/555-0200", "3/0/Home/555-0300"}));
  EXPECT_TRUE(t.Eof());
  // Past the end the last row stays shown; a step back goes to the one before it.
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0300");
  // RecNo is 1-based: the sixth row reports 6, and one Prior step gives 5.
  EXPECT_EQ(t.RecNo(), 6u);
  t.Prior();
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0200");
  EXPECT_EQ(t.RecNo(), 5u);
  t.Last();
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0300");
  // SetRecNo(2) lands on the second row, and MoveBy(2) then goes forward to the fourth, returning
  // 2 as the number of rows it moved.
  t.SetRecNo(2);
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0119");
  EXPECT_EQ(t.MoveBy(2), 2);
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0111");

  // NULL fields read as nothing; values in their types.
  t.First();
  // Date values read back as year-month-day text.
  EXPECT_EQ(t.FieldByName("Born").AsString(), "1960-01-02");
  EXPECT_EQ(t.FieldByName("Number").AsInteger(), 0);
  t.Next();
  EXPECT_TRUE(t.FieldByName("Note").IsNull());
  EXPECT_EQ(t.FieldByName("Note").AsString(), "");
  // Reading text that is not a number as an integer raises a conversion error instead of returning
  // 0.
  EXPECT_NE(ErrorText([&] { t.FieldByName("Kind").AsInteger(); }).find("not a valid integer"),
            std::string::npos);
  t.Close();
  EXPECT_FALSE(t.Active());
}

// An empty table opens with Bof and Eof both true and RecNo 0, the fields of the missing row read
// as NULL, and a key search just returns false.
TEST_F(TableComponent, AnEmptyTableOpensAtTheEndWithNoRows) {
  Write(PeopleTable({}));
  Database();
  TVOREZITable& t = Table();
  t.Open();
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecordCount(), 0u);
  EXPECT_EQ(t.RecNo(), 0u);
  EXPECT_TRUE(t.FieldByName("Family").IsNull());
  EXPECT_FALSE(t.FindKey({"1"}));
}

TEST_F(TableComponent, FindKeyMatchesTheGivenLeadingFieldsAndAMissChangesNothingShown) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& t = Table();
  t.Open();
  // Three values of a five-field index: the first row in index order with them.
  ASSERT_TRUE(t.FindKey({"1", 1, "P"}));
  // Only three of the five index fields are given, so the first family 1, number 1 row in index
  // order matches, which is the Cell row.
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0119");
  // Adding Kind skips the Cell row and finds the first Work row, 555-0110, which sorts before
  // 555-0111.
  ASSERT_TRUE(t.FindKey({"1", 1, "P", "Work"}));
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0110");
  // Numbers given as text or as numbers are the same key.
  ASSERT_TRUE(t.FindKey({"2", "0"}));
  EXPECT_EQ(t.FieldByName("Family").AsString(), "2");

  // No row has family 1 and number 2: FindKey returns false and the family 2 row found before
  // stays current.
  EXPECT_FALSE(t.FindKey({"1", 2}));
  EXPECT_EQ(t.FieldByName("Family").AsString(), "2");
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0200");
  // Family is a string key, so the text 000001 is not equal to 1 and matches no row.
  EXPECT_FALSE(t.FindKey({"000001"}));

  // No family 1 row reaches number 5, so FindNearest goes to the first row after that key, the
  // first of family 2.
  t.FindNearest({"1", 5});
  EXPECT_EQ(t.FieldByName("Family").AsString(), "2");

  // The key buffer's own way: SetKey, assign, GotoKey.
  t.SetKey();
  EXPECT_EQ(t.State(), TDataSetState::dsSetKey);
  t.FieldByName("Family").SetAsString("3");
  // Only Family was assigned in the key buffer, so the key field count of 1 makes GotoKey compare
  // that field alone; the call also returns the table to browse state.
  t.SetKeyFieldCount(1);
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.FieldByName("Note").AsString(), "unlisted");

  // Six values are more than the five fields of the active index.
  EXPECT_NE(ErrorText([&] {
              t.FindKey({"1", 1, "P", "Work", "x", "too many"});
            }).find("Field index out of range"),
            std::string::npos);
  // Each value is converted to the type of its key field, so text that is no number fails for
  // Number.
  EXPECT_NE(ErrorText([&] {
              t.FindKey({"1", "one"});
            }).find("not a valid integer"),
            std::string::npos);
}

TEST_F(TableComponent, IndexFieldNamesChoosesTheIndexThatHasThoseFieldsFirst) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& t = Table();
  // Exact list, a leading part of a list, and letter case that differs.
  t.SetIndexFieldNames("phone");
  // The lower-case field name still selects ByPhone, and the walk starts at the lowest phone.
  t.Open();
  EXPECT_EQ(t.Cursor().ActiveIndexName(), "ByPhone");
  EXPECT_EQ(Walk(t).front(), "1/0/Home/555-0100");
  // A leading part of the first index's field list selects index 0, and IndexName empties because
  // setting one of the two properties clears the other.
  t.SetIndexFieldNames("Family;Number");
  EXPECT_EQ(t.Cursor().ActiveIndex(), 0);
  EXPECT_TRUE(t.IndexName().empty());
  // A descending index is no candidate, nor fields in another order.
  EXPECT_EQ(ErrorText([&] { t.SetIndexFieldNames("Kind"); }), "No index for fields 'Kind'");
  EXPECT_EQ(ErrorText([&] { t.SetIndexFieldNames("Number;Family"); }),
            "No index for fields 'Number;Family'");
  // Both failed calls kept the earlier field list, and the index in use stayed the same.
  EXPECT_EQ(t.IndexFieldNames(), "Family;Number");
  // By name; the cursor stays on its row across the switch.
  ASSERT_TRUE(t.FindKey({"2"}));
  t.SetIndexName("ByKindDesc");
  EXPECT_EQ(t.FieldByName("Family").AsString(), "2");
  EXPECT_TRUE(t.IndexFieldNames().empty());
  EXPECT_EQ(ErrorText([&] { t.SetIndexName("NoSuchIndex"); }), "Index 'NoSuchIndex' not found");
  EXPECT_EQ(t.IndexName(), "ByKindDesc");  // the index in use stays
  t.Close();
  // Named while closed, the index is looked for when the table opens.
  t.SetIndexName("NoSuchIndex");
  EXPECT_EQ(ErrorText([&] { t.Open(); }), "Index 'NoSuchIndex' not found");
  EXPECT_FALSE(t.Active());
  t.SetIndexName("");

  TVOREZITable& u = Table();
  u.SetIndexFieldNames("Note");
  EXPECT_EQ(ErrorText([&] { u.Open(); }), "No index for fields 'Note'");
  EXPECT_FALSE(u.Active());
  // The failed open also leaves the component with no database attached.
  EXPECT_EQ(u.Database(), nullptr);
  // Definitions are read from the table while it is closed too.
  ASSERT_EQ(u.IndexDefs().Count(), 3u);
  EXPECT_EQ(u.IndexDefs()[0].fields, "Family;Number;Flag;Kind;Phone");
  EXPECT_TRUE(u.IndexDefs()[2].options & ixDescending);
}

TEST_F(TableComponent, RangesFiltersAndTheirCountsAndPositions) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& t = Table();
  t.Open();
  // Start and end are both family 1, number 1, so the range holds exactly the three rows with
  // those leading values, and RecNo counts from the first of them.
  t.SetRange({"1", 1}, {"1", 1});
  EXPECT_EQ(t.RecordCount(), 3u);
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0119");
  EXPECT_EQ(t.RecNo(), 1u);
  t.Last();
  EXPECT_EQ(t.RecNo(), 3u);

  // Work phones only, within the range.
  t.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Kind").AsString() == "Work"; });
  // The filter event applies inside the range, so the count and the positions drop to the two Work
  // rows.
  t.SetFiltered(true);
  EXPECT_EQ(Walk(t), (std::vector<std::string>{"1/1/Work/555-0110", "1/1/Work/555-0111"}));
  EXPECT_EQ(t.RecordCount(), 2u);
  // Positions count the rows of the view only.
  t.Last();
  EXPECT_EQ(t.RecNo(), 2u);
  t.SetRecNo(1);
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0110");
  // Without filtered counts a filter counts the whole table; a range alone never does.
  engine_->SetFilterRecordCounts(false);
  EXPECT_EQ(t.RecordCount(), 6u);
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 3u);
  // Filtered counts are turned back on so that the engine setting does not carry over.
  engine_->SetFilterRecordCounts(true);

  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 6u);
  // A range with only a start.
  t.SetRangeStart();
  t.FieldByName("Family").SetAsString("2");
  // Only the start is set, with one key field, so ApplyRange admits every row whose Family is 2 or
  // more.
  t.SetKeyFieldCount(1);
  t.ApplyRange();
  EXPECT_EQ(Walk(t), (std::vector<std::string>{"2/0/Home/555-0200", "3/0/Home/555-0300"}));
}

TEST_F(TableComponent, FilterTextsWithTheirOptionsAndFaults) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& t = Table();
  t.Open();
  // Text filters combine conditions on several fields; quoted values compare as strings.
  t.SetFilter("Kind = 'Work' AND Number = 1");
  t.SetFiltered(true);
  EXPECT_EQ(Walk(t), (std::vector<std::string>{"1/1/Work/555-0110", "1/1/Work/555-0111"}));
  EXPECT_EQ(t.RecordCount(), 2u);

  // With options 0, comparisons are case-sensitive and a trailing * matches any rest of the value;
  // foNoPartialCompare makes the * literal, so the four 555-01 phones no longer match.
  const struct {
    const char* filter;
    std::uint8_t options;
    std::size_t rows;
  } cases[] = {
      {"Kind = 'work'", 0, 0},
      {"Kind = 'work'", foCaseInsensitive, 2},
      {"Phone = '555-01*'", 0, 4},
      {"Phone = '555-01*'", foNoPartialCompare, 0},
      {"Note IS NULL OR Born < '1961-01-01'", 0, 4},
      {"Family IN ('2', '3') AND NOT (Flag = 'N')", 0, 1},
  };
  // Filtered is still on, so each new text and option takes effect at once.
  for (const auto& c : cases) {
    t.SetFilterOptions(c.options);
    t.SetFilter(c.filter);
    EXPECT_EQ(Walk(t).size(), c.rows) << c.filter;
  }

  // A text and the record event both have their say.
  t.SetFilterOptions(0);
  // A row must pass both the text and the event: the family 1 rows that are not Work are the Home
  // and Cell rows.
  t.SetFilter("Family = '1'");
  t.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Kind").AsString() != "Work"; });
  EXPECT_EQ(Walk(t), (std::vector<std::string>{"1/0/Home/555-0100", "1/1/Cell/555-0119"}));
  t.SetOnFilterRecord(nullptr);

  // The engine's custom functions: arguments of their declared types, the
  // event answering each call.
  engine_->SetFunctions({{"Twice", {TFieldType::ftFloat}, TFieldType::ftInteger}});
  std::vector<TFieldValue::Kind> kinds;
  engine_->OnCustomFunction = [&](TVOREZIEngine&, const std::string& name,
                                  const std::vector<TFieldValue>& params, TFieldValue& result) {
    kinds.push_back(params.at(0).kind);
    // When the argument is NULL the result is left as it is.
    if (name == "Twice" && !params[0].IsNull())
      result = TFieldValue::OfInteger(static_cast<std::int64_t>(params[0].number * 2));
  };
  // Three rows have Number 1, and only for those does Twice give 2.
  t.SetFilter("Twice(Number) = 2");
  EXPECT_EQ(Walk(t).size(), 3u);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), TFieldValue::Kind::Float);
  // Kind is text and does not fit the declared float argument, so the filter text is rejected.
  EXPECT_EQ(ErrorCode([&] { t.SetFilter("Twice(Kind) = 2"); }), VOREZI_INVALIDFILTER);
  engine_->OnCustomFunction = nullptr;
  engine_->SetFunctions({});

  // A text that stops after AND fails to parse, and the message carries the engine's error number
  // and the line of the fault.
  const std::string fault = ErrorText([&] { t.SetFilter("Kind = 'Work' AND"); });
  EXPECT_NE(fault.find("VOREZI Engine Error # 10051"), std::string::npos) << fault;
  EXPECT_NE(fault.find("line 1"), std::string::npos) << fault;
  EXPECT_EQ(ErrorCode([&] { t.SetFilter("Nope = 1"); }), VOREZI_INVALIDFILTER);
  // A fault leaves the rows unfiltered.
  EXPECT_EQ(t.RecordCount(), 6u);
  t.SetFiltered(false);
  t.SetFilter("");
  EXPECT_EQ(Walk(t).size(), 6u);
  t.Close();

  // Strings compare in the table's locale: in German "\xC4rger" comes before
  // "Bahn"; in locale 0 its byte 0xC4 comes after every ASCII letter.
  for (const std::uint32_t locale : {0u, 1031u}) {
    testing::TTextTable german = PeopleTable({{"4", "0", "P", "\xC4rger", "1", {}, {}},
                                              {"4", "1", "P", "Bahn", "2", {}, {}},
                                              {"4", "2", "P", "apfel", "3", {}, {}}});
    // Each pass writes the same three rows again and changes only the table's locale.
    german.localeId = locale;
    Write(german);
    t.Open();
    t.SetFilter("Kind < 'B'");
    t.SetFiltered(true);
    EXPECT_EQ(Walk(t).size(), locale == 0 ? 0u : 2u) << locale;
    t.SetFilterOptions(foCaseInsensitive);
    t.SetFilter("Kind = '\xE4rger'");
    // The case-insensitive comparison finds the other-case spelling only under the non-zero
    // locale.
    EXPECT_EQ(Walk(t).size(), locale == 0 ? 0u : 1u) << locale;
    t.SetFiltered(false);
    t.SetFilterOptions(0);
    t.Close();
  }
}

TEST_F(TableComponent, EditingInsertsModifiesAndDeletesThroughTheCursor) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& t = Table();
  t.Open();
  // Append puts the dataset in insert state; the row is only written by Post.
  t.Append();
  EXPECT_EQ(t.State(), TDataSetState::dsInsert);
  t.FieldByName("Family").SetAsString("0");
  t.FieldByName("Number").SetAsInteger(4);
  t.FieldByName("Flag").SetAsString("P");
  t.FieldByName("Kind").SetAsString("Home");
  t.FieldByName("Phone").SetAsString("555-0004");
  t.FieldByName("Born").SetAsString("1999-12-31");
  t.Post();
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.RecordCount(), 7u);
  EXPECT_EQ(t.RecNo(), 1u);  // the new row, in its place by key
  EXPECT_EQ(t.FieldByName("Born").AsString(), "1999-12-31");

  ASSERT_TRUE(t.FindKey({"3"}));
  t.Edit();
  t.FieldByName("Note").SetAsString("changed");
  t.Post();
  ASSERT_TRUE(t.FindKey({"3"}));
  EXPECT_EQ(t.FieldByName("Note").AsString(), "changed");

  t.Edit();
  t.FieldByName("Note").SetAsString("not kept");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Note").AsString(), "changed");

  // A key that exists already is the engine's key violation.
  t.Insert();
  t.FieldByName("Family").SetAsString("3");
  t.FieldByName("Number").SetAsInteger(0);
  t.FieldByName("Flag").SetAsString("N");
  t.FieldByName("Kind").SetAsString("Home");
  t.FieldByName("Phone").SetAsString("555-0300");
  // Post raises the key violation and leaves the dataset in insert state, so Cancel is needed
  // before the count is checked again.
  EXPECT_EQ(ErrorCode([&] { t.Post(); }), VOREZI_KEYVIOL);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 7u);

  ASSERT_TRUE(t.FindKey({"2"}));
  // Delete removes the current row and moves to the row after it.
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 6u);
  EXPECT_EQ(t.FieldByName("Family").AsString(), "3");  // the next row
  EXPECT_FALSE(t.FindKey({"2"}));

  // After Delete the table is back in browse state, so writing a field value is refused.
  EXPECT_EQ(ErrorText([&] { t.FieldByName("Note").SetAsString("x"); }),
            "Dataset not in edit or insert mode");
  t.Close();

  // A read-only component refuses changes.
  TVOREZITable& r = Table();
  // ReadOnly is set before Open, and Edit is then refused.
  r.SetReadOnly(true);
  r.Open();
  EXPECT_EQ(ErrorText([&] { r.Edit(); }), "Cannot modify a read-only dataset");
}

TEST_F(TableComponent, DeclaredFieldsAreBoundByNameAndTypeAtOpen) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& t = Table();
  t.SetName("PeopleTable");
  // Declared fields limit the dataset to these two, and each is bound at Open to the table field
  // with the same name.
  t.AddField(std::make_unique<TStringField>("Phone", 20));
  t.AddField(std::make_unique<TSmallintField>("Number"));
  t.Open();
  EXPECT_EQ(t.Fields().size(), 2u);
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0100");
  // FieldNo is the field's 1-based position in the table, not its position among the declared
  // fields.
  EXPECT_EQ(t.FieldByName("Phone").FieldNo(), 5);
  t.Close();

  TVOREZITable& missing = Table();
  missing.AddField(std::make_unique<TStringField>("Address_9", 40));
  // The message comes from MissingFieldMessage, which names the table.
  EXPECT_EQ(ErrorText([&] { missing.Open(); }), "Field 'Address_9' not found in table 'people'");
  EXPECT_FALSE(missing.Active());

  TVOREZITable& wrongType = Table();
  wrongType.AddField(std::make_unique<TIntegerField>("Number"));
  // A declared type must equal the table's field type, so Integer against Smallint makes Open
  // fail.
  EXPECT_EQ(ErrorText([&] { wrongType.Open(); }),
            "Type mismatch for field 'Number', expecting: Integer actual: Smallint");
}

TEST_F(TableComponent, BookmarksReturnToTheirRows) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& t = Table();
  t.Open();
  // From the first row, MoveBy(2) reaches the third row, 555-0110.
  t.MoveBy(2);
  const TBookmark third = t.GetBookmark();
  t.Last();
  const TBookmark last = t.GetBookmark();
  t.GotoBookmark(third);
  EXPECT_EQ(t.FieldByName("Phone").AsString(), "555-0110");
  // Bookmarks compare by row position: the third row's bookmark comes before the last row's.
  EXPECT_LT(t.CompareBookmarks(third, last), 0);
  EXPECT_EQ(t.CompareBookmarks(third, third), 0);
  EXPECT_TRUE(t.BookmarkValid(third));
}

TEST_F(TableComponent, TableNamePathsAndTemporaryDatabases) {
  Write(PeopleTable(SomePeople()));
  TVOREZITable& t = Make<TVOREZITable>();
  // The path is split: the folder with a trailing slash goes to DatabaseName and the last part
  // becomes the table name.
  t.SetTableName(dir_.Path() + "/people");
  EXPECT_EQ(t.TableName(), "people");
  EXPECT_EQ(t.DatabaseName(), dir_.Path() + "/");
  TVOREZITable& back = Make<TVOREZITable>();
  // Backslashes in the path become forward slashes in the database name.
  back.SetTableName("C:\\data\\people");
  EXPECT_EQ(back.DatabaseName(), "C:/data/");
  EXPECT_EQ(back.TableName(), "people");

  // The folder opens through a temporary database that the session keeps
  // (KeepConnections) ...
  TVOREZISession& session = engine_->DefaultSession();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 6u);
  ASSERT_NE(t.Database(), nullptr);
  EXPECT_TRUE(t.Database()->Temporary());
  t.Close();
  // After Close the session still lists the temporary database, connected, and deactivating the
  // session frees it.
  ASSERT_EQ(session.Databases().size(), 1u);
  EXPECT_TRUE(session.Databases()[0]->Connected());
  session.SetActive(false);
  EXPECT_TRUE(session.Databases().empty());
  // ... or frees when the table closes, without it.
  session.SetKeepConnections(false);
  t.Open();
  t.Close();
  EXPECT_TRUE(session.Databases().empty());

  // A name that is no database component and no path: a temporary database
  // of the current folder.
  TVOREZITable& here = Table("NotADatabase");
  // The open fails with a no-such-file error from the operating system and leaves no database in
  // the session.
  EXPECT_EQ(ErrorCode([&] { here.Open(); }), VOREZI_OSENOENT);
  EXPECT_TRUE(session.Databases().empty());
}

TEST_F(TableComponent, ADetailShowsTheRowsOfTheMastersCurrentRow) {
  Write(PeopleTable(SomePeople()));
  Database();
  TVOREZITable& master = Table();
  // The master is ordered by phone, so its first row is 555-0100 of family 1 and its last is
  // 555-0300 of family 3.
  master.SetIndexName("ByPhone");
  TDataSource& source = Make<TDataSource>();
  source.SetDataSet(&master);
  TVOREZITable& detail = Table();
  detail.SetMasterSource(&source);
  // The detail shows only the rows whose Family equals the Family of the master's current row.
  detail.SetMasterFields("Family");
  master.Open();
  detail.Open();
  EXPECT_EQ(detail.RecordCount(), 4u);  // family 1
  master.Last();                        // 555-0300, family 3
  EXPECT_EQ(detail.RecordCount(), 1u);
  EXPECT_EQ(detail.FieldByName("Note").AsString(), "unlisted");
  master.Prior();
  EXPECT_EQ(detail.FieldByName("Family").AsString(), "2");

  TDataSource& own = Make<TDataSource>();
  own.SetDataSet(&detail);
  // Either link would make a chain of data sources that loops back to itself, so both are refused.
  EXPECT_EQ(ErrorText([&] { master.SetMasterSource(&own); }),
            "Circular data links are not allowed");
  EXPECT_EQ(ErrorText([&] { detail.SetMasterSource(&own); }),
            "Circular data links are not allowed");

  // A master source that goes away first leaves the detail without one.
  components_.erase(std::find_if(components_.begin(), components_.end(),
                                 [&](const auto& c) { return c.get() == &source; }));
  EXPECT_EQ(detail.MasterSource(), nullptr);
  // The master moves, but the detail no longer follows it; CancelRange drops the range it still
  // held, and all six rows show.
  master.Next();
  detail.CancelRange();
  EXPECT_EQ(detail.RecordCount(), 6u);
}

// "letters": Id integer, Body memo (compressed), Scan graphic; primary on
// Id; the full-text index over Body.
testing::TTextTable LettersTable(std::vector<testing::TTextRow> rows) {
  testing::TTextTable t;
  t.name = "letters";
  // Both BLOB columns share one column type, and the sub-types set next make one a memo and the
  // other a graphic, read as ftMemo and ftGraphic.
  t.columns = {{"Id", kFieldTypeInteger}, {"Body", kFieldTypeBlob}, {"Scan", kFieldTypeBlob}};
  t.columns[1].subType = kSubTypeMemo;
  t.columns[1].compression = 6;
  t.columns[2].subType = kSubTypeGraphic;
  t.primary = {"Id"};
  // The full-text index covers the memo column.
  t.textIndex = {"Body"};
  t.rows = std::move(rows);
  return t;
}

TEST_F(TableComponent, BlobFieldsReadAndWriteTheirWholeValues) {
  // The value holds a zero byte, so it is built with an explicit length of 7, and AsString must
  // return all seven bytes.
  const std::string scan("\x89PNG\0\x01\x02", 7);
  Write(LettersTable({{"1", "Dear Ann, the river is high.", scan}, {"2", {}, {}}}));
  Database();
  TVOREZITable& t = Table("PEOPLE", "letters");
  t.Open();
  EXPECT_EQ(t.FieldByName("Body").DataType(), TFieldType::ftMemo);
  EXPECT_EQ(t.FieldByName("Scan").DataType(), TFieldType::ftGraphic);
  EXPECT_EQ(t.FieldByName("Body").AsString(), "Dear Ann, the river is high.");
  EXPECT_EQ(t.FieldByName("Scan").AsString(), scan);
  t.Next();
  EXPECT_TRUE(t.FieldByName("Body").IsNull());
  EXPECT_EQ(t.FieldByName("Body").AsString(), "");

  // Set while editing, the value reads back at once, and is written with
  // the row.
  const std::string longBody(20000, 'x');
  t.Edit();
  t.FieldByName("Body").SetAsString(longBody);
  EXPECT_FALSE(t.FieldByName("Body").IsNull());
  EXPECT_EQ(t.FieldByName("Body").AsString(), longBody);
  t.Post();
  EXPECT_EQ(t.FieldByName("Body").AsString(), longBody);

  // A cancelled change leaves the stored value; NULL empties a BLOB.
  t.First();
  t.Edit();
  t.FieldByName("Body").SetAsString("never posted");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Body").AsString(), "Dear Ann, the river is high.");
  t.Edit();
  // An empty TVarRec sets the field to NULL.
  t.FieldByName("Scan").SetValue(TVarRec());
  t.Post();
  EXPECT_TRUE(t.FieldByName("Scan").IsNull());

  t.Append();
  t.FieldByName("Id").SetAsInteger(3);
  t.FieldByName("Body").SetAsString("A third letter");
  t.Post();
  t.Close();
  // Reopening reads the rows from the table again, so the bodies checked below are the ones
  // written, in Id order.
  t.Open();
  std::vector<std::string> bodies;
  for (t.First(); !t.Eof(); t.Next()) bodies.push_back(t.FieldByName("Body").AsString());
  EXPECT_EQ(bodies,
            (std::vector<std::string>{"Dear Ann, the river is high.", longBody, "A third letter"}));
}

}  // namespace
}  // namespace vorezi
