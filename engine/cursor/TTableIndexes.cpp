/*
 * Builds each index's key rules and tree from the table's index file, derives full-text keys from
 * a record's string and memo fields, and keeps every tree in step with a record's insert, change
 * or delete. The constructor calls Load, and Current later tells whether the index file's
 * secondary count still matches what was loaded. The Plan functions only list tree changes (key,
 * record, add or remove) without touching any tree. Apply first checks every listed removal
 * against its tree, then performs the changes in order, undoing the ones already made if a later
 * one throws.
 */
#include "engine/cursor/TTableIndexes.h"

#include <algorithm>
#include <cstring>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/blob/TBlobBuffer.h"
#include "engine/cursor/TextWords.h"
#include "engine/data/FieldCodec.h"
#include "engine/table/TDataTable.h"
#include "engine/util/ByteOrder.h"
#include "engine/util/Quietly.h"

namespace vorezi {

std::vector<std::uint8_t> TCursorIndex::Key(const std::uint8_t* image) const {
  // The buffer is sized to the key's full length, so every key of one index has the same size and
  // can be compared byte for byte.
  std::vector<std::uint8_t> k(key->KeyLength());
  key->BuildKey(image, k.data());
  return k;
}

TTableIndexes::TTableIndexes(TDataTable& table) : table_(table) { Load(); }

void TTableIndexes::Load() {
  TIndexFile& file = table_.IndexFile();
  indexes_.clear();
  // Reset so that after a reload where the full-text index has no fields, Text() returns null and
  // no old words remain.
  text_ = TCursorIndex{};
  // Slot 0 is the primary index, so indexes_ ends with secondaries + 1 entries: with 2 secondaries
  // it holds slots 0, 1 and 2.
  const int secondaries = std::min<int>(file.SecondaryIndexCount(), kMaxSecondaryIndexes);
  auto make = [&](int slot) {
    TCursorIndex index;
    index.slot = slot;
    index.key = std::make_unique<TIndexKey>(table_.Engine(), file.IndexDefinition(slot),
                                            table_.DataFile().Fields(), table_.LocaleID());
    index.tree = std::make_unique<TIndexTree>(file, slot, *index.key);
    return index;
  };
  for (int slot = 0; slot <= secondaries; ++slot) indexes_.push_back(make(slot));
  // The full-text index is built, and its word parameters read, only when its definition names at
  // least one field.
  if (file.IndexDefinition(kTextIndexSlot).FieldCount() > 0) {
    text_ = make(kTextIndexSlot);
    textParameters_ = file.ReadTextParameters();
  }
  // Current compares this count, capped the same way, with the file's count.
  loadedSecondaries_ = secondaries;
}

bool TTableIndexes::Current() const {
  return loadedSecondaries_ ==
         std::min<int>(table_.IndexFile().SecondaryIndexCount(), kMaxSecondaryIndexes);
}

TCursorIndex* TTableIndexes::At(int slot) {
  // The full-text index is held apart from indexes_, so the loop below would never find its slot.
  if (slot == kTextIndexSlot) return Text();
  for (TCursorIndex& index : indexes_) {
    if (index.slot == slot) return &index;
  }
  return nullptr;
}

TKeyList TTableIndexes::TextKeys(const std::uint8_t* image) const {
  TKeyList keys;
  if (!text_.key) return keys;
  const TIndexDefinition& d = text_.key->Definition();
  std::int32_t recordId = 0;
  // The record id is the four bytes at offset 5 of the image, copied as they are; it goes into
  // every text key of the record.
  std::memcpy(&recordId, image + 5, 4);
  for (int i = 1; i <= d.FieldCount(); ++i) {
    const std::uint16_t number = d.FieldNumber(i);
    const TFieldDescriptor* field = table_.FieldByNumber(number);
    if (field == nullptr) continue;
    std::string text;
    if (!FieldText(*field, image, text)) continue;
    // The engine's hooks may rewrite the text and drop words of it.
    TDataEngine& engine = table_.Engine();
    const std::string fieldName = field->FieldName();
    // The filter hook gets the text by reference and may rewrite it before it is split into words.
    if (engine.OnTextIndexFilter())
      engine.OnTextIndexFilter()(engine, table_.TableName(), fieldName, text);
    for (const std::string& word : TextIndexWords(text, textParameters_)) {
      if (engine.OnTextIndexTokenFilter()) {
        bool include = true;
        engine.OnTextIndexTokenFilter()(engine, table_.TableName(), fieldName, word, include);
        if (!include) continue;
      }
      std::vector<std::uint8_t> k(kTextKeyLength);
      // One fixed-length key per word, built from the field number, the word and the record id.
      text_.key->BuildTextKey(number, word, recordId, k.data());
      keys.push_back(std::move(k));
    }
  }
  const TIndexKey& rules = *text_.key;
  // Sorting and removing neighbours that compare equal under the key's own rules leaves one key
  // per word and field, even when the same word appears several times in one field.
  std::sort(keys.begin(), keys.end(),
            [&](const auto& a, const auto& b) { return rules.Compare(a.data(), b.data()) < 0; });
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [&](const auto& a, const auto& b) {
                           return rules.Compare(a.data(), b.data()) == 0;
                         }),
             keys.end());
  return keys;
}

bool TTableIndexes::FieldText(const TFieldDescriptor& field, const std::uint8_t* image,
                              std::string& text) const {
  if (field.FieldType() == kFieldTypeString) {
    TFieldValue value = GetFieldValue(field, image);
    if (value.IsNull()) return false;
    text = std::move(value.text);
    return true;
  }
  if (!field.IsMemo()) return false;
  const std::uint8_t* slot = image + field.FieldOffset() + 1;
  const auto first = static_cast<std::int32_t>(LoadU32LE(slot));
  // A negative first value means the slot holds an open BLOB's handle, so the text comes from
  // openBlobValue_; a null result raises VOREZI_INVALIDBLOBHANDLE.
  if (first < 0) {
    const std::vector<std::uint8_t>* value =
        openBlobValue_ ? openBlobValue_(field, image) : nullptr;
    if (value == nullptr)
      table_.RaiseError({.code = VOREZI_INVALIDBLOBHANDLE, .fieldName = field.FieldName()});
    text.assign(value->begin(), value->end());
  } else {
    TBlobFile* file = table_.BlobFile();
    // A first value of 0 (or a table with no BLOB file) gives no words.
    if (first == 0 || file == nullptr) return false;
    TBlobBuffer buffer(*file, field, LoadU32LE(image + 1), TBlobOpenMode::Internal);
    try {
      buffer.Load(static_cast<std::uint32_t>(first),
                  static_cast<std::int32_t>(LoadU32LE(slot + 4)));
    } catch (const EVOREZIEngineError&) {
      // A memo that cannot be read gives no words: the record can still be
      // changed, deleted and given its other keys (an index rebuild would
      // otherwise delete it), and the table's repair mends the chain.
      return false;
    }
    text.assign(buffer.Value().begin(), buffer.Value().end());
  }
  // An empty text gives no words, in the same way as NULL.
  return !text.empty();
}

void TTableIndexes::CheckUnique(const std::uint8_t* image, const std::uint8_t* old) {
  for (TCursorIndex& index : indexes_) {
    // The primary index is always checked; a secondary index is checked only when its key is
    // unique.
    if (index.slot != kPrimaryIndexSlot && !index.key->Unique()) continue;
    const std::vector<std::uint8_t> k = index.Key(image);
    // On a change, an index whose key stays the same is skipped, since the record already owns
    // that key.
    if (old != nullptr && index.Key(old) == k) continue;
    index.tree->CheckUnique(k.data());
  }
}

TTableIndexes::TChanges TTableIndexes::PlanInsert(const std::uint8_t* image,
                                                  std::uint32_t record) const {
  TChanges changes;
  for (const TCursorIndex& index : indexes_)
    changes.push_back({index.tree.get(), index.Key(image), record, false});
  PlanTextChanges(nullptr, image, record, changes);
  return changes;
}

TTableIndexes::TChanges TTableIndexes::PlanUpdate(const std::uint8_t* old,
                                                  const std::uint8_t* image,
                                                  std::uint32_t record) const {
  TChanges changes;
  for (const TCursorIndex& index : indexes_) {
    std::vector<std::uint8_t> before = index.Key(old);
    std::vector<std::uint8_t> after = index.Key(image);
    // An unchanged key adds nothing; a changed one adds its removal, then its insertion. If only
    // slot 1 changes, the list is [remove old1, add new1] plus any text differences.
    if (before == after) continue;
    changes.push_back({index.tree.get(), std::move(before), record, true});
    changes.push_back({index.tree.get(), std::move(after), record, false});
  }
  PlanTextChanges(old, image, record, changes);
  return changes;
}

TTableIndexes::TChanges TTableIndexes::PlanDelete(const std::uint8_t* image,
                                                  std::uint32_t record) const {
  TChanges changes;
  for (const TCursorIndex& index : indexes_)
    changes.push_back({index.tree.get(), index.Key(image), record, true});
  // Passing the image as the old record and null as the new one turns every text key into a
  // removal.
  PlanTextChanges(image, nullptr, record, changes);
  return changes;
}

void TTableIndexes::PlanTextChanges(const std::uint8_t* old, const std::uint8_t* image,
                                    std::uint32_t record, std::vector<TChange>& changes) const {
  if (!text_.key) return;
  // Only keys found in just one of the two lists give a change: a word kept across an update is
  // left untouched in the tree.
  const TKeyList before = old != nullptr ? TextKeys(old) : TKeyList{};
  const TKeyList after = image != nullptr ? TextKeys(image) : TKeyList{};
  for (const auto& k : before) {
    if (std::find(after.begin(), after.end(), k) == after.end()) {
      changes.push_back({text_.tree.get(), k, record, true});
    }
  }
  for (const auto& k : after) {
    if (std::find(before.begin(), before.end(), k) == before.end()) {
      changes.push_back({text_.tree.get(), k, record, false});
    }
  }
}

void TTableIndexes::Apply(const TChanges& changes) {
  // A key to remove that is not there means the tree no longer matches the
  // records: say so before anything changes.
  for (const TChange& c : changes) {
    // Checked for every change before any tree is touched, so a corrupt index raises
    // VOREZI_INDEXCORRUPT with nothing changed.
    if (c.remove && !c.tree->KeyExists(c.key.data())) {
      table_.IndexFile().RaiseIndexError(VOREZI_INDEXCORRUPT);
    }
  }
  // done counts the changes already made, so the undo reverses exactly those: if the third change
  // throws, done is 2 and changes 1 and 0 are undone.
  std::size_t done = 0;
  try {
    for (; done < changes.size(); ++done) {
      const TChange& c = changes[done];
      if (c.remove) {
        c.tree->Delete(c.key.data());
      } else {
        c.tree->Insert(c.key.data(), c.record);
      }
    }
  } catch (...) {
    // Each tree change is all or nothing; undo the ones that were made.
    while (done > 0) {
      // The undo runs in reverse order, each step doing the inverse change through Quietly, and
      // the original exception is then rethrown.
      --done;
      const TChange& c = changes[done];
      Quietly([&] {
        if (c.remove) {
          c.tree->Insert(c.key.data(), c.record);
        } else {
          c.tree->Delete(c.key.data());
        }
      });
    }
    throw;
  }
}

}  // namespace vorezi
