/*
 * Keeps one source per table added, each with its own cursor and record image. Every table field,
 * and every extra column, gets a 1-based slot in slots_, numbered in the order added. Expressions
 * name columns by slot: FindColumn resolves a name to a slot's descriptor, whose field number is
 * the slot, and FieldValue reads that slot from its source's image or from the slot's stored
 * value. SaveRow, RestoreRow and NullRow act on the images and null flags that FieldValue reads.
 * AddWhereFilter turns slot numbers back into the first table's own field numbers so that the
 * cursor can test its records.
 */
#include "engine/sql/TSqlSources.h"

#include <cmath>
#include <sstream>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cursor/CursorFilterExpression.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldText.h"
#include "engine/database/TDataDirectory.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/TExpressionVerifier.h"
#include "engine/locale/TableLocaleText.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TTableDefinition.h"
#include "engine/table/TemporaryTables.h"
#include "engine/util/Quietly.h"

namespace vorezi {

// One table of the statement; image holds the record of the row being looked at and is sized to
// the table's record size when it is added.
struct TSqlSources::TSource {
  std::string name;
  std::string qualifier;  // the alias, else the table name
  TSqlJoinKind kind = TSqlJoinKind::Inner;
  TExpToken* on = nullptr;
  std::unique_ptr<TDataCursor> cursor;
  std::vector<std::uint8_t> image;
  bool nullRow = false;  // the row of NULLs of a LEFT JOIN without a match
};

namespace {

// Appends the slot of each Column node, searching left, right and arguments; a column used twice
// is appended twice.
void CollectSlots(const TExpToken& tree, std::vector<int>& slots) {
  if (tree.kind == TExpKind::Column) slots.push_back(tree.fieldNo);
  if (tree.left) CollectSlots(*tree.left, slots);
  if (tree.right) CollectSlots(*tree.right, slots);
  for (const auto& a : tree.arguments) CollectSlots(*a, slots);
}

// Binds the tree and its evaluator together so that a cursor filter can keep both alive through
// one shared pointer.
struct TLiveFilter {
  TLiveFilter(TExpTree where, const TExpressionErrors& errors)
      : tree(std::move(where)), evaluator(errors) {}
  TExpTree tree;
  TExpressionEvaluator evaluator;
};

// Rewrites every Column node's fieldNo in place through fieldOfSlot.
void ToFieldNumbers(TExpToken& tree, const std::function<int(int)>& fieldOfSlot) {
  if (tree.kind == TExpKind::Column) tree.fieldNo = fieldOfSlot(tree.fieldNo);
  if (tree.left) ToFieldNumbers(*tree.left, fieldOfSlot);
  if (tree.right) ToFieldNumbers(*tree.right, fieldOfSlot);
  for (auto& a : tree.arguments) ToFieldNumbers(*a, fieldOfSlot);
}

}  // namespace

// errors_ is declared before evaluator_, so it is built first and the evaluator can take it.
TSqlSources::TSqlSources(TDataDirectory& directory)
    : directory_(directory),
      errors_(directory.Engine(), VOREZI_SQLEXEC, {}, directory.GetDatabaseName(), "SQL statement"),
      evaluator_(errors_) {}

TSqlSources::~TSqlSources() = default;

void TSqlSources::Fail(const std::string& message) const {
  directory_.Engine().RaiseError(
      {.code = VOREZI_SQLEXEC, .databaseName = directory_.GetDatabaseName(), .message = message});
}

// The duplicate check runs before the table is opened; Fail does not return. For example, joining
// a table to itself needs an alias on one side, or both get the same qualifier.
void TSqlSources::Add(const TSqlTableRef& table, TSqlJoinKind kind, TExpToken* on, bool exclusive) {
  auto source = std::make_unique<TSource>();
  source->name = table.name.text;
  source->qualifier = table.alias.empty() ? table.name.text : table.alias;
  for (const auto& other : sources_) {
    if (SameWord(other->qualifier, source->qualifier)) {
      Fail("The table name or alias " + source->qualifier + " is used twice");
    }
  }
  source->kind = kind;
  source->on = on;
  TTableRequest request;
  request.name = table.name.text;
  request.exclusive = exclusive;
  source->cursor = std::make_unique<TDataCursor>(directory_, request);
  TDataTable& t = source->cursor->Table();
  source->image.assign(t.RecordSize(), 0);
  const int index = static_cast<int>(sources_.size());
  // Slots keep counting across tables: after a first table of 3 fields, the second table's first
  // field is slot 4. The copied descriptor carries the slot as its field number, while field still
  // points at the table's own descriptor.
  for (const TFieldDescriptor& f : t.DataFile().Fields()) {
    TSlot slot;
    slot.source = index;
    slot.field = &f;
    slot.descriptor = f;
    slot.descriptor.SetFieldNo(static_cast<int>(slots_.size()) + 1);
    slot.name = f.FieldName();
    slots_.push_back(std::move(slot));
  }
  sources_.push_back(std::move(source));
}

TDataCursor& TSqlSources::Cursor(std::size_t source) const { return *sources_[source]->cursor; }
TDataTable& TSqlSources::Table(std::size_t source) const {
  return sources_[source]->cursor->Table();
}

std::vector<std::uint8_t>& TSqlSources::Image(std::size_t source) {
  return sources_[source]->image;
}

// Leaves the first source without a cursor, so nothing that reaches the first cursor (Cursor(0),
// Table(0), CompareText, FieldValue of a BLOB there) may follow.
std::unique_ptr<TDataCursor> TSqlSources::ReleaseCursor() {
  return std::move(sources_.front()->cursor);
}

// The descriptor's name is cut to kMaxFieldNameLength, but slot.name keeps the full name for
// FindColumn. source stays -1, and the return value is the new 1-based slot.
int TSqlSources::AddExtraColumn(const std::string& name, std::uint8_t type, std::uint8_t subType,
                                std::uint16_t size, std::uint8_t scale) {
  TSlot slot;
  slot.descriptor =
      TFieldDescriptor::Make(name.substr(0, kMaxFieldNameLength), type, subType, size, scale);
  slot.descriptor.SetFieldNo(static_cast<int>(slots_.size()) + 1);
  slot.name = name;
  slots_.push_back(std::move(slot));
  return static_cast<int>(slots_.size());
}

std::vector<int> TSqlSources::SourceSlots(std::size_t source) const {
  std::vector<int> slots;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].source == static_cast<int>(source)) slots.push_back(static_cast<int>(i) + 1);
  }
  return slots;
}

// Splits at the first dot. A qualified name never matches an extra column. For example, with a(id,
// x) and b(id, y), "id" gives nullptr, while "b.id" gives slot 3's descriptor.
const TFieldDescriptor* TSqlSources::FindColumn(std::string_view name) const {
  std::string_view qualifier;
  std::string_view field = name;
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    qualifier = name.substr(0, dot);
    field = name.substr(dot + 1);
  }
  const TSlot* found = nullptr;
  for (const TSlot& slot : slots_) {
    if (!SameWord(slot.name, field)) continue;
    if (!qualifier.empty() &&
        (slot.source < 0 ||
         !SameWord(sources_[static_cast<std::size_t>(slot.source)]->qualifier, qualifier))) {
      continue;
    }
    // A bare name that two tables have is ambiguous: it names neither.
    if (found != nullptr) return nullptr;
    found = &slot;
  }
  return found == nullptr ? nullptr : &found->descriptor;
}

// fieldNo is a slot number here. Extra columns return their value before the null-row check, so
// NullRow leaves them as set.
TFieldValue TSqlSources::FieldValue(int fieldNo) const {
  if (fieldNo < 1 || static_cast<std::size_t>(fieldNo) > slots_.size()) return TFieldValue::Null();
  const TSlot& slot = slots_[static_cast<std::size_t>(fieldNo - 1)];
  if (slot.source < 0) return slot.value;
  const TSource& source = *sources_[static_cast<std::size_t>(slot.source)];
  if (source.nullRow) return TFieldValue::Null();
  // A BLOB column is its whole value.
  if (slot.field->IsBlob())
    return source.cursor->BlobFieldValue(slot.field->FieldNo(), source.image.data());
  return GetFieldValue(*slot.field, source.image.data());
}

int TSqlSources::CompareText(std::string_view a, std::string_view b, bool caseInsensitive) const {
  // Strings compare in the first table's locale, as its filters do; locale 0
  // keeps the byte order of its index keys.
  const std::uint32_t locale = sources_.empty() ? 0 : sources_.front()->cursor->Table().LocaleID();
  return CompareInTableLocale(locale, a, b, caseInsensitive, *this);
}

// Each column must be a table field's slot, because an extra column has no field. Numbers come
// from each slot's own table, while the filter reads the first table's records.
void TSqlSources::AddWhereFilter(TExpTree where) {
  ToFieldNumbers(*where, [&](int slot) {
    return slots_[static_cast<std::size_t>(slot - 1)].field->FieldNo();
  });
  // The filter outlives these sources: the error reporter goes with it.
  auto errors = std::make_shared<TExpressionErrors>(errors_);
  auto filter = std::make_shared<TLiveFilter>(std::move(where), *errors);
  TDataCursor& cursor = *sources_.front()->cursor;
  // The cursor owns its filters, so it outlives this one.
  cursor.AddFilter([&cursor, filter, errors](const std::uint8_t* record) {
    // One empty function table, shared by every such filter.
    static const TFilterFunctions kNoFunctions;
    return filter->evaluator.Accepts(*filter->tree,
                                     TCursorImageRecord(cursor, record, kNoFunctions));
  });
}

void TSqlSources::Verify(TExpToken& tree) const {
  TExpressionVerifier(*this, errors_).Verify(tree);
}

// A NULL-typed condition is accepted as well as a boolean one.
void TSqlSources::VerifyCondition(TExpToken& tree) const {
  TExpressionVerifier(*this, errors_).Verify(tree);
  if (tree.resultType != kFieldTypeBoolean && tree.resultType != kExpTypeNull) {
    errors_.Raise("A condition must be a boolean expression", tree.line, tree.column);
  }
}

// A tree with no columns is always known. At level 0, any column makes it unknown. At level 2,
// columns of sources 0 and 1 are known.
bool TSqlSources::KnownBefore(const TExpToken& tree, std::size_t level) const {
  std::vector<int> slots;
  CollectSlots(tree, slots);
  for (int slot : slots) {
    const int source = SourceOfSlot(slot);
    if (source >= static_cast<int>(level)) return false;
    if (source < 0) return false;  // an aggregate is never known while rows are read
  }
  return true;
}

// Copies each source's image whole; RestoreRow expects a snapshot taken with the same number of
// sources.
TSqlSources::TRowSnapshot TSqlSources::SaveRow() const {
  TRowSnapshot row;
  for (const auto& s : sources_) {
    row.images.push_back(s->image);
    row.nullRows.push_back(s->nullRow);
  }
  return row;
}

void TSqlSources::RestoreRow(const TRowSnapshot& row) {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    sources_[i]->image = row.images[i];
    sources_[i]->nullRow = row.nullRows[i];
  }
}

void TSqlSources::NullRow() {
  for (auto& s : sources_) s->nullRow = true;
}

TSqlJoinKind TSqlSources::JoinKind(std::size_t source) const { return sources_[source]->kind; }

const TExpToken* TSqlSources::JoinCondition(std::size_t source) const {
  return sources_[source]->on;
}

const std::string& TSqlSources::Name(std::size_t source) const { return sources_[source]->name; }

const std::string& TSqlSources::Qualifier(std::size_t source) const {
  return sources_[source]->qualifier;
}

void TSqlSources::SetNullRow(std::size_t source, bool nullRow) {
  sources_[source]->nullRow = nullRow;
}

}  // namespace vorezi
