// The dataset of the data-access framework: an ordered set of rows with one
// current row, its field objects, its states (browse, edit, insert, key
// entry), navigation, bookmarks, editing and the events around each step.
// A dataset shows one row at a time; the derived class reads rows from its
// storage into its own record buffer and decodes field values from it.
//
// The storage cursor may stand elsewhere than on the row shown (after a
// move past either end, or a failed search): a move that starts from the
// row shown first puts the cursor back on it, by its bookmark.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/TComponent.h"
#include "engine/components/TField.h"
#include "engine/components/TFieldDefs.h"

namespace vorezi {

class TDataSource;

enum class TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter
};
enum class TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };
// What the data sources of a dataset are told.
// deSourceDestroyed: the data source itself goes away; its links must let go of it.
enum class TDataEvent : std::uint8_t {
  deDataSetChange,
  deDataSetScroll,
  deRecordChange,
  deStateChange,
  deSourceDestroyed,
};

using TBookmark = std::vector<std::uint8_t>;

// Thread contract: used by one thread at a time.
class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // ---- State ----
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  // ---- Fields ----
  TFieldDefs& FieldDefs();
  // The field objects: the persistent ones when the dataset was given any,
  // else one per column, made at open.
  const std::vector<TField*>& Fields() const { return fieldList_; }
  // A persistent field, bound to the column of its name at open. Only while
  // closed.
  TField& AddField(std::unique_ptr<TField> field);
  TField* FindField(std::string_view name) const;
  // "Field 'X' not found" (with the dataset's name first) when there is none.
  TField& FieldByName(std::string_view name) const;

  // ---- Navigation ----
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return !hasRecord_; }
  virtual std::uint32_t RecordCount() = 0;
  // The 1-based position of the row shown in the current order (0 when none).
  virtual std::uint32_t RecNo() = 0;
  virtual void SetRecNo(std::uint32_t recNo) = 0;

  // ---- Bookmarks ----
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark) = 0;
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) = 0;

  // ---- Editing ----
  bool CanModify() const;
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Reads the row shown again from storage.
  void Refresh();
  // Post when editing or inserting; leave key entry; nothing in browse.
  void CheckBrowseMode();

  // ---- Field data (for the field objects) ----
  // The value of the field in the row the dataset shows in its state.
  virtual bool GetFieldData(const TField& field, TFieldValue& value) = 0;
  virtual void SetFieldData(TField& field, const TFieldValue& value) = 0;
  virtual std::string BlobContents(const TField& field) = 0;

  // ---- Data sources ----
  // The data source whose dataset this one follows (a detail's master, a
  // query's parameter source); null when none.
  virtual TDataSource* MasterLink() const { return nullptr; }
  // "Circular data links are not allowed" when following `source` and the
  // links of the datasets it leads to comes back to this dataset.
  void CheckMasterLink(const TDataSource* source) const;
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  // ---- Events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeEdit, AfterEdit, BeforeInsert, AfterInsert;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, OnNewRecord, OnCalcFields;
  bool AutoCalcFields = true;

 protected:
  // ---- What a storage provides ----
  virtual void InternalOpen() = 0;  // opens storage
  // After the field objects exist, before the first row is read.
  virtual void OpenCursorDone() {}
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs(TFieldDefs& defs) = 0;
  virtual void InternalFirst() = 0;  // before the first row
  virtual void InternalLast() = 0;   // after the last row
  // Reads the current, next or prior row into the record buffer; the buffer
  // keeps the row shown unless the result is grOK.
  virtual TGetResult GetRecord(TGetMode mode, bool doCheck) = 0;
  // Puts the storage cursor on the row shown.
  virtual void InternalSetToRecord() = 0;
  virtual TBookmark InternalGetBookmark() const = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual bool InternalCanModify() const = 0;
  virtual void InternalEdit() = 0;        // takes the row for editing
  virtual void InternalInitRecord() = 0;  // a new row's values
  virtual void InternalPost(bool inserting) = 0;
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() = 0;
  // Binds a field object to its column (sets what the dataset needs).
  virtual void BindField(TField& field, const TFieldDef& def);
  virtual void ClearCalcFields() {}
  // The error for a persistent field that the storage does not have.
  virtual std::string MissingFieldMessage(const std::string& name) const {
    return "Field '" + name + "' not found";
  }

  void SetState(TDataSetState state);
  // A state for a moment (a filter test, a key assignment), without telling
  // anyone; the caller puts the old one back with RestoreState.
  TDataSetState SetTempState(TDataSetState state) {
    const TDataSetState old = state_;
    state_ = state;
    return old;
  }
  void RestoreState(TDataSetState state) { state_ = state; }
  void CheckActive() const;
  void CheckInactive() const;
  [[noreturn]] void DatabaseError(const std::string& message) const;
  void DataEvent(TDataEvent event);
  // The storage cursor was moved by a search: the next move goes on from
  // where it stands.
  void CursorPosChanged() { syncNeeded_ = false; }
  // Reads the rows again after the cursor moved (a search, a range, a
  // record number): the row at the cursor, else the next, else the prior.
  void Resync();
  // Shows the row at the cursor; false (nothing changed) when there is none.
  bool ShowCurrent();
  bool HasRecord() const { return hasRecord_; }
  void DoBeforeScroll();
  void DoAfterScroll();
  void CalculateFields();
  bool CalculatingFields() const { return calculating_; }
  // The definitions are read again when next wanted (the table changed).
  void FieldDefsChanged() { fieldDefs_.SetUpdated(false); }

 private:
  void OpenCursor();
  void CloseCursor();
  void CreateFields();
  void DestroyDefaultFields();
  void FinishMove(TGetResult result, bool forward);

  TDataSetState state_ = TDataSetState::dsInactive;
  TFieldDefs fieldDefs_;
  std::vector<std::unique_ptr<TField>> persistentFields_;
  std::vector<std::unique_ptr<TField>> defaultFields_;
  std::vector<TField*> fieldList_;
  std::vector<TDataSource*> dataSources_;
  bool bof_ = true;
  bool eof_ = true;
  bool hasRecord_ = false;
  bool syncNeeded_ = false;
  bool calculating_ = false;
};

}  // namespace vorezi
