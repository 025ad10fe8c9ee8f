/*
 * Tests the sql command through RunTool, given command-line words, and through RunSqlStream for
 * standard input. They check the aligned, CSV and JSON outputs and how memo and BLOB columns
 * print. They also check the exit statuses of failing statements and wrong usage, that a stream
 * goes on past a failure, and the memory and text-length limits. kSetUp builds a three-row stock
 * table that most tests start from.
 */
#include "tools/vorezi/SqlCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/base/TDataEngine.h"
#include "engine/testing/FileTestSupport.h"
#include "tools/vorezi/TableCommands.h"
#include "tools/vorezi/ToolTestSupport.h"

namespace vorezi::tool {
namespace {

const std::string kSetUp =
    "create table stock (Item varchar(10) primary key, Qty integer, Price float);"
    "insert into stock values ('bolt', 40, 0.25), ('nut', 100, 0.1), ('gear', 3, 12.5);";

TEST(SqlCommand, PrintsResultsAlignedOrAsCsvAndJson) {
  testing::TTempDir dir;
  Result made = RunTool({"sql", dir.Path(), "-c", kSetUp});
  ASSERT_EQ(made.status, 0) << made.err;
  // The create prints done, and the insert of three rows prints its count.
  EXPECT_EQ(made.out, "done\n3 rows affected\n");
  Result aligned =
      RunTool({"sql", dir.Path(), "-c",
               "select Item, Qty * 2 as Twice from stock where Qty > 5 order by Item"});
  EXPECT_EQ(aligned.status, 0) << aligned.err;
  // Item is 4 wide from bolt, so nut gets one pad space. Twice is 5 wide from its header, so the
  // rule is ---- then -+- then -----. Gear's Qty of 3 is not above 5, so gear is left out.
  EXPECT_EQ(aligned.out,
            "Item | Twice\n"
            "-----+------\n"
            "bolt | 80\n"
            "nut  | 200\n"
            "(2 rows)\n");
  Result csv = RunTool({"sql", "--format", "csv", dir.Path(), "-c",
                        "select Item, Price from stock where Item = 'gear'"});
  EXPECT_EQ(csv.out, "Item,Price\r\ngear,12.5\r\n");  // RFC 4180 line ends
  Result json =
      RunTool({"sql", "--format", "json", dir.Path(), "-c", "select count(*) as n from stock"});
  // count(*) is an integer, so it goes out as a bare JSON number.
  EXPECT_EQ(json.out, "{\"n\":3}\n");
}

// Memo and BLOB columns print their values: a memo's text, other BLOBs in
// hex, as dump writes them.
TEST(SqlCommand, PrintsBlobColumnsByTheirValues) {
  testing::TTempDir dir;
  ASSERT_EQ(RunTool({"sql", dir.Path(), "-c",
                     "create table n (Id integer primary key, Body memo, Raw blob); "
                     "insert into n values (1, 'caf\xc3\xa9 note', 'xy'), (2, NULL, NULL)"})
                .status,
            0);
  Result aligned = RunTool(
      {"sql", dir.Path(), "-c", "select * from n where Id = 1 or Body is null order by Id"});
  // Body is 9 columns wide from café note, whose é takes two bytes but one column. The NULL memo
  // and BLOB print as NULL, and xy prints in lower-case hex.
  EXPECT_EQ(aligned.out,
            "Id | Body      | Raw\n"
            "---+-----------+-----\n"
            "1  | caf\xc3\xa9 note | 7879\n"
            "2  | NULL      | NULL\n"
            "(2 rows)\n");
  Result json = RunTool(
      {"sql", dir.Path(), "--format", "json", "-c", "select Body, Raw from n where Id = 1"});
  EXPECT_EQ(json.out, "{\"Body\":\"caf\xc3\xa9 note\",\"Raw\":\"7879\"}\n");
}

TEST(SqlCommand, FaultsAndUsage) {
  testing::TTempDir dir;
  ASSERT_EQ(RunTool({"sql", dir.Path(), "-c", kSetUp}).status, 0);
  Result parse = RunTool({"sql", dir.Path(), "-c", "select * form stock"});
  // A parse fault ends with status 3, and the message names where in the text it lies.
  EXPECT_EQ(parse.status, 3);
  EXPECT_NE(parse.err.find("SQL parsing error"), std::string::npos) << parse.err;
  EXPECT_NE(parse.err.find("line 1, column 10"), std::string::npos) << parse.err;
  // A missing folder, a file given together with -c, and -c given to dump each end with status 2.
  EXPECT_EQ(RunTool({"sql", dir.Path() + "/nowhere", "-c", "commit"}).status, 2);
  EXPECT_EQ(RunTool({"sql", dir.Path(), "file.sql", "-c", "commit"}).status, 2);
  EXPECT_EQ(RunTool({"dump", dir.Path() + "/stock", "-c", "commit"}).status, 2);
}

TEST(SqlCommand, StandardInputRunsEachStatementAndGoesOnAfterAFailure) {
  testing::TTempDir dir;
  TDataEngine engine;
  TTableTarget folder;
  folder.folder = dir.Path();
  std::istringstream in(kSetUp +
                        "\ninsert into stock values ('nut', 1, 1);\n"
                        "update stock set Qty = Qty - 1\n where Item = 'gear';\nselect Qty from "
                        "stock where Item = 'gear'");
  std::ostringstream out, err;
  // Trace: setup prints done and 3 rows affected; the duplicate nut fails on err; the two-line
  // update runs once its second line ends with a semicolon; the last select has no semicolon and
  // runs at end of input, giving 3 - 1 = 2.
  EXPECT_EQ(RunSqlStream(engine, folder, in, std::nullopt, out, err), 3);
  EXPECT_EQ(out.str(), "done\n3 rows affected\n1 row affected\nQty\n---\n2\n(1 row)\n");
  EXPECT_NE(err.str().find("Duplicate key"), std::string::npos) << err.str();
}

// --memory-limit bounds what a statement holds: a GROUP BY of more groups
// than fit fails with the reason (status 3); the same statement runs within
// the default. The limit is a whole number of MiB, of sql only.
TEST(SqlCommand, MemoryLimitBoundsAStatement) {
  testing::TTempDir dir;
  std::string rows =
      "create table g (Id integer primary key, Label varchar(200)); insert into g values ";
  // 6000 rows, each with its own Id and a 150-character label, so the GROUP BY has 6000 groups.
  for (int i = 0; i < 6000; ++i)
    rows += (i > 0 ? ", (" : "(") + std::to_string(i) + ", '" + std::string(150, 'a') + "')";
  ASSERT_EQ(RunTool({"sql", dir.Path(), "-c", rows}).status, 0);
  const std::string groups = "select Id, Label, count(*) from g group by Id, Label";
  const Result over =
      RunTool({"sql", "--memory-limit", "1", dir.Path(), "-c", groups, "--format", "csv"});
  EXPECT_EQ(over.status, 3);
  EXPECT_NE(over.err.find("more memory than its limit of 1 MiB for the groups of GROUP BY"),
            std::string::npos)
      << over.err;
  const Result within = RunTool({"sql", dir.Path(), "-c", groups, "--format", "csv"});
  EXPECT_EQ(within.status, 0) << within.err;
  // 6001 lines: the CSV header and one row per group.
  EXPECT_EQ(std::count(within.out.begin(), within.out.end(), '\n'), 6001);
  // Zero, a non-number, a negative, a fraction and a very large value are each refused with status
  // 2.
  for (const char* bad : {"0", "x", "-1", "1.5", "2000000"}) {
    EXPECT_EQ(RunTool({"sql", "--memory-limit", bad, dir.Path(), "-c", "commit"}).status, 2) << bad;
  }
  // --memory-limit belongs to sql only, and count refuses it.
  EXPECT_EQ(RunTool({"count", "--memory-limit", "4", dir.Path() + "/g"}).status, 2);
}

// Texts beyond the limit are refused before they are parsed: a file or -c
// text whole, a statement of standard input alone (the next ones still run).
TEST(SqlCommand, TextsBeyondTheLimitAreRefusedBeforeTheyAreParsed) {
  testing::TTempDir dir;
  ASSERT_EQ(RunTool({"sql", dir.Path(), "-c", kSetUp}).status, 0);
  // The quoted text alone is kMaxSqlText bytes, so the statement is past the limit.
  const std::string huge =
      "select Item from stock where Item = '" + std::string(kMaxSqlText, 'x') + "';";
  testing::WriteBytes(dir / "huge.sql", huge);
  const Result file = RunTool({"sql", dir.Path(), dir / "huge.sql"});
  // A file over the limit is refused with status 2, before any statement runs.
  EXPECT_EQ(file.status, 2);
  EXPECT_NE(file.err.find("longer than 16 MiB"), std::string::npos) << file.err;

  TDataEngine engine;
  TTableTarget folder;
  folder.folder = dir.Path();
  std::istringstream in("select count(*) as n from stock;\n" + huge +
                        "\nselect count(*) as m from stock;\n");
  std::ostringstream out, err;
  EXPECT_EQ(RunSqlStream(engine, folder, in, std::nullopt, out, err), 3);
  EXPECT_EQ(err.str(), "vorezi: a statement is longer than 16 MiB, the most that sql reads\n");
  // The statements before and after the long one both run; the long one leaves only its message on
  // err.
  EXPECT_EQ(out.str(), "n\n-\n3\n(1 row)\nm\n-\n3\n(1 row)\n");
}

}  // namespace
}  // namespace vorezi::tool
