/*
 * Adapts an engine table to the dataset component. It opens a cursor through the database, reads
 * field and index definitions, and picks the active index by name or by a list of leading fields.
 * Key buffers, one per TKeyIndex, hold record images that field writes fill while the state is
 * dsSetKey; FindKey, GotoNearest and the range methods hand those images to the cursor. A master
 * source's current values become both range bounds, so the table shows only matching detail rows.
 * The index must be selected before key buffers are sized, and ranges and key searches need browse
 * mode.
 */
#include "engine/components/TVOREZITable.h"

#include <algorithm>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/components/TDataSource.h"
#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZIEngine.h"
#include "engine/index/TIndexDefinition.h"
#include "engine/table/TDataTable.h"
#include "engine/util/Quietly.h"
#include "platform/AsciiText.h"
#include "platform/EDatabaseError.h"

namespace vorezi {
namespace {

// Splits a ';' list into trimmed names, dropping empty ones: "A; B;;C" gives A, B, C and "" gives
// none. Running while start <= size handles the last name after the final ';'.
std::vector<std::string> SplitFieldList(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    const std::string_view name =
        plat::TrimBlanks(std::string_view(list).substr(start, end - start));
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

std::string IndexFieldName(const TDataTable& table, std::uint16_t number) {
  // Key parts with no table field get fixed names. Any other number not found in the table gives
  // an empty string.
  if (number == kKeyFieldRecordID) return "RecordID";
  if (number == kKeyFieldRecordHash) return "RecordHash";
  const TFieldDescriptor* d = table.FieldByNumber(number);
  return d == nullptr ? std::string() : d->FieldName();
}

// Whether `list` names the same fields as the start of `fields` (whole
// field names, without regard to case).
bool IsLeadingFieldList(const std::vector<std::string>& fields,
                        const std::vector<std::string>& list) {
  // An empty list or one longer than the index never matches, so an empty IndexFieldNames selects
  // no index here.
  if (list.empty() || list.size() > fields.size()) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!plat::EqualsIgnoringAsciiCase(fields[i], list[i])) return false;
  }
  return true;
}

}  // namespace

TVOREZITable::TVOREZITable(TComponent* owner) : TVOREZIDBDataSet(owner) {}

TVOREZITable::~TVOREZITable() {
  MarkDestroying();
  // Closing errors are swallowed so the destructor does not throw; the master link is dropped
  // after.
  Quietly([&] { Close(); });
  SetMasterSource(nullptr);
}

std::string TVOREZITable::EngineVersion() const { return kComponentEngineVersion; }

// ---- Names and modes ---------------------------------------------------------------------

void TVOREZITable::SetTableName(const std::string& name) {
  CheckInactive();
  std::string value = name;
  // A path name is split at its last '/' or ':': "data/people" sets DatabaseName "data/" and
  // TableName "people".
  std::replace(value.begin(), value.end(), '\\', '/');
  if (TVOREZIDatabase::IsPathName(value)) {
    const std::size_t slash = value.find_last_of("/:");
    SetDatabaseName(value.substr(0, slash + 1));
    value = value.substr(slash + 1);
  }
  if (value == tableName_) return;
  tableName_ = value;
  // Field and index definitions of the former table no longer hold, so both are marked for
  // rereading.
  FieldDefsChanged();
  indexDefs_.SetUpdated(false);
}

void TVOREZITable::SetExclusive(bool v) {
  CheckInactive();
  exclusive_ = v;
}

void TVOREZITable::SetReadOnly(bool v) {
  CheckInactive();
  readOnly_ = v;
}

// ---- Definitions ------------------------------------------------------------------------------

template <typename F>
void TVOREZITable::WithTable(F&& work) {
  // An open table is used as it stands.
  if (HasCursor()) {
    work(Cursor().Table());
    return;
  }
  // Closed: the table is opened for the moment and closed again.
  const bool hadDatabase = Database() != nullptr;
  try {
    std::unique_ptr<TDataCursor> cursor = CreateCursor();
    work(cursor->Table());
    cursor->Close();
  } catch (...) {
    if (!hadDatabase) Quietly([&] { CloseDatabase(); });
    throw;
  }
  if (!hadDatabase) CloseDatabase();
}

void TVOREZITable::InternalInitFieldDefs(TFieldDefs& defs) {
  WithTable([&](const TDataTable& table) { FieldDefsFromTable(table, defs); });
}

void TVOREZITable::ReadIndexDefs(const TDataTable& table) {
  indexDefs_.Clear();
  for (int slot = 0; slot < table.IndexCount(); ++slot) {
    const TIndexDefinition& d = table.IndexDefinition(slot);
    // Slot 0 is the primary index and is kept even when empty; other empty slots are left out.
    if (slot > 0 && d.IsEmpty()) continue;
    TIndexDef def;
    // The primary index has no name, so an empty IndexName selects it.
    def.name = slot == 0 ? std::string() : d.Name();
    for (int i = 1; i <= d.FieldCount(); ++i) {
      if (!def.fields.empty()) def.fields += ';';
      // Fields are joined with ';', as in "LastName;FirstName", the same form SplitFieldList
      // reads.
      def.fields += IndexFieldName(table, d.FieldNumber(i));
    }
    if (slot == 0) def.options |= ixPrimary | ixUnique;
    if (d.Unique()) def.options |= ixUnique;
    if (d.Descending()) def.options |= ixDescending;
    if (d.CaseInsensitive()) def.options |= ixCaseInsensitive;
    if (d.TextIndex()) def.options |= ixTextIndex;
    indexDefs_.Add(std::move(def));
  }
  indexDefs_.SetUpdated(true);
}

TIndexDefs& TVOREZITable::IndexDefs() {
  // Read from the table only when marked stale, for example after a table name change or opening a
  // cursor.
  if (!indexDefs_.Updated()) WithTable([&](const TDataTable& table) { ReadIndexDefs(table); });
  return indexDefs_;
}

std::string TVOREZITable::IndexNameForFields(const std::string& fields) {
  const std::vector<std::string> wanted = SplitFieldList(fields);
  const TIndexDefs& defs = IndexDefs();
  const TIndexDef* prefixMatch = nullptr;
  for (const TIndexDef& def : defs) {
    // Descending, expression and text indexes never answer a field list.
    if ((def.options & (ixDescending | ixExpression | ixTextIndex)) != 0) continue;
    const std::vector<std::string> have = SplitFieldList(def.fields);
    if (!IsLeadingFieldList(have, wanted)) continue;
    // An exact match wins at once. Otherwise the first index that starts with the wanted fields is
    // used: for "Name" with indexes "Name;City" then "Name", the second is chosen.
    if (have.size() == wanted.size()) return def.name;
    if (prefixMatch == nullptr) prefixMatch = &def;
  }
  if (prefixMatch != nullptr) return prefixMatch->name;
  DatabaseError("No index for fields '" + fields + "'");
}

// ---- Index selection
// ------------------------------------------------------------------------------

void TVOREZITable::SetIndexName(const std::string& name) {
  // Switching from field names to an equal IndexName still reselects, because the lookup mode
  // changes.
  if (!byFieldNames_ && name == indexName_) return;
  SwitchIndex(name, {}, false);
}

void TVOREZITable::SetIndexFieldNames(const std::string& fields) {
  if (byFieldNames_ && fields == indexFieldNames_) return;
  // An empty field list falls back to selection by IndexName, which is empty here, meaning the
  // primary index.
  SwitchIndex({}, fields, !fields.empty());
}

void TVOREZITable::SwitchIndex(const std::string& name, const std::string& fields, bool byFields) {
  // Changing the index while editing or entering keys is refused.
  if (Active()) CheckBrowseState();
  const std::string oldFields = indexFieldNames_;
  const std::string oldName = indexName_;
  const bool oldBy = byFieldNames_;
  indexName_ = name;
  indexFieldNames_ = fields;
  byFieldNames_ = byFields;
  // While closed only the settings are stored; CursorOpened applies them.
  if (!Active()) return;
  // An index the table does not have leaves the one in use as it was.
  try {
    SelectIndex(true);
  } catch (...) {
    // The old settings come back so the properties keep describing the index the cursor still
    // uses.
    indexFieldNames_ = oldFields;
    indexName_ = oldName;
    byFieldNames_ = oldBy;
    throw;
  }
}

void TVOREZITable::CheckBrowseState() {
  if (State() != TDataSetState::dsBrowse) DatabaseError("Dataset not in browse mode");
}

void TVOREZITable::SelectIndex(bool keepRecord) {
  TDataCursor& c = Cursor();
  const std::string name = byFieldNames_ ? IndexNameForFields(indexFieldNames_) : indexName_;
  // The cursor is put on the shown record first, so Resync after the switch keeps that record
  // current.
  if (keepRecord && HasRecord()) InternalSetToRecord();
  try {
    c.SetIndexByName(name);
  } catch (const EVOREZIEngineError& e) {
    // An IndexName the table has no index of is the component's error.
    if (byFieldNames_ || e.ErrorCode() != VOREZI_INVALIDINDEXNAME) throw;
    DatabaseError("Index '" + name + "' not found");
  }
  indexFields_.clear();
  if (const TIndexKey* key = c.ActiveKey()) {
    const TIndexDefinition& d = key->Definition();
    // Field numbers of the active key drive IndexField and the index field count; with no active
    // key the list stays empty.
    for (int i = 1; i <= d.FieldCount(); ++i) indexFields_.push_back(d.FieldNumber(i));
  }
  // Key buffers are resized to the record size and emptied, because keys built for the former
  // index no longer apply.
  ClearKeyBuffers();
  // From CursorOpened the master range is applied by the caller instead.
  if (!keepRecord) return;
  ApplyMasterRange();
  if (State() == TDataSetState::dsBrowse) Resync();
}

// ---- Opening
// ----------------------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TVOREZITable::CreateCursor() {
  TVOREZIDatabase& db = OpenDatabase();
  if (tableName_.empty()) DatabaseError("Missing table name");
  TTableRequest request;
  request.name = tableName_;
  request.exclusive = exclusive_;
  auto cursor = std::make_unique<TDataCursor>(db.Handle(), request);
  return cursor;
}

void TVOREZITable::CursorOpened() {
  // A read-only table marks the component read-only.
  if (Cursor().Table().ReadOnly()) readOnly_ = true;
  indexDefs_.SetUpdated(false);
  SelectIndex(false);
  if (masterSource_ != nullptr) ApplyMasterRange();
}

void TVOREZITable::CursorClosing() {
  keyBuffer_ = nullptr;
  indexFields_.clear();
  // Resetting the buffers empties their images; ClearKeyBuffers sizes them again when the next
  // cursor opens.
  for (TKeyBuffer& k : keys_) k = TKeyBuffer{};
}

// ---- Key buffers
// ----------------------------------------------------------------------------------

void TVOREZITable::ClearKeyBuffers() {
  const std::size_t size = Cursor().Table().RecordSize();
  for (TKeyBuffer& k : keys_) {
    k.modified = false;
    k.fieldCount = 0;
    // Each key is a whole record image of zeros into which only the key fields are written.
    k.image.assign(size, 0);
  }
}

std::uint8_t* TVOREZITable::StateImage() {
  // While entering a key, field reads and writes go to the key buffer's image instead of the
  // record buffer.
  if (State() == TDataSetState::dsSetKey && keyBuffer_ != nullptr) return keyBuffer_->image.data();
  return TVOREZIDBDataSet::StateImage();
}

void TVOREZITable::SetFieldData(TField& field, const TFieldValue& value) {
  TVOREZIDBDataSet::SetFieldData(field, value);
  // Marks the key as given, so SetCursorRange passes this bound to the cursor.
  if (State() == TDataSetState::dsSetKey && keyBuffer_ != nullptr) keyBuffer_->modified = true;
}

TField& TVOREZITable::IndexField(int i) const {
  if (i < 0 || i >= IndexFieldCount()) DatabaseError("Field index out of range");
  const std::uint16_t number = indexFields_[static_cast<std::size_t>(i)];
  // RecordID and RecordHash have no dataset field and always give the error below; calculated
  // fields are never key fields.
  if (number != kKeyFieldRecordID && number != kKeyFieldRecordHash) {
    for (TField* f : Fields()) {
      if (f->FieldNo() == number && !f->Calculated()) return *f;
    }
  }
  DatabaseError("Cannot access index field '" + IndexFieldName(Cursor().Table(), number) + "'");
}

int TVOREZITable::KeyFieldCount() const {
  // While a key is being entered, the count belongs to that buffer.
  return keyBuffer_ != nullptr ? keyBuffer_->fieldCount : keyFieldCount_;
}

void TVOREZITable::SetKeyFieldCount(int count) {
  keyFieldCount_ = count;
  if (keyBuffer_ != nullptr) keyBuffer_->fieldCount = count;
}

TVOREZITable::TKeyBuffer& TVOREZITable::BeginKey(TKeyIndex kind, bool clear) {
  CheckBrowseMode();
  TKeyBuffer& k = keys_[kind];
  // A copy of the buffer as it was is kept in kbSave before it is changed.
  keys_[kbSave] = k;
  if (clear) {
    std::fill(k.image.begin(), k.image.end(), 0);
    k.fieldCount = 0;
    k.modified = false;
  }
  keyBuffer_ = &k;
  SetState(TDataSetState::dsSetKey);
  return k;
}

void TVOREZITable::SetKey() { BeginKey(kbLookup, true); }
void TVOREZITable::EditKey() { BeginKey(kbLookup, false); }
void TVOREZITable::SetRangeStart() { BeginKey(kbRangeStart, true); }
void TVOREZITable::SetRangeEnd() { BeginKey(kbRangeEnd, true); }
void TVOREZITable::EditRangeStart() { BeginKey(kbRangeStart, false); }
void TVOREZITable::EditRangeEnd() { BeginKey(kbRangeEnd, false); }

// Fewer values than index fields search on a leading part: with index "LastName;FirstName", values
// {"Smith"} set fieldCount 1, so only LastName is compared.
void TVOREZITable::AssignKeyValues(TKeyBuffer& buffer, const std::vector<TVarRec>& values) {
  if (IndexFieldCount() == 0) DatabaseError("No fields defined for the current index");
  if (static_cast<int>(values.size()) > IndexFieldCount())
    DatabaseError("Field index out of range");
  std::fill(buffer.image.begin(), buffer.image.end(), 0);
  TKeyBuffer* saved = keyBuffer_;
  keyBuffer_ = &buffer;
  // The temporary dsSetKey state, with keyBuffer_ aimed at the buffer, makes SetValue write into
  // its image through StateImage.
  const TDataSetState state = SetTempState(TDataSetState::dsSetKey);
  try {
    for (std::size_t i = 0; i < values.size(); ++i)
      IndexField(static_cast<int>(i)).SetValue(values[i]);
  } catch (...) {
    // State and the current key buffer are restored on both paths, so a bad value leaves the
    // dataset as it was.
    RestoreState(state);
    keyBuffer_ = saved;
    throw;
  }
  RestoreState(state);
  keyBuffer_ = saved;
  buffer.fieldCount = static_cast<int>(values.size());
  buffer.modified = true;
}

bool TVOREZITable::SearchKey(bool nearest) {
  CheckBrowseMode();
  // Ends key entry, so later field writes go to records again.
  keyBuffer_ = nullptr;
  if (IndexFieldCount() == 0) DatabaseError("No fields defined for the current index");
  DoBeforeScroll();
  CursorPosChanged();
  const TKeyBuffer& k = keys_[kbLookup];
  const bool found = Cursor().FindKey(false, k.image.data(), nullptr, 0, nearest, k.fieldCount);
  if (nearest) {
    // A nearest search always lands on a row and is reported as found.
    Resync();
    DoAfterScroll();
    return true;
  }
  // A miss leaves the row shown as it was; the next move goes on from where
  // the search left the cursor.
  if (!found || !ShowCurrent()) return false;
  DoAfterScroll();
  return true;
}

bool TVOREZITable::GotoKey() { return SearchKey(false); }

void TVOREZITable::GotoNearest() { SearchKey(true); }

bool TVOREZITable::FindKey(const std::vector<TVarRec>& values) {
  CheckBrowseMode();
  AssignKeyValues(keys_[kbLookup], values);
  return GotoKey();
}

void TVOREZITable::FindNearest(const std::vector<TVarRec>& values) {
  CheckBrowseMode();
  AssignKeyValues(keys_[kbLookup], values);
  GotoNearest();
}

// ---- Ranges
// ---------------------------------------------------------------------------------------

bool TVOREZITable::SetCursorRange() {
  TKeyBuffer& start = keys_[kbRangeStart];
  TKeyBuffer& end = keys_[kbRangeEnd];
  if (start == keys_[kbCurRangeStart] && end == keys_[kbCurRangeEnd] && Cursor().RangeActive())
    return false;
  const int all = IndexFieldCount();
  // A count of zero means all index fields.
  const int startFields = start.fieldCount == 0 ? all : start.fieldCount;
  const int endFields = end.fieldCount == 0 ? all : end.fieldCount;
  // A bound that was never given goes to the cursor as null, not as a zeroed image.
  Cursor().SetRange(false, start.modified ? start.image.data() : nullptr, startFields,
                    end.modified ? end.image.data() : nullptr, endFields);
  // Remembered so a later call with the same bounds and an active range returns false and does not
  // move the cursor.
  keys_[kbCurRangeStart] = start;
  keys_[kbCurRangeEnd] = end;
  return true;
}

void TVOREZITable::ApplyRange() {
  CheckBrowseMode();
  keyBuffer_ = nullptr;
  if (IndexFieldCount() == 0) DatabaseError("No fields defined for the current index");
  // The cursor moves to the first row only when the range actually changed.
  if (SetCursorRange()) First();
}

void TVOREZITable::SetRange(const std::vector<TVarRec>& startValues,
                            const std::vector<TVarRec>& endValues) {
  CheckBrowseMode();
  AssignKeyValues(keys_[kbRangeStart], startValues);
  AssignKeyValues(keys_[kbRangeEnd], endValues);
  ApplyRange();
}

void TVOREZITable::CancelRange() {
  CheckBrowseMode();
  keyBuffer_ = nullptr;
  if (!Cursor().RangeActive()) return;
  // Placing the cursor on the shown record first lets Resync keep it after the range is removed.
  if (HasRecord()) InternalSetToRecord();
  Cursor().CancelRange();
  for (TKeyIndex k : {kbRangeStart, kbRangeEnd, kbCurRangeStart, kbCurRangeEnd}) {
    std::fill(keys_[k].image.begin(), keys_[k].image.end(), 0);
    keys_[k].fieldCount = 0;
    keys_[k].modified = false;
  }
  Resync();
}

// ---- Master-detail
// ---------------------------------------------------------------------------------

void TVOREZITable::SetMasterSource(TDataSource* source) {
  if (source == masterSource_) return;
  // Following the masters of masters must never come back here.
  CheckMasterLink(source);
  // The link id returned by AddLink is needed to remove the callback from the old source; 0 means
  // no link.
  if (masterSource_ != nullptr) masterSource_->RemoveLink(masterLink_);
  masterSource_ = source;
  masterLink_ = 0;
  if (masterSource_ != nullptr) {
    masterLink_ = masterSource_->AddLink([this](TDataEvent event) { MasterChanged(event); });
  }
  if (Active()) ApplyMasterRange();
}

void TVOREZITable::SetMasterFields(const std::string& fields) {
  masterFields_ = fields;
  if (Active()) ApplyMasterRange();
}

void TVOREZITable::MasterChanged(TDataEvent event) {
  if (event == TDataEvent::deSourceDestroyed) {
    // The source is going away, so its link is dropped without calling RemoveLink on it.
    masterSource_ = nullptr;
    masterLink_ = 0;
    return;
  }
  if (event != TDataEvent::deDataSetChange && event != TDataEvent::deDataSetScroll) return;
  // Master moves are ignored while this table is closed or being edited.
  if (!Active() || State() != TDataSetState::dsBrowse) return;
  ApplyMasterRange();
}

// The detail shows the rows whose leading index fields equal the master's
// current values of MasterFields.
void TVOREZITable::ApplyMasterRange() {
  if (masterSource_ == nullptr || masterFields_.empty() || !HasCursor()) return;
  TDataSet* master = masterSource_->DataSet();
  if (master == nullptr || !master->Active()) return;
  std::vector<TVarRec> values;
  for (const std::string& name : SplitFieldList(masterFields_))
    values.emplace_back(master->FieldByName(name).Value());
  // The same values as both bounds give a range of equal keys: master field CustNo at 42 shows
  // only detail rows whose first index field is 42.
  AssignKeyValues(keys_[kbRangeStart], values);
  AssignKeyValues(keys_[kbRangeEnd], values);
  SetCursorRange();
  // Only a browsing table is moved to its first detail row; CursorOpened calls this before the
  // table starts browsing.
  if (State() == TDataSetState::dsBrowse) First();
}

}  // namespace vorezi
