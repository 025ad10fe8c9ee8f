// The tables a statement reads, joined in the order written: a cursor on
// each, the names their columns go by in expressions ("alias.field",
// "table.field" or the bare field name when only one table has it), the
// values of the row being looked at, and the walk over the joined rows.
//
// The walk chooses how each table is read: a conjunct that compares the
// leading field of one of its indexes with a value known before the table
// is reached (a constant, a parameter, or a column of a table read earlier)
// becomes a key search or a range on that index; the first table may be read
// in the order of an index that gives the ORDER BY; anything else is read
// whole. Every condition is still evaluated on every row, so a range only
// ever narrows what is read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/FieldCodec.h"
#include "engine/expr/SqlStatements.h"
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

  // Chooses how each table is read (see above); `order` may be satisfied by
  // the first table's index order, which the result tells.
  bool Plan(TExpToken* where, const std::vector<TSqlOrderItem>* order);
  // Every joined row that passes the join conditions, in turn: the columns
  // read the row's values while `row` runs. `row` returns false to stop.
  void ForEachRow(const std::function<bool()>& row);
  // Told the percentage of the first table's records read whenever it
  // grows, and 100 at the end; returning false aborts the walk with
  // 11950 VOREZI_SQLEXEC "The statement was aborted".
  using TProgress = std::function<bool(int percentDone)>;
  void SetProgress(TProgress progress) { progress_ = std::move(progress); }
  // Applies the first table's plan to its cursor (index and range) without
  // walking it.
  void ApplyFirstPlan();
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
  // How each table is read, a line each.
  std::string PlanText() const;

  // ---- TExpressionColumns, TExpressionRecord --------------------------------
  const TFieldDescriptor* FindColumn(std::string_view name) const override;
  TFieldValue FieldValue(int fieldNo) const override;
  int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) const override;

 private:
  struct TAccess {
    int index = -1;  // index slot used for a key search or range; -1 none
    const TExpToken* low = nullptr;
    const TExpToken* high = nullptr;
    bool ordered = false;  // read in the index order the ORDER BY asks for
  };
  struct TSource;
  struct TSlot {
    int source = -1;
    const TFieldDescriptor* field = nullptr;  // the table's own descriptor
    TFieldDescriptor descriptor;              // field number = the slot
    TFieldValue value;                        // extra columns
    std::string name;
  };
  bool Walk(std::size_t level, const std::function<bool()>& row);
  void TellProgress(int percent);
  bool OpenRange(TSource& source);
  // Whether every column of the tree is known before source `level` is read.
  bool KnownBefore(const TExpToken& tree, std::size_t level) const;
  void PlanAccess(std::size_t level, const std::vector<TExpToken*>& conjuncts);

  TProgress progress_;
  int progressTold_ = -1;
  TDataDirectory& directory_;
  TExpressionErrors errors_;
  TExpressionEvaluator evaluator_;
  std::vector<std::unique_ptr<TSource>> sources_;
  std::vector<TSlot> slots_;
};

// Stores a value in a field of a record image, converted as the field's type
// needs: numbers between integer, floating and decimal types when nothing is
// lost, any value into a string field as its text, a text into another type
// as that type's text form. Returns the reason when the value does not fit
// (a string longer than the field, a number out of range, a NULL in a
// required field), leaving the image as it was.
std::string StoreValue(const TFieldDescriptor& field, std::uint8_t* image, const TFieldValue& value,
                       std::uint32_t localeId);

// Values for BLOB fields of a record a statement writes: field number and
// value (NULL or empty: the field is emptied; other than text or bytes: its
// text form).
using TSqlBlobValues = std::vector<std::pair<int, TFieldValue>>;

// Writes the BLOB values into BLOBs opened on the image, runs the post
// (InsertRecord or ModifyRecord of the image), and closes the BLOBs again
// whatever happens.
void PostWithBlobs(TDataCursor& cursor, std::vector<std::uint8_t>& image,
                   const TSqlBlobValues& blobs, const std::function<void()>& post);

// Makes a scratch table of the definition in the folder (encrypted and the
// user's alone on disk: CreateScratchTableFiles) and opens it exclusively:
// it keeps its records in its caches until they fill, and its files go with
// the cursor.
std::unique_ptr<TDataCursor> CreateScratchTable(TDataDirectory& folder,
                                                const TTableDefinition& definition);

// The conjuncts of a condition (its AND operands, nested ones included).
void SplitConjuncts(TExpToken* tree, std::vector<TExpToken*>& out);

}  // namespace vorezi
