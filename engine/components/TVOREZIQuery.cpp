/*
 * Keeps a query's parameter list and runs its SQL text one statement at a time. Setting the text
 * resets the prepared statement and, with ParamCheck, rereads the ":name" parameters while keeping
 * the values of names that stay. `Run` walks the statements from `position_`: it prepares each
 * one, fills unset parameters from `OnGetParams` and the master's current row, executes it, sums
 * counts and times, and lets `OnQueryError` choose retry, continue or abort. `ExecSQL` and
 * `CreateCursor` both go through `Run`, and `pendingResult_` carries ExecSQL's rows into the
 * `Open` that follows it. Unless `Prepare` was called, closing drops the statement and the
 * database.
 */
#include "engine/components/TVOREZIQuery.h"

#include <algorithm>
#include <utility>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/components/TDataSource.h"
#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZIEngine.h"
#include "engine/sql/TSqlStatement.h"
#include "engine/database/TDataDirectory.h"
#include "engine/expr/TExpressionLexer.h"
#include "engine/sql/TSqlParser.h"
#include "engine/util/Quietly.h"
#include "platform/AsciiText.h"
#include "platform/EDatabaseError.h"

namespace vorezi {

namespace {

// Any value kind not listed here gives ftUnknown.
TFieldType ParamTypeOf(const TFieldValue& v) {
  using Kind = TFieldValue::Kind;
  switch (v.kind) {
    case Kind::Text:
      return TFieldType::ftString;
    case Kind::Integer:
      return TFieldType::ftLargeint;
    case Kind::Float:
      return TFieldType::ftFloat;
    case Kind::Boolean:
      return TFieldType::ftBoolean;
    case Kind::Date:
      return TFieldType::ftDate;
    case Kind::Time:
      return TFieldType::ftTime;
    case Kind::Timestamp:
      return TFieldType::ftDateTime;
    case Kind::Bcd:
      return TFieldType::ftBCD;
    case Kind::Bytes:
      return TFieldType::ftBytes;
    default:
      return TFieldType::ftUnknown;
  }
}

}  // namespace

// ---- Parameters ---------------------------------------------------------------------------

void TParam::SetValue(const TVarRec& v) {
  // Marking the parameter bound keeps `FillParameters` from replacing this value with the
  // master's.
  value = v.Value();
  dataType = ParamTypeOf(value);
  bound = true;
}

void TParam::Clear() {
  // Unbound again, so a master row may fill it on the next run.
  value = TFieldValue::Null();
  bound = false;
}

// Scans in order and compares names ignoring ASCII case; because `Add` refuses duplicates, at most
// one parameter can match.
TParam* TParams::FindParam(const std::string& name) {
  for (TParam& p : params_) {
    if (plat::EqualsIgnoringAsciiCase(p.name, name)) return &p;
  }
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) {
  if (TParam* p = FindParam(name)) return *p;
  throw plat::EDatabaseError("Parameter '" + name + "' not found");
}

void TParams::Add(const std::string& name) {
  // A name already present in any case is skipped, so ":a … :A" gives one parameter at the place
  // of its first use.
  if (FindParam(name) != nullptr) return;
  TParam p;
  p.name = name;
  params_.push_back(std::move(p));
}

// ---- Life ---------------------------------------------------------------------------------

TVOREZIQuery::TVOREZIQuery(TComponent* owner) : TVOREZIDBDataSet(owner) {}

TVOREZIQuery::~TVOREZIQuery() {
  // Each step is ordered: the rows are closed before the statement is dropped, and the statement
  // before the database; unlinking the master last stops `MasterChanged` from being called on this
  // object.
  MarkDestroying();
  Quietly([&] { Close(); });
  pendingResult_.reset();
  statement_.reset();
  Quietly([&] { CloseDatabase(); });
  SetDataSource(nullptr);
}

std::string TVOREZIQuery::EngineVersion() const { return kComponentEngineVersion; }

void TVOREZIQuery::SetReadOnly(bool v) {
  CheckInactive();
  readOnly_ = v;
}

// ---- Text -----------------------------------------------------------------------------------

void TVOREZIQuery::SetSQL(std::vector<std::string> lines) {
  // Equal text is not a change, so an open query stays open.
  if (lines == sql_) return;
  Close();
  sql_ = std::move(lines);
  TextChanged();
}

// Example: "a\r\nb\n" yields "a", "b" and a trailing "", which the final check removes, leaving
// {"a","b"}. An empty text yields one empty line.
void TVOREZIQuery::SetSQLText(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  SetSQL(std::move(lines));
}

// Joins the lines with LF, so a CR or a final line end given to SetSQLText does not come back.
std::string TVOREZIQuery::SQLText() const {
  std::string text;
  for (std::size_t i = 0; i < sql_.size(); ++i) {
    if (i > 0) text += '\n';
    text += sql_[i];
  }
  return text;
}

// The database is kept while the query is active, because its open rows still read from it. Both
// positions return to 0 so the next run starts at the first statement.
void TVOREZIQuery::TextChanged() {
  pendingResult_.reset();
  statement_.reset();
  userPrepared_ = false;
  if (!Active()) CloseDatabase();
  position_ = savedPosition_ = 0;
  // With ParamCheck off, the parameter list stays exactly as it was.
  if (paramCheck_) DeriveParams();
  FieldDefsChanged();
}

void TVOREZIQuery::DeriveParams() {
  // The parameters are the ":name"s of the text, read with the language's
  // own token rules (so that none is taken from a string or a comment); a
  // token that cannot be read ends the list there (running the text reports
  // the fault).
  TParams fresh;
  const std::string text = SQLText();
  const TExpressionErrors errors(TVOREZIEngine::Instance().Core(), VOREZI_SQLPARSE, {},
                                 DatabaseName(), "SQL statement");
  try {
    TExpressionLexer lexer(text, errors);
    for (TExpLexeme token = lexer.Next(); token.type != TExpLexeme::Type::End;) {
      if (!token.IsSymbol(':')) {
        token = lexer.Next();
        continue;
      }
      // If the token after ':' is not a name, it becomes the current token and is checked again,
      // so a second ':' can still start a parameter.
      token = lexer.Next();
      if (token.type == TExpLexeme::Type::Word || token.type == TExpLexeme::Type::Name) {
        fresh.Add(std::string(plat::TrimBlanks(token.text)));
        token = lexer.Next();
      }
    }
  } catch (const EVOREZIEngineError&) {
  }
  // Values are carried over by name, ignoring case; names new to the text start unbound and NULL.
  for (TParam& p : fresh) {
    if (const TParam* old = params_.FindParam(p.name)) {
      p.value = old->value;
      p.dataType = old->dataType;
      p.bound = old->bound;
    }
  }
  params_ = std::move(fresh);
}

// ---- Master -------------------------------------------------------------------------------------

void TVOREZIQuery::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  // The check comes before any change, so a rejected source leaves the old link in place. A
  // `dataLink_` of 0 means no link.
  CheckMasterLink(source);
  if (dataSource_ != nullptr) dataSource_->RemoveLink(dataLink_);
  dataSource_ = source;
  dataLink_ = 0;
  if (dataSource_ != nullptr)
    dataLink_ = dataSource_->AddLink([this](TDataEvent event) { MasterChanged(event); });
}

void TVOREZIQuery::MasterChanged(TDataEvent event) {
  // The source is gone, so the link is forgotten without calling RemoveLink on it.
  if (event == TDataEvent::deSourceDestroyed) {
    dataSource_ = nullptr;
    dataLink_ = 0;
    return;
  }
  if (event != TDataEvent::deDataSetChange && event != TDataEvent::deDataSetScroll) return;
  TDataSet* master = dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
  // The query does not reopen while the master is in key-entry state, nor while the query itself
  // is closed.
  if (master == nullptr || master->State() == TDataSetState::dsSetKey || !Active()) return;
  // The rows follow the master's current row: run again with its values.
  Close();
  Open();
}

void TVOREZIQuery::FillParameters() {
  // With no parameters, OnGetParams is not called at all.
  if (params_.Count() == 0) return;
  if (OnGetParams) OnGetParams(*this);
  TDataSet* master = dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
  if (master == nullptr || !master->Active()) return;
  for (TParam& p : params_) {
    // A value set with SetValue, including one set from OnGetParams, which runs first, beats the
    // master's field of the same name. A value filled from the master leaves the parameter
    // unbound, so the next fill replaces it.
    if (p.bound) continue;
    if (TField* f = master->FindField(p.name)) {
      p.value = f->Value();
      p.dataType = f->DataType();
    }
  }
}

// ---- Preparing ----------------------------------------------------------------------------------

std::unique_ptr<TSqlStatement> TVOREZIQuery::MakeStatement(std::size_t position) {
  // RequestLive and MaxRowCount are copied when the statement is made; a statement that is reused
  // keeps the settings it was made with.
  auto statement = std::make_unique<TSqlStatement>(OpenDatabase().Handle(), SQLText(), position);
  statement->SetRequestLive(requestLive_);
  statement->SetMaxRowCount(maxRowCount_);
  return statement;
}

void TVOREZIQuery::PrepareAt(std::size_t position) {
  // If MakeStatement throws, `statement_` stays empty and `statementAt_` unchanged, so the next
  // run prepares this statement again.
  statement_.reset();
  statement_ = MakeStatement(position);
  statementAt_ = position;
}

void TVOREZIQuery::Prepare() {
  CheckInactive();
  if (plat::TrimBlanks(SQLText()).empty()) DatabaseError("No SQL statement available");
  // An existing statement is reused only when it was prepared at the current position.
  if (!statement_ || statementAt_ != position_) PrepareAt(position_);
  userPrepared_ = true;
}

void TVOREZIQuery::Unprepare() {
  CheckInactive();
  pendingResult_.reset();
  statement_.reset();
  userPrepared_ = false;
  CloseDatabase();
}

void TVOREZIQuery::DatabaseClosing() {
  // The base class is told first, then the statement that works on this database is dropped.
  TVOREZIDBDataSet::DatabaseClosing();
  pendingResult_.reset();
  statement_.reset();
  userPrepared_ = false;
  CloseDatabase();
}

// ---- Running ------------------------------------------------------------------------------------

void TVOREZIQuery::RollbackScriptTransaction() {
  // Only a transaction that the script itself started is rolled back, and only if the database is
  // still in one.
  if (!scriptTransaction_) return;
  scriptTransaction_ = false;
  if (Database() != nullptr && Database()->Handle().InTransaction()) {
    Quietly([&] { Database()->Handle().Rollback(); });
  }
}

std::unique_ptr<TDataCursor> TVOREZIQuery::Run() {
  if (plat::TrimBlanks(SQLText()).empty()) DatabaseError("No SQL statement available");
  rowsAffected_ = 0;
  executionTime_ = 0;
  plans_.clear();
  std::unique_ptr<TDataCursor> rows;
  for (;;) {
    // Remembered so that aaRetry can run this same statement again.
    savedPosition_ = position_;
    bool prepared = false;
    try {
      // The rows of an earlier statement go before the statement that made
      // them.
      rows.reset();
      if (!statement_ || statementAt_ != position_) PrepareAt(position_);
      // Tells a statement that could not be read apart from one that failed while running.
      prepared = true;
      // Nothing is left to run at this position, so the loop ends with the rows of the previous
      // round, if any.
      if (statement_->Class() == TSqlStatementClass::None) break;
      FillParameters();
      // Selections and changes tell their progress.
      const TSqlStatementClass statementClass = statement_->Class();
      if (statementClass == TSqlStatementClass::Select ||
          statementClass == TSqlStatementClass::Change) {
        statement_->SetProgress([this](int percent) {
          bool abort = false;
          if (OnQueryProgress) OnQueryProgress(*this, static_cast<std::uint16_t>(percent), abort);
          return !abort;
        });
      }
      if (BeforeExecute) BeforeExecute(*this);
      plans_.clear();
      // Each name the statement uses takes the parameter's current value, or NULL when the list
      // has no such name.
      for (const std::string& name : statement_->ParameterNames()) {
        const TParam* p = params_.FindParam(name);
        statement_->SetParameter(name, p != nullptr ? p->value : TFieldValue::Null());
      }
      rows = statement_->Execute();
      rowsAffected_ += statement_->RowsAffected();
      executionTime_ += statement_->ExecutionTime();
      plans_.push_back(statement_->PlanText());
      const TSqlStatementClass kind = statement_->Class();
      // Tracks whether a transaction opened by the script is still open, so a failure can roll it
      // back.
      if (kind == TSqlStatementClass::TransactionStart) scriptTransaction_ = true;
      if (kind == TSqlStatementClass::Commit || kind == TSqlStatementClass::Rollback)
        scriptTransaction_ = false;
    } catch (const std::exception& error) {
      rows.reset();
      // With no handler, the failure rolls back the script's transaction, resets to the first
      // statement and propagates.
      if (!OnQueryError) {
        RollbackScriptTransaction();
        position_ = 0;
        throw;
      }
      TQueryErrorAction action = TQueryErrorAction::aaAbort;
      OnQueryError(*this, error, action);
      // The statement is prepared again at the same position, so parameter values the handler
      // changed take effect.
      if (action == TQueryErrorAction::aaRetry) {
        position_ = savedPosition_;
        statement_.reset();
        continue;
      }
      // Where a statement that could not be read ends is unknown: the text
      // cannot go on after it.
      if (action == TQueryErrorAction::aaAbort || !prepared) {
        RollbackScriptTransaction();
        position_ = 0;
        statement_.reset();
        // aaAbort returns no rows quietly; aaContinue after a statement that was read falls
        // through and moves on to the next statement.
        if (action == TQueryErrorAction::aaAbort) return nullptr;
        throw;
      }
    }
    // Also runs after a failure the handler chose to continue past.
    if (AfterExecute) AfterExecute(*this);
    // The next statement, prepared once: it runs in the next round. One
    // that cannot be read is one all the same; preparing it again in the
    // next round raises its fault where the handler sees it.
    const std::size_t next = statement_->NextPosition();
    std::unique_ptr<TSqlStatement> following;
    try {
      following = MakeStatement(next);
    } catch (const EVOREZIEngineError&) {
    }
    // When no statement follows, the loop stops and the current rows become the result. A
    // `following` left empty by a read failure still becomes the next statement, and the next
    // round's PrepareAt raises that failure.
    if (following && following->Class() == TSqlStatementClass::None) break;
    // Rows from any statement except the last are dropped.
    rows.reset();
    statement_ = std::move(following);
    statementAt_ = next;
    position_ = next;
  }
  // The next execution starts again with the first statement. The
  // parameters were derived from the whole text when it was set: each
  // statement takes the values of the names it uses, so nothing is derived
  // again between statements.
  position_ = 0;
  // A result with no rows counts as read-only; once a read-only result sets `readOnly_`, it stays
  // set until SetReadOnly changes it.
  resultReadOnly_ = rows == nullptr || statement_ == nullptr || statement_->ResultReadOnly();
  if (rows != nullptr && resultReadOnly_) readOnly_ = true;
  return rows;
}

void TVOREZIQuery::ExecSQL() {
  Close();
  std::unique_ptr<TDataCursor> rows;
  try {
    rows = Run();
  } catch (...) {
    // Without a user Prepare, a failed run also gives back the statement and the database.
    if (!userPrepared_) {
      statement_.reset();
      Quietly([&] { CloseDatabase(); });
    }
    throw;
  }
  if (rows != nullptr) {
    // The rows are kept in `pendingResult_` so that Open's CreateCursor shows them without running
    // the text again.
    pendingResult_ = std::move(rows);
    Open();
    return;
  }
  if (!userPrepared_) {
    statement_.reset();
    CloseDatabase();
  }
}

// ---- Opening
// --------------------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TVOREZIQuery::CreateCursor() {
  // ExecSQL's rows are handed over once; any later open runs the text anew.
  if (pendingResult_) return std::move(pendingResult_);
  std::unique_ptr<TDataCursor> rows = Run();
  // Open needs rows, so a text whose last statement returns none is an error here.
  if (rows == nullptr) DatabaseError("The last statement of the SQL text returns no rows");
  return rows;
}

void TVOREZIQuery::CursorOpened() {
  if (Cursor().Table().ReadOnly()) readOnly_ = true;
}

void TVOREZIQuery::InternalInitFieldDefs(TFieldDefs& defs) {
  if (HasCursor()) FieldDefsFromTable(Cursor().Table(), defs);
}

void TVOREZIQuery::InternalClose() {
  // The rows go first, then the statement that made them; a prepared
  // statement stays, and with it the database.
  try {
    TVOREZIDataSet::InternalClose();
  } catch (...) {
    if (!userPrepared_) {
      statement_.reset();
      Quietly([&] { CloseDatabase(); });
    }
    throw;
  }
  if (!userPrepared_) {
    statement_.reset();
    CloseDatabase();
  }
}

}  // namespace vorezi
