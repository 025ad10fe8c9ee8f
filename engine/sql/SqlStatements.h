// The trees of the query language's statements, as the statement parser
// makes them: the expressions inside are TExpToken trees of the expression
// parser (columns possibly qualified as "t.c", parameter nodes ":name",
// aggregates with the kFnAgg codes, IN (SELECT ...) holding its TSqlSubquery),
// not yet verified against any table. A tree is read once and copied for
// each run, which changes its copy as it binds, types and plans it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/TExpToken.h"
#include "engine/util/TTreePtr.h"

namespace vorezi {

enum class TSqlStatementKind : std::uint8_t {
  None,  // the text holds no further statement
  Select,
  Insert,
  Update,
  Delete,
  CreateTable,
  CreateIndex,
  DropTable,
  DropIndex,
  EmptyTable,
  StartTransaction,
  Commit,
  Rollback,
};

// A name as written, with its place (for messages).
struct TSqlName {
  std::string text;
  std::int32_t line = 1;
  std::int32_t column = 1;
};

struct TSqlTableRef {
  TSqlName name;
  std::string alias;  // empty: the table is known by its name
};

struct TSqlSelectItem {
  TExpTree expression;    // null for * and t.*
  std::string starTable;  // t of t.* (empty for a plain *)
  std::string alias;      // AS name, empty when none was given
  std::string text;       // the item's source text, the column's name without an alias
};

enum class TSqlJoinKind : std::uint8_t { Inner, Left };

struct TSqlJoin {
  TSqlJoinKind kind = TSqlJoinKind::Inner;
  TSqlTableRef table;
  TExpTree on;
};

struct TSqlOrderItem {
  TExpTree expression;
  bool descending = false;
};

struct TSqlSelect {
  bool distinct = false;
  std::vector<TSqlSelectItem> items;
  TSqlTableRef from;
  std::vector<TSqlJoin> joins;
  TExpTree where;
  std::vector<TExpTree> groupBy;
  TExpTree having;
  std::vector<TSqlOrderItem> orderBy;
  std::optional<std::int64_t> top;
};

// The SELECT of IN (SELECT ...) inside an expression.
struct TSqlSubquery final : TExpStatement {
  TSqlSelect select;
  std::unique_ptr<TExpStatement> Clone() const override {
    return std::make_unique<TSqlSubquery>(*this);
  }
};

struct TSqlInsert {
  TSqlTableRef table;
  std::vector<TSqlName> columns;            // empty: every field in order
  std::vector<std::vector<TExpTree>> rows;  // VALUES (...), (...); DEFAULT VALUES: one empty row
  TTreePtr<TSqlSelect> select;              // INSERT ... SELECT
};

struct TSqlAssignment {
  TSqlName column;
  TExpTree value;
};

struct TSqlUpdate {
  TSqlTableRef table;
  std::vector<TSqlAssignment> assignments;
  TExpTree where;
};

struct TSqlDelete {
  TSqlTableRef table;
  TExpTree where;
};

struct TSqlColumnDefinition {
  TSqlName name;
  std::uint8_t type = 0;
  std::uint8_t subType = 0;
  std::uint16_t size = 0;
  std::uint8_t scale = 0;
  bool notNull = false;
  bool primaryKey = false;
  TExpTree defaultValue;  // a constant expression, or null
};

struct TSqlCreateTable {
  TSqlName table;
  std::vector<TSqlColumnDefinition> columns;
  std::vector<TSqlName> primaryKey;  // PRIMARY KEY (a, b) or the columns marked PRIMARY KEY
};

struct TSqlIndexColumn {
  TSqlName name;
  bool descending = false;
};

struct TSqlCreateIndex {
  bool unique = false;
  TSqlName index;
  TSqlName table;
  std::vector<TSqlIndexColumn> columns;
};

// One statement. The member that its kind names is filled; DROP TABLE,
// EMPTY TABLE and DROP INDEX use `table` (and `index`), START TRANSACTION
// its WITH list in `tables`.
struct TSqlStatementTree {
  TSqlStatementKind kind = TSqlStatementKind::None;
  std::int32_t line = 1;
  std::int32_t column = 1;
  TTreePtr<TSqlSelect> select;
  TTreePtr<TSqlInsert> insert;
  TTreePtr<TSqlUpdate> update;
  TTreePtr<TSqlDelete> del;
  TTreePtr<TSqlCreateTable> createTable;
  TTreePtr<TSqlCreateIndex> createIndex;
  TSqlName table;
  TSqlName index;
  std::vector<TSqlName> tables;
};

}  // namespace vorezi
