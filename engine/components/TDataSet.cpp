/*
 * Carries the part of a dataset that does not depend on storage: state changes, field objects made
 * or bound at open, navigation with bof, eof and whether a row is shown, and the editing steps.
 * Each step does its storage work through the Internal methods and GetRecord, tells the data
 * sources through DataEvent, and calls the user's Before and After handlers around it. syncNeeded_
 * marks that the storage cursor has left the row shown.
 */
#include "engine/components/TDataSet.h"

#include <algorithm>

#include "engine/components/TDataSource.h"
#include "platform/AsciiText.h"
#include "platform/EDatabaseError.h"

namespace vorezi {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  // Each source is detached without any event, so none is left pointing at this dataset once it is
  // freed.
  for (TDataSource* source : dataSources_) source->dataSet_ = nullptr;
}

void TDataSet::DatabaseError(const std::string& message) const {
  throw plat::EDatabaseError(Name().empty() ? message : Name() + ": " + message);
}

void TDataSet::CheckMasterLink(const TDataSource* source) const {
  // Follows the chain from the source to its dataset, then to that dataset's master link, and so
  // on. If A's source leads to B and B's MasterLink leads back to A, A raises the error; a null
  // dataset or link ends the walk.
  for (const TDataSource* s = source; s != nullptr;) {
    const TDataSet* master = s->DataSet();
    if (master == nullptr) return;
    if (master == this) DatabaseError("Circular data links are not allowed");
    s = master->MasterLink();
  }
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  DataEvent(TDataEvent::deStateChange);
}

void TDataSet::DataEvent(TDataEvent event) {
  // The loop runs over a copy, so a handler that adds or removes a data source does not disturb
  // it.
  const auto sources = dataSources_;
  for (TDataSource* source : sources) source->NotifyLinks(event);
}

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end()) {
    dataSources_.push_back(source);
  }
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                     dataSources_.end());
}

// ---- Opening and closing ------------------------------------------------------

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (Loading()) return;
  if (active) {
    if (BeforeOpen) BeforeOpen(*this);
    try {
      OpenCursor();
      SetState(TDataSetState::dsBrowse);
      First();
    } catch (...) {
      // On a failed open the state drops to inactive without an event and the storage is closed.
      // AfterOpen is not called, and the exception goes on to the caller.
      state_ = TDataSetState::dsInactive;
      CloseCursor();
      throw;
    }
    if (AfterOpen) AfterOpen(*this);
  } else {
    if (BeforeClose) BeforeClose(*this);
    // Closing while editing or inserting discards the pending changes rather than posting them.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Cancel();
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    if (AfterClose) AfterClose(*this);
  }
}

void TDataSet::OpenCursor() {
  fieldDefs_.Clear();
  InternalOpen();
  CreateFields();
  OpenCursorDone();
  bof_ = eof_ = true;
  hasRecord_ = false;
  syncNeeded_ = false;
}

void TDataSet::CloseCursor() {
  hasRecord_ = false;
  bof_ = eof_ = true;
  InternalClose();
  DestroyDefaultFields();
  fieldDefs_.SetUpdated(false);
}

TFieldDefs& TDataSet::FieldDefs() {
  // Definitions are read from storage only when they are not marked updated; CloseCursor and
  // FieldDefsChanged clear that mark, so the next call reads them again.
  if (!fieldDefs_.Updated()) {
    fieldDefs_.Clear();
    InternalInitFieldDefs(fieldDefs_);
    fieldDefs_.SetUpdated(true);
  }
  return fieldDefs_;
}

void TDataSet::CreateFields() {
  TFieldDefs& defs = FieldDefs();
  fieldList_.clear();
  // Without persistent fields, one default field is made for each definition and owned by
  // defaultFields_; DestroyDefaultFields frees them again on close.
  if (persistentFields_.empty()) {
    for (const TFieldDef& def : defs) {
      defaultFields_.push_back(CreateField(def.dataType, def.name, def.size));
      TField& f = *defaultFields_.back();
      f.dataSet_ = this;
      BindField(f, def);
      fieldList_.push_back(&f);
    }
    return;
  }
  for (auto& field : persistentFields_) {
    TField& f = *field;
    f.dataSet_ = this;
    fieldList_.push_back(&f);
    // Calculated fields are listed but bound to no column, so the storage need not have them.
    if (f.Calculated()) continue;
    const TFieldDef* def = defs.Find(f.FieldName());
    if (def == nullptr) DatabaseError(MissingFieldMessage(f.FieldName()));
    // A persistent field whose type differs from its column's type fails the open, and the message
    // gives both type names.
    if (def->dataType != f.DataType()) {
      DatabaseError("Type mismatch for field '" + f.FieldName() +
                    "', expecting: " + std::string(FieldTypeName(f.DataType())) +
                    " actual: " + std::string(FieldTypeName(def->dataType)));
    }
    BindField(f, *def);
  }
}

void TDataSet::BindField(TField& field, const TFieldDef& def) {
  field.fieldNo_ = def.fieldNo;
  field.size_ = def.size;
  // Required is only ever set here, never cleared, so a persistent field marked required stays
  // required even when its column is not.
  if (def.required) field.required_ = true;
}

void TDataSet::DestroyDefaultFields() {
  for (auto& f : persistentFields_) f->fieldNo_ = 0;
  defaultFields_.clear();
  fieldList_.clear();
  for (auto& f : persistentFields_) fieldList_.push_back(f.get());
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  // FindField ignores ASCII case, so "Name" and "NAME" count as duplicates.
  if (FindField(field->FieldName()) != nullptr) {
    DatabaseError("Duplicate field name '" + field->FieldName() + "'");
  }
  field->dataSet_ = this;
  persistentFields_.push_back(std::move(field));
  fieldList_.push_back(persistentFields_.back().get());
  return *persistentFields_.back();
}

TField* TDataSet::FindField(std::string_view name) const {
  for (TField* f : fieldList_) {
    if (plat::EqualsIgnoringAsciiCase(f->FieldName(), name)) return f;
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseError("Field '" + std::string(name) + "' not found");
  return *f;
}

// ---- Navigation ---------------------------------------------------------------------

void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::CalculateFields() {
  if (!AutoCalcFields || !OnCalcFields) return;
  ClearCalcFields();
  const TDataSetState saved = state_;
  // The state is dsCalcFields while the handler runs. The old state comes back without an event,
  // also when the handler throws.
  state_ = TDataSetState::dsCalcFields;
  calculating_ = true;
  try {
    OnCalcFields(*this);
  } catch (...) {
    state_ = saved;
    calculating_ = false;
    throw;
  }
  state_ = saved;
  calculating_ = false;
}

void TDataSet::First() {
  // Pending edits are posted first, and a failure there stops the move.
  CheckBrowseMode();
  DoBeforeScroll();
  InternalFirst();
  const TGetResult r = GetRecord(TGetMode::gmNext, true);
  hasRecord_ = r == TGetResult::grOK;
  // bof is set whatever is read, and eof only when no row was found, so on an empty dataset both
  // are true.
  bof_ = true;
  eof_ = !hasRecord_;
  syncNeeded_ = false;
  if (hasRecord_) CalculateFields();
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  InternalLast();
  const TGetResult r = GetRecord(TGetMode::gmPrior, true);
  hasRecord_ = r == TGetResult::grOK;
  eof_ = true;
  bof_ = !hasRecord_;
  syncNeeded_ = false;
  if (hasRecord_) CalculateFields();
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::FinishMove(TGetResult result, bool forward) {
  if (result == TGetResult::grOK) {
    hasRecord_ = true;
    bof_ = eof_ = false;
    syncNeeded_ = false;
    CalculateFields();
    return;
  }
  // Past the end: the row shown stays, the cursor stands on the crack.
  if (forward) {
    eof_ = true;
  } else {
    bof_ = true;
  }
  // The buffer still holds the row shown, so the cursor has to be put back on that row before the
  // next move in either direction.
  syncNeeded_ = hasRecord_;
}

void TDataSet::Next() {
  CheckBrowseMode();
  if (eof_) return;
  DoBeforeScroll();
  if (syncNeeded_) InternalSetToRecord();
  FinishMove(GetRecord(TGetMode::gmNext, true), true);
  DataEvent(TDataEvent::deDataSetScroll);
  DoAfterScroll();
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_) return;
  DoBeforeScroll();
  if (syncNeeded_) InternalSetToRecord();
  FinishMove(GetRecord(TGetMode::gmPrior, true), false);
  DataEvent(TDataEvent::deDataSetScroll);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  // Counts only the moves that landed on a row. With three rows and row 2 shown, MoveBy(5) reaches
  // row 3 (moved 1), then hits eof, and returns 1.
  int moved = 0;
  while (distance > 0 && !eof_) {
    Next();
    if (!eof_) ++moved;
    --distance;
  }
  while (distance < 0 && !bof_) {
    Prior();
    if (!bof_) --moved;
    ++distance;
  }
  return moved;
}

void TDataSet::Resync() {
  // When the cursor is past the last row, the current and next reads fail and the prior read shows
  // the last row. If all three fail, both bof and eof are set.
  TGetResult r = GetRecord(TGetMode::gmCurrent, false);
  if (r != TGetResult::grOK) r = GetRecord(TGetMode::gmNext, false);
  if (r != TGetResult::grOK) r = GetRecord(TGetMode::gmPrior, false);
  hasRecord_ = r == TGetResult::grOK;
  bof_ = eof_ = !hasRecord_;
  syncNeeded_ = false;
  if (hasRecord_) CalculateFields();
  DataEvent(TDataEvent::deDataSetChange);
}

bool TDataSet::ShowCurrent() {
  if (GetRecord(TGetMode::gmCurrent, false) != TGetResult::grOK) return false;
  hasRecord_ = true;
  bof_ = eof_ = false;
  syncNeeded_ = false;
  CalculateFields();
  DataEvent(TDataEvent::deDataSetChange);
  return true;
}

// ---- Bookmarks -----------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const {
  // An inactive dataset, or one showing no row, gives an empty bookmark, and GotoBookmark ignores
  // an empty one.
  if (!Active() || !hasRecord_) return {};
  return InternalGetBookmark();
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // Resync is used rather than a read of the current row alone, so when no row is at the cursor
  // the next or prior row is shown.
  Resync();
  DoAfterScroll();
}

// ---- Editing ---------------------------------------------------------------------------

bool TDataSet::CanModify() const { return Active() && InternalCanModify(); }

void TDataSet::CheckBrowseMode() {
  CheckActive();
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Post can throw, for example on a required field left empty; the calling move or edit then
      // stops with the edit still pending.
      Post();
      break;
    case TDataSetState::dsSetKey:
      SetState(TDataSetState::dsBrowse);
      break;
    default:
      break;
  }
}

void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  if (!hasRecord_) {
    Insert();
    return;
  }
  if (BeforeEdit) BeforeEdit(*this);
  // The cursor goes back to the row shown before InternalEdit takes that row.
  if (syncNeeded_) InternalSetToRecord();
  syncNeeded_ = false;
  InternalEdit();
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  if (AfterEdit) AfterEdit(*this);
}

void TDataSet::Insert() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  if (BeforeInsert) BeforeInsert(*this);
  DoBeforeScroll();
  InternalInitRecord();
  SetState(TDataSetState::dsInsert);
  if (OnNewRecord) OnNewRecord(*this);
  DataEvent(TDataEvent::deRecordChange);
  DoAfterScroll();
  if (AfterInsert) AfterInsert(*this);
}

// The engine keeps rows in index order, so an appended row takes its place
// by its key as an inserted one does.
void TDataSet::Append() { Insert(); }

void TDataSet::Post() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    if (state_ == TDataSetState::dsSetKey) {
      SetState(TDataSetState::dsBrowse);
      return;
    }
    DatabaseError("Dataset not in edit or insert mode");
  }
  if (BeforePost) BeforePost(*this);
  for (TField* f : fieldList_) {
    // Calculated, read-only and auto-increment fields are exempt; a required field left null fails
    // with its display label, as in "Field 'Family' must have a value".
    if (f->Required() && !f->Calculated() && !f->ReadOnly() &&
        f->DataType() != TFieldType::ftAutoInc && f->IsNull()) {
      DatabaseError("Field '" + f->DisplayLabel() + "' must have a value");
    }
  }
  InternalPost(state_ == TDataSetState::dsInsert);
  // The state returns to browse before Resync, so the row read back after the post is shown in
  // browse.
  SetState(TDataSetState::dsBrowse);
  Resync();
  if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (BeforeCancel) BeforeCancel(*this);
  const bool inserting = state_ == TDataSetState::dsInsert;
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  // A cancelled insert, or a cancelled edit of a shown row, reads the row again; an insert
  // cancelled on an empty dataset just finds no row.
  if (inserting || hasRecord_) {
    if (hasRecord_) InternalSetToRecord();
    Resync();
  }
  if (AfterCancel) AfterCancel(*this);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (!hasRecord_) DatabaseError("Cannot perform this operation on an empty dataset");
  // This check comes after the empty test, so a Delete during Edit first posts the changes and
  // then deletes the row.
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  if (syncNeeded_) InternalSetToRecord();
  InternalDelete();
  Resync();
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  InternalRefresh();
  // The cursor is put back on the row shown, so Resync reads that row again, or the next or prior
  // one if it is gone.
  if (hasRecord_) InternalSetToRecord();
  Resync();
}

}  // namespace vorezi
