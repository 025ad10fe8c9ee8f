#include "engine/cursor/TableIndexCheck.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/cursor/TTableIndexes.h"
#include "engine/data/TRecord.h"
#include "engine/index/TIndexFile.h"
#include "engine/index/TIndexPageOwners.h"
#include "engine/table/TDataTable.h"
#include "engine/util/ByteOrder.h"

namespace vorezi {

namespace {

struct TEntry {
  std::vector<std::uint8_t> key;
  std::uint32_t record;
};

// Whether one tree is sound and holds exactly the expected entries; the
// pages its walk visited are claimed in `owners`.
bool TreeMatches(TCursorIndex& index, std::vector<TEntry> expected, TIndexPageOwners& owners) {
  std::vector<TEntry> found;
  bool sound = true;
  const std::size_t length = index.key->KeyLength();
  owners.ClaimTree(index.tree->CheckTree(
                       [&](const std::string&) { sound = false; },
                       [&](const std::uint8_t* key, std::uint32_t reference) {
                         found.push_back({std::vector<std::uint8_t>(key, key + length), reference});
                       }),
                   owners.SlotLabel(index.slot));
  if (!sound || found.size() != expected.size()) return false;
  const TIndexKey& rules = *index.key;
  if (rules.OrderIsExact()) {
    std::sort(expected.begin(), expected.end(), [&](const TEntry& a, const TEntry& b) {
      const int c = rules.Compare(a.key.data(), b.key.data());
      return c != 0 ? c < 0 : a.record < b.record;
    });
  } else {
    // Without an exact comparison the tree's order stands: the entries must
    // be the expected ones, in whatever order the tree keeps them.
    auto bytes = [](const TEntry& a, const TEntry& b) {
      return a.key != b.key ? a.key < b.key : a.record < b.record;
    };
    std::sort(expected.begin(), expected.end(), bytes);
    std::sort(found.begin(), found.end(), bytes);
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].key != expected[i].key || found[i].record != expected[i].record) return false;
  }
  return true;
}

bool IndexesMatch(TDataTable& table, TTableIndexes& indexes, const TVerifyCallback& report) {
  TDataFile& data = table.DataFile();
  std::vector<std::vector<TEntry>> expected(indexes.Indexes().size());
  std::vector<TEntry> textExpected;
  std::vector<std::uint8_t> image;
  const std::uint32_t slots = data.SlotsInFile();
  for (std::uint32_t slot = 1; slot <= slots; ++slot) {
    if (!data.ReadRecord(slot, image)) continue;
    for (std::size_t i = 0; i < indexes.Indexes().size(); ++i) {
      expected[i].push_back({indexes.Indexes()[i].Key(image.data()), slot});
    }
    if (indexes.Text() != nullptr) {
      for (auto& key : indexes.TextKeys(image.data()))
        textExpected.push_back({std::move(key), slot});
    }
  }
  // Every tree is walked, so that each page's owners are known: a page two
  // trees share, or a tree and the free chain, is a fault whatever the
  // entries say.
  TIndexPageOwners owners(table.IndexFile(), report);
  bool match = true;
  for (std::size_t i = 0; i < indexes.Indexes().size(); ++i) {
    match = TreeMatches(indexes.Indexes()[i], std::move(expected[i]), owners) && match;
  }
  if (indexes.Text() != nullptr)
    match = TreeMatches(*indexes.Text(), std::move(textExpected), owners) && match;
  owners.CheckChainsAndLostPages();
  return match && owners.Clean();
}

void RebuildIndexes(TDataTable& table, const TVerifyCallback& report) {
  TIndexFile& file = table.IndexFile();
  // The word rules live in the index file too; they survive the rebuild.
  const bool hadParameters = file.DataRootPage(kTextIndexSlot) != 0;
  TTextParameters parameters = TTextParameters::Defaults();
  if (hadParameters) {
    try {
      parameters = file.ReadTextParameters();
    } catch (const EVOREZIEngineError&) {
    }
  }
  file.DropAll();
  file.EmptyIndexFile();
  if (hadParameters) file.WriteTextParameters(parameters);
  TTableIndexes indexes(table);
  TDataFile& data = table.DataFile();
  std::vector<std::uint8_t> image;
  const std::uint32_t slots = data.SlotsInFile();
  for (std::uint32_t slot = 1; slot <= slots; ++slot) {
    if (!data.ReadRecord(slot, image)) continue;
    try {
      indexes.CheckUnique(image.data());
      indexes.Insert(image.data(), slot);
    } catch (const EVOREZIEngineError&) {
      const std::int32_t id = static_cast<std::int32_t>(LoadU32LE(image.data() + 5));
      report("Error rebuilding index keys for physical record # " + std::to_string(slot) +
             " (logical record ID of " + std::to_string(id) + "), " +
             "error fixed but physical record deleted");
      data.DeleteRecord(slot);
      table.FreeRecordBlobs(image.data());
    }
  }
  table.NoteChange();
}

}  // namespace

bool CheckTableIndexes(TDataTable& table, const TIndexCheckRun& run) {
  const TVerifyCallback& report = run.report;
  const bool repair = run.repair;
  // Keys are built from the fields of the records: with a field layout that
  // does not fit the records (the header check has said so) none can be.
  if (!table.DataFile().LayoutIsSound()) {
    report("The indexes were not compared with the record data");
    return true;
  }
  bool match = false;
  try {
    TTableIndexes indexes(table);
    match = IndexesMatch(table, indexes, report);
  } catch (const EVOREZIEngineError&) {
    // A tree that cannot be walked does not match.
    match = false;
  }
  if (match) return true;
  report(repair ? "Indexes do not match record data and are invalid, starting to fix indexes"
                : "Indexes do not match record data and are invalid");
  if (repair) {
    if (run.rebuilding) run.rebuilding();
    RebuildIndexes(table, report);
  }
  return false;
}

void InstallIndexCheck(TDataTable& table) {
  table.SetIndexCheck(
      [&table](const TIndexCheckRun& run) { return CheckTableIndexes(table, run); });
}

}  // namespace vorezi
