/*
 * Tests ParseSqlStatement through two helpers. One parses a text at a position with the engine's
 * instance and the database name "Site". The other catches the engine error and keeps its code,
 * message, line and column. The cases read a SELECT with every clause and check its tree, and step
 * through three statements by passing each result's `next` back in as the next position. They also
 * read definition and transaction statements, and check each fault's message and its place in the
 * whole text.
 */
#include "engine/sql/TSqlParser.h"

#include <gtest/gtest.h>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {
namespace {

TSqlParsed Parse(std::string_view text, std::size_t position = 0) {
  return ParseSqlStatement(TDataEngine::Instance(), text, position, "Site");
}

struct TFault {
  std::uint16_t code = 0;
  std::string message;
  std::int32_t line = 0;
  std::int32_t column = 0;
};

// When nothing is thrown, the result is a default TFault with code 0, so the code expectation of a
// case that should fail will not hold.
TFault FaultOf(std::string_view text, std::size_t position = 0) {
  try {
    Parse(text, position);
  } catch (const EVOREZIEngineError& e) {
    return {e.ErrorCode(), e.ErrorMessage(), e.ErrorLine(), e.ErrorColumn()};
  }
  return {};
}

TEST(TSqlParser, SelectWithEveryClause) {
  // Each clause appears once, and TOP comes after ORDER BY, so these asserts cover every member of
  // the select tree.
  const TSqlParsed p = Parse(
      "select distinct p.Name, count(*) as n, sum(p.Amount) total, a.* from People p "
      "left outer join Addresses a on a.Id = p.Id inner join Phones on Phones.Id = p.Id "
      "where p.Amount > :low and Name like 'S%' group by p.Name having count(*) > 1 "
      "order by 2 desc, p.Name top 10");
  ASSERT_EQ(p.statement.kind, TSqlStatementKind::Select);
  const TSqlSelect& s = *p.statement.select;
  EXPECT_TRUE(s.distinct);
  ASSERT_EQ(s.items.size(), 4u);
  EXPECT_EQ(s.items[0].expression->text, "p.Name");
  // The item's own text is "Name", while its expression keeps "p.Name": the qualifier is not part
  // of the result column's text.
  EXPECT_EQ(s.items[0].text, "Name");
  EXPECT_EQ(s.items[1].expression->code, kFnAggCountAll);
  EXPECT_EQ(s.items[1].alias, "n");
  EXPECT_EQ(s.items[2].expression->code, kFnAggSum);
  EXPECT_EQ(s.items[2].alias, "total");
  EXPECT_EQ(s.items[3].starTable, "a");
  EXPECT_EQ(s.from.name.text, "People");
  EXPECT_EQ(s.from.alias, "p");
  ASSERT_EQ(s.joins.size(), 2u);
  EXPECT_EQ(s.joins[0].kind, TSqlJoinKind::Left);
  EXPECT_EQ(s.joins[0].table.alias, "a");
  EXPECT_EQ(s.joins[1].kind, TSqlJoinKind::Inner);
  // Phones is joined without an alias, so its alias stays empty and its own name qualifies its
  // columns.
  EXPECT_EQ(s.joins[1].table.alias, "");
  ASSERT_TRUE(s.where);
  EXPECT_EQ(s.where->code, kOpAnd);
  // The WHERE is an AND at the top. Its left side is p.Amount > :low, whose right operand keeps
  // the parameter's text ":low".
  EXPECT_EQ(s.where->left->right->text, ":low");  // a parameter
  EXPECT_EQ(s.groupBy.size(), 1u);
  ASSERT_TRUE(s.having);
  ASSERT_EQ(s.orderBy.size(), 2u);
  EXPECT_TRUE(s.orderBy[0].descending);
  EXPECT_FALSE(s.orderBy[1].descending);
  EXPECT_EQ(s.top, 10);
}

TEST(TSqlParser, StatementsFollowOneAnotherAtTheirPositions) {
  const std::string text =
      "delete from a; update b set x = x + 1, y = 'q' where z\n;  insert into c values (1, 'a'), "
      "(2, NULL);  ";
  TSqlParsed first = Parse(text);
  EXPECT_EQ(first.statement.kind, TSqlStatementKind::Delete);
  // The separator is consumed: `next` is one past the first ';', so the following parse starts at
  // the blank before "update".
  EXPECT_EQ(first.next, text.find(';') + 1);
  TSqlParsed second = Parse(text, first.next);
  ASSERT_EQ(second.statement.kind, TSqlStatementKind::Update);
  EXPECT_EQ(second.statement.update->assignments.size(), 2u);
  EXPECT_EQ(second.statement.line, 1);
  TSqlParsed third = Parse(text, second.next);
  ASSERT_EQ(third.statement.kind, TSqlStatementKind::Insert);
  EXPECT_EQ(third.statement.line, 2);
  EXPECT_EQ(third.statement.insert->rows.size(), 2u);
  // Only blanks remain after the INSERT's ';'. The parse gives kind None, and `next` is the text's
  // length, which marks the end of the text.
  TSqlParsed end = Parse(text, third.next);
  EXPECT_EQ(end.statement.kind, TSqlStatementKind::None);
  EXPECT_EQ(end.next, text.size());
}

TEST(TSqlParser, DefinitionAndTransactionStatements) {
  TSqlParsed create = Parse(
      "CREATE TABLE t (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30) DEFAULT 'x', "
      "Price DECIMAL(10, 2), Born DATE)");
  ASSERT_EQ(create.statement.kind, TSqlStatementKind::CreateTable);
  const TSqlCreateTable& t = *create.statement.createTable;
  ASSERT_EQ(t.columns.size(), 4u);
  EXPECT_TRUE(t.columns[0].notNull);
  EXPECT_EQ(t.columns[1].type, kFieldTypeString);
  // VARCHAR(30) becomes a string column whose size is its declared length. DECIMAL(10, 2) below
  // keeps 2 as its scale.
  EXPECT_EQ(t.columns[1].size, 30);
  ASSERT_TRUE(t.columns[1].defaultValue);
  EXPECT_EQ(t.columns[2].scale, 2);
  // PRIMARY KEY written on a column becomes the table's one-column primary key list.
  ASSERT_EQ(t.primaryKey.size(), 1u);
  EXPECT_EQ(t.primaryKey[0].text, "Id");

  TSqlParsed index = Parse("create unique index ByName on t (Name desc, Id)");
  ASSERT_EQ(index.statement.kind, TSqlStatementKind::CreateIndex);
  EXPECT_TRUE(index.statement.createIndex->unique);
  EXPECT_TRUE(index.statement.createIndex->columns[0].descending);

  struct TCase {
    const char* text;
    TSqlStatementKind kind;
    const char* table;
    const char* index;
  };
  // Each case names its table and index, empty when the statement has none. "[my table]" shows
  // that brackets let a name hold a blank, and "t.ByName" is split into table and index.
  for (const TCase& c :
       {TCase{"DROP TABLE t", TSqlStatementKind::DropTable, "t", ""},
        TCase{"drop index t.ByName", TSqlStatementKind::DropIndex, "t", "ByName"},
        TCase{"EMPTY TABLE [my table]", TSqlStatementKind::EmptyTable, "my table", ""},
        TCase{"COMMIT", TSqlStatementKind::Commit, "", ""},
        TCase{"ROLLBACK", TSqlStatementKind::Rollback, "", ""}}) {
    TSqlParsed p = Parse(c.text);
    EXPECT_EQ(p.statement.kind, c.kind) << c.text;
    EXPECT_EQ(p.statement.table.text, c.table) << c.text;
    EXPECT_EQ(p.statement.index.text, c.index) << c.text;
  }
  TSqlParsed start = Parse("START TRANSACTION WITH a, b");
  ASSERT_EQ(start.statement.kind, TSqlStatementKind::StartTransaction);
  EXPECT_EQ(start.statement.tables.size(), 2u);
  TSqlParsed insertSelect = Parse("insert into t (a, b) select x, y from u where x > 1");
  ASSERT_TRUE(insertSelect.statement.insert->select);
  EXPECT_EQ(insertSelect.statement.insert->columns.size(), 2u);
}

TEST(TSqlParser, FaultsCarryTheirLineAndColumnInTheWholeText) {
  struct TCase {
    std::string text;
    std::size_t position;
    std::string message;
    std::int32_t line;
    std::int32_t column;
  };
  const std::string two = "select a from t;\nselect from t";
  for (const TCase& c : {
           TCase{"selec a from t", 0,
                 "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, EMPTY, START, COMMIT, or "
                 "ROLLBACK but "
                 "instead found selec in SQL statement",
                 1, 1},
           TCase{"select a from", 0, "Missing table name in SQL statement", 1, 14},
           TCase{two, two.find(';') + 1, "Invalid expression from found  in SQL statement", 2, 8},
           TCase{"select a from t where (b = 1", 0, "Missing ) in SQL statement", 1, 29},
           TCase{"select a from t order b", 0, "Expected BY but instead found b in SQL statement",
                 1, 23},
           TCase{"create table t (a varchar)", 0, "Expected ( but instead found ) in SQL statement",
                 1, 26},
           TCase{"create table t (a varchar(0))", 0,
                 "Length argument must be greater than 0 and less than or equal to 512", 1, 27},
           TCase{"create table t (a foo)", 0,
                 "Expected SQL data type but instead found foo in SQL statement", 1, 19},
           TCase{"select a from t x y", 0, "Expected ; but instead found y in SQL statement", 1,
                 19},
           TCase{"select sum(*) from t", 0, "Invalid expression * found  in SQL statement", 1, 12},
           TCase{"select stddev(a) from t", 0, "Invalid expression stddev found  in SQL statement",
                 1, 8},
           // A text too long to parse is refused before a word of it is read.
           TCase{"select a from t where a = '" + std::string(TSqlParser::kMaxTextBytes, 'x') + "'",
                 0, "The statement text is longer than 16 MiB, the most a statement text may hold",
                 1, 1},
       }) {
    const TFault f = FaultOf(c.text, c.position);
    EXPECT_EQ(f.code, VOREZI_SQLPARSE) << c.text;
    EXPECT_EQ(f.message, c.message) << c.text;
    EXPECT_EQ(f.line, c.line) << c.text;
    EXPECT_EQ(f.column, c.column) << c.text;
  }
}

}  // namespace
}  // namespace vorezi
