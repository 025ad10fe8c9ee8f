/*
 * Runs a dataset whose every move, read and write is a call on an engine cursor. InternalOpen gets
 * the cursor from CreateCursor and sizes three record images to the table's record size. GetRecord
 * reads into scratch_ and, on success, swaps it into current_ and takes the cursor's bookmark of
 * that row. Edits and inserts write into edit_, and their BLOBs are opened on first write and
 * closed on post, cancel, a new edit or close. A filter text and an OnFilterRecord handler become
 * two cursor filters, which are removed and added again whenever a setting changes while the
 * dataset is active.
 */
#include "engine/components/TVOREZIDataSet.h"

#include <algorithm>

#include "engine/components/TEngineFunctionCatalog.h"
#include "engine/components/TVOREZIEngine.h"
#include "engine/cursor/CursorFilterExpression.h"
#include "engine/table/TDataTable.h"
#include "engine/util/Quietly.h"
#include "platform/EDatabaseError.h"

namespace vorezi {
namespace {

// Maps the descriptor's type and subtype to a field type; any type not listed gives ftUnknown. For
// example, an integer or long-word column with the auto-increment subtype gives ftAutoInc.
TFieldType FieldTypeOf(const TFieldDescriptor& d) {
  switch (d.FieldType()) {
    case kFieldTypeString:
      switch (d.FieldSubType()) {
        case kSubTypeFixedChar:
          return TFieldType::ftFixedChar;
        case kSubTypeWideString:
          return TFieldType::ftWideString;
        case kSubTypeGuid:
          return TFieldType::ftGuid;
        default:
          return TFieldType::ftString;
      }
    case kFieldTypeDate:
      return TFieldType::ftDate;
    case kFieldTypeBlob:
      // The memo check comes before the subtype, so a memo column is ftMemo whatever its subtype.
      if (d.IsMemo()) return TFieldType::ftMemo;
      return d.FieldSubType() == kSubTypeGraphic ? TFieldType::ftGraphic : TFieldType::ftBlob;
    case kFieldTypeBoolean:
      return TFieldType::ftBoolean;
    case kFieldTypeSmallint:
      return TFieldType::ftSmallint;
    case kFieldTypeInteger:
    case kFieldTypeLongWord:
      return d.FieldSubType() == kSubTypeAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case kFieldTypeFloat:
      return d.FieldSubType() == kSubTypeCurrency ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case kFieldTypeBcd:
      return TFieldType::ftBCD;
    case kFieldTypeBytes:
      return TFieldType::ftBytes;
    case kFieldTypeVarBytes:
      return TFieldType::ftVarBytes;
    case kFieldTypeTime:
      return TFieldType::ftTime;
    case kFieldTypeTimestamp:
      return TFieldType::ftDateTime;
    case kFieldTypeWord:
      return TFieldType::ftWord;
    case kFieldTypeLargeint:
    case kFieldTypeLargeWord:
      return TFieldType::ftLargeint;
    default:
      return TFieldType::ftUnknown;
  }
}

// Only string and byte types carry a length. For BCD the size holds the scale, and every other
// type gets 0.
std::uint16_t FieldDefSize(const TFieldDescriptor& d, TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      return d.FieldSize();
    case TFieldType::ftBCD:
      return d.FieldScale();
    default:
      return 0;
  }
}

}  // namespace

TVOREZIDataSet::TVOREZIDataSet(TComponent* owner) : TDataSet(owner) {}

TVOREZIDataSet::~TVOREZIDataSet() {
  MarkDestroying();
  Quietly([&] { Close(); });
}

TDataCursor& TVOREZIDataSet::Cursor() const {
  // Reports an error rather than handing out a reference to a missing cursor; every cursor call
  // below goes through here.
  if (!cursor_) DatabaseError("Cannot perform this operation on a closed dataset");
  return *cursor_;
}

void TVOREZIDataSet::RaiseCode(int code) const {
  // The code is narrowed to 16 bits for the table's error record, so only codes that fit that
  // range keep their value.
  Cursor().Table().RaiseError({.code = static_cast<std::uint16_t>(code)});
}

// ---- Opening and closing ---------------------------------------------------------------

void TVOREZIDataSet::InternalOpen() {
  cursor_ = CreateCursor();
  const std::size_t size = cursor_->Table().RecordSize();
  // All three images are sized to the table's record so that reads, swaps and edits always work on
  // whole records.
  current_.assign(size, 0);
  scratch_.assign(size, 0);
  edit_.assign(size, 0);
  // No bookmark is kept until a row has actually been read.
  bookmark_.clear();
}

void TVOREZIDataSet::OpenCursorDone() {
  // CursorOpened runs first, so the index and master link are in place before the filters are
  // added and First runs.
  CursorOpened();
  ApplyFilters();
}

void TVOREZIDataSet::InternalClose() {
  if (!cursor_) return;
  Quietly([&] { CursorClosing(); });
  // BLOBs are closed while cursor_ still exists, because CloseEditBlobs needs the cursor to close
  // them.
  CloseEditBlobs();
  // The handles belong to the cursor that is going away, so they must not be removed from the next
  // cursor.
  filterHandle_ = 0;
  expressionHandle_ = 0;
  // The cursor is moved out before Close, so the dataset counts as closed even if Close throws;
  // the local pointer destroys the cursor either way.
  std::unique_ptr<TDataCursor> cursor = std::move(cursor_);
  bookmark_.clear();
  // An exclusive table writes its caches as it closes: that failure is the
  // caller's to see.
  cursor->Close();
}

void TVOREZIDataSet::FieldDefsFromTable(const TDataTable& table, TFieldDefs& defs) {
  // Column numbers are 1-based up to FieldCount inclusive. Missing numbers are skipped, so fieldNo
  // keeps the table's column number even where there are gaps.
  for (std::size_t i = 1; i <= table.FieldCount(); ++i) {
    const TFieldDescriptor* d = table.FieldByNumber(static_cast<int>(i));
    if (d == nullptr) continue;
    TFieldDef def;
    def.name = d->FieldName();
    def.dataType = FieldTypeOf(*d);
    def.size = FieldDefSize(*d, def.dataType);
    def.required = d->Required();
    def.fieldNo = static_cast<int>(i);
    def.description = d->FieldDescription();
    defs.Add(std::move(def));
  }
}

void TVOREZIDataSet::InternalInitFieldDefs(TFieldDefs& defs) {
  if (cursor_) FieldDefsFromTable(cursor_->Table(), defs);
}

void TVOREZIDataSet::BindField(TField& field, const TFieldDef& def) {
  TDataSet::BindField(field, def);
  // The stored description replaces the label only when AutoDisplayLabels is set and the
  // description is not empty.
  if (AutoDisplayLabels && !def.description.empty()) field.SetDisplayLabel(def.description);
  // The origin is "table.field" while open, for example "Orders.Amount", and only the field name
  // otherwise.
  field.SetOrigin(cursor_ ? cursor_->Table().TableName() + "." + def.name : def.name);
  if (def.dataType == TFieldType::ftAutoInc) field.SetReadOnly(true);
}

const TFieldDescriptor& TVOREZIDataSet::ColumnOf(const TField& field) const {
  // Field objects are matched to columns by their 1-based FieldNo, the number set in
  // FieldDefsFromTable.
  const TFieldDescriptor* d = Cursor().Table().FieldByNumber(field.FieldNo());
  if (d == nullptr) DatabaseError("Field '" + field.FieldName() + "' is not bound to a column");
  return *d;
}

// ---- Filters ----------------------------------------------------------------------------

void TVOREZIDataSet::SetFilter(const std::string& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  // A changed text matters only to an active, filtered dataset; otherwise it waits until filtering
  // is turned on.
  if (Active() && filtered_) ApplyFilters();
}

void TVOREZIDataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  filtered_ = filtered;
  // Turning filtering off also reapplies, which removes both cursor filters and repositions.
  if (Active()) ApplyFilters();
}

void TVOREZIDataSet::SetFilterOptions(std::uint8_t options) {
  // No equality check is made, so every call with the dataset active and filtered rebuilds the
  // filters.
  filterOptions_ = options;
  if (Active() && filtered_) ApplyFilters();
}

void TVOREZIDataSet::SetOnFilterRecord(TFilterRecordEvent event) {
  onFilterRecord_ = std::move(event);
  if (Active() && filtered_) ApplyFilters();
}

void TVOREZIDataSet::ApplyFilters() {
  if (!cursor_) return;
  // Both earlier filters are removed and their handles zeroed before any new one is added, so a
  // failure below leaves no stale handle.
  for (int* handle : {&filterHandle_, &expressionHandle_}) {
    if (*handle != 0) cursor_->RemoveFilter(*handle);
    *handle = 0;
  }
  // A faulty text fails here, with its place in the text, and leaves the
  // rows unfiltered.
  if (filtered_ && !filter_.empty()) {
    const TEngineFunctionCatalog functions(TVOREZIEngine::Instance());
    // The expression is prepared with the engine's filter functions, and the returned handle is
    // kept so the filter can be removed later.
    expressionHandle_ =
        AddFilterExpression(*cursor_, filter_, filterOptions_, functions.ForFilter());
  }
  if (filtered_ && onFilterRecord_) {
    // The handler reads the candidate record through the field objects.
    filterHandle_ = cursor_->AddFilter([this](const std::uint8_t* record) {
      // The previous candidate pointer is saved and restored, so a nested filter call leaves the
      // outer one intact.
      const std::uint8_t* saved = filterImage_;
      filterImage_ = record;
      // The temporary dsFilter state makes StateImage return the candidate record, so field reads
      // inside the handler see that row and not the shown one.
      const TDataSetState state = SetTempState(TDataSetState::dsFilter);
      bool accept = true;
      try {
        onFilterRecord_(*this, accept);
      } catch (...) {
        filterImage_ = saved;
        RestoreState(state);
        throw;
      }
      filterImage_ = saved;
      RestoreState(state);
      return accept;
    });
  }
  // Only while browsing does the dataset move to the first row, which lies under the new filters.
  if (State() == TDataSetState::dsBrowse) First();
}

// ---- Counts and positions -----------------------------------------------------------------

std::uint32_t TVOREZIDataSet::RecordCount() {
  CheckActive();
  TDataCursor& c = Cursor();
  const bool filterActive = c.FilterActive();
  // Unless the engine is set to count filtered records, a filtered cursor, or a temporary result
  // read without an index, reports the table's total. That total then includes rows the filter
  // hides.
  if (!TVOREZIEngine::Instance().FilterRecordCounts() &&
      (filterActive || (TemporaryResult() && c.ActiveIndex() == TDataCursor::kNoIndex))) {
    return c.TableRecordCount();
  }
  return c.RecordCount();
}

// The position is asked of the cursor when it is wanted, on the row shown,
// rather than at every read: a walk through the rows then costs no descent
// per row for a number that nobody reads.
std::uint32_t TVOREZIDataSet::RecNo() {
  CheckActive();
  // No position is reported (0) when there is no row or when a new row is being inserted.
  if (!HasRecord() || State() == TDataSetState::dsInsert) return 0;
  // The cursor is first put back onto the shown row by its bookmark, since the cursor may have
  // moved since that row was read.
  InternalSetToRecord();
  return Cursor().RecordNumber();
}

void TVOREZIDataSet::SetRecNo(std::uint32_t recNo) {
  CheckBrowseMode();
  // The order matters: the before-scroll event, invalidation of the cached position, the move, a
  // re-read of the buffers, then the after-scroll event.
  DoBeforeScroll();
  CursorPosChanged();
  Cursor().SetRecordNumber(recNo);
  Resync();
  DoAfterScroll();
}

bool TVOREZIDataSet::BookmarkValid(const TBookmark& bookmark) {
  // Only the length is checked against the cursor's bookmark size; whether the row still exists is
  // not checked.
  return Active() && bookmark.size() == Cursor().BookmarkSize();
}

int TVOREZIDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks sort before non-empty ones, and two empty ones are equal. For example, an
  // empty a and a non-empty b give -1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return Cursor().CompareBookmarks(a.data(), b.data());
}

// ---- Reading rows ----------------------------------------------------------------------------

void TVOREZIDataSet::InternalFirst() { Cursor().First(); }

void TVOREZIDataSet::InternalLast() { Cursor().Last(); }

TGetResult TVOREZIDataSet::GetRecord(TGetMode mode, bool doCheck) {
  TDataCursor& c = Cursor();
  int code;
  try {
    switch (mode) {
      case TGetMode::gmCurrent:
        code = c.GetCurrentRecord(scratch_.data());
        break;
      case TGetMode::gmNext:
        code = c.GetNextRecord(scratch_.data());
        break;
      case TGetMode::gmPrior:
        code = c.GetPriorRecord(scratch_.data());
        break;
      default:
        code = kCursorOk;
    }
  } catch (const EVOREZIEngineError&) {
    // Engine errors propagate only when the caller asked for checks; otherwise they become
    // grError.
    if (doCheck) throw;
    return TGetResult::grError;
  }
  switch (code) {
    case kCursorOk:
      // Swapping avoids a copy: the old shown row becomes the next read buffer, and both are
      // already record-sized.
      current_.swap(scratch_);
      bookmark_.resize(c.BookmarkSize());
      // The bookmark is taken right after the read, while the cursor still stands on that row.
      c.GetBookmark(bookmark_.data());
      return TGetResult::grOK;
    case VOREZI_BOF:
      return TGetResult::grBOF;
    case VOREZI_EOF:
      return TGetResult::grEOF;
    default:
      // Codes other than OK, BOF and EOF raise the table's error only when checks are asked for.
      if (doCheck) RaiseCode(code);
      return TGetResult::grError;
  }
}

void TVOREZIDataSet::InternalSetToRecord() {
  // Without a bookmark, no row has been read and the cursor is left where it is.
  if (!bookmark_.empty()) Cursor().GotoBookmark(bookmark_.data());
}

void TVOREZIDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark of the wrong length is rejected before it reaches the cursor, and so is one the
  // cursor cannot find.
  if (bookmark.size() != Cursor().BookmarkSize() || !Cursor().GotoBookmark(bookmark.data())) {
    DatabaseError("Record not found");
  }
}

// ---- Field data -------------------------------------------------------------------------------

std::uint8_t* TVOREZIDataSet::StateImage() {
  // Edits and inserts read and write edit_, a filter call reads the candidate record, and any
  // other state reads the shown row, or nothing if there is none.
  switch (State()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return edit_.data();
    case TDataSetState::dsFilter:
      return const_cast<std::uint8_t*>(filterImage_);
    default:
      return HasRecord() ? current_.data() : nullptr;
  }
}

bool TVOREZIDataSet::GetFieldData(const TField& field, TFieldValue& value) {
  if (!cursor_) {
    value = TFieldValue::Null();
    return false;
  }
  // Calculated values live in a map keyed by the field object; a field not yet given a value reads
  // as NULL.
  if (field.Calculated()) {
    const auto it = calcValues_.find(&field);
    value = it == calcValues_.end() ? TFieldValue::Null() : it->second;
    return !value.IsNull();
  }
  const std::uint8_t* image = StateImage();
  if (image == nullptr) {
    value = TFieldValue::Null();
    return false;
  }
  value = GetFieldValue(ColumnOf(field), image);
  return !value.IsNull();
}

void TVOREZIDataSet::SetFieldData(TField& field, const TFieldValue& value) {
  CheckActive();
  if (field.Calculated()) {
    // Calculated fields accept values only while the dataset is calculating them.
    if (!CalculatingFields())
      DatabaseError("Field '" + field.DisplayLabel() + "' cannot be modified");
    calcValues_[&field] = value;
    return;
  }
  const TDataSetState state = State();
  if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert &&
      state != TDataSetState::dsSetKey) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  // Read-only fields, auto-increment ones among them, can still be set while a search key is being
  // entered.
  if (field.ReadOnly() && state != TDataSetState::dsSetKey) {
    DatabaseError("Field '" + field.DisplayLabel() + "' cannot be modified");
  }
  const TFieldDescriptor& column = ColumnOf(field);
  if (column.IsBlob()) {
    // BLOB values bypass the record image and are written through the cursor into the BLOB opened
    // on edit_.
    SetBlobData(field, column, value);
    return;
  }
  // The value is converted with the table's locale; false means it could not be stored in that
  // column.
  if (!SetFieldValue(column, StateImage(), value, Cursor().Table().LocaleID())) {
    DatabaseError("Invalid value for field '" + field.DisplayLabel() + "'");
  }
  DataEvent(TDataEvent::deRecordChange);
}

std::string TVOREZIDataSet::BlobContents(const TField& field) {
  CheckActive();
  const TFieldDescriptor& column = ColumnOf(field);
  const std::uint8_t* image = StateImage();
  // A non-BLOB column, or a state with no record, gives an empty string rather than an error.
  if (image == nullptr || !column.IsBlob()) return {};
  const std::vector<std::uint8_t> value = Cursor().BlobContents(column.FieldNo(), image);
  return std::string(value.begin(), value.end());
}

void TVOREZIDataSet::SetBlobData(const TField& field, const TFieldDescriptor& column,
                                 const TFieldValue& value) {
  if (State() == TDataSetState::dsSetKey)
    DatabaseError("Field '" + field.DisplayLabel() + "' is a BLOB field");
  const int number = column.FieldNo();
  TDataCursor& cursor = Cursor();
  // The BLOB stays open on the edited row until it is posted or cancelled.
  if (std::find(editBlobs_.begin(), editBlobs_.end(), number) == editBlobs_.end()) {
    cursor.OpenBlob(number, edit_.data(), TBlobOpenMode::ReadWrite);
    editBlobs_.push_back(number);
  }
  // The BLOB is truncated to zero and then written from offset 0, so the whole value is replaced.
  // For example, "abc" over a 10-byte value leaves 3 bytes; NULL leaves it empty.
  cursor.TruncateBlob(number, edit_.data(), 0);
  if (!value.IsNull())
    cursor.WriteBlob(number, edit_.data(), 0, value.text.size(), value.text.data());
  DataEvent(TDataEvent::deRecordChange);
}

void TVOREZIDataSet::CloseEditBlobs() {
  if (!cursor_) {
    // Without a cursor, there is nothing that could close the BLOBs, so the list is only
    // forgotten.
    editBlobs_.clear();
    return;
  }
  // Each close is attempted on its own, so one failure does not leave the rest open.
  for (int number : editBlobs_) Quietly([&] { cursor_->CloseBlob(number, edit_.data()); });
  editBlobs_.clear();
}

// ---- Editing -----------------------------------------------------------------------------------

bool TVOREZIDataSet::InternalCanModify() const {
  // Editing needs an open cursor, a dataset that is not read-only and a table that is not
  // read-only.
  return cursor_ && !ReadOnlyDataSet() && !cursor_->Table().ReadOnly();
}

void TVOREZIDataSet::InternalEdit() {
  // BLOBs left from an earlier edit are closed before the new edit starts.
  CloseEditBlobs();
  const int code = Cursor().GetCurrentRecord(scratch_.data(), true);
  if (code != kCursorOk) RaiseCode(code);
  // The freshly read row becomes both the shown row and the starting point of the edit.
  current_ = scratch_;
  edit_ = scratch_;
}

void TVOREZIDataSet::InternalInitRecord() {
  CloseEditBlobs();
  // The edit image is replaced by the cursor's blank record, sized and initialised by the cursor.
  edit_ = Cursor().NewRecord();
}

void TVOREZIDataSet::InternalPost(bool inserting) {
  if (inserting) {
    Cursor().InsertRecord(edit_);
  } else {
    Cursor().ModifyRecord(edit_);
  }
  // Written with the row: the open BLOBs are done with.
  CloseEditBlobs();
}

void TVOREZIDataSet::InternalCancel() {
  CloseEditBlobs();
  // Only an edit is cancelled on the cursor; an insert just leaves edit_ unused.
  if (State() == TDataSetState::dsEdit) Cursor().CancelEdit();
}

void TVOREZIDataSet::InternalDelete() { Cursor().DeleteRecord(); }

void TVOREZIDataSet::InternalRefresh() { Cursor().Refresh(); }

}  // namespace vorezi
