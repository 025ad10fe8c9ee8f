/*
 * Parses one statement from text at a position, notes where the next one starts and numbers its
 * named parameters. Execute works on a copy of the parsed tree: it binds parameter values as
 * constants, runs IN subqueries into literal lists, then dispatches on the statement kind. SELECT
 * fills a result table kept in memory or in the temporary-table place, depending on its size.
 * INSERT, UPDATE and DELETE run inside a transaction of their own when the directory can give one.
 * Definition and transaction statements call the directory directly. planText_, rowsAffected_ and
 * executionTime_ describe the last Execute.
 */
#include "engine/sql/TSqlStatement.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/sql/TSqlSelectRun.h"
#include "engine/sql/SqlRecordValues.h"
#include "engine/sql/TSqlSources.h"
#include "engine/data/FieldText.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/sql/TSqlParser.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TTableDefinition.h"
#include "engine/table/TemporaryTables.h"
#include "engine/util/Quietly.h"

namespace vorezi {

namespace {

// Every expression tree of a statement.
void ForEachTree(TSqlSelect& s, const std::function<void(TExpTree&)>& f) {
  // Absent trees, such as no WHERE or no HAVING, are passed to f as well, so f must check them.
  for (auto& i : s.items) f(i.expression);
  for (auto& j : s.joins) f(j.on);
  f(s.where);
  for (auto& g : s.groupBy) f(g);
  f(s.having);
  for (auto& o : s.orderBy) f(o.expression);
}

// Reaches only the statement's own trees; subqueries inside them are reached by ForEachNode.
void ForEachTree(TSqlStatementTree& s, const std::function<void(TExpTree&)>& f) {
  if (s.select) ForEachTree(*s.select, f);
  if (s.insert) {
    for (auto& row : s.insert->rows) {
      for (auto& v : row) f(v);
    }
    if (s.insert->select) ForEachTree(*s.insert->select, f);
  }
  if (s.update) {
    for (auto& a : s.update->assignments) f(a.value);
    f(s.update->where);
  }
  if (s.del) f(s.del->where);
  if (s.createTable) {
    for (auto& c : s.createTable->columns) f(c.defaultValue);
  }
}

// A parameter's value as the constant that stands in its place. Dates,
// times, timestamps and decimals go as their text forms, which the
// evaluator reads back beside a value of their type.
TFieldValue ConstantOf(const TFieldValue& v) {
  switch (v.kind) {
    case TFieldValue::Kind::Date:
    case TFieldValue::Kind::Time:
    case TFieldValue::Kind::Timestamp:
    case TFieldValue::Kind::Bcd:
    case TFieldValue::Kind::Bytes:
      return TFieldValue::OfText(FormatFieldText(v));
    // A BLOB parameter becomes a NULL constant.
    case TFieldValue::Kind::Blob:
      return TFieldValue::Null();
    default:
      return v;
  }
}

// Once RunSubquery has changed the code and dropped the statement, the node no longer counts as a
// subquery.
bool IsSubquery(const TExpToken& node) {
  return node.kind == TExpKind::ExtendedBinary &&
         (node.code == kOpInSubquery || node.code == kOpNotInSubquery) && node.statement;
}

// Every node of a tree and of the subqueries inside it, children first.
void ForEachNode(TExpToken& node, const std::function<void(TExpToken&)>& f) {
  // f sees the children and a subquery's trees before the node itself.
  if (node.left) ForEachNode(*node.left, f);
  if (node.right) ForEachNode(*node.right, f);
  for (auto& a : node.arguments) ForEachNode(*a, f);
  if (IsSubquery(node)) {
    ForEachTree(static_cast<TSqlSubquery&>(*node.statement).select, [&](TExpTree& tree) {
      if (tree) ForEachNode(*tree, f);
    });
  }
  f(node);
}

}  // namespace

// Works on parsed_, so the numbers it writes hold for the copy of every Execute. The parameter
// name is the node text without its first character. Names equal by SameWord share a slot: for
// example, a, b, A gives slots 1, 2, 1. Each new parameter starts as NULL.
void TSqlStatement::CollectParameters() {
  ForEachTree(parsed_, [&](TExpTree& tree) {
    if (!tree) return;
    ForEachNode(*tree, [&](TExpToken& node) {
      if (node.kind != TExpKind::Parameter) return;
      const std::string name = node.text.substr(1);
      std::size_t slot = 0;
      while (slot < parameters_.size() && !SameWord(parameters_[slot].name, name)) ++slot;
      if (slot == parameters_.size()) {
        parameterNames_.push_back(name);
        parameters_.push_back({name, TFieldValue::Null()});
      }
      node.fieldNo = static_cast<int>(slot) + 1;
    });
  });
}

// Uses the slot numbers that CollectParameters wrote; a parameter never set binds as NULL.
void TSqlStatement::Bind(TSqlStatementTree& statement) const {
  ForEachTree(statement, [&](TExpTree& tree) {
    if (!tree) return;
    // Children come first: a subquery's own parameters and subqueries are
    // in place before it runs.
    ForEachNode(*tree, [&](TExpToken& node) {
      if (node.kind == TExpKind::Parameter) {
        node.kind = TExpKind::Constant;
        node.value = ConstantOf(parameters_[static_cast<std::size_t>(node.fieldNo - 1)].value);
        node.fieldNo = 0;
      } else if (IsSubquery(node)) {
        RunSubquery(node);
      }
    });
  });
}

// Must run on a copy of the tree, since it rewrites the node.
void TSqlStatement::RunSubquery(TExpToken& node) const {
  // A subquery runs once, before the statement: its rows become the list
  // of an IN. It cannot name the outer statement's columns.
  TSqlSelect& select = static_cast<TSqlSubquery&>(*node.statement).select;
  // A row limit of -1 is passed for the subquery run.
  TSqlSelectRun run(directory_, select, -1);
  run.SetSortMemoryLimit(sortMemoryLimit_);
  run.SetMemoryBudget(memoryBudget_);
  run.Prepare();
  if (run.Columns().size() != 1) Fail("A subquery of IN must select one column");
  run.Run();
  std::vector<TExpTree> values;
  // The list is read from the runs one value at a time, each counted.
  std::size_t held = 0;
  run.ForEachResultRow([&](TSqlRow& row) {
    // The estimate for each value is sizeof(TExpToken) plus twice the text length plus 32; for
    // example, a 10-character text adds sizeof(TExpToken) + 52. The running total fails the
    // statement once it passes memoryBudget_.
    Hold(held, sizeof(TExpToken) + 2 * row.front().text.size() + 32,
         "the values of IN (SELECT ...)");
    auto value = std::make_unique<TExpToken>();
    value->kind = TExpKind::Constant;
    value->value = ConstantOf(row.front());
    value->text = FormatFieldText(row.front());
    value->line = node.line;
    value->column = node.column;
    values.push_back(std::move(value));
    return true;
  });
  node.code = node.code == kOpInSubquery ? kOpInList : kOpNotInList;
  node.text = node.code == kOpInList ? "IN" : "NOT IN";
  // Keeps only the first argument and appends the values after it; dropping the statement keeps
  // the node from running again.
  node.arguments.resize(1);
  for (TExpTree& v : values) node.arguments.push_back(std::move(v));
  node.statement.reset();
}

TSqlStatement::TSqlStatement(TDataDirectory& directory, std::string text, std::size_t position)
    : directory_(directory), text_(std::move(text)), position_(position) {
  // next_ records where the following statement in text_ starts.
  TSqlParsed parsed =
      ParseSqlStatement(directory_.Engine(), text_, position_, directory_.GetDatabaseName());
  next_ = parsed.next;
  kind_ = parsed.statement.kind;
  parsed_ = std::move(parsed.statement);
  CollectParameters();
}

// Closes the result folders Quietly so that the destructor does not throw.
TSqlStatement::~TSqlStatement() {
  for (TDataDirectory* folder : {memoryResults_, diskResults_}) {
    if (folder != nullptr) Quietly([&] { CloseDirectory(directory_.Session(), folder); });
  }
}

TSqlStatementClass TSqlStatement::Class() const {
  switch (kind_) {
    case TSqlStatementKind::None:
      return TSqlStatementClass::None;
    case TSqlStatementKind::Select:
      return TSqlStatementClass::Select;
    case TSqlStatementKind::Insert:
    case TSqlStatementKind::Update:
    case TSqlStatementKind::Delete:
      return TSqlStatementClass::Change;
    case TSqlStatementKind::StartTransaction:
      return TSqlStatementClass::TransactionStart;
    case TSqlStatementKind::Commit:
      return TSqlStatementClass::Commit;
    case TSqlStatementKind::Rollback:
      return TSqlStatementClass::Rollback;
    // Create, drop and empty statements fall here as definitions.
    default:
      return TSqlStatementClass::Definition;
  }
}

void TSqlStatement::Fail(const std::string& message) const {
  directory_.Engine().RaiseError(
      {.code = VOREZI_SQLEXEC, .databaseName = directory_.GetDatabaseName(), .message = message});
}

// held accumulates across calls; for example, with a budget of 100, holds of 60 and 50 fail on the
// second.
void TSqlStatement::Hold(std::size_t& held, std::size_t bytes, const char* what) const {
  held += bytes;
  if (held > memoryBudget_) Fail(MemoryBudgetMessage(memoryBudget_, what));
}

void TSqlStatement::Configure(TSqlSelectRun& run) const {
  run.SetSortMemoryLimit(sortMemoryLimit_);
  run.SetMemoryBudget(memoryBudget_);
  run.SetProgress(progress_);
}

// The value stays for every later Execute until set again; an unknown name fails.
void TSqlStatement::SetParameter(std::string_view name, TFieldValue value) {
  for (TParameter& p : parameters_) {
    if (SameWord(p.name, name)) {
      p.value = std::move(value);
      return;
    }
  }
  Fail("The statement has no parameter " + std::string(name));
}

std::unique_ptr<TDataCursor> TSqlStatement::Execute() {
  const auto start = std::chrono::steady_clock::now();
  rowsAffected_ = 0;
  planText_.clear();
  resultReadOnly_ = true;
  // The run changes its copy of the trees (values for parameters, lists for
  // subqueries, columns typed, aggregates replaced); the parsed ones stay.
  TSqlStatementTree statement = parsed_;
  Bind(statement);
  std::unique_ptr<TDataCursor> result = Run(statement);
  executionTime_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

std::unique_ptr<TDataCursor> TSqlStatement::Run(TSqlStatementTree& s) {
  switch (s.kind) {
    case TSqlStatementKind::None:
      return nullptr;
    case TSqlStatementKind::Select:
      return Select(*s.select);
    case TSqlStatementKind::Insert:
      Atomically(s.insert->table.name.text, [&] { Insert(*s.insert); });
      return nullptr;
    case TSqlStatementKind::Update:
      Atomically(s.update->table.name.text, [&] { Update(*s.update); });
      return nullptr;
    case TSqlStatementKind::Delete:
      Atomically(s.del->table.name.text, [&] { Delete(*s.del); });
      return nullptr;
    case TSqlStatementKind::CreateTable:
      CreateTable(*s.createTable);
      return nullptr;
    case TSqlStatementKind::CreateIndex:
      CreateIndex(*s.createIndex);
      return nullptr;
    case TSqlStatementKind::DropTable:
      directory_.DeleteTable(s.table.text);
      planText_ = "drop table " + s.table.text + "\n";
      return nullptr;
    case TSqlStatementKind::DropIndex:
      DropIndex(s);
      return nullptr;
    case TSqlStatementKind::EmptyTable:
      EmptyTable(s);
      return nullptr;
    case TSqlStatementKind::StartTransaction:
    case TSqlStatementKind::Commit:
    case TSqlStatementKind::Rollback:
      Transaction(s);
      return nullptr;
  }
  return nullptr;
}

// The change gets a transaction of its own only when none is open, locking is on and locks exist.
void TSqlStatement::Atomically(const std::string& tableName, const std::function<void()>& change) {
  const bool own =
      !directory_.InTransaction() && !directory_.LockingDisabled() && directory_.Locks() != nullptr;
  // Inside the caller's transaction (or where none can be had) the
  // statement takes back its own changes when it fails.
  undoOnFailure_ = !own;
  if (own) directory_.StartTransaction({tableName});
  try {
    change();
  } catch (...) {
    // The rollback runs Quietly so that the change's own error is the one that propagates.
    if (own) Quietly([&] { directory_.Rollback(); });
    throw;
  }
  if (own) directory_.Commit();
}

std::unique_ptr<TDataCursor> TSqlStatement::Select(TSqlSelect& select) {
  TSqlSelectRun run(directory_, select, maxRowCount_);
  Configure(run);
  run.Prepare();
  // A live result makes no result table: rowsAffected_ is the cursor's record count and the result
  // can be written.
  if (requestLive_ && run.CanBeLive()) {
    planText_ = run.PlanText() + "live result\n";
    std::unique_ptr<TDataCursor> cursor = run.LiveCursor();
    rowsAffected_ = cursor->RecordCount();
    resultReadOnly_ = false;
    return cursor;
  }
  run.Run();

  // The result table: a field per column, named as the column (made unique),
  // strings as long as the longest value.
  TTableDefinition definition;
  const std::vector<TSqlResultColumn>& columns = run.Columns();
  std::vector<std::string> names;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const TSqlResultColumn& column = columns[c];
    std::string name = column.name.substr(0, kMaxFieldNameLength);
    if (name.empty()) name = "Column" + std::to_string(c + 1);
    // Clashing names get a suffix starting at 2, made to fit the length limit; for example, ID, ID
    // gives ID and ID_2, and a third gives ID_3. An empty name becomes ColumnN, where N is its
    // position.
    for (int n = 2; std::any_of(names.begin(), names.end(),
                                [&](const std::string& o) { return SameWord(o, name); });
         ++n) {
      std::string suffix = std::to_string(n);
      suffix.insert(suffix.begin(), '_');
      name = column.name.substr(0, kMaxFieldNameLength - suffix.size()) + suffix;
    }
    names.push_back(name);
    std::uint16_t size = column.size;
    if (column.type == kFieldTypeString) {
      // String fields are sized to the longest value, at least 1 and at most 8192; for example,
      // all-empty texts give 1 and a longest text of 10000 gives 8192.
      const std::size_t longest = std::max<std::size_t>(1, run.LongestText(c));
      size = static_cast<std::uint16_t>(std::min<std::size_t>(longest, 8192));
    }
    if (column.type == kFieldTypeBcd) {
      definition.fields.push_back(TFieldDescriptor::Make(name, kFieldTypeBcd, 0, 0, column.scale));
    } else {
      definition.fields.push_back(
          TFieldDescriptor::Make(name, column.type, column.subType, size, column.scale));
    }
  }
  // A small result lives in the engine's in-memory files: making, filling
  // and deleting a table on disk would cost more than the query itself.
  // Larger results go to the temporary-table place of the database.
  const bool inMemory = run.ResultBytes() <= memoryResultLimit_;
  planText_ = run.PlanText() + (inMemory ? "result in a temporary table in memory\n"
                                         : "result in a temporary table\n");
  // Each folder is opened once, on first use, kept for later executions and closed by the
  // destructor.
  TDataDirectory*& folder = inMemory ? memoryResults_ : diskResults_;
  if (folder == nullptr) {
    folder = inMemory ? &OpenDirectory(directory_.Session(), "Memory", "")
                      : &OpenTemporaryTableFolder(directory_.Session(), directory_);
  }
  std::unique_ptr<TDataCursor> cursor = CreateScratchTable(*folder, definition);
  const TDataTable& table = cursor->Table();
  rowsAffected_ = 0;
  run.ForEachResultRow([&](TSqlRow& row) {
    ++rowsAffected_;
    std::vector<std::uint8_t> image = cursor->NewRecord();
    // BLOB values go into the result's own BLOB file with the record.
    TSqlBlobValues blobs;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Result fields are numbered in column order, so field c + 1 holds row[c].
      const TFieldDescriptor& field = *table.FieldByNumber(static_cast<int>(c) + 1);
      if (field.IsBlob()) {
        if (!row[c].IsNull()) blobs.emplace_back(field.FieldNo(), row[c]);
        continue;
      }
      // A non-empty reason from StoreValue fails the statement, naming the column.
      const std::string why = StoreValue(field, image.data(), row[c], table.LocaleID());
      if (!why.empty()) Fail("The result column " + field.FieldName() + " " + why);
    }
    PostWithBlobs(*cursor, image, blobs, [&] { cursor->InsertRecord(image, false); });
    return true;
  });
  // Positions the result at its first row for the caller.
  cursor->First();
  return cursor;
}

void TSqlStatement::CreateTable(const TSqlCreateTable& create) {
  const std::string& name = create.table.text;
  // An existing table is an error with the table-exists code, not the SQL one.
  if (directory_.TableExists(name, false, false)) {
    directory_.Engine().RaiseError({.code = VOREZI_TABLEEXISTS,
                                    .databaseName = directory_.GetDatabaseName(),
                                    .tableName = name});
  }
  TTableDefinition definition;
  // Defaults are typed and evaluated against no tables, then stored as their text.
  TSqlSources constants(directory_);  // no tables: defaults are constants
  for (const TSqlColumnDefinition& c : create.columns) {
    TFieldDescriptor field =
        c.type == kFieldTypeBcd
            ? TFieldDescriptor::Make(c.name.text, kFieldTypeBcd, 0, 0, c.scale)
            : TFieldDescriptor::Make(c.name.text, c.type, c.subType, c.size, c.scale);
    field.SetRequired(c.notNull || c.primaryKey);
    if (c.defaultValue) {
      TExpToken& value = *c.defaultValue;
      constants.Verify(value);
      field.SetDefaultValue(FormatFieldText(constants.Evaluate(value)));
    }
    definition.fields.push_back(field);
  }
  std::vector<std::uint16_t> key;
  for (const TSqlName& k : create.primaryKey) {
    std::uint16_t number = 0;
    for (std::size_t i = 0; i < create.columns.size(); ++i) {
      // The search does not stop at a match, so the last column with the name wins.
      if (SameWord(create.columns[i].name.text, k.text)) number = static_cast<std::uint16_t>(i + 1);
    }
    // Naming no column fails before anything is created. Each key column is made required.
    if (number == 0) Fail("The primary key names no column " + k.text);
    definition.fields[number - 1].SetRequired(true);
    key.push_back(number);
  }
  if (!key.empty()) definition.primary = IndexDefinitionOn("", key, true);
  TTableRequest request;
  request.name = name;
  // The new table is closed at once; the statement keeps nothing open.
  directory_.CloseTable(directory_.CreateTable(
      request, [&](TDirectoryTable& t) { static_cast<TDataTable&>(t).CreateFiles(definition); }));
  planText_ = "create table " + name + "\n";
}

namespace {

// Index changes need the table to themselves.
TTableRequest ExclusiveRequest(const std::string& table) {
  TTableRequest request;
  request.name = table;
  request.exclusive = true;
  return request;
}

}  // namespace

void TSqlStatement::CreateIndex(const TSqlCreateIndex& create) {
  TDataCursor cursor(directory_, ExclusiveRequest(create.table.text));
  std::vector<std::uint16_t> fields;
  std::vector<bool> descending;
  for (const TSqlIndexColumn& c : create.columns) {
    const TFieldDescriptor* f = cursor.Table().FieldByName(c.name.text);
    // An unknown column fails before the index is added.
    if (f == nullptr) Fail("The table " + create.table.text + " has no column " + c.name.text);
    fields.push_back(static_cast<std::uint16_t>(f->FieldNo()));
    descending.push_back(c.descending);
  }
  cursor.AddIndex(IndexDefinitionOn(create.index.text, fields, create.unique, descending), false);
  cursor.Close();
  planText_ = "create index " + create.index.text + " on " + create.table.text + "\n";
}

void TSqlStatement::DropIndex(const TSqlStatementTree& s) {
  TDataCursor cursor(directory_, ExclusiveRequest(s.table.text));
  cursor.DropIndex(s.index.text);
  cursor.Close();
  planText_ = "drop index " + s.index.text + " of " + s.table.text + "\n";
}

void TSqlStatement::EmptyTable(const TSqlStatementTree& s) {
  TDataTable& table =
      static_cast<TDataTable&>(directory_.OpenTable(ExclusiveRequest(s.table.text)));
  try {
    // The count is taken before emptying and becomes rowsAffected_.
    rowsAffected_ = table.LiveRecordCount();
    table.EmptyTable();
  } catch (...) {
    // The table is closed on failure as well, Quietly so that the first error propagates.
    Quietly([&] { directory_.CloseTable(table); });
    throw;
  }
  directory_.CloseTable(table);
  planText_ = "empty table " + s.table.text + "\n";
}

void TSqlStatement::Transaction(const TSqlStatementTree& s) {
  const std::string database = directory_.GetDatabaseName();
  if (s.kind == TSqlStatementKind::StartTransaction) {
    // A second start fails, and commit or rollback without an active transaction fails.
    if (directory_.InTransaction())
      Fail("Database '" + database + "' already has an active transaction");
    std::vector<std::string> tables;
    for (const TSqlName& t : s.tables) tables.push_back(t.text);
    directory_.StartTransaction(tables);
    planText_ = "start transaction\n";
    return;
  }
  if (!directory_.InTransaction()) Fail("Database '" + database + "' has no active transaction");
  if (s.kind == TSqlStatementKind::Commit) {
    directory_.Commit();
    planText_ = "commit\n";
  } else {
    directory_.Rollback();
    planText_ = "rollback\n";
  }
}

}  // namespace vorezi
