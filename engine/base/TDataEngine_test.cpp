/*
 * Tests the settings and naming rules of TDataEngine, each test building its own engine so no
 * state carries over between tests. The settings tests cover defaults, how out-of-range values are
 * clamped or ignored, how file extensions are checked and normalised, and the rule that settings
 * are fixed while the engine is active. They also check the limits that Start derives and that
 * Stop closes registry files. Both Stop and the in-memory name lookups go through FakeRegistry,
 * which the engine owns once it is handed over. The naming tests cover table file names,
 * scratch-table owners and temporary names, and the file ends with the NextCounter and Random
 * helpers.
 */
#include "engine/base/TDataEngine.h"
#include "engine/base/TableFileNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "engine/util/Counter32.h"
#include "engine/crypto/TMD5.h"
#include "platform/TTempFolder.h"

namespace vorezi {
namespace {

// Every default a fresh engine reports is pinned here, so changing one shows up at once. The temp
// extensions start equal to the main data, index and blob extensions. The read, write and
// transaction locks share a wait time of 3 and a retry count of 32768.
TEST(EngineSettings, DefaultsOfAFreshEngine) {
  TDataEngine e;
  EXPECT_EQ(e.EngineType(), TEngineType::etClient);
  EXPECT_EQ(e.EngineSignature(), "LORVEN_TAB");
  // The digest is checked against the MD5 of the default signature text, which ties the two values
  // together.
  EXPECT_EQ(e.SignatureDigest(), TMD5::Digest("LORVEN_TAB"));
  EXPECT_FALSE(e.LargeFileSupport());
  EXPECT_TRUE(e.FilterRecordCounts());
  EXPECT_EQ(e.LockFileName(), "vorezi.lck");
  EXPECT_EQ(e.MaxTableDataBufferSize(), 32768);
  EXPECT_EQ(e.MaxTableDataBufferCount(), 8192);
  EXPECT_EQ(e.MaxTableIndexBufferSize(), 65536);
  EXPECT_EQ(e.MaxTableIndexBufferCount(), 8192);
  EXPECT_EQ(e.MaxTableBlobBufferSize(), 32768);
  EXPECT_EQ(e.MaxTableBlobBufferCount(), 8192);
  EXPECT_EQ(e.TableDataExtension(), ".dat");
  EXPECT_EQ(e.TableIndexExtension(), ".idx");
  EXPECT_EQ(e.TableBlobExtension(), ".blb");
  EXPECT_EQ(e.TableDataBackupExtension(), ".dbk");
  EXPECT_EQ(e.TableIndexBackupExtension(), ".ibk");
  EXPECT_EQ(e.TableBlobBackupExtension(), ".bbk");
  EXPECT_EQ(e.TableDataUpgradeExtension(), ".dup");
  EXPECT_EQ(e.TableIndexUpgradeExtension(), ".iup");
  EXPECT_EQ(e.TableBlobUpgradeExtension(), ".bup");
  EXPECT_EQ(e.TableDataTempExtension(), ".dat");
  EXPECT_EQ(e.TableIndexTempExtension(), ".idx");
  EXPECT_EQ(e.TableBlobTempExtension(), ".blb");
  EXPECT_FALSE(e.CreateTempTablesInDatabase());
  EXPECT_EQ(e.TableFilterIndexThreshhold(), 1);
  EXPECT_EQ(e.TableReadLockWaitTime(), 3);
  EXPECT_EQ(e.TableReadLockRetryCount(), 32768);
  EXPECT_EQ(e.TableWriteLockWaitTime(), 3);
  EXPECT_EQ(e.TableWriteLockRetryCount(), 32768);
  EXPECT_EQ(e.TableTransLockWaitTime(), 3);
  EXPECT_EQ(e.TableTransLockRetryCount(), 32768);
  EXPECT_EQ(e.TableMaxReadLockCount(), 100);
  EXPECT_FALSE(e.IsActive());
}

// SetSignature must keep the given bytes exactly, and the digest must be computed over those raw
// bytes rather than over any re-encoded text.
TEST(EngineSettings, SiteSignatureDigest) {
  TDataEngine e;
  // The site signature in windows-1252: the pilcrow is 0xB6, the section sign 0xA7.
  const std::string signature =
      "%\xB6"
      "9k4t8w6\xA7"
      "mj}(2b7e5ud1x";
  // The literal is split after each hex escape because in C++ an escape such as \xB69 would
  // swallow the following hex digit. The size of 23 confirms that each escape became a single
  // byte.
  ASSERT_EQ(signature.size(), 23u);
  e.SetSignature(signature);
  const TMD5Digest expected = {0xcf, 0xfc, 0x04, 0xac, 0x70, 0xc8, 0xdc, 0x92,
                               0x2f, 0xaf, 0xdd, 0x1e, 0x22, 0x48, 0x9b, 0xe4};
  EXPECT_EQ(e.SignatureDigest(), expected);
  EXPECT_EQ(e.EngineSignature(), signature);
}

// Each row pairs a buffer setter and its getter through member pointers, so all six share one
// loop. Each row also gives the smallest value that setter accepts.
TEST(EngineSettings, BufferMinimumsAndIgnoredValues) {
  TDataEngine e;
  struct Case {
    void (TDataEngine::*set)(std::int32_t);
    std::int32_t (TDataEngine::*get)() const;
    std::int32_t minimum;
  } cases[] = {
      {&TDataEngine::SetMaxTableDataBufferSize, &TDataEngine::MaxTableDataBufferSize, 8192},
      {&TDataEngine::SetMaxTableDataBufferCount, &TDataEngine::MaxTableDataBufferCount, 16},
      {&TDataEngine::SetMaxTableIndexBufferSize, &TDataEngine::MaxTableIndexBufferSize, 32768},
      {&TDataEngine::SetMaxTableIndexBufferCount, &TDataEngine::MaxTableIndexBufferCount, 8},
      {&TDataEngine::SetMaxTableBlobBufferSize, &TDataEngine::MaxTableBlobBufferSize, 8192},
      {&TDataEngine::SetMaxTableBlobBufferCount, &TDataEngine::MaxTableBlobBufferCount, 32},
  };
  for (const Case& c : cases) {
    // Values below the minimum are clamped up to it rather than rejected. INT32_MIN checks that
    // clamping the most negative input does not overflow.
    for (std::int32_t below : {c.minimum - 1, 0, -5, INT32_MIN}) {
      (e.*c.set)(below);
      EXPECT_EQ((e.*c.get)(), c.minimum) << below;
    }
    (e.*c.set)(c.minimum + 1000);
    EXPECT_EQ((e.*c.get)(), c.minimum + 1000);
  }
  // The index size is 33768 at this point, and 1000 brings it to 32768, not back to 33768. So a
  // too-small value replaces the old one by clamping instead of being ignored.
  e.SetMaxTableIndexBufferSize(1000);
  EXPECT_EQ(e.MaxTableIndexBufferSize(), 32768);

  e.SetTableFilterIndexThreshhold(40);
  // Values above 100 or below zero leave the earlier value of 40 untouched, while 100 itself is
  // accepted.
  for (int ignored : {150, 101, -1, 256}) e.SetTableFilterIndexThreshhold(ignored);
  EXPECT_EQ(e.TableFilterIndexThreshhold(), 40);
  e.SetTableFilterIndexThreshhold(100);
  EXPECT_EQ(e.TableFilterIndexThreshhold(), 100);

  e.SetTableMaxReadLockCount(7);
  // Zero is ignored outright, unlike the buffer setters, which clamp a low value.
  e.SetTableMaxReadLockCount(0);
  EXPECT_EQ(e.TableMaxReadLockCount(), 7);
}

TEST(EngineSettings, ExtensionRules) {
  TDataEngine e;
  // A missing leading dot is added and case is kept as written.
  e.SetTableDataExtension("qeldat");
  EXPECT_EQ(e.TableDataExtension(), ".qeldat");
  e.SetTableDataExtension(".QELDAT");
  EXPECT_EQ(e.TableDataExtension(), ".QELDAT");
  // The base name ends in the current data extension, matched regardless of case, so that
  // extension is replaced by the one passed in.
  EXPECT_EQ(e.TableFileName("/db", "people.qeldat", ".qelidx"), "/db/people.qelidx");

  // Rejected inputs are an empty value, a lone dot, a second dot and either path separator.
  for (const char* bad : {"", ".", "a.b", ".a.b", "x/y", "x\\y"}) {
    EXPECT_THROW(e.SetTableIndexExtension(bad), plat::EDatabaseError) << bad;
  }
  EXPECT_THROW(e.SetTableBlobExtension(std::string(300, 'x')), plat::EDatabaseError);
  // After a setter throws, the extension keeps its earlier value.
  EXPECT_EQ(e.TableIndexExtension(), ".idx");
  EXPECT_EQ(e.TableBlobExtension(), ".blb");

  // Every extension setter applies the same rule.
  void (TDataEngine::*setters[])(std::string_view) = {
      &TDataEngine::SetTableDataExtension,        &TDataEngine::SetTableIndexExtension,
      &TDataEngine::SetTableBlobExtension,        &TDataEngine::SetTableDataBackupExtension,
      &TDataEngine::SetTableIndexBackupExtension, &TDataEngine::SetTableBlobBackupExtension,
      &TDataEngine::SetTableDataUpgradeExtension, &TDataEngine::SetTableIndexUpgradeExtension,
      &TDataEngine::SetTableBlobUpgradeExtension, &TDataEngine::SetTableDataTempExtension,
      &TDataEngine::SetTableIndexTempExtension,   &TDataEngine::SetTableBlobTempExtension};
  const std::string& (TDataEngine::*getters[])()
      const = {&TDataEngine::TableDataExtension,        &TDataEngine::TableIndexExtension,
               &TDataEngine::TableBlobExtension,        &TDataEngine::TableDataBackupExtension,
               &TDataEngine::TableIndexBackupExtension, &TDataEngine::TableBlobBackupExtension,
               &TDataEngine::TableDataUpgradeExtension, &TDataEngine::TableIndexUpgradeExtension,
               &TDataEngine::TableBlobUpgradeExtension, &TDataEngine::TableDataTempExtension,
               &TDataEngine::TableIndexTempExtension,   &TDataEngine::TableBlobTempExtension};
  // Setter i receives "ext" followed by i, for example "ext3", and the matching getter must return
  // ".ext3". This shows that all twelve setters add the dot in the same way.
  for (std::size_t i = 0; i < std::size(setters); ++i) {
    (e.*setters[i])("ext" + std::to_string(i));
    EXPECT_EQ((e.*getters[i])(), ".ext" + std::to_string(i));
  }
  // And every one goes back to the default of a fresh engine.
  e.ResetFileExtensions();
  const TDataEngine fresh;
  // The engine is compared getter by getter with a fresh engine instead of with literal values, so
  // this check holds even if the defaults change.
  for (const auto getter : getters) EXPECT_EQ((e.*getter)(), (fresh.*getter)());
}

// While the engine is active, every setter tried here throws with the same message and leaves its
// value alone. Once Stop is called, the setters work again.
TEST(EngineSettings, NoChangeWhileActive) {
  TDataEngine e;
  e.Start();
  ASSERT_TRUE(e.IsActive());
  try {
    e.SetTableDataExtension(".qeldat");
    FAIL() << "accepted";
  } catch (const plat::EDatabaseError& error) {
    EXPECT_EQ(error.Message(), "Cannot perform this operation when the engine is active");
  }
  EXPECT_THROW(e.SetMaxTableDataBufferSize(65536), plat::EDatabaseError);
  EXPECT_THROW(e.SetSignature("x"), plat::EDatabaseError);
  EXPECT_THROW(e.SetLargeFileSupport(true), plat::EDatabaseError);
  EXPECT_EQ(e.TableDataExtension(), ".dat");
  EXPECT_EQ(e.MaxTableDataBufferSize(), 32768);
  EXPECT_EQ(e.EngineSignature(), "LORVEN_TAB");
  e.Stop();
  e.SetTableDataExtension(".qeldat");
  EXPECT_EQ(e.TableDataExtension(), ".qeldat");
}

TEST(EngineSettings, StartDerivesLimitsFromLargeFileSupport) {
  TDataEngine e;
  e.SetLargeFileSupport(true);
  // The optional argument replaces the lock file name, and that name persists past Stop.
  e.Start("other.lck");
  EXPECT_EQ(e.LockFileName(), "other.lck");
  // With large file support on, the limits are 128000000000 bytes and 1000000000 records, and the
  // lock region base is the largest signed 64-bit value.
  EXPECT_EQ(e.MaxFileSize(), 128000000000LL);
  EXPECT_EQ(e.MaxRecordCount(), 1000000000);
  EXPECT_EQ(e.LockRegionBase(), 0x7FFFFFFFFFFFFFFFull);
  e.Stop();
  e.SetLargeFileSupport(false);
  EXPECT_EQ(e.MaxFileSize(), 128000000000LL);  // only the next Start applies it
  e.Start();
  // With large file support off, the limits are 4000000000 bytes and 200000000 records, and the
  // lock region base is the largest unsigned 32-bit value.
  EXPECT_EQ(e.MaxFileSize(), 4000000000LL);
  EXPECT_EQ(e.MaxRecordCount(), 200000000);
  EXPECT_EQ(e.LockRegionBase(), 0xFFFFFFFFull);
  EXPECT_EQ(e.LockFileName(), "other.lck");
}

// The close counter is an int owned by the test and reached through a pointer, so the count can
// still be read after the engine that owns the registry is destroyed. The names set stands in for
// the files the registry holds in memory.
class FakeRegistry : public TEngineFileRegistry {
 public:
  explicit FakeRegistry(int* closes) : closes_(closes) {}
  void CloseAllFiles() override { ++*closes_; }
  bool InMemoryFileExists(const std::string& name) override { return names.count(name) != 0; }
  std::set<std::string> names;

 private:
  int* closes_;
};

// Calling Stop on an inactive engine closes nothing, while each real stop closes the files exactly
// once. The destructor of an active engine counts as a stop, which brings the total to 2.
TEST(EngineSettings, StopClosesTheRegistryFilesOnce) {
  int closes = 0;
  {
    TDataEngine e;
    e.SetFileRegistry(std::make_unique<FakeRegistry>(&closes));
    e.Stop();  // not active: nothing to close
    EXPECT_EQ(closes, 0);
    e.Start();
    e.Stop();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(e.IsActive());
    e.Start();
  }  // destroying an active engine stops it
  EXPECT_EQ(closes, 2);
}

// Each case in the table gives a base name and the stem expected in the final file name.
TEST(TableFileNames, SiteExamplesAndTheReverseRule) {
  TDataEngine e;
  e.SetTableDataExtension(".qeldat");
  e.SetTableIndexExtension(".qelidx");
  e.SetTableBlobExtension(".qelblb");
  const struct {
    const char* base;
    const char* stem;
  } cases[] = {
      {"people", "people"},           {"people.qeldat", "people"},
      {"  People.QELDAT ", "People"}, {"people.old", "people.old"},
      {"people.txt", "people.txt"},   {"people.qelidx", "people.qelidx"},
  };
  // TableFileName trims surrounding spaces and strips only the data extension, regardless of case.
  // The folder gets exactly one separator whether or not it ends with a slash. For example,
  // "people.qelidx" keeps its suffix and becomes "people.qelidx.qelidx".
  for (const auto& c : cases) {
    EXPECT_EQ(e.TableFileName("/data", c.base, e.TableDataExtension()),
              std::string("/data/") + c.stem + ".qeldat");
    EXPECT_EQ(e.TableFileName("/data/", c.base, e.TableIndexExtension()),
              std::string("/data/") + c.stem + ".qelidx");
    EXPECT_EQ(e.TableFileName("/data", c.base, e.TableBlobExtension()),
              std::string("/data/") + c.stem + ".qelblb");
  }
  EXPECT_EQ(e.TableFileName("", "people", ".qeldat"), "people.qeldat");

  // When an extension is given, it is stripped only if it matches, regardless of case, and only
  // the last one is removed. With no extension given, whatever follows the last dot is stripped,
  // except that a dot in a folder part does not count.
  EXPECT_EQ(TDataEngine::TableNameFromFileName("people.QELDAT", ".qeldat"), "people");
  EXPECT_EQ(TDataEngine::TableNameFromFileName("people.old.qeldat", ".qeldat"), "people.old");
  EXPECT_EQ(TDataEngine::TableNameFromFileName("people.txt", ".qeldat"), "people.txt");
  EXPECT_EQ(TDataEngine::TableNameFromFileName("people.txt"), "people");
  EXPECT_EQ(TDataEngine::TableNameFromFileName("people"), "people");
  EXPECT_EQ(TDataEngine::TableNameFromFileName("dir.x/people"), "dir.x/people");
}

// A scratch table's files name their owner; only names made by the rule do,
// so that removing a dead owner's tables never takes another file.
TEST(TableFileNames, ScratchNamesTellTheirOwner) {
  // A scratch name is "~scratch", then the owner, a dash and a sequence number, with an optional
  // extension.
  EXPECT_EQ(ScratchTablePrefix(3) + "12.dat", "~scratch3-12.dat");
  const struct {
    const char* name;
    std::int32_t owner;
  } cases[] = {
      {"~scratch3-12.dat", 3},
      {"~scratch4096-0.idx", 4096},
      {"~scratch17-5.blb", 17},
      {"~scratch2-7", 2},
      {"~scratch-1.dat", -1},
      {"~scratch3.dat", -1},
      {"~scratch3-.dat", -1},
      {"~scratch3-1x.dat", -1},
      {"scratch3-1.dat", -1},
      {"~Scratch3-1.dat", -1},
      {"people.dat", -1},
      {"~scratchx-1.dat", -1},
      {"~scratch1234567890-1.dat", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ScratchTableOwner(c.name), c.owner) << c.name;
}

TEST(TableFileNames, TemporaryNamesSkipTakenOnes) {
  plat::TTempFolder dir;
  const std::string folder = dir.Path();
  TDataEngine e;
  // Candidate names are the first five characters of the thread id followed by a counter that
  // starts at 0.
  const std::string stem = std::to_string(::gettid()).substr(0, 5);

  const std::string first = e.TemporaryFileName(folder, ".dat", false);
  EXPECT_EQ(first, folder + "/" + stem + "0.dat");
  std::ofstream(first).put('x');
  // A file whose name differs only in case is taken too.
  std::ofstream(folder + "/" + stem + "1.DAT").put('x');
  EXPECT_EQ(e.TemporaryFileName(folder + "/", ".dat", false), folder + "/" + stem + "2.dat");

  int closes = 0;
  auto registry = std::make_unique<FakeRegistry>(&closes);
  registry->names = {"mem/" + stem + "0.dat"};
  e.SetFileRegistry(std::move(registry));
  // With the in-memory flag set, only the registry is asked. Counter 0 is taken there, so the
  // answer is 1 regardless of what exists on disk.
  EXPECT_EQ(e.TemporaryFileName("mem", ".dat", true), "mem/" + stem + "1.dat");

  // A folder where every name is taken ends the search with an error
  // instead of looping for ever.
  int asked = 0;
  try {
    // The predicate reports every candidate as taken, so the search gives up with
    // VOREZI_TABLEEXISTS after exactly one million candidates.
    e.FirstFreeTemporaryName("x", ".dat", [&](const std::string&) { return ++asked > 0; });
    ADD_FAILURE() << "no error";
  } catch (const EVOREZIEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), VOREZI_TABLEEXISTS);
  }
  EXPECT_EQ(asked, 1000000);
}

TEST(Counter32, WrapsToOneWithoutOverflow) {
  const struct {
    std::int32_t in, out;
  } cases[] = {{0, 1}, {1, 2}, {2147483646, 2147483647}, {2147483647, 1}, {-1, 1}, {INT32_MIN, 1}};
  for (const auto& c : cases) EXPECT_EQ(NextCounter(c.in), c.out) << c.in;
  EXPECT_EQ(NextCounter(std::uint32_t{2147483646u}), 2147483647u);
  EXPECT_EQ(NextCounter(std::uint32_t{2147483647u}), 1u);
  // For unsigned values, anything from 0x7FFFFFFF upward also goes to 1, which keeps the result
  // within the positive signed range.
  EXPECT_EQ(NextCounter(std::uint32_t{0xFFFFFFFFu}), 1u);
  // This also shows that NextCounter can be evaluated at compile time.
  static_assert(NextCounter(std::int32_t{2147483647}) == 1);
}

TEST(EngineRandom, StaysInRange) {
  TDataEngine e;
  e.Start();
  // Random(n) stays within the range 0 to n - 1, and both 0 and 1 give 0.
  for (int i = 0; i < 1000; ++i) EXPECT_LT(TDataEngine::Random(10), 10u);
  EXPECT_EQ(TDataEngine::Random(0), 0u);
  EXPECT_EQ(TDataEngine::Random(1), 0u);
}

}  // namespace
}  // namespace vorezi
