#include "tools/vorezi/IndexCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/base/ErrorCodes.h"
#include "engine/data/FieldCodec.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/base/TDataEngine.h"
#include "engine/data/TDataFile.h"
#include "engine/data/TRecord.h"
#include "engine/files/TFileRegistry.h"
#include "engine/database/TDataSession.h"
#include "engine/index/TIndexFile.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"
#include "engine/cache/TPlainTableHooks.h"
#include "tools/vorezi/IndexedTableFixture.h"
#include "tools/vorezi/ToolTestSupport.h"
#include "tools/vorezi/ToolText.h"
#include "tools/vorezi/VoreziTool.h"

namespace vorezi::tool {
namespace {

using vorezi::testing::TTempDir;

constexpr std::uint32_t kEnglishUS = 1033;

TEST(IndexCommands, ASoundTableVerifiesCleanEncryptedOrNot) {
  for (std::string_view password : {std::string_view{}, std::string_view{"s3cret"}}) {
    TIndexedTable t;
    std::vector<std::string> people;
    for (int i = 0; i < 300; ++i) people.push_back("Person " + std::to_string(i % 37));
    t.Make(people, password);
    auto [clean, messages] = t.Verify(password);
    EXPECT_TRUE(clean) << (messages.empty() ? "" : messages.front());
    EXPECT_TRUE(messages.empty());
  }
}

TEST(IndexCommands, MissingAndStrayKeysAreReported) {
  TIndexedTable t;
  t.damage = [](TIndexFile& index, TDataFile& data, const TIndexKey& byName) {
    TIndexTree tree(index, 1, byName);
    std::vector<std::uint8_t> stored, key(byName.KeyLength());
    data.ReadRecord(2, stored);
    byName.BuildKey(stored.data(), key.data());
    tree.Delete(key.data());
    key[1] = 'Z';
    tree.Insert(key.data(), 2);
  };
  t.Make({"Ann", "Bob", "Cid"});
  auto [clean, messages] = t.Verify();
  EXPECT_FALSE(clean);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("Record 2 has no entry with its key 01426f62", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("in the index ByName"), std::string::npos);
  EXPECT_EQ(messages[1].rfind("The index ByName holds key 015a6f62", 0), 0u) << messages[1];
}

// A record whose ID is invalid (0, as a write that power loss cut short can
// leave it) gets a new ID from repair, and the indexes that repair rebuilds
// hold the new one: verify finds the table sound afterwards.
TEST(IndexCommands, ARecordWhoseIDRepairMendsIsFoundByTheRebuiltIndexes) {
  TIndexedTable t;
  t.damage = [](TIndexFile&, TDataFile& data, const TIndexKey&) {
    TRecord* record = data.PinnedRecord(2);
    record->SetRecordID(0);
    data.ReleasePage(record);
  };
  t.Make({"Ann", "Bob", "Cid"});
  EXPECT_EQ(RunTool({"verify", t.path}).status, 1);
  const Result repair = RunTool({"repair", t.path});
  EXPECT_NE(repair.out.find("Record ID 0 for physical record # 2 is invalid, error fixed"),
            std::string::npos)
      << repair.out;
  const Result verify = RunTool({"verify", t.path});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  // In the primary index's order, by record ID: Bob's new one is the last.
  const Result dump = RunTool({"dump", t.path, "--format", "csv"});
  EXPECT_EQ(dump.out, "Name,Amount\r\nAnn,0\r\nCid,2\r\nBob,1\r\n");
}

// Verify's messages name the table's indexes in the table's code page: a
// Russian table's index name comes out as Cyrillic UTF-8.
TEST(IndexCommands, FaultsNameIndexesInTheTablesCodePage) {
  TIndexedTable t;
  t.damage = [](TIndexFile& index, TDataFile& data, const TIndexKey& byName) {
    TIndexDefinition renamed = index.IndexDefinition(1);
    renamed.SetName("\xcf\xee\xc8\xec\xe5\xed\xe8");  // windows-1251
    index.ReplaceDefinition(1, renamed);
    TIndexTree tree(index, 1, byName);
    std::vector<std::uint8_t> stored, key(byName.KeyLength());
    data.ReadRecord(2, stored);
    byName.BuildKey(stored.data(), key.data());
    tree.Delete(key.data());
  };
  t.Make({"Ann", "Bob", "Cid"}, {}, 0x0419, 0x0419);
  const Result verify = RunTool({"verify", t.path});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(
      verify.out.find("in the index \xd0\x9f\xd0\xbe\xd0\x98\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb8"),
      std::string::npos)
      << verify.out;
}

// An index and a filter given in UTF-8 reach a Russian table in its own
// code page: keys, count and dump find the index by its Cyrillic name, and
// the filter compares its Cyrillic string with the table's text. A name the
// code page cannot hold is refused as such.
TEST(IndexCommands, IndexNamesAndFiltersAreReadInTheTablesCodePage) {
  TIndexedTable t;
  t.Make({"\xC0\xED\xFF", "Bob", "\xC1\xEE\xF0\xE8\xF1"}, {}, 0x0419, 0x0419);  // windows-1251
  const std::string index = "\xD0\x9F\xD0\xBE\xD0\x98\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB8";
  ASSERT_EQ(RunTool({"add-index", t.path, index, "Name"}).status, 0);
  const Result keys = RunTool({"keys", t.path, "--index", index});
  EXPECT_EQ(keys.status, 0) << keys.err;
  EXPECT_EQ(std::count(keys.out.begin(), keys.out.end(), '\n'), 3) << keys.out;
  const std::string filter = "Name = '\xD0\x90\xD0\xBD\xD1\x8F'";
  const Result count = RunTool({"count", t.path, "--index", index, "--filter", filter});
  EXPECT_EQ(count.status, 0) << count.err;
  EXPECT_EQ(count.out, "1\n");
  const Result dump = RunTool({"dump", t.path, "--index", index, "--format", "csv"});
  EXPECT_EQ(dump.out,
            "Name,Amount\r\nBob,1\r\n\xD0\x90\xD0\xBD\xD1\x8F,0\r\n"
            "\xD0\x91\xD0\xBE\xD1\x80\xD0\xB8\xD1\x81,2\r\n")
      << dump.err;
  const Result refused = RunTool({"count", t.path, "--index", "\xE4\xB8\xAD"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "vorezi: the index name \"\xE4\xB8\xAD\" cannot be written in code page 1251\n");
}

TEST(IndexCommands, PagesSharedByTheFreeChainAndATreeAreReported) {
  TIndexedTable t;
  t.damage = [](TIndexFile& index, TDataFile&, const TIndexKey&) {
    index.SetFirstFreePage(index.RootPage(1));
  };
  t.Make({"Ann", "Bob"});
  auto [clean, messages] = t.Verify();
  EXPECT_FALSE(clean);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages[0].find("is on the free chain and used by index ByName"), std::string::npos)
      << messages[0];
}

TEST(IndexCommands, AnIndexOrderedByAnotherCollationIsExplained) {
  TIndexedTable t;
  // Built bytewise ("Banana" before "apple") in a table whose locale orders
  // "apple" first.
  t.Make({"apple", "Banana", "cherry"}, {}, kEnglishUS, 0);
  auto [clean, messages] = t.Verify();
  EXPECT_FALSE(clean);
  bool explained = false;
  for (const std::string& m : messages)
    explained = explained || m.find("another collation") != std::string::npos;
  EXPECT_TRUE(explained);
}

// Japanese has no measured order here: the index's order is neither faulted
// nor rebuilt, whatever order it is in, and verify says it did not judge it.
TEST(IndexCommands, AnOrderThisSystemCannotComputeExactlyIsLeftAlone) {
  TIndexedTable t;
  t.Make({"apple", "Banana", "cherry"}, {}, 0x0411, 0);  // the secondary index bytewise
  auto [clean, messages] = t.Verify();
  EXPECT_TRUE(clean);
  bool said = false;
  for (const std::string& m : messages) said = said || m.find("is not judged") != std::string::npos;
  EXPECT_TRUE(said);
  const std::string index = vorezi::testing::ReadBytes(t.dir / "people.idx");
  const Result repair = RunTool({"repair", t.path});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_TRUE(vorezi::testing::ReadBytes(t.dir / "people.idx") == index);
}

TEST(IndexCommands, KeysAreListedInIndexOrder) {
  TIndexedTable t;
  t.Make({"Cid", "Ann", "Bob"});
  auto keys = [&](TKeysRequest request) {
    std::ostringstream out;
    const int status = vorezi::testing::EngineErrorOf([&] {
      t.WithTable({}, [&](TDataFile& data, TPlainTableHooks& hooks) {
        EXPECT_TRUE(PrintIndexKeys(data, t.path, &hooks, request, out, {}));
        return 0;
      });
    });
    return std::make_pair(status, out.str());
  };
  auto [status, out] = keys({"byname", false});
  EXPECT_EQ(status, 0);
  // Null byte, the name padded to 21 bytes, then the record identifier.
  const std::string pad(2 * 18, '0');
  EXPECT_EQ(out, "01416e6e" + pad + "80000002 2\n" + "01426f62" + pad + "80000003 3\n" +
                     "01436964" + pad + "80000001 1\n");
  std::tie(status, out) = keys({"", false});
  EXPECT_EQ(out, "0180000001 1\n0180000002 2\n0180000003 3\n");
  std::tie(status, out) = keys({"", true});
  EXPECT_EQ(out.rfind("Primary\n0180000001 1\n", 0), 0u);
  EXPECT_NE(out.find("\nByName\n01416e6e"), std::string::npos);
  std::tie(status, out) = keys({"Nope", false});
  EXPECT_EQ(status, VOREZI_INVALIDINDEXNAME);
  EXPECT_EQ(t.engine.ErrorRecord().ErrorIndexName, "Nope");
}

TEST(IndexCommands, TheToolRunsThemFromTheCommandLine) {
  TIndexedTable t;
  t.damage = [](TIndexFile& index, TDataFile&, const TIndexKey&) {
    index.SetFirstFreePage(index.RootPage(0));
  };
  t.Make({"Ann", "Bob"}, "pw");
  std::ostringstream out, err;
  EXPECT_EQ(RunVoreziTool({"keys", "--password", "pw", "--index", "ByName", t.dir / "people"}, out,
                          err, t.engine),
            0)
      << err.str();
  const std::string listed = out.str();
  EXPECT_EQ(listed.substr(0, 9), "01416e6e0");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2);
  out.str("");
  EXPECT_EQ(RunVoreziTool({"verify", "--password", "pw", t.dir / "people"}, out, err, t.engine), 1);
  EXPECT_NE(out.str().find("is on the free chain and used by primary index"), std::string::npos)
      << out.str();
  out.str("");
  EXPECT_EQ(RunVoreziTool({"keys", "--password", "pw", "--index", "Nope", t.dir / "people"}, out,
                          err, t.engine),
            3);
}

TEST(IndexCommands, DamagedPageSizesAndPageCountsAreRefusedBeforeUse) {
  // The data header's index page size (offset 59) and the index header's
  // next-page number (offset 29): sizes that divide by zero, copy from
  // nothing, or ask for gigabytes, and a page count beyond the file's end.
  const struct {
    const char* file;
    std::size_t offset;
    std::uint32_t value;
  } cases[] = {
      {"people.dat", 59, 0},           {"people.dat", 59, 1},           {"people.dat", 59, 12},
      {"people.dat", 59, 13},          {"people.dat", 59, 1023},        {"people.dat", 59, 16385},
      {"people.dat", 59, 0x80000000u}, {"people.dat", 59, 0xFFFFFFFFu}, {"people.idx", 29, 1000},
      {"people.idx", 29, 0x7FFFFFFFu}, {"people.idx", 29, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " = " + std::to_string(c.value));
    TIndexedTable t;
    t.Make({"Ann", "Bob", "Cid"});
    std::string bytes = vorezi::testing::ReadBytes(t.dir / c.file);
    vorezi::testing::StoreLE(bytes, c.offset, c.value, 4);
    vorezi::testing::WriteBytes(t.dir / c.file, bytes);
    // verify reports the index file it cannot open as a fault; keys fails.
    std::ostringstream out, err;
    EXPECT_EQ(RunVoreziTool({"verify", t.dir / "people"}, out, err, t.engine), 1) << err.str();
    EXPECT_NE(out.str().find("Index file cannot be opened: VOREZI Engine Error # 8961"),
              std::string::npos)
        << out.str();
    if (std::string(c.file) == "people.dat") {
      EXPECT_NE(out.str().find("Invalid index page size in table header"), std::string::npos)
          << out.str();
    }
    out.str("");
    EXPECT_EQ(RunVoreziTool({"keys", "--all", t.dir / "people"}, out, err, t.engine), 3);
    EXPECT_NE(err.str().find("VOREZI Engine Error # 8961"), std::string::npos) << err.str();
  }
}

TEST(IndexCommands, KeysOfADamagedTreeEndWithItsFaults) {
  TIndexedTable t;
  // ByName's root becomes the primary index's root: entries of another
  // length, in another order.
  t.damage = [](TIndexFile& index, TDataFile&, const TIndexKey&) {
    index.SetRootPage(1, index.RootPage(0));
  };
  t.Make({"Ann", "Bob", "Cid"});
  std::ostringstream out, err;
  EXPECT_EQ(RunVoreziTool({"keys", "--all", t.dir / "people"}, out, err, t.engine), 1) << out.str();
  EXPECT_NE(err.str().find("ByName: "), std::string::npos) << err.str();
  EXPECT_EQ(out.str().rfind("Primary\n", 0), 0u) << "the sound index is still listed";
  out.str("");
  EXPECT_EQ(RunVoreziTool({"verify", t.dir / "people"}, out, err, t.engine), 1);
}

}  // namespace
}  // namespace vorezi::tool
