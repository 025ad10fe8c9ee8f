/*
 * Checks, lists and prints a table's index file against its data file. Each public function builds
 * its own read-only TIndexFile with OpenIndexFile, opens it and closes it when done.
 * VerifyIndexFile checks the file header and then calls CheckIndexTrees. CheckIndexTrees walks
 * every index tree, collects each key and record pair into a sorted set, and hands the tree's
 * pages to TIndexPageOwners. It then rebuilds the expected keys from every readable record and
 * compares the two sets in both directions. PrintIndexKeys dumps the entries of one index or of
 * all of them, and PrintIndexList describes each index definition.
 */
#include "tools/vorezi/IndexCommands.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/data/TDataFile.h"
#include "engine/index/TIndexFile.h"
#include "engine/index/TIndexPageOwners.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"
#include "tools/vorezi/TableSchema.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

namespace {

// Faults listed per index before the rest are only counted.
constexpr int kMaxListedFaults = 20;

using TKeyBytes = std::vector<std::uint8_t>;

// An index entry as the checks collect it: its key bytes and its record.
using TKeyEntry = std::pair<TKeyBytes, std::uint32_t>;

// Entries in bytewise key order (a shorter key before the longer one it
// starts), then by record: the order of the pair itself, compared with one
// bounded memcmp.
struct TKeyEntryOrder {
  // For example, key {0x41} sorts before {0x41,0x42}: the memcmp over the one shared byte gives 0,
  // so the shorter key goes first. When both keys are empty, the common length of 0 skips memcmp
  // entirely.
  bool operator()(const TKeyEntry& a, const TKeyEntry& b) const {
    const std::size_t common = std::min(a.first.size(), b.first.size());
    const int c = common == 0 ? 0 : std::memcmp(a.first.data(), b.first.data(), common);
    if (c != 0) return c < 0;
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return a.second < b.second;
  }
};
using TKeyEntrySet = std::set<TKeyEntry, TKeyEntryOrder>;

// For example, "data/t.dat" gives folder "data" and base "t.dat". A bare "t.dat" uses "." as its
// folder; the engine then joins folder and base with its index extension.
std::string IndexFilePath(const TDataEngine& engine, const std::string& dataPath) {
  const std::size_t slash = dataPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : dataPath.substr(0, slash);
  const std::string base = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
  return engine.TableFileName(folder, base, engine.TableIndexExtension());
}

// The returned file is configured but not opened, so callers must still call OpenIndexFile. A
// cipher is set only when the data file is encrypted, and the page size comes from the data
// header.
std::unique_ptr<TIndexFile> OpenIndexFile(TDataFile& data, const std::string& dataPath,
                                          TTableCacheHooks* hooks) {
  auto file = std::make_unique<TIndexFile>(hooks, data.Registry());
  file->SetName(IndexFilePath(data.Engine(), dataPath));
  file->SetPageSize(data.Header().IndexPageSize());
  file->SetCipher(data.Encrypted() ? data.TablePassword().CipherState() : nullptr);
  file->SetFields(&data.Fields());
  file->SetReadOnly(true);
  return file;
}

// The slots that hold an index: the primary, the secondary ones and the
// full-text index when it has fields or a tree.
std::vector<int> IndexSlots(const TIndexFile& file) {
  std::vector<int> slots;
  // Slots run from 0 up to the secondary count, capped at kMaxSecondaryIndexes; a count of 2 gives
  // slots 0, 1 and 2.
  for (int s = 0; s <= std::min<int>(file.SecondaryIndexCount(), kMaxSecondaryIndexes); ++s)
    slots.push_back(s);
  if (file.RootPage(kTextIndexSlot) != 0 ||
      file.IndexDefinition(kTextIndexSlot).FieldCount() != 0) {
    slots.push_back(kTextIndexSlot);
  }
  return slots;
}

std::string IndexLabel(const TIndexFile& file, int slot) {
  return TIndexPageOwners::SlotLabel(file, slot);
}

// The primary index has no stored name; the tool calls it this.
constexpr std::string_view kPrimaryIndexLabel = "Primary";

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  return BytesToHex(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

}  // namespace

bool VerifyIndexFile(TDataFile& data, const std::string& dataPath, TTableCacheHooks* hooks,
                     const std::function<void(const std::string&)>& print) {
  std::unique_ptr<TIndexFile> file = OpenIndexFile(data, dataPath, hooks);
  // A table without its index file has lost what it had beyond the primary
  // index (its secondary indexes and their uniqueness), which no check of
  // the data file can bring back: a fault, whatever the records say.
  if (!file->Exists()) {
    // A missing file is reported through print and is never opened.
    print("The index file " + file->GetName() + " is missing: " + kLostIndexFileAdvice);
    return false;
  }
  try {
    // An open failure is printed and becomes a false result instead of propagating.
    file->OpenIndexFile();
  } catch (const EVOREZIEngineError& e) {
    print(std::string("Index file cannot be opened: ") + e.what());
    return false;
  }
  // The tree check runs even when the header check fails, so every fault is listed before the two
  // results are combined.
  const bool headerClean = file->VerifyFile(print, true);
  const bool treesClean = CheckIndexTrees(data, *file, print);
  file->Close();
  return headerClean && treesClean;
}

bool CheckIndexTrees(TDataFile& data, TIndexFile& indexFile,
                     const std::function<void(const std::string&)>& print) {
  TIndexFile* file = &indexFile;
  bool clean = true;
  const std::uint32_t locale = data.Header().LocaleID();

  struct TIndexWalk {
    int slot;
    std::unique_ptr<TIndexKey> key;
    TKeyEntrySet entries;
  };
  std::vector<TIndexWalk> walks;
  // Any fault the page owners report goes through this callback, which also clears clean.
  TIndexPageOwners owners(*file, [&](const std::string& message) {
    print(message);
    clean = false;
  });

  for (int slot : IndexSlots(*file)) {
    const std::string label = IndexLabel(*file, slot);
    // A slot with an invalid root gets no walk, so it is also left out of the comparison with the
    // records.
    if (!file->ValidPageNumber(file->RootPage(slot))) continue;  // reported above
    TIndexWalk walk{slot, nullptr, {}};
    try {
      walk.key = std::make_unique<TIndexKey>(file->Engine(), file->IndexDefinition(slot),
                                             data.Fields(), locale);
      TIndexTree tree(*file, slot, *walk.key);
      int faults = 0, orderFaults = 0;
      std::vector<std::uint32_t> pages = tree.CheckTree(
          [&](const std::string& fault) {
            // Order faults are recognised by their message text and counted even past the listing
            // limit.
            if (fault.find("out of order") != std::string::npos) ++orderFaults;
            if (++faults <= kMaxListedFaults) print(fault);
          },
          [&](const std::uint8_t* k, std::uint32_t r) {
            // Each entry is copied at the key's fixed length; the set keeps only one copy of an
            // identical key and record pair.
            walk.entries.emplace(TKeyBytes(k, k + walk.key->KeyLength()), r);
          });
      // With 25 faults, 20 are printed, followed by "... and 5 more faults".
      if (faults > kMaxListedFaults)
        print("... and " + std::to_string(faults - kMaxListedFaults) + " more faults in the " +
              label);
      if (faults > 0) clean = false;
      if (!walk.key->OrderIsExact()) {
        print("The order of the string keys of the " + label +
              " is not judged: this system has no exact " + "comparison for locale " +
              std::to_string(locale));
      }
      // This advice is given only when the table has a nonzero locale.
      if (orderFaults > 0 && locale != 0) {
        print("The " + label + " is not in the Windows order of locale " + std::to_string(locale) +
              " (an earlier version of this engine built such indexes with another collation); "
              "Windows " +
              "programs may miss records in it until repair rebuilds it");
      }
      // Pages are claimed only once the walk finished without throwing.
      owners.ClaimTree(pages, label);
    } catch (const EVOREZIEngineError& e) {
      print("The " + label + " cannot be read: " + e.what());
      clean = false;
      // A tree that throws is not added to walks, so it is never compared with the records.
      continue;
    }
    walks.push_back(std::move(walk));
  }
  // Runs only after every readable tree has claimed its pages, so the lost-page check sees all of
  // them.
  owners.CheckChainsAndLostPages();

  // Each index holds exactly the keys of the live records. Keys are built
  // from field offsets, which a damaged field layout cannot be trusted with.
  if (!data.LayoutIsSound()) {
    print("The indexes were not compared with the records: the table's field layout is damaged");
    // This returns false even when every tree was clean.
    return false;
  }
  std::vector<TIndexWalk*> regular;
  for (TIndexWalk& w : walks) {
    // The full-text index is left out of the comparison with the records.
    if (w.slot != kTextIndexSlot) regular.push_back(&w);
  }
  std::vector<TKeyEntrySet> expected(regular.size());
  std::vector<std::uint8_t> image;
  // Record slots are numbered from 1 to SlotsInFile; a slot that ReadRecord rejects adds no
  // expected keys.
  for (std::uint32_t slot = 1, slots = data.SlotsInFile(); slot <= slots; ++slot) {
    if (!data.ReadRecord(slot, image)) continue;
    for (std::size_t i = 0; i < regular.size(); ++i) {
      // expected[i] is built in parallel with regular[i], one key per record per index.
      TKeyBytes k(regular[i]->key->KeyLength());
      regular[i]->key->BuildKey(image.data(), k.data());
      expected[i].emplace(std::move(k), slot);
    }
  }
  for (std::size_t i = 0; i < regular.size(); ++i) {
    const std::string label = IndexLabel(*file, regular[i]->slot);
    int listed = 0, faults = 0;
    auto report = [&](const std::string& message) {
      ++faults;
      if (++listed <= kMaxListedFaults) print(message);
    };
    // The first pass finds records that have no entry in the index; the second pass finds entries
    // that match no record. Both passes look up exact key and record pairs in sets ordered by
    // TKeyEntryOrder.
    for (const auto& [k, record] : expected[i]) {
      if (regular[i]->entries.count({k, record}) == 0) {
        report("Record " + std::to_string(record) + " has no entry with its key " +
               Hex(k.data(), k.size()) + " in the " + label);
      }
    }
    for (const auto& [k, record] : regular[i]->entries) {
      if (expected[i].count({k, record}) == 0) {
        report("The " + label + " holds key " + Hex(k.data(), k.size()) + " for record " +
               std::to_string(record) + ", which has no live record with that key");
      }
    }
    if (faults > kMaxListedFaults)
      print("... and " + std::to_string(faults - kMaxListedFaults) + " more differences in the " +
            label);
    if (faults > 0) clean = false;
  }
  return clean;
}

bool PrintIndexKeys(TDataFile& data, const std::string& dataPath, TTableCacheHooks* hooks,
                    const TKeysRequest& request, std::ostream& out,
                    const std::function<void(const std::string&)>& fault) {
  std::unique_ptr<TIndexFile> file = OpenIndexFile(data, dataPath, hooks);
  // Unlike VerifyIndexFile, an open failure here propagates to the caller.
  file->OpenIndexFile();
  std::vector<int> slots;
  if (request.all) {
    slots = IndexSlots(*file);
  } else {
    // The name is matched first against the full-text index name, then through FindIndex, and last
    // against the "Primary" label.
    int slot = SameIndexName(request.indexName, kTextIndexName)
                   ? kTextIndexSlot
                   : file->FindIndex(request.indexName);
    // The primary index by the name --all heads it with.
    if (slot < 0 && SameIndexName(request.indexName, kPrimaryIndexLabel)) slot = kPrimaryIndexSlot;
    // A name that matched none of the three is reported through the file's index-name error.
    if (slot < 0) file->RaiseIndexError(VOREZI_INVALIDINDEXNAME, request.indexName);
    slots.push_back(slot);
  }
  const int codePage = AnsiCodePageOfLocale(data.Header().LocaleID());
  bool clean = true;
  for (int slot : slots) {
    if (request.all) {
      const std::string name = file->IndexDefinition(slot).Name();
      // With --all, every index gets its heading, even one with no tree.
      out << (slot == kPrimaryIndexSlot ? std::string(kPrimaryIndexLabel)
                                        : AnsiToUtf8(name, codePage))
          << "\n";
    }
    // A root page of 0 means the slot has no tree, so no entries are printed for it.
    if (file->RootPage(slot) == 0) continue;
    TIndexKey key(file->Engine(), file->IndexDefinition(slot), data.Fields(),
                  data.Header().LocaleID());
    TIndexTree tree(*file, slot, key);
    const std::string indexName = slot == kPrimaryIndexSlot ? std::string(kPrimaryIndexLabel)
                                                            : file->IndexDefinition(slot).Name();
    // CheckTree serves here mainly to visit entries. Its faults are prefixed with the index name,
    // passed to fault when one is given, and always make the result false.
    tree.CheckTree(
        [&](const std::string& message) {
          clean = false;
          if (fault) fault(indexName + ": " + message);
        },
        [&](const std::uint8_t* k, std::uint32_t record) {
          // Each entry is printed on its own line: the hex key, a space, then the record number.
          out << Hex(k, key.KeyLength()) << " " << record << "\n";
        });
  }
  file->Close();
  return clean;
}

void PrintIndexList(TDataFile& data, const std::string& dataPath, TTableCacheHooks* hooks,
                    std::ostream& out) {
  std::unique_ptr<TIndexFile> file = OpenIndexFile(data, dataPath, hooks);
  // A missing or unopenable index file is written into the listing rather than raised as an error.
  if (!file->Exists()) {
    out << "Indexes:            unknown: the index file " << MessageToUtf8(file->GetName())
        << " is missing\n";
    return;
  }
  try {
    file->OpenIndexFile();
  } catch (const EVOREZIEngineError& e) {
    out << "Indexes:            the index file cannot be opened: " << MessageToUtf8(e.what())
        << "\n";
    return;
  }
  const int codePage = AnsiCodePageOfLocale(data.Header().LocaleID());
  out << "Indexes:\n";
  for (int slot : IndexSlots(*file)) {
    const TIndexDefinition& d = file->IndexDefinition(slot);
    out << "  "
        << (slot == kPrimaryIndexSlot ? std::string(kPrimaryIndexLabel)
                                      : AnsiToUtf8(d.Name(), codePage))
        << ":";
    // Index fields are numbered from 1. A field number that matches no data field is printed as
    // "field N".
    for (int i = 1; i <= d.FieldCount(); ++i) {
      const TFieldDescriptor* field = data.FieldByNumber(d.FieldNumber(i));
      out << (i == 1 ? " " : ", ")
          << (field != nullptr ? AnsiToUtf8(field->FieldName(), codePage)
                               : "field " + std::to_string(d.FieldNumber(i)));
      if (d.FieldDescending(i)) out << " descending";
    }
    if (d.Unique()) out << "; unique";
    if (d.Descending()) out << "; descending";
    if (d.CaseInsensitive()) out << "; case-insensitive";
    if (d.TextIndex()) out << "; full text";
    // Every index line ends with its key length and the name of its compression.
    out << "; key length " << d.KeyLength() << ", compression "
        << IndexCompressionName(d.Compression()) << "\n";
  }
  file->Close();
}

}  // namespace vorezi::tool
