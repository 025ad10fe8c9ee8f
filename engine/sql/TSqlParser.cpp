/*
 * Parses one statement of the query language into a TSqlStatementTree, starting at a byte position
 * in a larger text. The TExpressionParser member reads tokens from that position on and parses
 * every expression, while the methods here handle the statement keywords. Token offsets are
 * therefore relative to the position, and places in the whole text are found by adding it. Parse
 * dispatches on the first word to one method per statement kind, each filling its member of the
 * tree, and then reports where the next statement begins. Subqueries re-enter Select through a
 * callback given to the expression parser.
 */
#include "engine/sql/TSqlParser.h"

#include <atomic>

#include "engine/base/ErrorCodes.h"
#include "engine/expr/CastTypes.h"

namespace vorezi {

namespace {

struct TPlace {
  std::int32_t line = 1;
  std::int32_t column = 1;
};

// The line and column of a byte of the text, counted as the lexer counts
// them: CR, LF and CR LF each end a line.
TPlace PlaceOf(std::string_view text, std::size_t position) {
  TPlace place;
  for (std::size_t i = 0; i < position && i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // The LF is skipped only when it lies before position.
      if (text[i] == '\r' && i + 1 < position && text[i + 1] == '\n') ++i;
      ++place.line;
      place.column = 1;
    } else {
      ++place.column;
    }
  }
  return place;
}

std::string_view Rest(std::string_view text, std::size_t position) {
  // A position past the end gives an empty view instead of substr's exception.
  return position < text.size() ? text.substr(position) : std::string_view();
}

// Words that end a clause and so cannot be an alias.
constexpr std::string_view kClauseWords[] = {"FROM",   "WHERE",  "GROUP", "HAVING", "ORDER", "TOP",
                                             "JOIN",   "INNER",  "LEFT",  "OUTER",  "ON",    "SET",
                                             "VALUES", "SELECT", "UNION", "ASC",    "DESC",  "BY"};

// Keeps `FROM a WHERE ...` from reading WHERE as the table's alias.
bool IsClauseWord(const TExpLexeme& token) {
  for (std::string_view w : kClauseWords) {
    if (token.IsWord(w)) return true;
  }
  return false;
}

}  // namespace

TSqlParser::TSqlParser(TDataEngine& engine, std::string_view text, std::size_t position,
                       std::string_view databaseName)
    : text_(text),
      position_(position),
      errors_(engine, VOREZI_SQLPARSE, {}, std::string(databaseName), "SQL statement"),
      parser_(Rest(text, position), errors_, nullptr, PlaceOf(text, position).line,
              PlaceOf(text, position).column) {
  // Lets an IN (SELECT ...) inside any expression come back to this parser's Select through
  // Subquery.
  parser_.EnableQueryLanguage([this] { return Subquery(); });
}

std::unique_ptr<TExpStatement> TSqlParser::Subquery() {
  // The depth counter bounds recursion through nested IN (SELECT ...); it is lowered only once the
  // inner SELECT has been read.
  if (++subqueryDepth_ > kMaxSubqueryDepth) {
    errors_.Raise("Subqueries are nested too deeply", Current().line, Current().column);
  }
  auto subquery = std::make_unique<TSqlSubquery>();
  // Select's tree is moved into the node that is returned to the expression parser.
  subquery->select = std::move(*Select());
  --subqueryDepth_;
  return subquery;
}

bool TSqlParser::AcceptWord(std::string_view word) {
  if (!AtWord(word)) return false;
  parser_.Advance();
  return true;
}

bool TSqlParser::AcceptSymbol(char c) {
  if (!Current().IsSymbol(c)) return false;
  parser_.Advance();
  return true;
}

TSqlName TSqlParser::Identifier(std::string_view what) {
  const TExpLexeme& t = Current();
  // Both Word and Name tokens serve as identifiers, and the name keeps its place for later
  // messages.
  if (t.type != TExpLexeme::Type::Word && t.type != TExpLexeme::Type::Name)
    parser_.Unexpected(what);
  TSqlName name{t.text, t.line, t.column};
  parser_.Advance();
  return name;
}

TSqlTableRef TSqlParser::TableReference() {
  TSqlTableRef ref;
  ref.name = Identifier("table name");
  // Without AS, a following word becomes the alias only when it does not start a clause: in FROM a
  // x WHERE, x is the alias, while FROM a WHERE takes none.
  if (AcceptWord("AS")) {
    ref.alias = Identifier("alias").text;
  } else if ((Current().type == TExpLexeme::Type::Word && !IsClauseWord(Current())) ||
             Current().type == TExpLexeme::Type::Name) {
    ref.alias = Identifier("alias").text;
  }
  return ref;
}

bool TSqlParser::AtClauseEnd() const {
  // True at the end of the text, at ';', or at a ')'.
  return Current().type == TExpLexeme::Type::End || Current().IsSymbol(';') ||
         Current().IsSymbol(')');
}

std::atomic<std::uint64_t> TSqlParser::textsRead_{0};

TSqlParsed TSqlParser::Parse() {
  // Relaxed order is enough, since only the count itself is kept.
  textsRead_.fetch_add(1, std::memory_order_relaxed);
  // The limit applies to the whole text, not just the rest from position; shifting by 20 states it
  // in MiB.
  if (text_.size() > kMaxTextBytes) {
    errors_.Raise("The statement text is longer than " + std::to_string(kMaxTextBytes >> 20) +
                      " MiB, the most a statement text may hold",
                  1, 1);
  }
  parser_.Begin();
  TSqlParsed parsed;
  TSqlStatementTree& s = parsed.statement;
  s.line = Current().line;
  s.column = Current().column;
  // When no token remains, the tree keeps kind None and next is the text's end, so a caller
  // looping over statements stops.
  if (Current().type == TExpLexeme::Type::End) {
    parsed.next = text_.size();
    return parsed;
  }
  // SELECT is only looked at here, not consumed, because Select expects the word itself; Select is
  // also used for subqueries and INSERT ... SELECT.
  if (AtWord("SELECT")) {
    s.kind = TSqlStatementKind::Select;
    s.select = Select();
  } else if (AcceptWord("INSERT")) {
    Insert(s);
  } else if (AcceptWord("UPDATE")) {
    Update(s);
  } else if (AcceptWord("DELETE")) {
    Delete(s);
  } else if (AcceptWord("CREATE")) {
    Create(s);
  } else if (AcceptWord("DROP")) {
    Drop(s);
  } else if (AcceptWord("EMPTY")) {
    parser_.ExpectWord("TABLE");
    s.kind = TSqlStatementKind::EmptyTable;
    s.table = Identifier("table name");
  } else if (AcceptWord("START")) {
    StartTransaction(s);
  } else if (AcceptWord("COMMIT")) {
    s.kind = TSqlStatementKind::Commit;
    AcceptWord("WORK");
  } else if (AcceptWord("ROLLBACK")) {
    s.kind = TSqlStatementKind::Rollback;
    AcceptWord("WORK");
  } else {
    parser_.Unexpected(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, EMPTY, START, COMMIT, or ROLLBACK");
  }
  if (Current().type == TExpLexeme::Type::End) {
    parsed.next = text_.size();
  } else if (Current().IsSymbol(';')) {
    // Offsets count from position_, so adding it gives the place in the whole text, and 1 more
    // skips the ';'. For example, with position 10 and ';' at offset 5, next is 16.
    parsed.next = position_ + Current().offset + 1;
  } else {
    // Anything else after a complete statement is an error rather than being ignored.
    parser_.Unexpected(";");
  }
  return parsed;
}

std::optional<std::int64_t> TSqlParser::Top() {
  const TExpLexeme& t = Current();
  // Only a non-negative integer literal is taken as a row count.
  if (t.type != TExpLexeme::Type::Integer || t.value.integer < 0) parser_.Unexpected("row count");
  const std::int64_t n = t.value.integer;
  parser_.Advance();
  return n;
}

std::unique_ptr<TSqlSelect> TSqlParser::Select() {
  auto select = std::make_unique<TSqlSelect>();
  parser_.ExpectWord("SELECT");
  if (AcceptWord("DISTINCT")) {
    select->distinct = true;
  } else {
    AcceptWord("ALL");
  }
  // TOP may come before the items or after ORDER BY, but only once.
  if (AcceptWord("TOP")) select->top = Top();
  SelectItems(*select);
  parser_.ExpectWord("FROM");
  select->from = TableReference();
  for (;;) {
    TSqlJoin join;
    if (AcceptWord("INNER")) {
      parser_.ExpectWord("JOIN");
    } else if (AcceptWord("LEFT")) {
      join.kind = TSqlJoinKind::Left;
      AcceptWord("OUTER");
      parser_.ExpectWord("JOIN");
    } else if (!AcceptWord("JOIN")) {
      break;
    }
    join.table = TableReference();
    parser_.ExpectWord("ON");
    join.on = parser_.Expression();
    select->joins.push_back(std::move(join));
  }
  if (AcceptWord("WHERE")) select->where = parser_.Expression();
  if (AcceptWord("GROUP")) {
    parser_.ExpectWord("BY");
    select->groupBy = ExpressionList();
  }
  if (AcceptWord("HAVING")) select->having = parser_.Expression();
  if (AcceptWord("ORDER")) {
    parser_.ExpectWord("BY");
    do {
      TSqlOrderItem item;
      item.expression = parser_.Expression();
      if (AcceptWord("DESC")) {
        item.descending = true;
      } else {
        AcceptWord("ASC");
      }
      select->orderBy.push_back(std::move(item));
    } while (AcceptSymbol(','));
  }
  if (AcceptWord("TOP")) {
    // A TOP here after one already given before the items is refused.
    if (select->top) parser_.InvalidHere();
    select->top = Top();
  }
  return select;
}

void TSqlParser::SelectItems(TSqlSelect& select) {
  do {
    TSqlSelectItem item;
    // The offset of the item's first token, relative to position_, marks the start of its source
    // text.
    const std::size_t start = Current().offset;
    if (AcceptSymbol('*')) {
      item.text.assign(1, '*');
      select.items.push_back(std::move(item));
      // Inside a do-while, continue still evaluates AcceptSymbol(','), so another item follows
      // only after a comma.
      continue;
    }
    // t.* is a name, a dot and a star; anything else is an expression.
    const TExpLexeme first = Current();
    if (first.type == TExpLexeme::Type::Word || first.type == TExpLexeme::Type::Name) {
      // A separate parser over the same text looks two tokens ahead without moving parser_. Only
      // when it finds name, '.', '*' are the three tokens consumed from parser_.
      TExpressionParser probe(Rest(text_, position_ + first.offset), errors_, nullptr, first.line,
                              first.column);
      probe.Begin();
      probe.Advance();
      if (probe.Current().IsSymbol('.')) {
        probe.Advance();
        if (probe.Current().IsSymbol('*')) {
          parser_.Advance();
          parser_.Advance();
          parser_.Advance();
          item.starTable = first.text;
          item.text = first.text;
          item.text.append(".*");
          select.items.push_back(std::move(item));
          continue;
        }
      }
    }
    item.expression = parser_.Expression();
    // At the end of the text the item runs to the end of the rest; otherwise it stops at the token
    // after the expression, such as AS, a comma or FROM.
    const std::size_t end =
        Current().type == TExpLexeme::Type::End ? text_.size() - position_ : Current().offset;
    item.text = std::string(text_.substr(position_ + start, end - start));
    // Trailing blanks and control characters between the expression and the next token are
    // dropped.
    while (!item.text.empty() && static_cast<unsigned char>(item.text.back()) <= ' ')
      item.text.pop_back();
    if (item.expression->kind == TExpKind::Column) {
      // A column is known by its own name, without a qualifier.
      const std::size_t dot = item.expression->text.rfind('.');
      // For example, "a.Amount" gives "Amount", while an unqualified column keeps its text.
      item.text =
          dot == std::string::npos ? item.expression->text : item.expression->text.substr(dot + 1);
    }
    if (AcceptWord("AS")) {
      item.alias = Identifier("alias").text;
    } else if ((Current().type == TExpLexeme::Type::Word && !IsClauseWord(Current())) ||
               Current().type == TExpLexeme::Type::Name) {
      item.alias = Identifier("alias").text;
    }
    select.items.push_back(std::move(item));
  } while (AcceptSymbol(','));
}

std::vector<TExpTree> TSqlParser::ExpressionList() {
  std::vector<TExpTree> list;
  do {
    list.push_back(parser_.Expression());
  } while (AcceptSymbol(','));
  return list;
}

void TSqlParser::Insert(TSqlStatementTree& s) {
  s.kind = TSqlStatementKind::Insert;
  s.insert = std::make_unique<TSqlInsert>();
  TSqlInsert& insert = *s.insert;
  parser_.ExpectWord("INTO");
  insert.table.name = Identifier("table name");
  if (AcceptSymbol('(')) {
    do {
      insert.columns.push_back(Identifier("column name"));
    } while (AcceptSymbol(','));
    parser_.ExpectSymbol(')');
  }
  if (AtWord("SELECT")) {
    insert.select = Select();
    return;
  }
  // One row with every field at its default (and the others NULL).
  if (insert.columns.empty() && AcceptWord("DEFAULT")) {
    parser_.ExpectWord("VALUES");
    insert.rows.emplace_back();
    return;
  }
  parser_.ExpectWord("VALUES");
  do {
    parser_.ExpectSymbol('(');
    // Each row is a comma list of expressions; rows of different lengths are not compared here.
    insert.rows.push_back(ExpressionList());
    parser_.ExpectSymbol(')');
  } while (AcceptSymbol(','));
}

void TSqlParser::Update(TSqlStatementTree& s) {
  s.kind = TSqlStatementKind::Update;
  s.update = std::make_unique<TSqlUpdate>();
  TSqlUpdate& update = *s.update;
  update.table = TableReference();
  parser_.ExpectWord("SET");
  do {
    TSqlAssignment a;
    a.column = Identifier("column name");
    // In t.c = ..., the second identifier replaces the first, so only the column name is kept.
    if (AcceptSymbol('.')) a.column = Identifier("column name");  // t.c = ...
    parser_.ExpectSymbol('=');
    a.value = parser_.Expression();
    update.assignments.push_back(std::move(a));
  } while (AcceptSymbol(','));
  if (AcceptWord("WHERE")) update.where = parser_.Expression();
}

void TSqlParser::Delete(TSqlStatementTree& s) {
  s.kind = TSqlStatementKind::Delete;
  s.del = std::make_unique<TSqlDelete>();
  parser_.ExpectWord("FROM");
  s.del->table = TableReference();
  if (AcceptWord("WHERE")) s.del->where = parser_.Expression();
}

void TSqlParser::Create(TSqlStatementTree& s) {
  if (AcceptWord("TABLE")) return CreateTable(s);
  const bool unique = AcceptWord("UNIQUE");
  if (AcceptWord("INDEX")) return CreateIndex(s, unique);
  // After UNIQUE only INDEX may follow, and the message says so.
  parser_.Unexpected(unique ? "INDEX" : "TABLE, INDEX, or UNIQUE");
}

void TSqlParser::CreateTable(TSqlStatementTree& s) {
  s.kind = TSqlStatementKind::CreateTable;
  s.createTable = std::make_unique<TSqlCreateTable>();
  TSqlCreateTable& create = *s.createTable;
  create.table = Identifier("table name");
  parser_.ExpectSymbol('(');
  do {
    if (AcceptWord("PRIMARY")) {
      // The place is taken before KEY is consumed, so the error points at KEY.
      const TExpLexeme at = Current();
      parser_.ExpectWord("KEY");
      // The key may be given only once, either by this clause or by a column marked PRIMARY KEY,
      // in whichever order they appear.
      if (!create.primaryKey.empty())
        errors_.Raise("Only one primary key is allowed in SQL statement", at.line, at.column);
      parser_.ExpectSymbol('(');
      do {
        create.primaryKey.push_back(Identifier("column name"));
      } while (AcceptSymbol(','));
      parser_.ExpectSymbol(')');
      continue;
    }
    TSqlColumnDefinition column = ColumnDefinition();
    if (column.primaryKey) {
      // A column's PRIMARY KEY marker also counts as the table's key, so a second marker, or a
      // PRIMARY KEY clause before it, is refused.
      if (!create.primaryKey.empty()) {
        errors_.Raise("Only one primary key is allowed in SQL statement", column.name.line,
                      column.name.column);
      }
      create.primaryKey.push_back(column.name);
    }
    create.columns.push_back(std::move(column));
  } while (AcceptSymbol(','));
  parser_.ExpectSymbol(')');
}

TSqlColumnDefinition TSqlParser::ColumnDefinition() {
  TSqlColumnDefinition column;
  column.name = Identifier("column name");
  TExpToken type;
  // The type is parsed into a scratch token's cast fields and copied from there.
  parser_.TypeName(type);
  column.type = type.castType;
  column.subType = type.castSubType;
  column.size = type.castSize;
  column.scale = type.castScale;
  // Constraints may come in any order and may repeat: a later NULL undoes an earlier NOT NULL, and
  // a later DEFAULT replaces an earlier one.
  for (;;) {
    if (AcceptWord("NOT")) {
      parser_.ExpectWord("NULL");
      column.notNull = true;
    } else if (AcceptWord("NULL")) {
      column.notNull = false;
    } else if (AcceptWord("DEFAULT")) {
      column.defaultValue = parser_.SumExpression();
    } else if (AcceptWord("PRIMARY")) {
      parser_.ExpectWord("KEY");
      column.primaryKey = true;
    } else {
      return column;
    }
  }
}

void TSqlParser::CreateIndex(TSqlStatementTree& s, bool unique) {
  s.kind = TSqlStatementKind::CreateIndex;
  s.createIndex = std::make_unique<TSqlCreateIndex>();
  TSqlCreateIndex& create = *s.createIndex;
  create.unique = unique;
  create.index = Identifier("index name");
  parser_.ExpectWord("ON");
  create.table = Identifier("table name");
  parser_.ExpectSymbol('(');
  do {
    TSqlIndexColumn column;
    column.name = Identifier("column name");
    // Each index column sorts ascending unless DESC follows.
    if (AcceptWord("DESC")) {
      column.descending = true;
    } else {
      AcceptWord("ASC");
    }
    create.columns.push_back(std::move(column));
  } while (AcceptSymbol(','));
  parser_.ExpectSymbol(')');
}

void TSqlParser::Drop(TSqlStatementTree& s) {
  if (AcceptWord("TABLE")) {
    s.kind = TSqlStatementKind::DropTable;
    s.table = Identifier("table name");
    return;
  }
  // DROP INDEX names its index as table.index.
  if (!AcceptWord("INDEX")) parser_.Unexpected("TABLE or INDEX");
  s.kind = TSqlStatementKind::DropIndex;
  s.table = Identifier("table name");
  parser_.ExpectSymbol('.');
  s.index = Identifier("index name");
}

void TSqlParser::StartTransaction(TSqlStatementTree& s) {
  parser_.ExpectWord("TRANSACTION");
  s.kind = TSqlStatementKind::StartTransaction;
  // Without WITH, the list of tables stays empty.
  if (!AcceptWord("WITH")) return;
  do {
    s.tables.push_back(Identifier("table name"));
  } while (AcceptSymbol(','));
}

TSqlParsed ParseSqlStatement(TDataEngine& engine, std::string_view text, std::size_t position,
                             std::string_view databaseName) {
  // The parser is used for one statement only; the returned tree and next position hold the whole
  // result.
  return TSqlParser(engine, text, position, databaseName).Parse();
}

}  // namespace vorezi
