/*
 * Drives TIndexTree through a TreeModel that pairs the tree with a std::map of the keys it should
 * hold. Each key is built from a record through TIndexKey, so descending fields and the record
 * identifier of non-unique indexes end up in the key bytes. After each change, Check walks the
 * whole tree with CheckTree and requires four things: no faults, the same entries in the index's
 * own order, a matching EntryCount, and every page of the file either in the tree or on the free
 * chain. The other tests damage the file by hand and expect VOREZI_INDEXCORRUPT, and one test
 * covers the full-text index, whose internal pages carry no counts.
 */
#include "engine/index/TIndexTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "engine/base/ErrorCodes.h"
#include "engine/testing/IndexTestSupport.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::FreeChain;
using testing::TRecordMaker;
using testing::TScratchIndexFile;

using TKeyBytes = std::vector<std::uint8_t>;

// Keys in bytewise order, a shorter key before a longer one it starts: the
// order the tree keeps them in, compared with one bounded memcmp.
struct TKeyOrder {
  bool operator()(const TKeyBytes& a, const TKeyBytes& b) const {
    const std::size_t common = std::min(a.size(), b.size());
    // memcmp is skipped when either key is empty, so an empty vector's data pointer is never
    // passed; e.g. {1,2} against {1,2,0}: common is 2, c is 0, so the shorter key sorts first.
    const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return c != 0 ? c < 0 : a.size() < b.size();
  }
};

// A name and an amount: the name is long enough that small pages hold few
// entries, so that the trees grow three and four levels deep.
TFieldList NameAmountFields() {
  return {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 90),
          TFieldDescriptor::Make("Amount", kFieldTypeInteger)};
}

// One tree setup: the compression code, whether the index is unique, the sort direction of each of
// the two fields, and whether the scratch file is encrypted.
struct TTreeCase {
  std::uint8_t compression;
  bool unique;
  bool nameDescending;
  bool amountDescending;
  bool encrypted;
};

// Label for SCOPED_TRACE so that a failure names its case, e.g. "compression N non-unique
// amount-desc encrypted".
std::string Describe(const TTreeCase& c) {
  return "compression " + std::to_string(c.compression) + (c.unique ? " unique" : " non-unique") +
         (c.nameDescending ? " name-desc" : "") + (c.amountDescending ? " amount-desc" : "") +
         (c.encrypted ? " encrypted" : "");
}

// Owns the scratch file, key builder and tree for one case, and mirrors every change in model_ so
// that Check can compare the tree against known contents; maxDepth_ keeps the deepest tree seen
// over all checks.
class TreeModel {
 public:
  // Adds one secondary index in slot 1 over fields 1 and 2; a non-unique key gets 4 bytes past its
  // segments for the record identifier that keeps equal names and amounts apart. The key and tree
  // are built after AddSecondaryIndex, from the definition the file then holds.
  TreeModel(const TTreeCase& c, std::uint32_t pageSize)
      : maker_(NameAmountFields()), scratch_(pageSize, &maker_.Fields(), c.encrypted) {
    TIndexDefinition d;
    d.SetName("ByName");
    d.SetUnique(c.unique);
    d.SetCompression(c.compression);
    d.SetFields({1, 2}, {c.nameDescending, c.amountDescending});
    d.SetKeyLength(static_cast<std::uint16_t>(TIndexKey::SegmentsLength(d, maker_.Fields()) +
                                              (c.unique ? 0 : 4)));
    File().AddSecondaryIndex(d);
    key_ =
        std::make_unique<TIndexKey>(scratch_.Engine(), File().IndexDefinition(1), maker_.Fields());
    tree_ = std::make_unique<TIndexTree>(File(), 1, *key_);
  }

  TIndexFile& File() { return scratch_.File(); }
  TIndexTree& Tree() { return *tree_; }
  const TIndexKey& Key() const { return *key_; }
  TScratchIndexFile& Scratch() { return scratch_; }

  // Builds a record with identifier id and derives its key through the index, so directions and
  // the identifier are applied as the engine applies them; an empty name becomes a null field. In
  // a unique index the key length leaves no room past the segments, so the same name and amount
  // give the same bytes.
  TKeyBytes KeyOf(const std::string& name, int amount, std::int32_t id) const {
    std::vector<std::uint8_t> record =
        maker_.Make(id, {name.empty() ? TFieldValue::Null() : TFieldValue::OfText(name),
                         TFieldValue::OfInteger(amount)});
    TKeyBytes key(key_->KeyLength());
    key_->BuildKey(record.data(), key.data());
    return key;
  }

  // The tree goes first, so a throw leaves model_ unchanged; model_[key] keeps the record last
  // given for a key.
  void Insert(const TKeyBytes& key, std::uint32_t record) {
    tree_->Insert(key.data(), record);
    model_[key] = record;
  }
  // A key the tree took directly.
  void Remember(const TKeyBytes& key, std::uint32_t record) { model_[key] = record; }
  // The tree goes first here too, so a failed delete leaves the key in model_.
  void Delete(const TKeyBytes& key) {
    tree_->Delete(key.data());
    model_.erase(key);
  }

  // The whole tree against the model and the free chain.
  void Check(const std::string& when) {
    // faults gets each problem CheckTree reports, entries gets each leaf entry in visiting order,
    // and pages gets the page numbers CheckTree returns, which the free-chain test takes as the
    // tree's pages.
    std::vector<std::string> faults;
    std::vector<std::pair<TKeyBytes, std::uint32_t>> entries;
    std::vector<std::uint32_t> pages =
        tree_->CheckTree([&](const std::string& f) { faults.push_back(f); },
                         [&](const std::uint8_t* k, std::uint32_t r) {
                           entries.emplace_back(TKeyBytes(k, k + key_->KeyLength()), r);
                         });
    ASSERT_TRUE(faults.empty()) << when << ": " << faults.front();
    // model_ is in bytewise order, which is not the index order once a field is descending, so the
    // expected list is sorted again with the key's own Compare.
    std::vector<std::pair<TKeyBytes, std::uint32_t>> expected(model_.begin(), model_.end());
    std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
      return key_->Compare(a.first.data(), b.first.data()) < 0;
    });
    ASSERT_EQ(entries, expected) << when;
    ASSERT_EQ(tree_->EntryCount(), model_.size()) << when;
    std::vector<std::uint32_t> free = FreeChain(File());
    // Starting from the tree's pages, a free page that is also a tree page fails
    // insert(...).second, and so does a page listed twice on the chain.
    std::set<std::uint32_t> all(pages.begin(), pages.end());
    for (std::uint32_t f : free)
      ASSERT_TRUE(all.insert(f).second) << when << ": page " << f << " is in the tree and free";
    // No page is lost: every page of the file is in the tree or free.
    ASSERT_EQ(all.size(), File().NextPageNumber() - 1) << when;
    // Depth is the length of the path to the first model key; an empty tree counts as 0.
    int depth = 0;
    if (!model_.empty()) {
      tree_->Descend(model_.begin()->first.data());
      depth = static_cast<int>(tree_->Path().size());
    }
    maxDepth_ = std::max(maxDepth_, depth);
  }

  const std::map<TKeyBytes, std::uint32_t, TKeyOrder>& Model() const { return model_; }
  int MaxDepth() const { return maxDepth_; }

 private:
  TRecordMaker maker_;
  TScratchIndexFile scratch_;
  std::unique_ptr<TIndexKey> key_;
  std::unique_ptr<TIndexTree> tree_;
  // The keys the tree should hold, each with its record number.
  std::map<TKeyBytes, std::uint32_t, TKeyOrder> model_;
  int maxDepth_ = 0;
};

// Long random sequences of inserts and deletes, each followed by a check of
// the whole tree; half way the pages go to disk and are read back, so the
// packed forms are checked too. Deleting everything returns every page.
TEST(IndexTree, RandomInsertsAndDeletesKeepTheTreeSound) {
  // Each compression appears once unique and once non-unique, with the directions and encryption
  // spread so that each of them meets more than one compression.
  const std::vector<TTreeCase> cases = {
      {icNone, true, false, false, false},         {icNone, false, false, true, false},
      {icDuplicateByte, true, true, false, false}, {icDuplicateByte, false, false, false, true},
      {icTrailingByte, true, false, true, false},  {icTrailingByte, false, true, true, false},
      {icFull, true, false, false, true},          {icFull, false, true, false, false},
  };
  for (const TTreeCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    TreeModel m(c, 1024);
    // The seed is fixed per case, from compression and uniqueness, so that a failing sequence
    // repeats.
    std::mt19937 random(1234 + c.compression * 7 + (c.unique ? 1 : 0));
    std::vector<TKeyBytes> keys;
    std::uint32_t nextRecord = 1;
    auto randomName = [&] {
      // Few distinct names, so that prefixes repeat and duplicates meet.
      std::string name = "N" + std::to_string(random() % 40);
      if (random() % 3 == 0) name += std::string(random() % 30, 'x');
      // About one name in fifty is empty, which KeyOf turns into a null field.
      return random() % 50 == 0 ? std::string() : name;
    };
    const int steps = 1400;
    for (int step = 0; step < steps; ++step) {
      // The first 933 steps (two thirds of 1400) insert three times in four and the rest delete
      // three times in four, so the tree first grows deep and then shrinks; an empty key list
      // forces an insert.
      const bool growing = step < steps * 2 / 3;
      const bool insert = keys.empty() || (growing ? random() % 4 != 0 : random() % 4 == 0);
      if (insert) {
        const std::uint32_t record = nextRecord++;
        TKeyBytes key = m.KeyOf(randomName(), static_cast<int>(random() % 200) - 100,
                                static_cast<std::int32_t>(record));
        // In a non-unique index the record number is part of the key, so only a unique index can
        // meet a repeated key; the record number is used up all the same, and the tree is never
        // asked to take the repeat.
        if (m.Model().count(key) != 0) continue;  // a unique index refuses it
        m.Insert(key, record);
        keys.push_back(key);
      } else {
        // Swap-and-pop removal: the chosen key is overwritten by the last one, since the order of
        // keys does not matter.
        const std::size_t at = random() % keys.size();
        m.Delete(keys[at]);
        keys[at] = keys.back();
        keys.pop_back();
      }
      m.Check("step " + std::to_string(step));
      // Check asserts inside a helper, and a failed assertion returns only from the helper;
      // HasFatalFailure stops the test at the first failed check.
      if (::testing::Test::HasFatalFailure()) return;
      // At steps 349, 699, 1049 and 1399 the cache is flushed and dropped, so the next check reads
      // every page back from its packed image.
      if (step % 350 == 349) {
        m.Scratch().FlushAndDrop();
        m.Check("after reading back at step " + std::to_string(step));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    while (!keys.empty()) {
      m.Delete(keys.back());
      keys.pop_back();
      m.Check("emptying");
      if (::testing::Test::HasFatalFailure()) return;
    }
    // With 1024-byte pages and long names, the run must have reached three levels, so internal
    // pages under internal pages were exercised.
    EXPECT_GE(m.MaxDepth(), 3);
    // An emptied tree has no root page (0), and every page of the file is back on the free chain.
    EXPECT_EQ(m.File().RootPage(1), 0u);
    EXPECT_EQ(FreeChain(m.File()).size(), m.File().NextPageNumber() - 1);
  }
}

// One insert into an empty index allocates page 1 (so the next page number becomes 2), and that
// page is a root leaf holding the key.
TEST(IndexTree, FirstKeyCreatesARootLeafOnANewPage) {
  TreeModel m({icNone, true, false, false, false}, 1024);
  m.Insert(m.KeyOf("A", 1, 1), 1);
  EXPECT_EQ(m.File().NextPageNumber(), 2u);
  TPage* root = m.File().GetIndexPage(m.File().RootPage(1));
  EXPECT_EQ(root->PageType(), ptRootLeaf);
  EXPECT_EQ(root->KeyCount(), 1);
  m.File().ReleasePage(root);
}

TEST(IndexTree, RootSplitMakesATwoEntryRootAndSmallerKeysUpdateEveryLevel) {
  TreeModel m({icNone, true, false, false, false}, 1024);
  int amount = 1000;
  // Keys "M" with rising amounts sort after all keys before them; inserting stops once page 2
  // exists, and the root must then be an internal root of two entries whose counts add up to all
  // keys.
  while (m.File().NextPageNumber() < 3)
    m.Insert(m.KeyOf("M", amount, amount), static_cast<std::uint32_t>(amount)), ++amount;
  TPage* root = m.File().GetIndexPage(m.File().RootPage(1));
  ASSERT_EQ(root->PageType(), ptInternalRoot);
  ASSERT_EQ(root->KeyCount(), 2);
  // A page from GetIndexPage must be bound with the tree's format before its counts can be read.
  root->Bind(m.Tree().Format());
  EXPECT_EQ(root->Count(1) + root->Count(2), m.Model().size());
  m.File().ReleasePage(root);
  // Grow a third level, then insert a key below all others.
  while (m.Tree().Path().size() < 3) {
    m.Insert(m.KeyOf("M", amount, amount), static_cast<std::uint32_t>(amount));
    ++amount;
    m.Tree().Descend(m.Model().begin()->first.data());
  }
  // "A" sorts before every "M" key in this ascending index, so the new key becomes the first entry
  // of each page on its path, and each step's slot must be 1.
  const TKeyBytes smallest = m.KeyOf("A", 0, 1);
  m.Insert(smallest, 1);
  m.Tree().Descend(smallest.data());
  for (const auto& step : m.Tree().Path()) EXPECT_EQ(step.slot, 1);
  m.Check("after the smallest key");
}

TEST(IndexTree, FailedOperationsLeaveTheTreeAsItWas) {
  TreeModel m({icNone, false, false, false, false}, 1024);
  for (int i = 1; i <= 40; ++i) m.Insert(m.KeyOf("K", i, i), static_cast<std::uint32_t>(i));
  // Flushing first makes the failing operations work on pages read back from disk.
  m.Scratch().FlushAndDrop();
  // A key that is not there.
  EXPECT_EQ(EngineErrorOf([&] { m.Tree().Delete(m.KeyOf("K", 500, 500).data()); }),
            VOREZI_INDEXCORRUPT);
  m.Check("after a failed delete");
  // A free chain that runs into a live page: the insert that needs a page
  // fails before it changes anything.
  m.File().SetFirstFreePage(m.File().RootPage(1));
  int failed = 0;
  // Inserts go on until one needs a page, at most 160 of them; each that succeeds is remembered so
  // that the model still matches the tree.
  for (int i = 41; i <= 200 && failed == 0; ++i) {
    const TKeyBytes key = m.KeyOf("K", i, i);
    failed = EngineErrorOf([&] { m.Tree().Insert(key.data(), static_cast<std::uint32_t>(i)); });
    if (failed == 0) m.Remember(key, static_cast<std::uint32_t>(i));
  }
  EXPECT_EQ(failed, VOREZI_INDEXCORRUPT);
  m.File().SetFirstFreePage(0);
  std::vector<std::string> faults;
  // After the failed insert the tree must still pass CheckTree and hold exactly the remembered
  // keys.
  m.Tree().CheckTree([&](const std::string& f) { faults.push_back(f); });
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(m.Tree().EntryCount(), m.Model().size());
}

// A second identical key violates the unique index, and the engine's error record names the index;
// the same name with another amount is a different key.
TEST(IndexTree, UniqueIndexesRefuseDuplicateKeysNamingTheIndex) {
  TreeModel m({icNone, true, false, false, false}, 1024);
  const TKeyBytes key = m.KeyOf("A", 1, 1);
  m.Insert(key, 1);
  EXPECT_TRUE(m.Tree().KeyExists(key.data()));
  try {
    m.Tree().CheckUnique(key.data());
    FAIL() << "no key violation";
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VOREZI_KEYVIOL);
    EXPECT_EQ(m.File().Engine().ErrorRecord().ErrorIndexName, "ByName");
  }
  EXPECT_NO_THROW(m.Tree().CheckUnique(m.KeyOf("A", 2, 2).data()));
}

// A root page whose type says it is an ordinary leaf is refused as corruption on the next lookup.
TEST(IndexTree, EmptyPagesAndWrongRootsAreCorruption) {
  TreeModel m({icNone, true, false, false, false}, 1024);
  m.Insert(m.KeyOf("A", 1, 1), 1);
  TPage* root = m.File().GetIndexPage(m.File().RootPage(1));
  root->SetPageType(ptLeaf);
  m.File().ReleasePage(root);
  EXPECT_EQ(EngineErrorOf([&] { m.Tree().KeyExists(m.KeyOf("A", 1, 1).data()); }),
            VOREZI_INDEXCORRUPT);
}

// A child that is empty, and a child that leads back to itself (a descent
// that would never end), are corruption; so is deleting from either.
TEST(IndexTree, EmptyChildrenAndEndlessDescentsAreCorruption) {
  // Three pages give an internal root, whose first reference is then pointed at a fresh page:
  // either left empty, or made an internal page whose only entry points back to itself.
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "empty");
    TreeModel m({icNone, true, false, false, false}, 1024);
    for (int i = 1; m.File().NextPageNumber() < 4; ++i)
      m.Insert(m.KeyOf("K", i, i), static_cast<std::uint32_t>(i));
    // "A" sorts before the "K" keys, so lookups and inserts of low go through the root's first
    // slot.
    const TKeyBytes low = m.KeyOf("A", 0, 1);
    TPage* bad = m.File().AllocatePage(m.Tree().Format());
    if (loop) {
      bad->SetPageType(ptInternal);
      bad->InsertEntry(0, low.data(), bad->PageNumber(), 1);
    }
    TPage* root = m.File().GetIndexPage(m.File().RootPage(1));
    root->Bind(m.Tree().Format());
    root->SetReference(1, bad->PageNumber());
    m.File().ReleasePage(root);
    m.File().ReleasePage(bad);
    EXPECT_EQ(EngineErrorOf([&] { m.Tree().KeyExists(low.data()); }), VOREZI_INDEXCORRUPT);
    EXPECT_EQ(EngineErrorOf([&] { m.Tree().Insert(low.data(), 1); }), VOREZI_INDEXCORRUPT);
    // K1 is the smallest stored key, so deleting it also descends through the redirected first
    // slot.
    EXPECT_EQ(EngineErrorOf([&] { m.Tree().Delete(m.KeyOf("K", 1, 1).data()); }),
              VOREZI_INDEXCORRUPT);
  }
}

// A root or child reference to the page number the file would give its next
// page names no page of the file: reading it is corruption, and the file
// does not grow by the page a new allocation would have made.
TEST(IndexTree, ReferencesToThePageAfterTheLastAreCorruption) {
  for (bool child : {false, true}) {
    SCOPED_TRACE(child ? "child" : "root");
    TreeModel m({icNone, true, false, false, false}, 1024);
    for (int i = 1; m.File().NextPageNumber() < 4; ++i)
      m.Insert(m.KeyOf("K", i, i), static_cast<std::uint32_t>(i));
    // pages is the number the next allocation would get, so it names no existing page.
    const std::uint32_t pages = m.File().NextPageNumber();
    if (child) {
      TPage* root = m.File().GetIndexPage(m.File().RootPage(1));
      root->Bind(m.Tree().Format());
      root->SetReference(1, pages);
      m.File().ReleasePage(root);
    } else {
      m.File().SetRootPage(1, pages);
    }
    EXPECT_EQ(EngineErrorOf([&] { m.Tree().KeyExists(m.KeyOf("K", 1, 1).data()); }),
              VOREZI_INDEXCORRUPT);
    EXPECT_EQ(EngineErrorOf([&] { m.Tree().Delete(m.KeyOf("K", 1, 1).data()); }),
              VOREZI_INDEXCORRUPT);
    // The failed reads must not have allocated the page they were pointed at.
    EXPECT_EQ(m.File().NextPageNumber(), pages);
  }
}

}  // namespace
}  // namespace vorezi

namespace vorezi {
namespace {

// The full-text index: packed leaves, internal pages without counts.
TEST(IndexTree, FullTextTreeGrowsAndEmptiesWithoutCounts) {
  // The full-text index is built over the one string field, and its keys are 68 bytes long.
  TFieldList fields = {TFieldDescriptor::Make("Notes", kFieldTypeString, 0, 100)};
  LayOutFields(fields);
  TScratchIndexFile scratch(1024, &fields);
  TIndexFile& file = scratch.File();
  file.ReplaceDefinition(kTextIndexSlot, TIndexDefinition::TextIndexOver({1}));
  TIndexKey key(scratch.Engine(), file.IndexDefinition(kTextIndexSlot), fields);
  TIndexTree tree(file, kTextIndexSlot, key);
  std::mt19937 random(7);
  std::vector<std::vector<std::uint8_t>> keys;
  for (int i = 0; i < 1500; ++i) {
    std::vector<std::uint8_t> k(68);
    // Each key gets one of 300 words and the record number i+1, so words repeat often among the
    // 1500 inserts.
    key.BuildTextKey(1, "word" + std::to_string(random() % 300), i + 1, k.data());
    tree.Insert(k.data(), static_cast<std::uint32_t>(i + 1));
    keys.push_back(k);
  }
  // Flushing sends the packed leaves to disk, so CheckTree reads them back unpacked.
  scratch.FlushAndDrop();
  std::vector<std::string> faults;
  std::vector<std::vector<std::uint8_t>> seen;
  tree.CheckTree([&](const std::string& f) { faults.push_back(f); },
                 [&](const std::uint8_t* k, std::uint32_t) { seen.emplace_back(k, k + 68); });
  ASSERT_TRUE(faults.empty()) << faults.front();
  std::sort(keys.begin(), keys.end(),
            TKeyOrder());  // bytewise order is the text order without a locale
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(tree.EntryCount(), keys.size());
  tree.Descend(keys.front().data());
  EXPECT_GE(tree.Path().size(), 3u);
  TPage* root = file.GetIndexPage(file.RootPage(kTextIndexSlot));
  root->Bind(tree.Format());
  // The root's first count is 0: internal pages of a full-text index keep no subtree counts.
  EXPECT_EQ(root->Count(1), 0u);
  file.ReleasePage(root);
  // Shuffled deletes empty pages in no set order; afterwards the root is gone and every page is
  // free.
  std::shuffle(keys.begin(), keys.end(), random);
  for (const auto& k : keys) tree.Delete(k.data());
  EXPECT_EQ(file.RootPage(kTextIndexSlot), 0u);
  EXPECT_EQ(FreeChain(file).size(), file.NextPageNumber() - 1);
}

}  // namespace
}  // namespace vorezi
