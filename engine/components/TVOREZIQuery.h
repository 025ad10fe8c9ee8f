// The query component: SQL text run against a database, one statement after
// another, with parameters taken from the text (":name"), from values set
// on them, or from a master dataset's current row; when the last statement
// returns rows they are shown as a dataset like a table's. A live result
// (one table, asked for with RequestLive) edits that table; any other
// result is read-only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/TVOREZIDBDataSet.h"

namespace vorezi {

class TDataSource;
class TSqlStatement;

// One parameter of the text: its name, the type of the value it was given
// (ftUnknown until then) and the value (NULL until then).
struct TParam {
  std::string name;
  TFieldType dataType = TFieldType::ftUnknown;
  TFieldValue value;
  bool bound = false;  // a value was given

  void SetValue(const TVarRec& v);
  void Clear();
  bool IsNull() const { return value.IsNull(); }
};

// The parameters in the order of their first use in the text.
class TParams {
 public:
  std::size_t Count() const { return params_.size(); }
  TParam& operator[](std::size_t i) { return params_[i]; }
  const TParam& operator[](std::size_t i) const { return params_[i]; }
  auto begin() { return params_.begin(); }
  auto end() { return params_.end(); }
  auto begin() const { return params_.begin(); }
  auto end() const { return params_.end(); }
  // Names compare without regard to case; null when there is none.
  TParam* FindParam(const std::string& name);
  // "Parameter '%s' not found" when there is none.
  TParam& ParamByName(const std::string& name);
  void Add(const std::string& name);
  void Clear() { params_.clear(); }

 private:
  std::vector<TParam> params_;
};

enum class TQueryErrorAction : std::uint8_t { aaContinue, aaRetry, aaAbort };

// Thread contract: used by one thread at a time.
class TVOREZIQuery : public TVOREZIDBDataSet {
 public:
  using TQueryErrorEvent = std::function<void(TVOREZIQuery& sender, const std::exception& error,
                                              TQueryErrorAction& action)>;
  // Told how far a selection or change statement has read its first table;
  // setting abort stops the statement with an engine error (which
  // OnQueryError then sees).
  using TQueryProgressEvent =
      std::function<void(TVOREZIQuery& sender, std::uint16_t percentDone, bool& abort)>;

  explicit TVOREZIQuery(TComponent* owner = nullptr);
  ~TVOREZIQuery() override;

  // ---- Text and parameters ----
  const std::vector<std::string>& SQL() const { return sql_; }
  // A change closes and unprepares the query, starts again at the first
  // statement and, with ParamCheck, derives the parameters anew (keeping
  // the values of those whose names stay).
  void SetSQL(std::vector<std::string> lines);
  // The text as lines (split at line ends) and back (lines joined by LF).
  void SetSQLText(const std::string& text);
  std::string SQLText() const;
  TParams& Params() { return params_; }
  TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool v) { paramCheck_ = v; }
  // A master whose current row gives values to the parameters that have
  // none; the query is run again when the master moves. "Circular data
  // links are not allowed" for a source that leads back to this query.
  TDataSource* DataSource() const { return dataSource_; }
  TDataSource* MasterLink() const override { return dataSource_; }
  void SetDataSource(TDataSource* source);

  // ---- Settings ----
  std::int64_t MaxRowCount() const { return maxRowCount_; }
  void SetMaxRowCount(std::int64_t rows) { maxRowCount_ = rows; }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool v) { requestLive_ = v; }
  // Only while closed; an execution whose result is read-only sets it.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  std::string EngineVersion() const;

  // Closing the database unprepares the query too: its statement works on
  // the database's folder.
  void DatabaseClosing() override;

  // ---- Running ----
  // The query must be closed. "No SQL statement available" for an empty
  // text.
  void Prepare();
  void Unprepare();
  bool Prepared() const { return statement_ != nullptr; }
  // Runs every statement of the text; when the last one returns rows they
  // are shown (the query is then open), else the database is given back.
  void ExecSQL();
  // Of the last execution, summed over its statements.
  std::uint64_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  // How each statement of the last execution read its tables.
  const std::vector<std::string>& Plans() const { return plans_; }

  // ---- Events ----
  TDataSetNotifyEvent BeforeExecute, AfterExecute, OnGetParams;
  TQueryErrorEvent OnQueryError;
  TQueryProgressEvent OnQueryProgress;

 protected:
  std::unique_ptr<TDataCursor> CreateCursor() override;
  void CursorOpened() override;
  void InternalClose() override;
  void InternalInitFieldDefs(TFieldDefs& defs) override;
  bool ReadOnlyDataSet() const override { return readOnly_; }
  bool TemporaryResult() const override { return resultReadOnly_; }

 private:
  // Runs the statements from the parse position on; the last one's rows,
  // if any.
  std::unique_ptr<TDataCursor> Run();
  void PrepareAt(std::size_t position);
  // Whether a statement (readable or not) starts at or after `position`.
  std::unique_ptr<TSqlStatement> MakeStatement(std::size_t position);
  void FillParameters();
  void RollbackScriptTransaction();
  void DeriveParams();
  void TextChanged();
  void MasterChanged(TDataEvent event);

  std::vector<std::string> sql_;
  TParams params_;
  bool paramCheck_ = true;
  TDataSource* dataSource_ = nullptr;
  int dataLink_ = 0;
  std::int64_t maxRowCount_ = -1;
  bool requestLive_ = false;
  bool readOnly_ = false;
  bool resultReadOnly_ = true;

  std::size_t position_ = 0;       // where the current statement starts in the text
  std::size_t savedPosition_ = 0;  // the same, kept for a retry
  std::unique_ptr<TSqlStatement> statement_;
  std::size_t statementAt_ = 0;  // where the prepared statement starts
  bool userPrepared_ = false;    // Prepare() was called: the statement outlives a close
  bool scriptTransaction_ = false;
  std::unique_ptr<TDataCursor> pendingResult_;  // ExecSQL's rows, shown by the open that follows
  std::uint64_t rowsAffected_ = 0;
  double executionTime_ = 0;
  std::vector<std::string> plans_;
};

}  // namespace vorezi
