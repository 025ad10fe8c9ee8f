// The B+-tree of one index: search within a page, descent with a tree path,
// insert with splits and new roots, delete with leaf freeing, merging and
// redistribution of internal pages and root collapse. Internal entries hold
// the first key of their child and the number of leaf entries below it, so
// the counts on every path stay exact. The cursor drives a tree through these
// operations and reads the path of the last descent.
//
// Insert and delete either complete or leave the tree as it was: every page
// they will read is read, and every page they will take is known to be
// there, before the first page changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/TIndexFile.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TPage.h"
#include "engine/util/TTableRestart.h"

namespace vorezi {

// Thread contract: used by one session's thread at a time.
class TIndexTree {
 public:
  static constexpr int kMaxDepth = 64;

  struct TPathStep {
    std::uint32_t page = 0;
    int slot = 0;
  };

  // The tree of index slot `slot`; file and key must outlive it.
  TIndexTree(TIndexFile& file, int slot, const TIndexKey& key);
  ~TIndexTree();
  TIndexTree(const TIndexTree&) = delete;
  TIndexTree& operator=(const TIndexTree&) = delete;

  int Slot() const { return slot_; }
  const TIndexKey& Key() const { return key_; }
  const TPageFormat& Format() const { return format_; }
  // The path of the last descent, root first.
  const std::vector<TPathStep>& Path() const { return path_; }

  // The binary search of one page. The descent variant gives the last slot
  // whose entry is <= key (1 when all are greater); the insert variant the
  // slot of an equal entry, else the last slot whose entry is < key (0 when
  // all are greater).
  int SearchPage(const TPage& page, const std::uint8_t* key, bool insertVariant) const;

  // Descends to the leaf that holds key or would hold it (descent variant),
  // recording the path; returns the logical position (1-based) of the leaf
  // slot reached, 0 for an empty tree.
  std::uint32_t Descend(const std::uint8_t* key);
  // Whether an entry with exactly this key is in the tree.
  bool KeyExists(const std::uint8_t* key);
  // Raises 9729 VOREZI_KEYVIOL when a unique index already holds the key
  // ("Primary" names the primary index).
  void CheckUnique(const std::uint8_t* key);
  // Number of entries in the tree (the root's subtree count; counted through
  // the leaves for the full-text index, whose internal pages carry none).
  std::uint32_t EntryCount();

  void Insert(const std::uint8_t* key, std::uint32_t reference);
  // Removes the entry with exactly this key; 8965 VOREZI_INDEXCORRUPT when
  // there is none.
  void Delete(const std::uint8_t* key);

  // Walks the whole tree and reports every fault found: key order, counts,
  // first keys, page types, level chains in both directions, PackedSize,
  // pages met twice. Calls entry for every leaf entry in order. Returns the
  // pages of the tree.
  using TFaultSink = std::function<void(const std::string&)>;
  using TEntrySink = std::function<void(const std::uint8_t* key, std::uint32_t reference)>;
  std::vector<std::uint32_t> CheckTree(const TFaultSink& fault, const TEntrySink& entry = {});

 private:
  class TPins;
  TPage* Fetch(TPins& pins, std::uint32_t page);
  TPage* FetchRoot(TPins& pins);
  // Descends from the root, filling path_ and pages.
  void DescendPath(TPins& pins, const std::uint8_t* key, bool insertVariant,
                   std::vector<TPage*>& pages, std::uint32_t* position = nullptr);
  std::uint32_t EntryCountOf(const TPage& page) const {
    return format_.textIndex ? 0 : page.SubtreeCount();
  }
  // Writes a page's new first key into its parents while it is slot 1.
  void PropagateFirstKey(const std::vector<TPage*>& pages, int level);
  // Moves entries one at a time until both halves of a compressed leaf split
  // fit; false when they cannot.
  static bool BalanceCompressedSplit(TPage& left, TPage& right);
  // Splits an overfull page of a non-compressed or compressed kind into a
  // new page (halves, then balancing); false when the halves do not fit.
  static bool SplitInto(TPage& page, TPage& fresh);
  // Checks that n pages can be taken: the free chain's pages are read, and the
  // file may grow by the rest. Raises 9479 VOREZI_TABLEFULL or
  // 8965 VOREZI_INDEXCORRUPT.
  void ReservePages(TPins& pins, int count);
  void Unlink(TPins& pins, TPage& page);
  [[noreturn]] void Corrupt() const;

  TIndexFile& file_;
  int slot_;
  const TIndexKey& key_;
  TPageFormat format_;
  std::vector<TPathStep> path_;
  std::unique_ptr<TPage> scratchA_;
  std::unique_ptr<TPage> scratchB_;
};

}  // namespace vorezi
