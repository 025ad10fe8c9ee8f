// Every index of one table as record writes, index builds and the table
// check use them: the key rules and the tree of each slot, the full-text
// index's words, and the key upkeep of one record's insert, change or
// delete.
//
// Each upkeep either completes or leaves every tree as it was: what must
// hold (unique keys free, old keys present) is checked for every index
// before the first tree changes, and a tree change that fails (a full file)
// undoes the ones made before it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"
#include "engine/index/TTextParameters.h"

namespace vorezi {

class TDataTable;
class TFieldDescriptor;

// One index: the definition copy with its key rules, and its tree.
struct TCursorIndex {
  int slot = 0;
  std::unique_ptr<TIndexKey> key;
  std::unique_ptr<TIndexTree> tree;
  std::vector<std::uint8_t> Key(const std::uint8_t* image) const;
};

using TKeyList = std::vector<std::vector<std::uint8_t>>;

// Thread contract: used by the thread of the table's session, one call at a
// time.
class TTableIndexes {
 public:
  // One tree change of an upkeep.
  struct TChange {
    TIndexTree* tree;
    std::vector<std::uint8_t> key;
    std::uint32_t record;
    bool remove;
  };
  using TChanges = std::vector<TChange>;
  // The value of a BLOB that a cursor holds open, for a record image whose
  // BLOB slot holds the open buffer's handle instead of a block number; null
  // when the handle names no open BLOB.
  using TOpenBlobValue = std::function<const std::vector<std::uint8_t>*(
      const TFieldDescriptor& field, const std::uint8_t* image)>;

  explicit TTableIndexes(TDataTable& table);

  // Memo fields of the full-text index take their words from the BLOB file,
  // or from the cursor's open BLOB when the image holds a handle.
  void SetOpenBlobValue(TOpenBlobValue value) { openBlobValue_ = std::move(value); }

  // (Re)reads the definitions from the table's index file.
  void Load();
  // Whether the index file's definitions are the ones loaded.
  bool Current() const;

  // Slots 0..SecondaryIndexCount in order.
  std::vector<TCursorIndex>& Indexes() { return indexes_; }
  TCursorIndex* At(int slot);
  // The full-text index when it indexes any field.
  TCursorIndex* Text() { return text_.key ? &text_ : nullptr; }

  // The full-text keys of a record: one per distinct word and field, in key
  // order.
  TKeyList TextKeys(const std::uint8_t* image) const;

  // 9729 VOREZI_KEYVIOL when a unique index already holds the key of image
  // (only indexes whose key differs from old's when old is given).
  void CheckUnique(const std::uint8_t* image, const std::uint8_t* old = nullptr);
  // Adds the keys of a new record, in slot order, the full-text keys last.
  void Insert(const std::uint8_t* image, std::uint32_t record) { Apply(PlanInsert(image, record)); }
  // Replaces the keys that differ between old and image.
  void Update(const std::uint8_t* old, const std::uint8_t* image, std::uint32_t record) {
    Apply(PlanUpdate(old, image, record));
  }
  // Removes every key of a record; 8965 VOREZI_INDEXCORRUPT, with nothing
  // changed, when one is missing.
  void Delete(const std::uint8_t* image, std::uint32_t record) { Apply(PlanDelete(image, record)); }

  // The same upkeep in two steps, for writes that plan every key change
  // before they change anything.
  TChanges PlanInsert(const std::uint8_t* image, std::uint32_t record) const;
  TChanges PlanUpdate(const std::uint8_t* old, const std::uint8_t* image,
                      std::uint32_t record) const;
  TChanges PlanDelete(const std::uint8_t* image, std::uint32_t record) const;
  // Checks that every removal's key is there, then applies the changes in
  // order; a failing one undoes those before it.
  void Apply(const TChanges& changes);

 private:
  // The text a field of the full-text index holds in the image (none for
  // NULL or an empty memo).
  bool FieldText(const TFieldDescriptor& field, const std::uint8_t* image, std::string& text) const;
  void PlanTextChanges(const std::uint8_t* old, const std::uint8_t* image, std::uint32_t record,
                       std::vector<TChange>& changes) const;

  TDataTable& table_;
  std::vector<TCursorIndex> indexes_;
  TCursorIndex text_;
  TTextParameters textParameters_;
  int loadedSecondaries_ = -1;
  TOpenBlobValue openBlobValue_;
};

}  // namespace vorezi
