/*
 * Implements the B+-tree of one index slot over pages fetched from the index file. Every operation
 * pins the pages it reads in a TPins, which releases them when the operation returns or throws.
 * DescendPath is the shared walk: it fills path_ and a page list that Insert and Delete then edit
 * level by level, and that Descend, KeyExists and CheckUnique read. Insert and Delete first pin
 * every page they will touch and reserve every page they will take, raising before any change.
 * CheckTree walks level by level and reports faults through a sink instead of raising.
 */
#include "engine/index/TIndexTree.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {

// The pages an operation holds pinned; all are released when it ends, however
// it ends.
class TIndexTree::TPins {
 public:
  explicit TPins(TIndexFile& file) : file_(file) {}
  ~TPins() {
    // Releases every page added, including one that Fetch pinned just before its type check
    // raised.
    for (TPage* p : pins_) file_.ReleasePage(p);
  }
  void Add(TPage* page) { pins_.push_back(page); }

 private:
  TIndexFile& file_;
  std::vector<TPage*> pins_;
};

TIndexTree::TIndexTree(TIndexFile& file, int slot, const TIndexKey& key)
    : file_(file),
      slot_(slot),
      key_(key),
      format_{key.KeyLength(), key.Unique(), key.TextIndex(), key.Definition().Compression()} {}

TIndexTree::~TIndexTree() = default;

void TIndexTree::Corrupt() const { file_.RaiseIndexError(VOREZI_INDEXCORRUPT); }

// Pins the page before checking its type, so a page rejected as corrupt is still released by pins.
// A null page throws TTableRestart rather than an index error.
TPage* TIndexTree::Fetch(TPins& pins, std::uint32_t number) {
  TPage* page = file_.GetIndexPage(number);
  if (page == nullptr) throw TTableRestart{};
  pins.Add(page);
  if (page->PageType() > ptRootLeaf) Corrupt();
  page->Bind(format_);
  return page;
}

TPage* TIndexTree::FetchRoot(TPins& pins) {
  // The root number comes from the file's slot entry, and CheckRootPage validates the page as a
  // root before any descent uses it.
  TPage* root = Fetch(pins, file_.RootPage(slot_));
  file_.CheckRootPage(*root);
  return root;
}

// Slots are 1-based. With keys 10, 20, 30: key 20 returns 2 in both variants, and key 25 returns
// 2, the last smaller slot. Key 5 returns 0 for insert and 1 for descent. An empty page is
// corruption, since no slot could be returned.
int TIndexTree::SearchPage(const TPage& page, const std::uint8_t* key, bool insertVariant) const {
  if (page.KeyCount() == 0) Corrupt();
  int lo = 1, hi = page.KeyCount(), candidate = 0;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = key_.Compare(page.Key(mid), key);
    if (c < 0) {
      candidate = mid;
      lo = mid + 1;
    } else if (c == 0) {
      return mid;
    } else {
      hi = mid - 1;
    }
  }
  return insertVariant ? candidate : std::max(candidate, 1);
}

void TIndexTree::DescendPath(TPins& pins, const std::uint8_t* key, bool insertVariant,
                             std::vector<TPage*>& pages, std::uint32_t* position) {
  path_.clear();
  pages.clear();
  // running accumulates the logical position. Each internal level adds CountBefore of the slot
  // taken, and the leaf adds its slot, at least 1.
  std::uint32_t running = 0;
  TPage* page = FetchRoot(pins);
  for (;;) {
    // The depth guard and the root/empty check stop a walk through a looping or damaged tree.
    if (static_cast<int>(path_.size()) >= kMaxDepth) Corrupt();
    if (!path_.empty() && (page->IsRoot() || page->KeyCount() == 0)) Corrupt();
    int s = SearchPage(*page, key, insertVariant);
    if (page->IsLeaf()) {
      path_.push_back({page->PageNumber(), s});
      pages.push_back(page);
      running += static_cast<std::uint32_t>(std::max(s, 1));
      break;
    }
    // Only the insert variant gives 0, when the key is below every first key. The walk then
    // follows the leftmost child, whose first key Insert later rewrites through PropagateFirstKey.
    if (s == 0) s = 1;
    running += page->CountBefore(s);
    path_.push_back({page->PageNumber(), s});
    pages.push_back(page);
    page = Fetch(pins, page->Reference(s));
  }
  if (position != nullptr) *position = running;
}

std::uint32_t TIndexTree::Descend(const std::uint8_t* key) {
  path_.clear();
  // An empty tree has root page 0, so path_ stays empty and the position is 0.
  if (file_.RootPage(slot_) == 0) return 0;
  TPins pins(file_);
  std::vector<TPage*> pages;
  std::uint32_t position = 0;
  DescendPath(pins, key, false, pages, &position);
  return position;
}

bool TIndexTree::KeyExists(const std::uint8_t* key) {
  if (file_.RootPage(slot_) == 0) return false;
  TPins pins(file_);
  std::vector<TPage*> pages;
  DescendPath(pins, key, false, pages);
  const TPage& leaf = *pages.back();
  // The descent slot is the last entry <= key (or 1), so equality there is the only way the key
  // can be present.
  return key_.Compare(leaf.Key(path_.back().slot), key) == 0;
}

void TIndexTree::CheckUnique(const std::uint8_t* key) {
  if (!key_.Unique() || !KeyExists(key)) return;
  // Only unique indexes are checked. The error names the primary index "Primary" and any other
  // index by its definition name.
  const std::string name = slot_ == kPrimaryIndexSlot ? "Primary" : key_.Definition().Name();
  file_.RaiseIndexError(VOREZI_KEYVIOL, name);
}

std::uint32_t TIndexTree::EntryCount() {
  if (file_.RootPage(slot_) == 0) return 0;
  TPins pins(file_);
  TPage* root = FetchRoot(pins);
  // Non-text trees read the total from the root's subtree count. Full-text internal entries carry
  // no counts, so every leaf entry is counted through a full CheckTree walk with its faults
  // ignored.
  if (!format_.textIndex) return root->SubtreeCount();
  std::uint32_t count = 0;
  CheckTree([](const std::string&) {}, [&](const std::uint8_t*, std::uint32_t) { ++count; });
  return count;
}

void TIndexTree::PropagateFirstKey(const std::vector<TPage*>& pages, int level) {
  // Goes up from the parent of level, writing the child's first key into the entry on the path.
  // Once that entry is not slot 1, the parent's own first key is unchanged, so the walk stops.
  for (int l = level - 1; l >= 0; --l) {
    const int s = path_[l].slot;
    pages[l]->SetKey(s, pages[l + 1]->Key(1));
    if (s != 1) break;
  }
}

// ---- Splits -----------------------------------------------------------------------

bool TIndexTree::BalanceCompressedSplit(TPage& left, TPage& right) {
  // Keeps at least one entry in each half. It first moves left's last entry to the front of right
  // while left is overfull, then right's first entry to the end of left while right is overfull.
  while (left.IsOverfull() && left.KeyCount() > 1) {
    left.MoveEntries(right, left.KeyCount(), 1, 0);
  }
  while (right.IsOverfull() && right.KeyCount() > 1) {
    right.MoveEntries(left, 1, 1, left.KeyCount());
  }
  return !left.IsOverfull() && !right.IsOverfull();
}

bool TIndexTree::SplitInto(TPage& page, TPage& fresh) {
  const int n = page.KeyCount();
  // The original page keeps the larger half: with 7 entries, keep is 4 and entries 5 to 7 move to
  // the start of fresh.
  const int keep = (n + 1) / 2;
  page.MoveEntries(fresh, keep + 1, n - keep, 0);
  // A compressed leaf is measured by packed size, so an even split by count may still leave one
  // half overfull and needs balancing.
  if (page.IsCompressedLeaf()) return BalanceCompressedSplit(page, fresh);
  return !page.IsOverfull() && !fresh.IsOverfull();
}

void TIndexTree::ReservePages(TPins& pins, int count) {
  if (count <= 0) return;
  int taken = 0;
  std::uint32_t next = file_.FirstFreePage();
  std::uint32_t walked = 0;
  while (taken < count && next != 0) {
    // walked bounds the walk by the file's page slots, so a circular free chain raises corruption
    // instead of looping. A free page that holds keys is corruption too.
    if (!file_.ValidPageNumber(next) || ++walked > file_.PageSlots()) Corrupt();
    TPage* page = file_.GetIndexPage(next);
    if (page == nullptr) throw TTableRestart{};
    pins.Add(page);
    if (page->KeyCount() != 0) Corrupt();
    next = page->NextPage();
    ++taken;
  }
  // Pages not found on the free chain must come from growing the file. With count 3 and one free
  // page, grow is 2. The resulting size, FirstPageOffset plus (PageSlots + 2) on-disk page sizes,
  // is checked against the engine's maximum.
  const std::int64_t grow = count - taken;
  if (grow > 0) {
    const std::int64_t after =
        file_.FirstPageOffset() +
        (static_cast<std::int64_t>(file_.PageSlots()) + grow) * file_.PageBytesOnDisk();
    if (after > file_.Engine().MaxFileSize()) file_.RaiseIndexError(VOREZI_TABLEFULL);
  }
}

void TIndexTree::Unlink(TPins& pins, TPage& page) {
  if (page.PriorPage() != 0) Fetch(pins, page.PriorPage())->SetNextPage(page.NextPage());
  if (page.NextPage() != 0) Fetch(pins, page.NextPage())->SetPriorPage(page.PriorPage());
}

// ---- Insert -----------------------------------------------------------------------

void TIndexTree::Insert(const std::uint8_t* key, std::uint32_t reference) {
  TPins pins(file_);
  // For the first entry, one page is reserved, made a root leaf and recorded in the slot. The path
  // is set as if the descent had reached slot 1.
  if (file_.RootPage(slot_) == 0) {
    ReservePages(pins, 1);
    TPage* root = file_.AllocatePage(format_);
    if (root == nullptr) throw TTableRestart{};
    pins.Add(root);
    root->SetPageType(ptRootLeaf);
    root->InsertEntry(0, key, reference);
    file_.SetRootPage(slot_, root->PageNumber());
    path_.assign(1, TPathStep{root->PageNumber(), 1});
    return;
  }
  std::vector<TPage*> pages;
  DescendPath(pins, key, true, pages);
  const int depth = static_cast<int>(pages.size());
  TPage& leaf = *pages.back();
  // With the insert variant, after is the slot the new entry goes after, 0 for the front.
  const int after = path_.back().slot;

  // Everything that can fail happens before the first change: the split of
  // the leaf is tried on scratch copies, the pages that splits take are
  // counted and found, and the right neighbours to relink are read.
  const bool overflow = leaf.IsCompressedLeaf()
                            ? leaf.PackedSizeAfterInsert(after, key) > leaf.PayloadBytes()
                            : leaf.KeyCount() + 1u > leaf.Capacity();
  // splits counts the levels that will split: the leaf, then each parent already at capacity,
  // which gains an entry from the split below.
  int splits = 0;
  bool newRoot = false;
  if (overflow) {
    // The scratch pages are created on the first overflow and reused by later inserts on this
    // tree.
    if (!scratchA_) {
      scratchA_ = file_.NewScratchPage();
      scratchB_ = file_.NewScratchPage();
    }
    scratchA_->CopyFrom(leaf);
    scratchA_->InsertEntry(after, key, reference);
    scratchB_->InitForIndex(format_);
    scratchB_->SetPageType(ptLeaf);
    scratchA_->SetPageType(ptLeaf);
    // The leaf split is rehearsed on copies, so if the halves cannot fit, Corrupt raises while the
    // tree is unchanged.
    if (!SplitInto(*scratchA_, *scratchB_)) Corrupt();
    splits = 1;
    int level = depth - 2;
    while (level >= 0 && pages[level]->KeyCount() + 1u > pages[level]->Capacity()) {
      ++splits;
      --level;
    }
    // If every level up to the root splits, a new root is needed too. That is refused as
    // table-full when depth is already kMaxDepth.
    newRoot = level < 0;
    if (newRoot && depth >= kMaxDepth) file_.RaiseIndexError(VOREZI_TABLEFULL);
    // Pins the right neighbour of every page that will split, since the relink below sets its
    // prior page.
    for (int l = depth - 1; l >= depth - splits; --l) {
      if (pages[l]->NextPage() != 0) Fetch(pins, pages[l]->NextPage());
    }
    // Reserves one page per split plus one for a new root, raising before any page changes.
    ReservePages(pins, splits + (newRoot ? 1 : 0));
  }

  // From here on nothing fails.
  if (!format_.textIndex) {
    // Each internal entry on the path counts one more leaf entry below it. Full-text trees keep no
    // counts.
    for (int l = 0; l < depth - 1; ++l)
      pages[l]->SetCount(path_[l].slot, pages[l]->Count(path_[l].slot) + 1);
  }
  const int slot = leaf.InsertEntry(after, key, reference);
  // A new first entry in the leaf changes the first key held by the parents above.
  if (slot == 1) PropagateFirstKey(pages, depth - 1);
  path_.back().slot = slot;

  // Splits upward while the page is overfull, since inserting the split's entry into a parent can
  // overfill it, as counted in splits.
  for (int level = depth - 1; level >= 0 && pages[level]->IsOverfull(); --level) {
    TPage& page = *pages[level];
    const bool leafLevel = page.IsLeaf();
    const bool wasRoot = page.IsRoot();
    TPage* fresh = file_.AllocatePage(format_);
    pins.Add(fresh);
    fresh->SetPageType(leafLevel ? ptLeaf : ptInternal);
    page.SetPageType(leafLevel ? ptLeaf : ptInternal);
    if (!SplitInto(page, *fresh)) Corrupt();
    // fresh goes right after page on the level chain, taking over page's old next neighbour.
    fresh->SetPriorPage(page.PageNumber());
    fresh->SetNextPage(page.NextPage());
    if (page.NextPage() != 0) Fetch(pins, page.NextPage())->SetPriorPage(fresh->PageNumber());
    page.SetNextPage(fresh->PageNumber());
    if (wasRoot) {
      TPage* root = file_.AllocatePage(format_);
      pins.Add(root);
      root->SetPageType(ptInternalRoot);
      // The new root holds two entries, the old root and fresh, each with its first key and
      // subtree count, and the loop ends.
      root->InsertEntry(0, page.Key(1), page.PageNumber(), EntryCountOf(page));
      root->InsertEntry(1, fresh->Key(1), fresh->PageNumber(), EntryCountOf(*fresh));
      file_.SetRootPage(slot_, root->PageNumber());
      break;
    }
    TPage& parent = *pages[level - 1];
    const int ps = path_[level - 1].slot;
    // The parent's entry for page now counts only the kept half, and fresh is inserted right after
    // it with its own count.
    parent.SetCount(ps, EntryCountOf(page));
    parent.InsertEntry(ps, fresh->Key(1), fresh->PageNumber(), EntryCountOf(*fresh));
  }
}

// ---- Delete -----------------------------------------------------------------------

namespace {

// What one level of a delete does: stop, free an emptied page, merge into a neighbour,
// redistribute with a neighbour, or handle the root.
enum class TDeleteStep { Stop, Free, Merge, Redistribute, Root };

struct TDeletePlan {
  TDeleteStep step = TDeleteStep::Stop;
  TPage* sibling = nullptr;
  bool siblingLeft = false;
};

}  // namespace

void TIndexTree::Delete(const std::uint8_t* key) {
  if (file_.RootPage(slot_) == 0) Corrupt();
  TPins pins(file_);
  std::vector<TPage*> pages;
  DescendPath(pins, key, false, pages);
  const int depth = static_cast<int>(pages.size());
  const int leafSlot = path_.back().slot;
  // The descent slot must hold the key exactly. Otherwise the entry is absent and the tree is
  // reported corrupt.
  if (key_.Compare(pages.back()->Key(leafSlot), key) != 0) Corrupt();

  // Plan the whole cascade and read every page it touches before changing
  // anything. Each level loses the entry on the path: the deleted key in the
  // leaf, above it the entry of a page that was freed or merged away.
  std::vector<TDeletePlan> plan(depth);
  for (int level = depth - 1; level >= 0; --level) {
    TPage& page = *pages[level];
    const int remaining = page.KeyCount() - 1;
    if (level == 0) {
      plan[0].step = TDeleteStep::Root;
      // An internal root left with one child collapses. The child not on the path is pinned now:
      // removing slot 1 leaves child 2.
      if (!page.IsLeaf() && remaining == 1) {
        // The root collapses onto its other child.
        Fetch(pins, page.Reference(path_[0].slot == 1 ? 2 : 1));
      }
      break;
    }
    // A page left empty is freed. Its neighbours are pinned for the unlink, and the parent loses
    // its entry on the path at the next level up.
    if (remaining == 0) {
      plan[level].step = TDeleteStep::Free;
      if (page.PriorPage() != 0) Fetch(pins, page.PriorPage());
      if (page.NextPage() != 0) Fetch(pins, page.NextPage());
      continue;
    }
    // A leaf that still holds entries is never merged or redistributed. An internal page is, only
    // when below half capacity: with capacity 10, only when fewer than 5 entries remain.
    if (page.IsLeaf() || remaining >= static_cast<int>(page.Capacity() / 2)) break;
    TPage& parent = *pages[level - 1];
    const int ps = path_[level - 1].slot;
    if (parent.KeyCount() < 2) Corrupt();  // no neighbour under this parent
    // The neighbour is the left one unless the page is its parent's first child.
    const bool left = ps > 1;
    TPage* sibling = Fetch(pins, parent.Reference(left ? ps - 1 : ps + 1));
    if (sibling->IsLeaf() || sibling->KeyCount() == 0) Corrupt();
    plan[level].sibling = sibling;
    plan[level].siblingLeft = left;
    // Merging needs both to fit in one page with room left. With capacity 10, 3 remaining plus 6
    // merge, while 3 plus 7 are redistributed.
    if (static_cast<std::size_t>(remaining) + sibling->KeyCount() < page.Capacity()) {
      plan[level].step = TDeleteStep::Merge;
      if (page.PriorPage() != 0) Fetch(pins, page.PriorPage());
      if (page.NextPage() != 0) Fetch(pins, page.NextPage());
      continue;
    }
    plan[level].step = TDeleteStep::Redistribute;
    break;
  }

  // From here on nothing fails.
  if (!format_.textIndex) {
    // Every count on the path drops by one, the mirror of Insert.
    for (int l = 0; l < depth - 1; ++l)
      pages[l]->SetCount(path_[l].slot, pages[l]->Count(path_[l].slot) - 1);
  }
  // removed is the slot just deleted at the level below. It decides whether a first key changed.
  int removed = leafSlot;
  pages.back()->DeleteEntry(leafSlot);
  for (int level = depth - 1; level >= 0; --level) {
    TPage& page = *pages[level];
    const TDeletePlan& p = plan[level];
    if (p.step == TDeleteStep::Root) {
      // The last entry of the tree is gone, so the root page is freed and the slot records an
      // empty tree.
      if (page.KeyCount() == 0) {
        file_.FreePage(&page);
        file_.SetRootPage(slot_, 0);
      } else if (!page.IsLeaf() && page.KeyCount() == 1) {
        // Collapse while the root has a single child.
        TPage* root = &page;
        // The collapse can pass several levels. Each child becomes the root with no level
        // neighbours, and the old root is freed.
        while (!root->IsLeaf() && root->KeyCount() == 1) {
          TPage* child = Fetch(pins, root->Reference(1));
          child->SetPageType(child->IsLeaf() ? ptRootLeaf : ptInternalRoot);
          child->SetPriorPage(0);
          child->SetNextPage(0);
          file_.SetRootPage(slot_, child->PageNumber());
          file_.FreePage(root);
          root = child;
        }
      }
      break;
    }
    if (p.step == TDeleteStep::Stop) {
      // Deleting slot 1 from a page that still has entries gives it a new first key for the
      // parents.
      if (removed == 1 && page.KeyCount() > 0) PropagateFirstKey(pages, level);
      break;
    }
    TPage& parent = *pages[level - 1];
    const int ps = path_[level - 1].slot;
    if (p.step == TDeleteStep::Free) {
      Unlink(pins, page);
      file_.FreePage(&page);
      parent.DeleteEntry(ps);
      removed = ps;
      continue;
    }
    TPage& sibling = *p.sibling;
    const int ss = p.siblingLeft ? ps - 1 : ps + 1;
    if (p.step == TDeleteStep::Merge) {
      // All entries join the sibling, appended after its entries when it is on the left and placed
      // in front when it is on the right.
      page.MoveEntries(sibling, 1, page.KeyCount(), p.siblingLeft ? sibling.KeyCount() : 0);
      parent.SetCount(ss, EntryCountOf(sibling));
      parent.SetKey(ss, sibling.Key(1));
      Unlink(pins, page);
      file_.FreePage(&page);
      parent.DeleteEntry(ps);
      removed = ps;
      continue;
    }
    // Redistribute in key order: the neighbour ends with the larger half.
    const int total = page.KeyCount() + sibling.KeyCount();
    // With the page at 3 and a left neighbour at 10, total is 13 and target 7. The neighbour's
    // entries 8 to 10 move to the front of the page, leaving the neighbour 7 and the page 6.
    const int target = (total + 1) / 2;
    if (p.siblingLeft) {
      if (sibling.KeyCount() > target) {
        sibling.MoveEntries(page, target + 1, sibling.KeyCount() - target, 0);
      } else {
        page.MoveEntries(sibling, 1, target - sibling.KeyCount(), sibling.KeyCount());
      }
    } else {
      if (sibling.KeyCount() > target) {
        sibling.MoveEntries(page, 1, sibling.KeyCount() - target, page.KeyCount());
      } else {
        const int move = target - sibling.KeyCount();
        // The page's last move entries go to the front of the right neighbour, keeping key order.
        page.MoveEntries(sibling, page.KeyCount() - move + 1, move, 0);
      }
    }
    parent.SetCount(ps, EntryCountOf(page));
    parent.SetKey(ps, page.Key(1));
    parent.SetCount(ss, EntryCountOf(sibling));
    parent.SetKey(ss, sibling.Key(1));
    // When either entry is its parent's first, the parent's first key may have changed, so it is
    // carried further up.
    if (std::min(ps, ss) == 1) PropagateFirstKey(pages, level - 1);
    break;
  }
}

// ---- Whole-tree check -----------------------------------------------------------

std::vector<std::uint32_t> TIndexTree::CheckTree(const TFaultSink& fault, const TEntrySink& entry) {
  // visited lists every page number accepted for fetching, in walk order, for the caller's
  // ownership checks.
  std::vector<std::uint32_t> visited;
  const std::uint32_t root = file_.RootPage(slot_);
  if (root == 0) return visited;
  const std::string name = slot_ == kPrimaryIndexSlot ? std::string("primary index")
                                                      : "index " + key_.Definition().Name();
  auto report = [&](std::uint32_t page, const std::string& what) {
    fault("Page " + std::to_string(page) + " of " + name + ": " + what);
  };
  // An out-of-range root is reported and nothing is walked.
  if (!file_.ValidPageNumber(root)) {
    report(root, "root page number out of range");
    return visited;
  }
  std::set<std::uint32_t> seen;
  std::vector<std::uint8_t> previous;
  // An order this system cannot compute exactly is not judged.
  const bool judgeOrder = key_.OrderIsExact();
  // One level at a time, left to right, so that the chains can be checked
  // against the parents' order.
  std::vector<std::uint32_t> level{root};
  // expectCount and expectKey hold, in the same order as level, the count and first key that the
  // parent entry gave each page. The root's entries are never read.
  std::vector<std::uint32_t> expectCount{0};
  std::vector<std::vector<std::uint8_t>> expectKey{{}};
  bool leaves = false;
  // Each pass reads one level and gathers its children in order into below. The pass that finds
  // leaves is the last.
  for (int depth = 1; !level.empty() && !leaves; ++depth) {
    if (depth > kMaxDepth) {
      report(root, "tree deeper than 64 levels");
      break;
    }
    std::vector<std::uint32_t> below;
    std::vector<std::uint32_t> belowCount;
    std::vector<std::vector<std::uint8_t>> belowKey;
    for (std::size_t i = 0; i < level.size(); ++i) {
      const std::uint32_t n = level[i];
      // Bad or repeated page numbers are reported and skipped, so their subtrees are not walked.
      if (!file_.ValidPageNumber(n) || n == 0) {
        report(n, "page number out of range");
        continue;
      }
      if (!seen.insert(n).second) {
        report(n, "page reached twice");
        continue;
      }
      visited.push_back(n);
      TPins pins(file_);
      TPage* page = nullptr;
      try {
        page = Fetch(pins, n);
      } catch (const EVOREZIEngineError&) {
        report(n, "page cannot be unpacked");
        continue;
      }
      const bool isRoot = depth == 1;
      if (isRoot != page->IsRoot())
        report(n, "wrong page type " + std::to_string(page->PageType()));
      if (page->KeyCount() == 0) report(n, "empty page");
      if (page->IsOverfull()) report(n, "overfull page");
      // The first page of a level decides whether the level is leaves. Any other page that
      // disagrees is reported.
      if (i == 0 && page->IsLeaf()) leaves = true;
      if (page->IsLeaf() != leaves) report(n, "leaves at different depths");
      // Within a level, prior and next must be the neighbouring pages in this walk's order, even
      // across different parents. The ends link to 0.
      const std::uint32_t wantPrior = i > 0 ? level[i - 1] : 0;
      const std::uint32_t wantNext = i + 1 < level.size() ? level[i + 1] : 0;
      if (page->PriorPage() != wantPrior)
        report(n, "prior page " + std::to_string(page->PriorPage()) + ", expected " +
                      std::to_string(wantPrior));
      if (page->NextPage() != wantNext)
        report(n, "next page " + std::to_string(page->NextPage()) + ", expected " +
                      std::to_string(wantNext));
      if (!page->PackingIsSound())
        report(n, "the packed form does not read back as the page's entries");
      // The stored packed size is compared only for pages not marked dirty.
      if (page->PackedSize() != page->StoredPackedSize() && !page->Dirty()) {
        report(n, "PackedSize " + std::to_string(page->StoredPackedSize()) + ", entries use " +
                      std::to_string(page->PackedSize()));
      }
      if (!isRoot && page->KeyCount() > 0) {
        if (!format_.textIndex && EntryCountOf(*page) != expectCount[i]) {
          report(n, "parent counts " + std::to_string(expectCount[i]) + " entries, subtree holds " +
                        std::to_string(EntryCountOf(*page)));
        }
        // A damaged definition may give keys no bytes: there is nothing to
        // compare then (and no buffer to compare from).
        if (format_.keyLength > 0 &&
            std::memcmp(expectKey[i].data(), page->Key(1), format_.keyLength) != 0) {
          report(n, "parent entry does not hold the page's first key");
        }
      }
      for (int s = 1; s <= page->KeyCount(); ++s) {
        const std::uint8_t* k = page->Key(s);
        if (page->IsLeaf()) {
          // previous carries the last leaf key across pages, so order is checked along the whole
          // leaf level.
          if (judgeOrder && !previous.empty() && key_.Compare(previous.data(), k) >= 0)
            report(n, "keys out of order at slot " + std::to_string(s));
          previous.assign(k, k + format_.keyLength);
          if (entry) entry(k, page->Reference(s));
        } else {
          if (judgeOrder && s > 1 && key_.Compare(page->Key(s - 1), k) >= 0)
            report(n, "keys out of order at slot " + std::to_string(s));
          // Children are queued with the count and a key copy from their parent entry, for the
          // next pass to compare.
          below.push_back(page->Reference(s));
          belowCount.push_back(page->Count(s));
          belowKey.emplace_back(k, k + format_.keyLength);
        }
      }
    }
    if (!leaves) {
      level = std::move(below);
      expectCount = std::move(belowCount);
      expectKey = std::move(belowKey);
    }
  }
  return visited;
}

}  // namespace vorezi
