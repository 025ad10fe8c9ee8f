// Reads one statement of the query language from a text at a position: the
// words of the statements themselves here, every expression through the
// expression parser, so that a statement's conditions, values and functions
// are exactly those of filters (with qualified column names, aggregates and
// parameters besides). Statements are separated by ';'. A fault is raised as
// 11949 VOREZI_SQLPARSE with its line and column in the whole text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/SqlStatements.h"
#include "engine/expr/TExpressionErrors.h"
#include "engine/expr/TExpressionParser.h"

namespace vorezi {

class TDataEngine;

struct TSqlParsed {
  TSqlStatementTree statement;  // kind None when only blanks and comments remain
  std::size_t next = 0;         // where the following statement starts
};

// Thread contract: one parser reads one statement on one thread; the text
// must outlive it.
class TSqlParser {
 public:
  // The longest text of statements read: a longer one is refused before it
  // is read, since parsing holds several times the text in memory.
  static constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

  TSqlParser(TDataEngine& engine, std::string_view text, std::size_t position,
             std::string_view databaseName = {});

  TSqlParsed Parse();

  // How many statements all parsers of the process have read (a prepared
  // statement reads its text once, however often it runs).
  static std::uint64_t TextsRead() { return textsRead_.load(std::memory_order_relaxed); }

 private:
  const TExpLexeme& Current() const { return parser_.Current(); }
  bool AtWord(std::string_view word) const { return Current().IsWord(word); }
  bool AcceptWord(std::string_view word);
  bool AcceptSymbol(char c);
  TSqlName Identifier(std::string_view what = "identifier");
  TSqlTableRef TableReference();
  bool AtClauseEnd() const;

  std::unique_ptr<TSqlSelect> Select();
  void SelectItems(TSqlSelect& select);
  std::optional<std::int64_t> Top();
  void Insert(TSqlStatementTree& statement);
  void Update(TSqlStatementTree& statement);
  void Delete(TSqlStatementTree& statement);
  void Create(TSqlStatementTree& statement);
  void CreateTable(TSqlStatementTree& statement);
  TSqlColumnDefinition ColumnDefinition();
  void CreateIndex(TSqlStatementTree& statement, bool unique);
  void Drop(TSqlStatementTree& statement);
  void StartTransaction(TSqlStatementTree& statement);
  std::vector<TExpTree> ExpressionList();
  // The SELECT of IN (SELECT ...), read for the expression parser.
  std::unique_ptr<TExpStatement> Subquery();

  // The deepest nesting of subqueries: each one recurses through the parsers.
  static constexpr int kMaxSubqueryDepth = 16;
  static std::atomic<std::uint64_t> textsRead_;

  std::string_view text_;
  std::size_t position_;
  TExpressionErrors errors_;
  TExpressionParser parser_;
  int subqueryDepth_ = 0;
};

// The statement at `position` of the text (see TSqlParser).
TSqlParsed ParseSqlStatement(TDataEngine& engine, std::string_view text, std::size_t position,
                             std::string_view databaseName = {});

}  // namespace vorezi
