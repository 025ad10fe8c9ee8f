#include "engine/sql/TSqlStatement.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldText.h"
#include "engine/sql/SqlTestSupport.h"
#include "engine/sql/TSqlParser.h"
#include "engine/table/TemporaryTables.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::TTableFolder;
using testing::TTableSession;

// A folder with a small schema: people (Id primary key, Name, Dept, Pay)
// with an index on Dept, and depts (Code primary key, Title).
class TSqlStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<TTableSession>(folder_.engine, folder_.dir.Path());
    Run("CREATE TABLE people (Id INTEGER PRIMARY KEY, Name VARCHAR(20) NOT NULL, Dept CHAR(2), Pay "
        "INTEGER)");
    Run("CREATE INDEX ByDept ON people (Dept)");
    Run("CREATE TABLE depts (Code CHAR(2) PRIMARY KEY, Title VARCHAR(30))");
    Run("INSERT INTO people VALUES (1, 'Ada', 'RD', 300), (2, 'Bob', 'SL', 100), (3, 'Cy', 'RD', "
        "200), "
        "(4, 'Di', NULL, 150), (5, 'Ed', 'SL', NULL)");
    Run("INSERT INTO depts (Code, Title) VALUES ('RD', 'Research'), ('SL', 'Sales'), ('HR', "
        "'People')");
  }

  TDataDirectory& Directory() { return *session_->directory; }

  // Runs one statement and gives its rows, a line each, fields joined by |.
  std::vector<std::string> Query(const std::string& text, TSqlStatement* keep = nullptr) {
    TSqlStatement statement(Directory(), text);
    std::vector<std::string> rows;
    for (const auto& row : testing::ExecuteForRows(keep != nullptr ? *keep : statement)) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i)
        line += (i > 0 ? "|" : "") + FormatFieldText(row[i]);
      rows.push_back(line);
    }
    return rows;
  }

  std::uint64_t Run(const std::string& text) {
    TSqlStatement s(Directory(), text);
    s.Execute();
    return s.RowsAffected();
  }

  // 300 rows: Id 0..299, Grp in 0..12, Label NULL or one of 97 texts.
  void MakeMany() {
    Run("create table many (Id integer primary key, Grp integer, Label varchar(12))");
    std::string insert = "insert into many values ";
    for (int i = 0; i < 300; ++i) {
      insert += (i > 0 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string((i * 7919) % 13) +
                ", " +
                (i % 11 == 0 ? std::string("NULL") : "'l" + std::to_string((i * 31) % 97) + "'") +
                ")";
    }
    Run(insert);
  }

  std::string Plan(const std::string& text) {
    TSqlStatement s(Directory(), text);
    s.Execute();
    return s.PlanText();
  }

  TTableFolder folder_;
  std::unique_ptr<TTableSession> session_;
};

using Rows = std::vector<std::string>;

TEST_F(TSqlStatementTest, SelectsRowsAsAskedFor) {
  struct TCase {
    std::string text;
    Rows rows;
  };
  for (const TCase& c : std::vector<TCase>{
           {"select Name from people where Pay > 150 order by Name", {"Ada", "Cy"}},
           {"select Name, Pay from people where dept = 'SL' order by Pay desc", {"Bob|100", "Ed|"}},
           {"select * from depts where Code between 'HR' and 'RD' order by 1",
            {"HR|People", "RD|Research"}},
           {"select p.Name, d.Title from people p join depts d on d.Code = p.Dept where p.Id < 4 "
            "order by p.Id",
            {"Ada|Research", "Bob|Sales", "Cy|Research"}},
           {"select d.Code, count(p.Id) as n from depts d left join people p on p.Dept = d.Code "
            "group by d.Code order by d.Code",
            {"HR|0", "RD|2", "SL|2"}},
           {"select Dept, sum(Pay), min(Name), max(Pay), avg(Pay) from people group by Dept having "
            "count(*) > 1 order by Dept",
            {"RD|500|Ada|300|250", "SL|100|Bob|100|100"}},
           {"select count(*), sum(Pay) from people where Id > 10", {"0|"}},
           {"select count(distinct Dept), count(Dept), count(*), sum(distinct Pay) from people",
            {"2|4|5|750"}},
           {"select Dept, count(distinct Pay), avg(distinct Pay) from people where Pay is not null "
            "or Id = 5 "
            "group by Dept order by Dept",
            {"|1|150", "RD|2|250", "SL|1|100"}},
           // WHERE sees the NULL row of a department without people.
           {"select d.Code from depts d left join people p on p.Dept = d.Code where p.Id is null",
            {"HR"}},
           {"select d.Code, p.Name from depts d left join people p on p.Dept = d.Code and p.Pay > "
            "250 "
            "order by d.Code",
            {"HR|", "RD|Ada", "SL|"}},
           {"select distinct Dept from people where Dept is not null order by Dept", {"RD", "SL"}},
           {"select Name from people order by Pay desc, Name top 2", {"Ada", "Cy"}},
           {"select Name, Pay * 2 as Twice from people where Name like 'B%' or Pay is null order "
            "by Twice",
            {"Ed|", "Bob|200"}},
           {"select upper(Name) || '!' from people where Id = 1", {"ADA!"}},
           {"select Name from people where Dept in (select Code from depts where Title like 'R%') "
            "order by Name",
            {"Ada", "Cy"}},
           {"select Code from depts where Code not in (select Dept from people where Dept is not "
            "null)",
            {"HR"}},
           {"select Name from people where Id in (select Id from people where Pay > 1000)", {}},
       }) {
    EXPECT_EQ(Query(c.text), c.rows) << c.text;
  }
}

// SUM and AVG of a DECIMAL column are exact decimals of the column's scale
// (AVG keeps at least four places), where binary floating point would print
// sums of cents with stray digits.
TEST_F(TSqlStatementTest, DecimalSumsAndAveragesAreExact) {
  Run("CREATE TABLE ledger (Id INTEGER PRIMARY KEY, Amount DECIMAL(20, 2))");
  Run("INSERT INTO ledger VALUES (1, 123867426.13), (2, 123867426.14), (3, 0.10), (4, 0.20), (5, "
      "NULL)");
  EXPECT_EQ(Query("select sum(Amount), avg(Amount), count(Amount) from ledger"),
            Rows({"247734852.57|61933713.1425|4"}));
  EXPECT_EQ(Query("select sum(Amount) from ledger where Id > 2"), Rows({"0.30"}));
  EXPECT_EQ(Query("select avg(Amount) from ledger where Id in (3, 4)"), Rows({"0.1500"}));
  EXPECT_EQ(Query("select sum(Amount) from ledger where Id > 10"), Rows({""}));
}

// A table name is a name within the database folder: one that would reach
// another folder is refused by every statement, and no file appears there.
TEST(TSqlStatementNames, TableNamesStayInTheirFolder) {
  TTableFolder folder;
  const std::filesystem::path database = std::filesystem::path(folder.dir.Path()) / "db";
  std::filesystem::create_directory(database);
  TTableSession session(folder.engine, database.string());
  TSqlStatement(*session.directory, "CREATE TABLE inside (Id INTEGER)").Execute();
  for (const std::string text :
       {"CREATE TABLE \"../escaped\" (Id INTEGER)", "SELECT * FROM \"../db/inside\"",
        "INSERT INTO \"../db/inside\" VALUES (1)", "DROP TABLE \"../db/inside\"",
        "CREATE TABLE \"..\" (Id INTEGER)", "CREATE TABLE \"a\\b\" (Id INTEGER)"}) {
    try {
      TSqlStatement statement(*session.directory, text);
      statement.Execute();
      ADD_FAILURE() << "ran: " << text;
    } catch (const EVOREZIEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VOREZI_OSEACCES) << text << ": " << e.what();
    }
  }
  std::vector<std::string> outside;
  for (const auto& entry : std::filesystem::directory_iterator(folder.dir.Path())) {
    outside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(outside, std::vector<std::string>{"db"});
  EXPECT_TRUE(std::filesystem::exists(database / "inside.dat")) << "the table inside was dropped";
}

// A small result is a table in memory; one beyond the limit is a table in
// the session's private folder while its cursor lives, and gone after.
TEST_F(TSqlStatementTest, ResultsOutgrowingTheMemoryLimitGoToThePrivateFolder) {
  testing::TTempDir privateDir;
  session_->session.SetPrivateDir(privateDir.Path());
  const std::string place = PrivateTemporaryPlace(session_->session);
  const auto files = [&] {
    std::size_t n = 0;
    // The folder's lock file stays while the statement holds the folder.
    for (const auto& e : std::filesystem::directory_iterator(place))
      n += e.path().extension() != ".lck";
    return n;
  };
  const struct {
    const char* text;
    std::size_t limit;
    bool onDisk;
    std::size_t rows;
  } cases[] = {
      {"select Name, Pay from people where Pay >= 150 order by Pay",
       TSqlStatement::kMaxMemoryResultBytes, false, 3},
      {"select Name, Pay from people where Pay >= 150 order by Pay", 0, true, 3},
      {"select Name, Pay from people order by Pay", 60, true, 5},
      // Only the rows TOP keeps count.
      {"select Name, Pay from people order by Pay top 1", 60, false, 1},
  };
  for (const auto& c : cases) {
    TSqlStatement s(Directory(), c.text);
    s.SetMemoryResultLimit(c.limit);
    std::unique_ptr<TDataCursor> rows = s.Execute();
    EXPECT_EQ(files() > 0, c.onDisk) << c.text << " " << c.limit;
    EXPECT_NE(s.PlanText().find(c.onDisk ? "temporary table\n" : "temporary table in memory\n"),
              std::string::npos)
        << s.PlanText();
    EXPECT_EQ(testing::CursorValues(*rows).size(), c.rows);
    rows.reset();
    EXPECT_EQ(files(), 0u) << c.text;
  }
}

// Memo and BLOB columns are written by INSERT and UPDATE and carry their
// whole values into read-only results, in memory and on disk.
TEST_F(TSqlStatementTest, BlobColumnsCarryTheirWholeValues) {
  const std::string longText(3000, 'w');
  Run("create table notes (Id integer primary key, Body memo, Data blob)");
  EXPECT_EQ(Run("insert into notes values (1, 'short', 'ab'), (2, '" + longText +
                "', NULL), (3, NULL, NULL)"),
            3u);
  EXPECT_EQ(Run("update notes set Body = Body || '!' where Id = 1"), 1u);
  EXPECT_EQ(Run("update notes set Data = Body where Id = 2"), 1u);
  EXPECT_EQ(Run("insert into notes select Id + 10, Body, Data from notes where Id = 2"), 1u);
  for (const std::size_t limit : {TSqlStatement::kMaxMemoryResultBytes, std::size_t{0}}) {
    TSqlStatement s(Directory(), "select Id, Body, Data from notes order by Id desc");
    s.SetMemoryResultLimit(limit);
    EXPECT_EQ(Query("", &s),
              (Rows{"12|" + longText + "|" + FormatFieldText(TFieldValue::OfBytes(longText)), "3||",
                    "2|" + longText + "|" + FormatFieldText(TFieldValue::OfBytes(longText)),
                    "1|short!|" + FormatFieldText(TFieldValue::OfBytes("ab"))}))
        << limit;
  }
  // Conditions read a memo's text, in a result table and as a live result's
  // filter alike.
  EXPECT_EQ(
      Query("select Id from notes where Body like 'sho%' or Body = '" + longText + "' order by Id"),
      (Rows{"1", "2", "12"}));
  TSqlStatement live(Directory(), "select Id from notes where Body like '%!'");
  live.SetRequestLive(true);
  EXPECT_EQ(Query("", &live), Rows{"1|short!|ab"});  // a cursor on the table: every field
  EXPECT_FALSE(live.ResultReadOnly());
  // Emptied, a memo is NULL.
  Run("update notes set Body = '' where Id = 12");
  EXPECT_EQ(Query("select Id from notes where Body is null order by Id"), (Rows{"3", "12"}));
}

// A sort beyond its memory limit goes on in sorted runs on disk and gives
// the same rows in the same order; the runs' tables go with the statement.
TEST_F(TSqlStatementTest, SortsBeyondTheirMemoryLimitGiveTheSameRows) {
  testing::TTempDir privateDir;
  session_->session.SetPrivateDir(privateDir.Path());
  MakeMany();
  for (const std::string text :
       {"select Id, Label from many order by Label desc, Grp",
        // Rows without a sort go to disk in the order made.
        "select m.Id, p.Name from many m join people p on p.Id = m.Grp",
        "select Grp, count(*) from many group by Grp",
        "select Grp, Id from many order by Grp top 17",
        "select m.Id, p.Name from many m join people p on p.Id = m.Grp order by p.Name, m.Id desc",
        "select Grp, count(*) from many group by Grp order by 2 desc, Grp"}) {
    const Rows inMemory = Query(text);
    TSqlStatement spilled(Directory(), text);
    spilled.SetSortMemoryLimit(400);
    EXPECT_EQ(Query("", &spilled), inMemory) << text;
    EXPECT_NE(spilled.PlanText().find("runs on disk"), std::string::npos) << text << "\n"
                                                                          << spilled.PlanText();
  }
  std::size_t left = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(PrivateTemporaryPlace(session_->session))) {
    left += e.path().extension() != ".lck";
  }
  EXPECT_EQ(left, 0u);
}

// A statement holds no more than its memory budget: rows that can go to
// disk do; what must stay in memory (DISTINCT rows, groups, IN lists, the
// rows a change checks before it writes) fails the statement, saying what,
// and a change that fails so has changed nothing.
TEST_F(TSqlStatementTest, StatementsKeepWithinTheirMemoryBudget) {
  testing::TTempDir privateDir;
  session_->session.SetPrivateDir(privateDir.Path());
  MakeMany();
  const Rows before = Query("select Id, Grp, Label from many order by Id");
  constexpr std::size_t kBudget = 4000;
  {
    TSqlStatement s(Directory(), "select Id, Label from many");
    s.SetMemoryBudget(kBudget);
    EXPECT_EQ(Query("", &s), Query("select Id, Label from many"));
    EXPECT_NE(s.PlanText().find("runs on disk, in order"), std::string::npos) << s.PlanText();
  }
  struct TCase {
    std::string text;
    std::string what;
  };
  for (const TCase& c : std::vector<TCase>{
           {"select distinct Label, Id from many", "the rows DISTINCT compares"},
           {"select Id, count(*) from many group by Id", "the groups of GROUP BY"},
           {"select count(distinct Id) from many",
            "the values of an aggregate over DISTINCT values"},
           {"select Name from people where Id in (select Id from many)",
            "the values of IN (SELECT ...)"},
           {"update many set Grp = Grp + 1", "the rows UPDATE computes before it writes them"},
           {"delete from many where Id >= 0", "the rows DELETE finds before it deletes them"},
           {"insert into people select Id + 10, 'x', NULL, NULL from many",
            "the rows INSERT ... SELECT reads before it writes them"},
       }) {
    TSqlStatement s(Directory(), c.text);
    s.SetMemoryBudget(kBudget);
    try {
      testing::ExecuteForRows(s);
      ADD_FAILURE() << c.text;
    } catch (const EVOREZIEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VOREZI_SQLEXEC) << c.text;
      EXPECT_EQ(e.ErrorMessage(),
                "The statement needs more memory than its limit of 4000 bytes for " + c.what +
                    "; narrow it with WHERE or raise the limit")
          << c.text;
    }
  }
  EXPECT_EQ(Query("select Id, Grp, Label from many order by Id"), before);
  EXPECT_EQ(Query("select count(*) from people"), (Rows{"5"}));
}

// A large sorted query on an encrypted table spills its sort to runs and
// its result to a table in the temporary place; while the result is open,
// no file there holds a row's text, each is the user's alone, and the place
// is closed to others.
TEST_F(TSqlStatementTest, ASortedResultOfAnEncryptedTableLeavesNoRowReadableOnDisk) {
  testing::TTempDir privateDir;
  session_->session.SetPrivateDir(privateDir.Path());
  TTableDefinition secret;
  secret.password = "a table password";
  secret.fields = {TFieldDescriptor::Make("Id", kFieldTypeInteger),
                   TFieldDescriptor::Make("Name", kFieldTypeString, 0, 30),
                   TFieldDescriptor::Make("Note", kFieldTypeString, 0, 80)};
  session_->Close(session_->Create("secrets", secret));
  const std::string marker = "Marker-of-a-secret-row";
  for (int batch = 0; batch < 10; ++batch) {
    std::string insert = "insert into secrets values ";
    for (int i = batch * 300; i < (batch + 1) * 300; ++i) {
      insert += (i % 300 > 0 ? ", (" : "(") + std::to_string(i) + ", 'name " +
                std::to_string((i * 7919) % 3000) + "', '" + marker + " " + std::to_string(i) +
                " " + std::string(40, 'n') + "')";
    }
    Run(insert);
  }
  TSqlStatement s(Directory(), "select Id, Name, Note from secrets order by Name");
  s.SetMemoryResultLimit(0);
  s.SetSortMemoryLimit(20000);
  std::unique_ptr<TDataCursor> rows = s.Execute();
  EXPECT_NE(s.PlanText().find("runs on disk"), std::string::npos) << s.PlanText();
  const std::string place = PrivateTemporaryPlace(session_->session);
  const testing::TFolderSearch search = testing::SearchFolder(place, marker);
  EXPECT_GT(search.bytes, 200000u);
  EXPECT_EQ(search.holding, std::vector<std::string>{});
  struct stat st;
  ASSERT_EQ(::lstat(place.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const std::string& name : plat::ListFolder(place)) {
    ASSERT_EQ(::lstat((place + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  const auto values = testing::CursorValues(*rows);
  ASSERT_EQ(values.size(), 3000u);
  EXPECT_EQ(values.front()[1].text, "name 0");
  EXPECT_EQ(values.front()[2].text.substr(0, marker.size()), marker);
}

TEST_F(TSqlStatementTest, PlansUseIndexesWhereTheyCan) {
  struct TCase {
    std::string text;
    std::string plan;
  };
  for (const TCase& c : std::vector<TCase>{
           {"select * from people where Id = 3", "people: key search on primary index\n"},
           {"select * from people where 2 < Id",
            "people: range on primary index from a lower bound\n"},
           {"select * from people where Id <= 2",
            "people: range on primary index up to an upper bound\n"},
           {"select * from people where Id >= 2 and Pay > 0 and Id < 4",
            "people: range on primary index between two bounds\n"},
           {"select * from people where Dept = 'RD' and Id > 1",
            "people: key search on index ByDept\n"},
           {"select * from people where Pay > 1", "people: scan\n"},
           {"select * from people order by Id", "people: read in primary index order\n"},
           {"select * from people p join depts d on d.Code = p.Dept",
            "people AS p: scan\nJOIN depts AS d: key search on primary index for each outer row\n"},
           {"select * from people order by Pay", "people: scan\nsort\n"},
           // LIKE with a literal head reads the keys that begin with it.
           {"select * from people where Dept like 'R%'",
            "people: range on index ByDept for a prefix\n"},
           {"select * from people where Dept like '%D'", "people: scan\n"},
       }) {
    EXPECT_EQ(Plan(c.text).substr(0, c.plan.size()), c.plan) << c.text;
  }
  EXPECT_EQ(Query("select Name from people where Dept = 'RD' and Id > 1"), Rows{"Cy"});
  EXPECT_EQ(Query("select Name from people where Dept like 'S%' order by Name"),
            (Rows{"Bob", "Ed"}));
  // Bounds that hold no key: no row, and no fault.
  EXPECT_EQ(Query("select Name from people where Id > 4 and Id < 2"), Rows{});
  EXPECT_EQ(Query("select Name from people where Id >= 4 order by Id"), (Rows{"Di", "Ed"}));
  EXPECT_EQ(Query("select Name from people where Id >= 2 and Pay > 0 and Id < 4 order by Id"),
            (Rows{"Bob", "Cy"}));
}

TEST_F(TSqlStatementTest, APreparedStatementReadsItsTextOnceHoweverOftenItRuns) {
  MakeMany();
  // A parameter in the WHERE, one in a subquery, and the same parameter
  // twice: every run sees the values of the moment.
  TSqlStatement s(Directory(),
                  "select count(*), sum(Id) from many where Id >= :low and Id < :low + 10 and "
                  "Grp in (select Grp from many where Id = :pick)");
  EXPECT_EQ(s.ParameterNames(), (std::vector<std::string>{"low", "pick"}));
  const std::uint64_t before = TSqlParser::TextsRead();
  for (int run = 0; run < 1000; ++run) {
    const int low = (run * 37) % 290;
    const int pick = (run * 53) % 300;
    s.SetParameter("low", TFieldValue::OfInteger(low));
    s.SetParameter("pick", TFieldValue::OfInteger(pick));
    int count = 0, sum = 0;
    for (int id = low; id < low + 10; ++id) {
      if ((id * 7919) % 13 == (pick * 7919) % 13) ++count, sum += id;
    }
    const auto rows = testing::ExecuteForRows(s);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(FormatFieldText(rows[0][0]), std::to_string(count)) << "run " << run;
    ASSERT_EQ(FormatFieldText(rows[0][1]), count > 0 ? std::to_string(sum) : "") << "run " << run;
  }
  EXPECT_EQ(TSqlParser::TextsRead(), before);
  // The bounds of the primary index take the parameters' values.
  EXPECT_EQ(s.PlanText().substr(0, s.PlanText().find('\n')),
            "many: range on primary index between two bounds");
}

TEST_F(TSqlStatementTest, ChangesCountTheirRowsAndFailWhole) {
  EXPECT_EQ(Run("update people set Pay = Pay + 10 where Dept = 'RD'"), 2u);
  EXPECT_EQ(Query("select Pay from people where Dept = 'RD' order by Id"), (Rows{"310", "210"}));
  EXPECT_EQ(Run("delete from people where Pay is null"), 1u);
  EXPECT_EQ(Run("insert into people (Id, Name) select Id + 100, Name from people where Id < 3"),
            2u);
  EXPECT_EQ(Query("select count(*) from people"), Rows{"6"});

  // A value that does not fit the second row fails the UPDATE, and the
  // first row keeps its value too: a string too long, a NULL where one is
  // not allowed.
  const auto failing = [&](const std::string& text) {
    try {
      Run(text);
    } catch (const EVOREZIEngineError& e) {
      return e.ErrorCode();
    }
    return std::uint16_t{0};
  };
  EXPECT_EQ(failing("update people set Name = Name + 'xxxxxxxxxxxxxxxxxx' where Id in (2, 3)"),
            VOREZI_SQLEXEC);
  EXPECT_EQ(failing("update people set Name = if(Id = 2, NULL, 'Z') where Id < 3"), VOREZI_SQLEXEC);
  EXPECT_EQ(Query("select Name from people where Id in (1, 2, 3) order by Id"),
            (Rows{"Ada", "Bob", "Cy"}));
  // A duplicate key halfway through an INSERT ... SELECT leaves no row behind.
  EXPECT_NE(failing("insert into people (Id, Name) select Id + 200 - Id mod 2, Name from people"),
            0);
  EXPECT_EQ(Query("select count(*) from people"), Rows{"6"});
  EXPECT_EQ(Run("empty table people"), 6u);
  EXPECT_EQ(Query("select count(*) from people"), Rows{"0"});

  // A row of defaults; a field without one is NULL, a required one refuses.
  Run("create table marks (A integer default 7, B varchar(5) default 'x', C integer)");
  EXPECT_EQ(Run("insert into marks default values"), 1u);
  EXPECT_EQ(Query("select * from marks"), Rows{"7|x|"});
  EXPECT_NE(failing("insert into people default values"), 0);
  EXPECT_EQ(Query("select count(*) from people"), Rows{"0"});
}

TEST_F(TSqlStatementTest, TransactionsOfTheScript) {
  Run("start transaction");
  Run("delete from depts");
  EXPECT_EQ(Query("select count(*) from depts"), Rows{"0"});
  Run("rollback");
  EXPECT_EQ(Query("select count(*) from depts"), Rows{"3"});
  Run("start transaction with depts");
  Run("delete from depts where Code = 'HR'");
  Run("commit");
  EXPECT_EQ(Query("select count(*) from depts"), Rows{"2"});
  EXPECT_THROW(Run("commit"), EVOREZIEngineError);

  // Inside the caller's transaction a statement that fails halfway (a key
  // taken by its own first row) takes back what it did: rows, keys and
  // memo values, so that the transaction goes on from where it was.
  Run("create table notes (Id integer primary key, Body memo)");
  Run("insert into notes values (1, 'one'), (2, 'two')");
  Run("start transaction");
  Run("insert into depts values ('QA', 'Quality')");
  EXPECT_THROW(Run("insert into depts (Code, Title) values ('ZZ', 'a'), ('ZY', 'b'), ('ZZ', 'c')"),
               EVOREZIEngineError);
  EXPECT_THROW(Run("update notes set Id = 50, Body = 'new' where Id in (1, 2)"),
               EVOREZIEngineError);
  // The changed row leaves the range the plan reads.
  EXPECT_THROW(Run("update people set Id = 10 where Id < 3"), EVOREZIEngineError);
  EXPECT_EQ(Query("select Code from depts order by Code"), (Rows{"QA", "RD", "SL"}));
  EXPECT_EQ(Query("select Id, Body from notes order by Id"), (Rows{"1|one", "2|two"}));
  EXPECT_EQ(Query("select Id, Name from people order by Id"),
            (Rows{"1|Ada", "2|Bob", "3|Cy", "4|Di", "5|Ed"}));
  EXPECT_EQ(Query("select Id from people where Dept = 'RD' order by Id"),
            (Rows{"1", "3"}));  // the index agrees
  Run("commit");
  EXPECT_EQ(Query("select Id, Body from notes order by Id"), (Rows{"1|one", "2|two"}));
  EXPECT_EQ(Query("select count(*) from depts"), Rows{"3"});
}

TEST_F(TSqlStatementTest, ParametersLiveResultsAndTheCatalog) {
  TSqlStatement s(Directory(),
                  "select Name from people where Pay >= :Low and Dept = :dept order by Name");
  EXPECT_EQ(s.ParameterNames(), (std::vector<std::string>{"Low", "dept"}));
  EXPECT_EQ(s.Class(), TSqlStatementClass::Select);
  s.SetParameter("low", TFieldValue::OfInteger(150));
  s.SetParameter("DEPT", TFieldValue::OfText("RD"));
  EXPECT_EQ(Query("", &s), (Rows{"Ada", "Cy"}));
  s.SetParameter("low", TFieldValue::OfInteger(250));
  EXPECT_EQ(Query("", &s), Rows{"Ada"});
  EXPECT_TRUE(s.ResultReadOnly());
  EXPECT_THROW(s.SetParameter("nope", TFieldValue::Null()), EVOREZIEngineError);
  TSqlStatement inner(Directory(),
                      "select Name from people where Dept in (select Code from depts where Title = "
                      ":t) order by Name");
  EXPECT_EQ(inner.ParameterNames(), std::vector<std::string>{"t"});
  inner.SetParameter("t", TFieldValue::OfText("Research"));
  EXPECT_EQ(Query("", &inner), (Rows{"Ada", "Cy"}));

  // A live result is the table itself, seen through the WHERE.
  TSqlStatement live(Directory(), "select * from people where Dept = 'SL'");
  live.SetRequestLive(true);
  {
    std::unique_ptr<TDataCursor> cursor = live.Execute();
    EXPECT_FALSE(live.ResultReadOnly());
    EXPECT_EQ(cursor->RecordCount(), 2u);
    std::vector<std::uint8_t> image(cursor->Table().RecordSize());
    cursor->First();
    ASSERT_EQ(cursor->GetNextRecord(image.data()), kCursorOk);
    cursor->DeleteRecord();
  }
  EXPECT_EQ(Query("select count(*) from people"), Rows{"4"});

  Run("create table extra (A INTEGER, B VARCHAR(5) DEFAULT 'x')");
  Run("insert into extra (A) values (1)");
  EXPECT_EQ(Query("select * from extra"), Rows{"1|x"});
  Run("create unique index ByA on extra (A desc)");
  EXPECT_THROW(Run("insert into extra values (1, 'y')"), EVOREZIEngineError);
  Run("drop index extra.ByA");
  Run("insert into extra values (1, 'y')");
  Run("drop table extra");
  EXPECT_FALSE(Directory().TableExists("extra", false, false));
  EXPECT_THROW(Run("create table people (A INTEGER)"), EVOREZIEngineError);
}

TEST_F(TSqlStatementTest, ExecutionFaultsNameTheirPlace) {
  struct TCase {
    std::string text;
    std::uint16_t code;
    std::string message;
  };
  for (const TCase& c : std::vector<TCase>{
           {"select Nope from people", VOREZI_SQLEXEC,
            "Expected column name but instead found Nope in SQL statement"},
           {"select p.Id from people p join people q on p.Id = q.Id where Name = 'Ada'",
            VOREZI_SQLEXEC, "Expected column name but instead found Name in SQL statement"},
           {"select Name from people where Name", VOREZI_SQLEXEC,
            "A condition must be a boolean expression"},
           {"select Name from people where count(*) > 1", VOREZI_SQLEXEC,
            "Aggregates are not allowed in WHERE"},
           {"insert into people values (1)", VOREZI_SQLEXEC, "INSERT gives 1 values for 4 columns"},
           {"select Name from people where Id in (select Id, Name from people)", VOREZI_SQLEXEC,
            "A subquery of IN must select one column"},
           // A subquery runs on its own: it cannot see the outer row.
           {"select Name from people p where Dept in (select Code from depts where Code = p.Dept)",
            VOREZI_SQLEXEC, "Expected column name but instead found p.Dept in SQL statement"},
       }) {
    try {
      Run(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EVOREZIEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.text;
      EXPECT_EQ(e.ErrorMessage(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace vorezi
