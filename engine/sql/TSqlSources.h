// The tables a statement reads, joined in the order written, and their
// columns: a cursor on each table, the slots its columns go by in expressions
// ("alias.field", "table.field" or the bare field name when only one table
// has it) and the typing of expressions over them, the values of the row
// being looked at (kept and put back for a group's row), and columns of no
// table (an aggregate's result). How each table is read is TSqlPlanner's
// choice, the walk over the joined rows TSqlJoinWalk's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/FieldCodec.h"
#include "engine/sql/SqlStatements.h"
#include "engine/expr/TExpressionColumns.h"
#include "engine/expr/TExpressionErrors.h"
#include "engine/expr/TExpressionEvaluator.h"
#include "engine/expr/TExpressionRecord.h"

namespace vorezi {

struct TTableDefinition;

class TDataCursor;
class TDataDirectory;
class TDataTable;

// Thread contract: on the thread of the directory's session.
class TSqlSources : public TExpressionColumns, public TExpressionRecord {
 public:
  explicit TSqlSources(TDataDirectory& directory);
  ~TSqlSources() override;

  // Opens the table (exclusive for statements that need it); `on` is the
  // join condition of a table after the first.
  void Add(const TSqlTableRef& table, TSqlJoinKind kind = TSqlJoinKind::Inner,
           TExpToken* on = nullptr, bool exclusive = false);
  std::size_t Count() const { return sources_.size(); }
  TDataCursor& Cursor(std::size_t source) const;
  TDataTable& Table(std::size_t source) const;
  // The record image of a table's row being looked at.
  std::vector<std::uint8_t>& Image(std::size_t source);
  // Hands the first table's cursor over (a live result); the sources are of
  // no further use.
  std::unique_ptr<TDataCursor> ReleaseCursor();

  // A column of a name that is no table's (an aggregate's result), with the
  // type it has; its value is set with SetExtraValue.
  int AddExtraColumn(const std::string& name, std::uint8_t type, std::uint8_t subType,
                     std::uint16_t size, std::uint8_t scale = 0);
  void SetExtraValue(int slot, TFieldValue value) {
    slots_[static_cast<std::size_t>(slot - 1)].value = std::move(value);
  }

  // Errors of execution: 11950 VOREZI_SQLEXEC naming the database.
  const TExpressionErrors& Errors() const { return errors_; }
  [[noreturn]] void Fail(const std::string& message) const;
  // Types the tree; a condition must be boolean.
  void Verify(TExpToken& tree) const;
  void VerifyCondition(TExpToken& tree) const;
  TFieldValue Evaluate(const TExpToken& tree) { return evaluator_.Evaluate(tree, *this); }
  bool Accepts(const TExpToken& tree) { return evaluator_.Accepts(tree, *this); }

  // The fields of source s in order, as columns: their slots.
  std::vector<int> SourceSlots(std::size_t source) const;
  const TFieldDescriptor& SlotField(int slot) const {
    return slots_[static_cast<std::size_t>(slot - 1)].descriptor;
  }
  // Which source a slot's column belongs to (-1: no table's).
  int SourceOfSlot(int slot) const { return slots_[static_cast<std::size_t>(slot - 1)].source; }

  // Whether every column of the tree is known before source `level` is read
  // (a column of a table read earlier; no aggregate).
  bool KnownBefore(const TExpToken& tree, std::size_t level) const;
  // The join of a source with those before it, and its join condition.
  TSqlJoinKind JoinKind(std::size_t source) const;
  const TExpToken* JoinCondition(std::size_t source) const;
  // The table's name as written, and the name its columns are qualified by.
  const std::string& Name(std::size_t source) const;
  const std::string& Qualifier(std::size_t source) const;
  // A LEFT JOIN's row of NULLs stands in for the source's row.
  void SetNullRow(std::size_t source, bool nullRow);
  TDataDirectory& Directory() const { return directory_; }
  // The row being looked at, kept and put back (a group's row); NullRow
  // makes every table's row NULL (the group of an empty table).
  struct TRowSnapshot {
    std::vector<std::vector<std::uint8_t>> images;
    std::vector<bool> nullRows;
  };
  TRowSnapshot SaveRow() const;
  void RestoreRow(const TRowSnapshot& row);
  void NullRow();
  // Gives the first table's cursor the condition as a filter, which keeps
  // the tree (a live result).
  void AddWhereFilter(TExpTree where);

  // ---- TExpressionColumns, TExpressionRecord --------------------------------
  const TFieldDescriptor* FindColumn(std::string_view name) const override;
  TFieldValue FieldValue(int fieldNo) const override;
  int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) const override;

 private:
  struct TSource;
  struct TSlot {
    int source = -1;
    const TFieldDescriptor* field = nullptr;  // the table's own descriptor
    TFieldDescriptor descriptor;              // field number = the slot
    TFieldValue value;                        // extra columns
    std::string name;
  };
  TDataDirectory& directory_;
  TExpressionErrors errors_;
  TExpressionEvaluator evaluator_;
  std::vector<std::unique_ptr<TSource>> sources_;
  std::vector<TSlot> slots_;
};

}  // namespace vorezi
