// The table component: one table of a database as a dataset. It names the
// table and its active index (by name or by a list of fields), searches by
// key, restricts its rows to a range of keys or to the rows of a master's
// current row, and edits through the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/TVOREZIDBDataSet.h"

namespace vorezi {

class TDataSource;

// Thread contract: used by one thread at a time.
class TVOREZITable : public TVOREZIDBDataSet {
 public:
  explicit TVOREZITable(TComponent* owner = nullptr);
  ~TVOREZITable() override;

  // A path gives its folder to DatabaseName and its file name to the table
  // name. Only while closed.
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);
  // The active index by name ("" is the primary index) or by its fields
  // (";"-separated); setting one clears the other.
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& fields);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool v);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool StoreDefs = false;
  std::string EngineVersion() const;

  // The table's index definitions (read from the table when out of date).
  TIndexDefs& IndexDefs();
  // The index name for a list of fields; "No index for fields '%s'".
  std::string IndexNameForFields(const std::string& fields);

  // ---- Master-detail ----
  TDataSource* MasterSource() const { return masterSource_; }
  TDataSource* MasterLink() const override { return masterSource_; }
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return masterFields_; }
  void SetMasterFields(const std::string& fields);

  // ---- Keys ----
  // Fields of the active index (0 in record-number order).
  int IndexFieldCount() const { return static_cast<int>(indexFields_.size()); }
  // The field object of the active index's i-th field (0-based); "Cannot
  // access index field '%s'" when it has none.
  TField& IndexField(int i) const;
  // Key fields a search or a range compares (0: all of them).
  int KeyFieldCount() const;
  void SetKeyFieldCount(int count);
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<TVarRec>& values);
  void FindNearest(const std::vector<TVarRec>& values);

  // ---- Ranges ----
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TVarRec>& startValues, const std::vector<TVarRec>& endValues);

  void SetFieldData(TField& field, const TFieldValue& value) override;

 protected:
  std::unique_ptr<TDataCursor> CreateCursor() override;
  void CursorOpened() override;
  void CursorClosing() override;
  bool ReadOnlyDataSet() const override { return readOnly_; }
  std::uint8_t* StateImage() override;
  void InternalInitFieldDefs(TFieldDefs& defs) override;
  std::string MissingFieldMessage(const std::string& name) const override {
    return "Field '" + name + "' not found in table '" + tableName_ + "'";
  }

 private:
  enum TKeyIndex {
    kbLookup,
    kbRangeStart,
    kbRangeEnd,
    kbCurRangeStart,
    kbCurRangeEnd,
    kbSave,
    kbCount
  };
  struct TKeyBuffer {
    bool modified = false;
    int fieldCount = 0;
    std::vector<std::uint8_t> image;
    bool operator==(const TKeyBuffer&) const = default;
  };

  void CheckBrowseState();
  // Makes the index of `name` (or of `fields` when byFields) the active one;
  // when the table has none such, the index in use and both properties stay.
  void SwitchIndex(const std::string& name, const std::string& fields, bool byFields);
  // Runs `work` with a cursor: the open one, or one made for the moment.
  template <typename F>
  void WithTable(F&& work);
  void ReadIndexDefs(const TDataTable& table);
  void SelectIndex(bool keepRecord);
  void ClearKeyBuffers();
  TKeyBuffer& BeginKey(TKeyIndex kind, bool clear);
  void AssignKeyValues(TKeyBuffer& buffer, const std::vector<TVarRec>& values);
  bool SearchKey(bool nearest);
  bool SetCursorRange();
  void MasterChanged(TDataEvent event);
  void ApplyMasterRange();

  std::string tableName_;
  std::string indexName_;
  std::string indexFieldNames_;
  bool byFieldNames_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  TIndexDefs indexDefs_;
  std::vector<std::uint16_t> indexFields_;
  std::array<TKeyBuffer, kbCount> keys_;
  TKeyBuffer* keyBuffer_ = nullptr;
  int keyFieldCount_ = 0;
  TDataSource* masterSource_ = nullptr;
  int masterLink_ = 0;
  std::string masterFields_;
};

}  // namespace vorezi
