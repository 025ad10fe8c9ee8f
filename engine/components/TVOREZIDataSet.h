// A dataset over an engine cursor: what table and query components share.
// Every move, read, count and write is a call on the cursor; the dataset
// keeps the record image of the row it shows, the image being edited, and
// the cursor's bookmark of the row shown.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/TDataSet.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/expr/FilterPreparation.h"

namespace vorezi {

// The options of a filter text.
enum TFilterOption : std::uint8_t {
  foCaseInsensitive = kFilterCaseInsensitive,
  foNoPartialCompare = kFilterNoPartialCompare,
};

// Thread contract: used by one thread at a time.
class TVOREZIDataSet : public TDataSet {
 public:
  explicit TVOREZIDataSet(TComponent* owner = nullptr);
  ~TVOREZIDataSet() override;

  // The cursor while open.
  TDataCursor& Cursor() const;
  bool HasCursor() const { return cursor_ != nullptr; }

  // ---- Filters ----
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& filter);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  std::uint8_t FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(std::uint8_t options);
  void SetOnFilterRecord(TFilterRecordEvent event);

  // Field descriptions stored in the table become the display labels.
  bool AutoDisplayLabels = false;
  bool CopyOnAppend = false;

  // ---- Counts and positions ----
  std::uint32_t RecordCount() override;
  std::uint32_t RecNo() override;
  void SetRecNo(std::uint32_t recNo) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  // ---- Field data ----
  bool GetFieldData(const TField& field, TFieldValue& value) override;
  void SetFieldData(TField& field, const TFieldValue& value) override;
  std::string BlobContents(const TField& field) override;

  // The descriptor of a field object's column.
  const TFieldDescriptor& ColumnOf(const TField& field) const;

 protected:
  // Makes the cursor (the table is opened by it).
  virtual std::unique_ptr<TDataCursor> CreateCursor() = 0;
  // After the cursor and the fields exist: the index, the master link.
  virtual void CursorOpened() {}
  // Before the cursor goes.
  virtual void CursorClosing() {}
  // The cursor is a temporary result table read without an index.
  virtual bool TemporaryResult() const { return false; }
  virtual bool ReadOnlyDataSet() const { return false; }
  // The record image the dataset shows in its state (key buffers are the
  // table's).
  virtual std::uint8_t* StateImage();

  void InternalOpen() override;
  void OpenCursorDone() override;
  void InternalClose() override;
  void InternalInitFieldDefs(TFieldDefs& defs) override;
  void InternalFirst() override;
  void InternalLast() override;
  TGetResult GetRecord(TGetMode mode, bool doCheck) override;
  void InternalSetToRecord() override;
  TBookmark InternalGetBookmark() const override { return bookmark_; }
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  bool InternalCanModify() const override;
  void InternalEdit() override;
  void InternalInitRecord() override;
  void InternalPost(bool inserting) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void BindField(TField& field, const TFieldDef& def) override;
  void ClearCalcFields() override { calcValues_.clear(); }

  // Field definitions of the cursor's table.
  static void FieldDefsFromTable(const TDataTable& table, TFieldDefs& defs);
  void ApplyFilters();
  [[noreturn]] void RaiseCode(int code) const;
  // Replaces the value of a BLOB field of the edited row (NULL empties it).
  void SetBlobData(const TField& field, const TFieldDescriptor& column, const TFieldValue& value);
  // Closes the BLOBs opened on the edited row; changes not posted are gone.
  void CloseEditBlobs();

 private:
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<std::uint8_t> current_;  // the row shown
  std::vector<std::uint8_t> scratch_;  // the row being read
  std::vector<std::uint8_t> edit_;     // the row being edited or inserted
  TBookmark bookmark_;                 // of the row shown
  const std::uint8_t* filterImage_ = nullptr;
  std::map<const TField*, TFieldValue> calcValues_;
  std::vector<int> editBlobs_;  // BLOB fields open on edit_

  std::string filter_;
  bool filtered_ = false;
  std::uint8_t filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
  int filterHandle_ = 0;
  int expressionHandle_ = 0;
};

}  // namespace vorezi
