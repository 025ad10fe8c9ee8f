/*
 * Holds the tables of one SQL statement and reads their joined rows by nested loops. Add opens a
 * cursor and a record image for each table and gives each of its fields a slot, numbered from 1
 * across all tables in the order they were added; AddExtraColumn appends slots that belong to no
 * table. Expressions name columns by slot number, and FieldValue reads a slot from its table's
 * current image. Plan picks an index and key bounds for each table from the ON and WHERE parts and
 * tells whether an index of the first table already gives the ORDER BY. ForEachRow then walks the
 * tables, reopening each inner table's range for every outer row and calling back once per joined
 * row, while SaveRow and RestoreRow copy and put back the images that FieldValue reads.
 */
#include "engine/cursor/TSqlSources.h"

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

// One table of the statement. Walk reads its records into `image`, FieldValue decodes columns from
// there, and `qualifier` is the name that FindColumn and the duplicate check in Add match against.
struct TSqlSources::TSource {
  std::string name;
  std::string qualifier;  // the alias, else the table name
  TSqlJoinKind kind = TSqlJoinKind::Inner;
  // The ON condition checked on each record of this table, or null when there is none; the tree is
  // not owned here.
  TExpToken* on = nullptr;
  std::unique_ptr<TDataCursor> cursor;
  // Sized to the table's record by Add and refilled by every GetNextRecord in Walk.
  std::vector<std::uint8_t> image;
  bool nullRow = false;  // the row of NULLs of a LEFT JOIN without a match
  // The index and bounds chosen by PlanAccess and Plan; OpenRange turns them into the cursor's
  // range.
  TAccess access;
};

// Flattens nested ANDs into their leaves, left to right; any other node, an OR included, is a
// single leaf, and a null tree adds nothing. Example: a=1 AND (b>2 AND c<3) gives three entries.
void SplitConjuncts(TExpToken* tree, std::vector<TExpToken*>& out) {
  if (tree == nullptr) return;
  if (tree->kind == TExpKind::Binary && tree->code == kOpAnd) {
    SplitConjuncts(tree->left.get(), out);
    SplitConjuncts(tree->right.get(), out);
    return;
  }
  out.push_back(tree);
}

namespace {

// Appends the slot number of every Column node in the tree, keeping duplicates.
void CollectSlots(const TExpToken& tree, std::vector<int>& slots) {
  if (tree.kind == TExpKind::Column) slots.push_back(tree.fieldNo);
  if (tree.left) CollectSlots(*tree.left, slots);
  if (tree.right) CollectSlots(*tree.right, slots);
  for (const auto& a : tree.arguments) CollectSlots(*a, slots);
}

// Keeps the WHERE tree and its evaluator in one object, so the filter lambda that shares it keeps
// both alive.
struct TLiveFilter {
  TLiveFilter(TExpTree where, const TExpressionErrors& errors)
      : tree(std::move(where)), evaluator(errors) {}
  TExpTree tree;
  TExpressionEvaluator evaluator;
};

// Replaces each Column node's slot number with what fieldOfSlot returns. The tree is changed in
// place, so afterwards it no longer refers to slots.
void ToFieldNumbers(TExpToken& tree, const std::function<int(int)>& fieldOfSlot) {
  if (tree.kind == TExpKind::Column) tree.fieldNo = fieldOfSlot(tree.fieldNo);
  if (tree.left) ToFieldNumbers(*tree.left, fieldOfSlot);
  if (tree.right) ToFieldNumbers(*tree.right, fieldOfSlot);
  for (auto& a : tree.arguments) ToFieldNumbers(*a, fieldOfSlot);
}

}  // namespace

TSqlSources::TSqlSources(TDataDirectory& directory)
    : directory_(directory),
      errors_(directory.Engine(), VOREZI_SQLEXEC, {}, directory.GetDatabaseName(), "SQL statement"),
      evaluator_(errors_) {}

TSqlSources::~TSqlSources() = default;

void TSqlSources::Fail(const std::string& message) const {
  directory_.Engine().RaiseError(
      {.code = VOREZI_SQLEXEC, .databaseName = directory_.GetDatabaseName(), .message = message});
}

// Rejects a qualifier that another table already uses, as SameWord compares them. Each field of
// the table gets the next slot number, so slot numbers carry on from the earlier tables: with a
// first table of 3 fields, a second table's 2 fields become slots 4 and 5.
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
  // The position this source will take once it is pushed below.
  const int index = static_cast<int>(sources_.size());
  for (const TFieldDescriptor& f : t.DataFile().Fields()) {
    TSlot slot;
    slot.source = index;
    // `field` is the table's own descriptor, used to read the image. `descriptor` is a copy
    // renumbered to the slot, which is what expressions are typed against.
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

// Converts a value to the field's kind and writes it into the record image. Returns an empty
// string on success, otherwise the end of a message. A text field takes any value in its text
// form; an integer goes into a float field; numbers go into a BCD field through their text; BCD
// and bytes values reach other fields as text; a text value passes unchanged to SetFieldValue.
std::string StoreValue(const TFieldDescriptor& field, std::uint8_t* image, const TFieldValue& value,
                       std::uint32_t localeId) {
  if (value.IsNull()) {
    if (field.Required()) return "requires a value";
    SetFieldValue(field, image, value, localeId);
    return {};
  }
  const TFieldValue::Kind kind = ValueKindOf(field);
  TFieldValue v = value;
  if (v.kind != kind) {
    if (kind == TFieldValue::Kind::Text) {
      v = TFieldValue::OfText(FormatFieldText(value));
    } else if (kind == TFieldValue::Kind::Float && v.kind == TFieldValue::Kind::Integer) {
      v = TFieldValue::OfFloat(static_cast<double>(v.integer));
    } else if (kind == TFieldValue::Kind::Integer && v.kind == TFieldValue::Kind::Float) {
      // Only whole numbers below 9.2e18, just under 2^63, so the cast stays within int64: 3.0
      // becomes 3, while 3.5 is refused.
      if (!(std::trunc(v.number) == v.number && std::fabs(v.number) < 9.2e18))
        return "takes whole numbers only";
      v = TFieldValue::OfInteger(static_cast<std::int64_t>(v.number));
    } else if (kind == TFieldValue::Kind::Bcd &&
               (v.kind == TFieldValue::Kind::Integer || v.kind == TFieldValue::Kind::Float)) {
      v = TFieldValue::OfBcd(FormatFieldText(value));
    } else if (v.kind == TFieldValue::Kind::Bcd || v.kind == TFieldValue::Kind::Bytes) {
      v = TFieldValue::OfText(FormatFieldText(value));
    } else if (v.kind != TFieldValue::Kind::Text) {
      return "holds no value of that type";
    }
  }
  if (kind == TFieldValue::Kind::Text && v.text.size() > field.FieldSize()) {
    return "holds at most " + std::to_string(field.FieldSize()) + " characters";
  }
  if (!SetFieldValue(field, image, v, localeId))
    return "cannot hold the value " + FormatFieldText(value);
  return {};
}

// Writes each BLOB value into its field: opened for writing, truncated to zero, then filled. Text
// and bytes values are written as they are, NULL leaves the BLOB empty, and any other value is
// written as its text. post() runs while the BLOBs are open. Every BLOB that was opened is closed
// on success and on a throw, and the first exception is then rethrown.
void PostWithBlobs(TDataCursor& cursor, std::vector<std::uint8_t>& image,
                   const TSqlBlobValues& blobs, const std::function<void()>& post) {
  std::vector<int> opened;
  const auto closeAll = [&] {
    for (const int field : opened) Quietly([&] { cursor.CloseBlob(field, image.data()); });
  };
  try {
    for (const auto& [field, value] : blobs) {
      const std::string bytes =
          value.kind == TFieldValue::Kind::Text || value.kind == TFieldValue::Kind::Bytes
              ? value.text
          : value.IsNull() ? std::string()
                           : FormatFieldText(value);
      cursor.OpenBlob(field, image.data(), TBlobOpenMode::ReadWrite);
      // Pushed only after the open succeeded, so a BLOB whose open failed is not closed.
      opened.push_back(field);
      cursor.TruncateBlob(field, image.data(), 0);
      if (!bytes.empty()) cursor.WriteBlob(field, image.data(), 0, bytes.size(), bytes.data());
    }
    post();
  } catch (...) {
    closeAll();
    throw;
  }
  closeAll();
}

std::unique_ptr<TDataCursor> CreateScratchTable(TDataDirectory& folder,
                                                const TTableDefinition& definition) {
  return std::make_unique<TDataCursor>(folder, CreateScratchTableFiles(folder, definition));
}

std::vector<std::uint8_t>& TSqlSources::Image(std::size_t source) {
  return sources_[source]->image;
}

// Moves the first table's cursor out, leaving a null cursor behind. Every later member that reads
// the first table through it would dereference null, so call this only once these sources will not
// be used to read again.
std::unique_ptr<TDataCursor> TSqlSources::ReleaseCursor() {
  return std::move(sources_.front()->cursor);
}

// Adds a slot that belongs to no table, whose value is held in the slot itself, and returns its
// 1-based slot number. The descriptor's name is cut to kMaxFieldNameLength, but FindColumn matches
// on the full name.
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

// The 1-based slot numbers of one table, in increasing order. Add pushes a table's slots together,
// so they are consecutive.
std::vector<int> TSqlSources::SourceSlots(std::size_t source) const {
  std::vector<int> slots;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].source == static_cast<int>(source)) slots.push_back(static_cast<int>(i) + 1);
  }
  return slots;
}

// With "t.f", only the slots of the table whose qualifier is t are searched; only the first dot
// splits the name. A bare name also matches extra columns, which a qualified name never does.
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

// Takes a slot number; one out of range gives NULL. An extra column gives its stored value, and a
// table on its LEFT JOIN NULL row gives NULL for every column.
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

// For the live cursor on the first table: slot numbers become that table's field numbers, because
// the filter is evaluated against the cursor's own records.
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
    static const TFilterFunctions kNoFunctions;
    return filter->evaluator.Accepts(*filter->tree,
                                     TCursorImageRecord(cursor, record, kNoFunctions));
  });
}

// Types the tree with these sources as the columns it may name.
void TSqlSources::Verify(TExpToken& tree) const {
  TExpressionVerifier(*this, errors_).Verify(tree);
}

void TSqlSources::VerifyCondition(TExpToken& tree) const {
  TExpressionVerifier(*this, errors_).Verify(tree);
  if (tree.resultType != kFieldTypeBoolean && tree.resultType != kExpTypeNull) {
    errors_.Raise("A condition must be a boolean expression", tree.line, tree.column);
  }
}

// True when every column in the tree belongs to a table read before `level`, that is, one whose
// current row is fixed by an outer loop. A tree with no columns, such as a constant, is always
// known. Example: at level 1, a column of table 0 is known and a column of table 1 is not.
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

// Chooses at most one index for the table at `level`, and the expressions that bound its leading
// field. An equality wins over any range; otherwise the first usable part is kept, and a second
// one-sided part on the same index fills in the side that is still missing.
void TSqlSources::PlanAccess(std::size_t level, const std::vector<TExpToken*>& conjuncts) {
  TSource& source = *sources_[level];
  const TDataTable& table = source.cursor->Table();
  // The first index that leads with the field in ascending order and is neither a text index nor
  // the default primary index; -1 when there is none.
  auto indexOn = [&](int fieldNo) {
    for (int slot = 0; slot < table.IndexCount(); ++slot) {
      const TIndexDefinition& d = table.IndexDefinition(slot);
      if (d.TextIndex() || d.FieldCount() == 0 || d.IsDefaultPrimary()) continue;
      if (d.FieldNumber(1) == fieldNo && !d.FieldDescending(1) && !d.Descending()) return slot;
    }
    return -1;
  };
  const int first = SourceSlots(level).front();
  TAccess best;
  bool bestEqual = false;
  for (TExpToken* c : conjuncts) {
    const TExpToken* column = nullptr;
    const TExpToken* low = nullptr;
    const TExpToken* high = nullptr;
    bool equal = false;
    auto columnOfSource = [&](const TExpToken& n) {
      return n.kind == TExpKind::Column && SourceOfSlot(n.fieldNo) == static_cast<int>(level);
    };
    // The comparisons other than <>; the condition itself still filters the records read.
    if (c->kind == TExpKind::Binary && c->left && c->right && c->code >= kOpEqual &&
        c->code <= kOpLessEqual && c->code != kOpNotEqual) {
      const TExpToken* l = c->left.get();
      const TExpToken* r = c->right.get();
      std::uint8_t op = c->code;
      if (!columnOfSource(*l) && columnOfSource(*r)) {
        std::swap(l, r);
        // The comparison read the other way round.
        if (op == kOpLess) {
          op = kOpGreater;
        } else if (op == kOpGreater) {
          op = kOpLess;
        } else if (op == kOpLessEqual) {
          op = kOpGreaterEqual;
        } else if (op == kOpGreaterEqual) {
          op = kOpLessEqual;
        }
      }
      // The known side must not be a NULL constant: "= NULL" bounds nothing.
      if (!columnOfSource(*l) || !KnownBefore(*r, level) || r->IsNullConstant()) continue;
      column = l;
      if (op == kOpEqual) {
        low = high = r;
        equal = true;
      } else if (op == kOpGreater || op == kOpGreaterEqual) {
        low = r;
      } else {
        high = r;
      }
    } else if (c->kind == TExpKind::ExtendedBinary && c->code == kOpBetween &&
               c->arguments.size() == 3 && columnOfSource(*c->arguments[0]) &&
               KnownBefore(*c->arguments[1], level) && KnownBefore(*c->arguments[2], level)) {
      column = c->arguments[0].get();
      low = c->arguments[1].get();
      high = c->arguments[2].get();
    } else {
      continue;
    }
    // Turns the slot number into the table's field number: with first = 4, slot 5 is field 2.
    const int index = indexOn(column->fieldNo - first + 1);
    if (index < 0) continue;
    if (best.index == index && !bestEqual && !equal) {
      // A second bound on the same field closes the range: a >= x AND a < y.
      if (best.low == nullptr) best.low = low;
      if (best.high == nullptr) best.high = high;
      continue;
    }
    // A part is replaced only by an equality, and only when the current choice is not an equality
    // itself.
    if (best.index >= 0 && (bestEqual || !equal)) continue;
    best.index = index;
    best.low = low;
    best.high = high;
    bestEqual = equal;
  }
  source.access = best;
}

bool TSqlSources::Plan(TExpToken* where, const std::vector<TSqlOrderItem>* order) {
  std::vector<TExpToken*> whereConjuncts;
  SplitConjuncts(where, whereConjuncts);
  bool leftSeen = false;
  for (std::size_t level = 0; level < sources_.size(); ++level) {
    TSource& source = *sources_[level];
    // Set at the LEFT JOIN itself, so neither that table nor any table after it is narrowed by the
    // WHERE.
    if (source.kind == TSqlJoinKind::Left) leftSeen = true;
    std::vector<TExpToken*> conjuncts;
    SplitConjuncts(source.on, conjuncts);
    // WHERE applies after the NULL rows of a LEFT JOIN are made, so it may
    // narrow only the tables read before any of them.
    if (!leftSeen) conjuncts.insert(conjuncts.end(), whereConjuncts.begin(), whereConjuncts.end());
    PlanAccess(level, conjuncts);
  }
  // Returns true only when the first table's chosen index, or any index if none was chosen,
  // already yields the ORDER BY. The nested loops emit rows in the first table's read order, so
  // that is the only order that counts.
  if (order == nullptr || order->empty() || sources_.empty()) return false;
  // The ORDER BY is given by an index of the first table whose leading
  // fields are its columns, ascending, compared as the conditions compare.
  TSource& first = *sources_.front();
  const TDataTable& table = first.cursor->Table();
  const int base = SourceSlots(0).front();
  for (int slot = 0; slot < table.IndexCount(); ++slot) {
    if (first.access.index >= 0 && slot != first.access.index) continue;
    const TIndexDefinition& d = table.IndexDefinition(slot);
    // Each ORDER BY item must be an ascending column of the first table matching that index field,
    // in order: ORDER BY a, b fits an index on (a, b, c).
    if (d.TextIndex() || d.IsDefaultPrimary() || d.Descending() || d.CaseInsensitive() ||
        d.FieldCount() < order->size()) {
      continue;
    }
    bool fits = true;
    for (std::size_t i = 0; i < order->size() && fits; ++i) {
      const TExpToken& e = *(*order)[i].expression;
      fits = !(*order)[i].descending && e.kind == TExpKind::Column &&
             SourceOfSlot(e.fieldNo) == 0 &&
             d.FieldNumber(static_cast<int>(i) + 1) == e.fieldNo - base + 1 &&
             !d.FieldDescending(static_cast<int>(i) + 1);
    }
    if (!fits) continue;
    first.access.ordered = true;
    if (first.access.index < 0) first.access.index = slot;
    return true;
  }
  return false;
}

// Positions the cursor before this table is read. Bounds are evaluated now, so an inner table's
// range follows the current outer row. A bound is one field long on the index's leading field and
// is built in a fresh record holding only that field.
bool TSqlSources::OpenRange(TSource& source) {
  TDataCursor& cursor = *source.cursor;
  const TAccess& a = source.access;
  if (a.index < 0) {
    cursor.First();
    return true;
  }
  TDataTable& table = cursor.Table();
  const TIndexDefinition& d = table.IndexDefinition(a.index);
  // An empty name selects index 0, the primary index.
  cursor.SetIndexByName(a.index == 0 ? std::string_view() : std::string_view(d.Name()));
  if (a.low == nullptr && a.high == nullptr) {
    cursor.CancelRange();
    cursor.First();
    return true;
  }
  const TFieldDescriptor& field = *table.FieldByNumber(d.FieldNumber(1));
  // A bound that does not fit the field (another kind, out of range) reads
  // the whole index: the conditions still decide.
  auto bound = [&](const TExpToken* e, std::vector<std::uint8_t>& image) {
    if (e == nullptr) return false;
    const TFieldValue v = Evaluate(*e);
    if (v.IsNull()) return false;
    const TFieldValue::Kind kind = ValueKindOf(field);
    // Only a value of the field's own kind, or text, is tried. Text longer than the field is
    // refused, since a cut key could miss records.
    if (v.kind != kind && v.kind != TFieldValue::Kind::Text) return false;
    if (v.kind == TFieldValue::Kind::Text && kind == TFieldValue::Kind::Text &&
        v.text.size() > field.FieldSize()) {
      return false;
    }
    image = cursor.NewRecord();
    return SetFieldValue(field, image.data(), v, table.LocaleID());
  };
  std::vector<std::uint8_t> low, high;
  const bool hasLow = bound(a.low, low);
  const bool hasHigh = bound(a.high, high);
  if (a.low == a.high && a.low != nullptr && !hasLow) {
    // An equality with a value the field cannot hold.
    const TFieldValue v = Evaluate(*a.low);
    // An equality with NULL reads the whole index with no range.
    if (v.IsNull()) {
      cursor.CancelRange();
      cursor.First();
      return true;
    }
  }
  cursor.SetRange(false, hasLow ? low.data() : nullptr, hasLow ? 1 : 0,
                  hasHigh ? high.data() : nullptr, hasHigh ? 1 : 0);
  cursor.First();
  return true;
}

// Opens only the first table's range, without reading any records.
void TSqlSources::ApplyFirstPlan() {
  if (!sources_.empty()) OpenRange(*sources_.front());
}

// Resets the last told percentage so that 0 is reported again. 100 is reported even when a row
// callback stopped the walk early.
void TSqlSources::ForEachRow(const std::function<bool()>& row) {
  if (sources_.empty()) return;
  progressTold_ = -1;
  Walk(0, row);
  TellProgress(100);
}

// Reports only rising percentages. A progress callback that returns false ends the statement
// through Fail.
void TSqlSources::TellProgress(int percent) {
  if (!progress_ || percent <= progressTold_) return;
  progressTold_ = percent;
  if (!progress_(percent)) Fail("The statement was aborted");
}

// One nested loop per level; at the last level the row callback runs. A false return from the
// callback unwinds every level and stops the walk. Read errors other than end of file are raised
// after the loop.
bool TSqlSources::Walk(std::size_t level, const std::function<bool()>& row) {
  if (level == sources_.size()) return row();
  TSource& source = *sources_[level];
  source.nullRow = false;
  OpenRange(source);
  // Progress: the share of the first table's records (of its range) read.
  std::uint64_t total = 0, read = 0;
  if (level == 0 && progress_) {
    total = std::max<std::uint64_t>(1, source.cursor->RecordCount());
    TellProgress(0);
  }
  bool matched = false;
  int result;
  while ((result = source.cursor->GetNextRecord(source.image.data())) == kCursorOk) {
    if (total > 0)
      TellProgress(static_cast<int>(std::min<std::uint64_t>(99, ++read * 100 / total)));
    // A record that fails the ON is skipped and does not count as a match for the LEFT JOIN.
    if (source.on != nullptr && !Accepts(*source.on)) continue;
    matched = true;
    if (!Walk(level + 1, row)) return false;
  }
  if (result != VOREZI_EOF) {
    TDataTable& t = source.cursor->Table();
    t.Engine().RaiseError({.code = static_cast<std::uint16_t>(result),
                           .databaseName = directory_.GetDatabaseName(),
                           .tableName = t.ErrorTableName()});
  }
  // A LEFT JOIN with no matching record still gives one row, with this table's columns NULL and
  // the deeper tables read as usual.
  if (!matched && source.kind == TSqlJoinKind::Left) {
    source.nullRow = true;
    const bool go = Walk(level + 1, row);
    source.nullRow = false;
    return go;
  }
  return true;
}

// Copies every table's image and NULL-row flag so that RestoreRow can make FieldValue return this
// row again. Values held in extra-column slots are not included.
TSqlSources::TRowSnapshot TSqlSources::SaveRow() const {
  TRowSnapshot row;
  for (const auto& s : sources_) {
    row.images.push_back(s->image);
    row.nullRows.push_back(s->nullRow);
  }
  return row;
}

// The snapshot must come from these same sources: it is indexed by table position.
void TSqlSources::RestoreRow(const TRowSnapshot& row) {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    sources_[i]->image = row.images[i];
    sources_[i]->nullRow = row.nullRows[i];
  }
}

// Makes every table column read as NULL; extra columns keep their values.
void TSqlSources::NullRow() {
  for (auto& s : sources_) s->nullRow = true;
}

// One line per table, for example "JOIN orders AS o: key search on index byCustomer for each outer
// row". The alias is compared with the table name case-sensitively, so an alias that differs only
// in case is still shown.
std::string TSqlSources::PlanText() const {
  std::ostringstream text;
  for (std::size_t level = 0; level < sources_.size(); ++level) {
    const TSource& s = *sources_[level];
    const TDataTable& t = s.cursor->Table();
    if (level > 0) text << (s.kind == TSqlJoinKind::Left ? "LEFT JOIN " : "JOIN ");
    text << t.TableName();
    if (s.qualifier != s.name) text << " AS " << s.qualifier;
    const TAccess& a = s.access;
    if (a.index < 0) {
      text << ": scan";
    } else {
      const std::string index = a.index == 0 ? std::string("primary index")
                                             : "index " + t.IndexDefinition(a.index).Name();
      if (a.low != nullptr && a.low == a.high) {
        text << ": key search on " << index << (level > 0 ? " for each outer row" : "");
      } else if (a.low != nullptr || a.high != nullptr) {
        text << ": range on " << index
             << (a.low != nullptr && a.high != nullptr ? " between two bounds"
                 : a.low != nullptr                    ? " from a lower bound"
                                                       : " up to an upper bound");
      } else {
        text << ": read in " << index << " order";
      }
      // An ordered read without bounds is already described as "read in ... order".
      if (a.ordered && (a.low != nullptr || a.high != nullptr)) text << ", in its order";
    }
    text << "\n";
  }
  return text.str();
}

}  // namespace vorezi
