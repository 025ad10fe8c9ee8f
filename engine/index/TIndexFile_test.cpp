/*
 * Exercises the index file through scratch files over a four-field table: the layout of a new
 * file, header change counting, the open-time version and signature checks, adding, removing and
 * replacing definitions, page allocation, encryption on disk, packing of leaf entries, the
 * full-text parameter chain, and the header and definition checks. Most tests share the fixture,
 * whose file has 1024-byte pages. Helpers build the table and non-unique secondary definitions.
 * Many tests write through the file, then reopen it or drop its cache and read raw bytes back, so
 * what they compare is what reached the disk.
 */
#include "engine/index/TIndexFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/ErrorCodes.h"
#include "engine/testing/IndexTestSupport.h"
#include "engine/crypto/TMD5.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::FreeChain;
using testing::TScratchIndexFile;

// Fields 1 and 2 can be key fields; 3 is a memo BLOB and 4 a graphic BLOB. The tests refer to them
// by these numbers.
TFieldList TableFields() {
  TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
                       TFieldDescriptor::Make("Amount", kFieldTypeInteger),
                       TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo),
                       TFieldDescriptor::Make("Picture", kFieldTypeBlob, kSubTypeGraphic)};
  LayOutFields(fields);
  return fields;
}

// Builds a non-unique secondary over the given field numbers (field 1 by default). Its key length
// is the segments' length plus the 4 bytes that the repair check expects of a non-unique key.
TIndexDefinition Secondary(std::string_view name, std::vector<std::uint16_t> fields = {1}) {
  TIndexDefinition d;
  d.SetName(name);
  d.SetFields(fields);
  d.SetKeyLength(static_cast<std::uint16_t>(TIndexKey::SegmentsLength(d, TableFields()) + 4));
  return d;
}

// fields_ is declared before scratch_, which takes its address. file_ comes after scratch_, since
// it refers into it.
class IndexFileTest : public ::testing::Test {
 protected:
  TFieldList fields_ = TableFields();
  TScratchIndexFile scratch_{1024, &fields_};
  TIndexFile& file_ = scratch_.File();
};

TEST_F(IndexFileTest, ANewFileHoldsHeaderAndDefinitionsOnly) {
  // 25088 bytes is the 512-byte header plus 32 definition slots of 768 bytes (512 + 32 × 768).
  // There are no pages yet, so the next page number is 1.
  EXPECT_EQ(testing::ReadBytes(scratch_.Path()).size(), 25088u);
  EXPECT_EQ(file_.FileVersion(), 6);
  EXPECT_EQ(file_.NextPageNumber(), 1u);
  EXPECT_EQ(std::memcmp(file_.SignatureDigest(), file_.Engine().SignatureDigest().data(), 16), 0);
  EXPECT_TRUE(file_.IndexDefinition(0).IsDefaultPrimary());
  // The default primary is unique over one field, with a key length of 5.
  EXPECT_EQ(file_.IndexDefinition(0).KeyLength(), 5);
  EXPECT_EQ(file_.IndexDefinition(31).Name(), "Sys Text");
  EXPECT_NO_THROW(file_.CheckHeader());
  scratch_.Reopen();
  // Creating the file counts as one header change.
  EXPECT_EQ(file_.ChangeCount(), 1);
  EXPECT_TRUE(file_.IndexDefinition(0).IsDefaultPrimary());
}

TEST_F(IndexFileTest, HeaderWritesCountChangesAndOthersNoticeThem) {
  scratch_.Reopen();  // shared, so that a second table object can open it too
  file_.SetRootPage(3, 0);
  EXPECT_FALSE(file_.HeaderModified());
  file_.SetRootPage(3, 0);  // unchanged values do not mark the header
  // Nothing is modified, so this write leaves the change count at 1. SetFirstFreePage then marks
  // the header and the next write raises the count to 2.
  file_.WriteHeader(false);
  EXPECT_EQ(file_.ChangeCount(), 1);
  file_.SetFirstFreePage(0);
  file_.WriteHeader(true);
  EXPECT_EQ(file_.ChangeCount(), 2);
  EXPECT_EQ(testing::ReadBytes(scratch_.Path())[290], 0);  // not modified when written
  // A second file object, with its own engine and registry, opens the same path. After the first
  // one writes, HeaderChanged reports the change once and then returns false.
  TDataEngine otherEngine;
  TFileRegistry otherRegistry{otherEngine};
  TIndexFile other(nullptr, otherRegistry);
  other.SetName(scratch_.Path());
  other.OpenIndexFile();
  file_.WriteHeader(true);
  EXPECT_TRUE(other.HeaderChanged());
  EXPECT_FALSE(other.HeaderChanged());
  other.Close();
}

TEST_F(IndexFileTest, OpenChecksVersionSignatureAndIndexCount) {
  // Changes one byte of the closed file and keeps the error code from opening it. It then restores
  // the byte and reopens, so each case starts from an intact file.
  auto patched = [&](std::size_t at, std::uint8_t value) {
    scratch_.Reopen();
    file_.Close();
    std::string bytes = testing::ReadBytes(scratch_.Path());
    const char old = bytes[at];
    bytes[at] = static_cast<char>(value);
    testing::WriteBytes(scratch_.Path(), bytes);
    const int code = EngineErrorOf([&] { file_.OpenIndexFile(); });
    if (file_.IsOpen()) file_.Close();
    bytes[at] = old;
    testing::WriteBytes(scratch_.Path(), bytes);
    file_.OpenIndexFile();
    return code;
  };
  // Byte 8 is the version: 5 is refused as too old and 7 as a bad signature. The signature digest
  // starts at byte 9. At byte 33, 31 is refused and 30 opens.
  EXPECT_EQ(patched(8, 5), VOREZI_OLDVERSION);
  EXPECT_EQ(patched(8, 7), VOREZI_BADSIGNATURE);
  EXPECT_EQ(patched(9, 0x55), VOREZI_BADSIGNATURE);
  EXPECT_EQ(patched(33, 31), VOREZI_HEADERCORRUPT);
  EXPECT_EQ(patched(33, 30), 0);
}

TEST_F(IndexFileTest, TheDefaultSignatureOpensUnderAnyEngineSignature) {
  scratch_.Reopen();
  file_.Close();
  // A file stamped with the default signature still opens after the engine's signature changes.
  file_.Engine().SetSignature("SITE SIGNATURE \xB6\xA7");
  const int withOther = EngineErrorOf([&] { file_.OpenIndexFile(); });
  if (file_.IsOpen()) file_.Close();
  // A file stamped with a third signature does not open.
  std::string bytes = testing::ReadBytes(scratch_.Path());
  const TMD5Digest third = TMD5::Digest("THIRD");
  // Overwrites the 16-byte digest at byte 9 with the digest of another string.
  std::memcpy(&bytes[9], third.data(), 16);
  testing::WriteBytes(scratch_.Path(), bytes);
  const int withThird = EngineErrorOf([&] { file_.OpenIndexFile(); });
  // The engine gets the default signature back before the expectations run.
  file_.Engine().SetSignature(kDefaultEngineSignature);
  EXPECT_EQ(withOther, 0);
  EXPECT_EQ(withThird, VOREZI_BADSIGNATURE);
}

TEST_F(IndexFileTest, DefinitionErrors) {
  // A primary over field 2 with key length 5. It is never marked unique, yet after it is added
  // slot 0 is unique.
  TIndexDefinition primary;
  primary.SetFields({2});
  primary.SetKeyLength(5);
  struct Case {
    const char* what;
    std::function<void()> run;
    int code;
  };
  TIndexDefinition tooMany = Secondary("Wide");
  // 129 fields is refused as VOREZI_INDEXLIMIT.
  tooMany.SetFieldCount(129);
  // The cases run in order on one file. "ByName" exists before its upper-case, space-padded twin
  // is refused, and the primary exists before it is redefined. A name of spaces counts as empty.
  const std::vector<Case> cases = {
      {"empty name", [&] { file_.AddSecondaryIndex(Secondary("  ")); }, VOREZI_INDEXNAMEREQUIRED},
      {"bad first character", [&] { file_.AddSecondaryIndex(Secondary("1st")); },
       VOREZI_INVALIDINDEXNAME},
      {"BLOB field", [&] { file_.AddSecondaryIndex(Secondary("ByNotes", {3})); },
       VOREZI_SEARCHCOLREQD},
      {"too many fields", [&] { file_.AddSecondaryIndex(tooMany); }, VOREZI_INDEXLIMIT},
      {"first secondary", [&] { file_.AddSecondaryIndex(Secondary("ByName")); }, 0},
      {"same name, other case", [&] { file_.AddSecondaryIndex(Secondary("BYNAME ")); },
       VOREZI_INDEXEXISTS},
      {"primary with a BLOB",
       [&] {
         TIndexDefinition d = primary;
         d.SetFields({4});
         file_.AddPrimaryIndex(d);
       },
       VOREZI_SEARCHCOLREQD},
      {"primary", [&] { file_.AddPrimaryIndex(primary); }, 0},
      {"primary again", [&] { file_.AddPrimaryIndex(primary); }, VOREZI_PRIMARYKEYREDEFINE},
  };
  // The case's label is printed with any mismatch.
  for (const Case& c : cases) EXPECT_EQ(EngineErrorOf(c.run), c.code) << c.what;
  EXPECT_TRUE(file_.IndexDefinition(0).Unique());
  EXPECT_EQ(file_.SecondaryIndexCount(), 1);
  // With ByName in slot 1, I2 to I30 fill the secondaries to 30. I31 is refused, and its name is
  // left in the engine's error record.
  for (int i = 2; i <= 30; ++i)
    file_.AddSecondaryIndex(Secondary(std::string("I").append(std::to_string(i))));
  EXPECT_EQ(EngineErrorOf([&] { file_.AddSecondaryIndex(Secondary("I31")); }), VOREZI_INDEXLIMIT);
  EXPECT_EQ(file_.Engine().ErrorRecord().ErrorIndexName, "I31");
}

TEST_F(IndexFileTest, RemovingAndReplacingDefinitions) {
  for (const char* name : {"A", "B", "C"}) file_.AddSecondaryIndex(Secondary(name));
  file_.SetRootPage(2, 0);
  file_.SetRootPage(3, 0);
  // Removing slot 2 moves C down into it and empties slot 3.
  file_.RemoveIndex(2, true);
  EXPECT_EQ(file_.SecondaryIndexCount(), 2);
  EXPECT_EQ(file_.IndexDefinition(2).Name(), "C");
  EXPECT_TRUE(file_.IndexDefinition(3).IsEmpty());
  // FindIndex ignores case, finds the primary under the empty name, and returns -1 for a removed
  // index.
  EXPECT_EQ(file_.FindIndex("c"), 2);
  EXPECT_EQ(file_.FindIndex(""), 0);
  EXPECT_EQ(file_.FindIndex("B"), -1);
  TIndexDefinition renamed = Secondary("D", {2});
  file_.ReplaceDefinition(1, renamed);
  EXPECT_EQ(file_.IndexDefinition(1).Name(), "D");
  EXPECT_EQ(file_.IndexDefinition(1).FieldNumber(1), 2);
  TIndexDefinition primary;
  primary.SetFields({2});
  primary.SetKeyLength(5);
  file_.AddPrimaryIndex(primary);
  // Removing the primary puts the default primary back rather than emptying slot 0.
  file_.RemoveIndex(0, false);
  EXPECT_TRUE(file_.IndexDefinition(0).IsDefaultPrimary());
  // Reopening shows that the removal was written to disk.
  scratch_.Reopen();
  EXPECT_EQ(file_.IndexDefinition(2).Name(), "C");
}

TEST_F(IndexFileTest, PagesComeFromTheFreeChainBeforeTheFileGrows) {
  const TPageFormat format = TPageFormat::Of(file_.IndexDefinition(0));
  std::vector<TPage*> pages;
  // Pages on a new file are numbered from 1, so three allocations take pages 1 to 3.
  for (int i = 0; i < 3; ++i) pages.push_back(file_.AllocatePage(format));
  EXPECT_EQ(file_.NextPageNumber(), 4u);
  file_.FreePage(pages[0]);
  file_.FreePage(pages[2]);
  for (TPage* p : pages) file_.ReleasePage(p);
  // Freeing 1 and then 3 puts the last page freed at the head of the chain.
  EXPECT_EQ(FreeChain(file_), (std::vector<std::uint32_t>{3, 1}));
  // Allocation takes the chain's head, page 3, before growing the file.
  TPage* again = file_.AllocatePage(format);
  EXPECT_EQ(again->PageNumber(), 3u);
  file_.ReleasePage(again);
  EXPECT_EQ(file_.FirstFreePage(), 1u);
  scratch_.Reopen();
  EXPECT_EQ(FreeChain(file_), (std::vector<std::uint32_t>{1}));
  // The file grew by three 1024-byte pages and does not shrink when pages are freed.
  // EmptyIndexFile cuts it back to header and definitions.
  EXPECT_EQ(testing::ReadBytes(scratch_.Path()).size(), 25088u + 3 * 1024u);
  file_.EmptyIndexFile();
  EXPECT_EQ(file_.NextPageNumber(), 1u);
  EXPECT_EQ(file_.FirstFreePage(), 0u);
  EXPECT_EQ(testing::ReadBytes(scratch_.Path()).size(), 25088u);
}

// Builds the same one-key root page in a plain file and an encrypted file. Header (bytes 0–511),
// definitions (the next 24576 bytes) and pages (from byte 25088) must each differ on disk.
TEST(IndexFileEncryption, HeaderDefinitionsAndPagesAreEncipheredOnDisk) {
  TFieldList fields = TableFields();
  TScratchIndexFile plain(1024, &fields), secret(1024, &fields, true);
  for (TScratchIndexFile* s : {&plain, &secret}) {
    TIndexFile& f = s->File();
    const TPageFormat format = TPageFormat::Of(f.IndexDefinition(0));
    TPage* page = f.AllocatePage(format);
    page->SetPageType(ptRootLeaf);
    // Five key bytes, the default primary's key length.
    const std::uint8_t key[5] = {1, 0x80, 0, 0, 1};
    page->InsertEntry(0, key, 1);
    f.SetRootPage(0, page->PageNumber());
    f.ReleasePage(page);
    s->Reopen();
  }
  const std::string a = testing::ReadBytes(plain.Path()), b = testing::ReadBytes(secret.Path());
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a.substr(0, 512), b.substr(0, 512));
  EXPECT_NE(a.substr(512, 24576), b.substr(512, 24576));
  EXPECT_NE(a.substr(25088), b.substr(25088));
  // Read back through the cipher, the encrypted file holds the same.
  TIndexFile& f = secret.File();
  // Read through the file object, the encrypted file gives back the version, the definitions and
  // the entry with reference 1.
  EXPECT_EQ(f.FileVersion(), 6);
  EXPECT_TRUE(f.IndexDefinition(0).IsDefaultPrimary());
  TPage* page = f.GetIndexPage(f.RootPage(0));
  page->Bind(TPageFormat::Of(f.IndexDefinition(0)));
  EXPECT_EQ(page->KeyCount(), 1);
  EXPECT_EQ(page->Reference(1), 1u);
  f.ReleasePage(page);
}

TEST_F(IndexFileTest, PackedLeavesKeepTheRecordIdentifierOfNonUniqueKeys) {
  // Key length 9: a 4-byte value segment and the record identifier.
  const TPageFormat format{9, false, false, icFull};
  TPage* page = file_.AllocatePage(format);
  page->SetPageType(ptRootLeaf);
  const std::uint8_t zero[9] = {0, 0, 0, 0, 0, 0x80, 0, 0, 7};
  const std::uint8_t next[9] = {0, 0, 0, 0, 0, 0x80, 0, 0, 8};
  // The entries carry references 11 and 12.
  page->InsertEntry(0, zero, 11);
  page->InsertEntry(1, next, 12);
  // Entry 1: no prefix, five zeros dropped; entry 2 shares eight bytes.
  EXPECT_EQ(page->Prefix(1), 0);
  EXPECT_EQ(page->Suffix(1), 5);
  EXPECT_EQ(page->Prefix(2), 8);
  EXPECT_EQ(page->Suffix(2), 0);
  std::vector<std::uint8_t> image(1024);
  page->Pack(image.data());
  // Entries start at byte 13 of the image. The first takes 10 bytes (prefix, suffix, 9 − 5 = 4 key
  // bytes, a 4-byte little-endian reference) and the second 7 (9 − 8 = 1 key byte), 17 in all.
  const std::vector<std::uint8_t> entries(image.begin() + 13, image.begin() + 13 + 10 + 7);
  EXPECT_EQ(entries, (std::vector<std::uint8_t>{0, 5, 0x80, 0, 0, 7, 11, 0, 0, 0,  // p s id ref
                                                8, 0, 8, 12, 0, 0, 0}));           // p s byte 8 ref
  EXPECT_EQ(page->PackedSize(), 17);
  file_.ReleasePage(page);
  // Dropping the cached page makes the next get read and unpack it from disk.
  scratch_.FlushAndDrop();
  page = file_.GetIndexPage(1);
  page->Bind(format);
  EXPECT_EQ(std::vector<std::uint8_t>(page->Key(1), page->Key(1) + 9),
            std::vector<std::uint8_t>(zero, zero + 9));
  EXPECT_EQ(std::vector<std::uint8_t>(page->Key(2), page->Key(2) + 9),
            std::vector<std::uint8_t>(next, next + 9));
  EXPECT_EQ(page->StoredPackedSize(), 17);
  file_.ReleasePage(page);
}

// A damaged entry count is corruption before any room is made for it: a
// page claiming 65,535 entries of 300-byte keys would otherwise take 20 MB
// of memory for every such page of a damaged file read.
TEST_F(IndexFileTest, AnEntryCountThePageCannotHoldIsCorruption) {
  for (const std::uint8_t compression : {icNone, icDuplicateByte, icFull}) {
    const TPageFormat format{300, false, false, compression};
    TPage* page = file_.AllocatePage(format);
    const std::uint32_t number = page->PageNumber();
    page->SetPageType(ptRootLeaf);
    std::vector<std::uint8_t> key(300, 'k');
    page->InsertEntry(0, key.data(), 1);
    file_.ReleasePage(page);
    scratch_.FlushAndDrop();
    std::string bytes = testing::ReadBytes(scratch_.Path());
    // Page n starts at kIndexFirstPageOffset + (n − 1) × 1024. Bytes 1 and 2 of the page are
    // overwritten with 0xFF, giving a count of 65,535.
    const std::size_t at = kIndexFirstPageOffset + (number - 1) * 1024 + 1;
    bytes[at] = static_cast<char>(0xFF);
    bytes[at + 1] = static_cast<char>(0xFF);
    testing::WriteBytes(scratch_.Path(), bytes);
    page = file_.GetIndexPage(number);
    // Every compression mode must refuse the count in Bind.
    EXPECT_EQ(EngineErrorOf([&] { page->Bind(format); }), VOREZI_INDEXCORRUPT) << int{compression};
    file_.ReleasePage(page);
    scratch_.FlushAndDrop();
  }
}

TEST_F(IndexFileTest, PrefixesAndSuffixesStopAt254Bytes) {
  const TPageFormat format{300, true, false, icFull};
  TPage* page = file_.AllocatePage(format);
  page->SetPageType(ptRootLeaf);
  // a and b share their first 299 bytes, more than a prefix can record.
  std::vector<std::uint8_t> a(300, 'x'), b(300, 'x'), zeros(300, 0);
  b[299] = 'y';
  page->InsertEntry(0, a.data(), 1);
  page->InsertEntry(1, b.data(), 2);
  EXPECT_EQ(page->Prefix(2), 254);
  // The all-zero key goes in first. Its suffix, like b's prefix, stops at 254.
  page->InsertEntry(0, zeros.data(), 3);
  EXPECT_EQ(page->Suffix(1), 254);
  // Each entry stores its unshared bytes plus 6. That is 52 for the zero key, 306 for a (after
  // zeros it shares nothing) and 52 for b, 410 in all.
  EXPECT_EQ(page->PackedSize(), (300 - 254 + 6) + (300 + 6) + (300 - 254 + 6));
  file_.ReleasePage(page);
}

TEST_F(IndexFileTest, RootPagesOfTheWrongKindAreCorruption) {
  TPage* page = file_.AllocatePage(TPageFormat::Of(file_.IndexDefinition(0)));
  page->SetPageType(ptRootLeaf);
  // A root leaf with no entries is corrupt; with one entry it passes; marked as a plain leaf it is
  // corrupt again.
  EXPECT_EQ(EngineErrorOf([&] { file_.CheckRootPage(*page); }), VOREZI_INDEXCORRUPT);  // empty
  const std::uint8_t key[5] = {1, 0x80, 0, 0, 1};
  page->InsertEntry(0, key, 1);
  EXPECT_EQ(EngineErrorOf([&] { file_.CheckRootPage(*page); }), 0);
  page->SetPageType(ptLeaf);
  EXPECT_EQ(EngineErrorOf([&] { file_.CheckRootPage(*page); }), VOREZI_INDEXCORRUPT);
  file_.ReleasePage(page);
}

TEST_F(IndexFileTest, TextParametersDefaultAndRoundTrip) {
  // The defaults hold 22 stop words from "A" to "WILL". The space set includes 1, 32 and some
  // punctuation but not 0 or 33. The include set has letters, digits, underscore, 128 and 254, but
  // not '-', 127 or 255.
  const TTextParameters defaults = file_.ReadTextParameters();
  EXPECT_EQ(defaults.stopWords.size(), 22u);
  EXPECT_EQ(defaults.stopWords.front(), "A");
  EXPECT_EQ(defaults.stopWords.back(), "WILL");
  for (int c : {1, 32, int('*'), int('`'), int('\\'), int('>')})
    EXPECT_TRUE(defaults.spaceChars.test(c)) << c;
  for (int c : {0, 33, int('A'), int('?')}) EXPECT_FALSE(defaults.spaceChars.test(c)) << c;
  for (int c : {int('A'), int('z'), int('_'), int('0'), 128, 254})
    EXPECT_TRUE(defaults.includeChars.test(c)) << c;
  for (int c : {int('-'), 255, 127}) EXPECT_FALSE(defaults.includeChars.test(c)) << c;

  TTextParameters mine = defaults;
  // 172 stop words in all, which need a chain of more than one page.
  for (int i = 0; i < 150; ++i) mine.stopWords.push_back("WORD" + std::to_string(i));
  file_.WriteTextParameters(mine);
  scratch_.Reopen();
  EXPECT_EQ(file_.ReadTextParameters(), mine);
  const std::uint32_t first = file_.DataRootPage(31);
  TPage* page = file_.GetIndexPage(first);
  EXPECT_EQ(page->PageType(), ptTextParameter);
  EXPECT_NE(page->NextPage(), 0u);  // more than one page
  // Bit c of the 32-byte sets is bit c mod 8 of byte c div 8: find the
  // space set's length and bytes in the stream... the first page starts with
  // the count of stop words.
  EXPECT_EQ(LoadU32LE(page->Payload()), 172u);
  // A negative count is corruption.
  StoreU32LE(page->Payload(), 0xFFFFFFFFu);
  file_.ReleasePage(page);
  EXPECT_EQ(EngineErrorOf([&] { file_.ReadTextParameters(); }), VOREZI_INDEXCORRUPT);
  // So is a chain that leads past the last page, which leaves the file as
  // it is ...
  const std::uint32_t pages = file_.NextPageNumber();
  // NextPageNumber is one past the last page.
  file_.SetDataRootPage(31, pages);
  EXPECT_EQ(EngineErrorOf([&] { file_.ReadTextParameters(); }), VOREZI_INDEXCORRUPT);
  EXPECT_EQ(file_.NextPageNumber(), pages);
  // ... and a chain that leads to a page of another kind.
  file_.SetDataRootPage(31, file_.AllocationCandidate());
  TPage* other = file_.AllocatePage(TPageFormat{});
  file_.ReleasePage(other);
  EXPECT_EQ(EngineErrorOf([&] { file_.ReadTextParameters(); }), VOREZI_INDEXCORRUPT);
}

// The stop-word count is a count, not a length: a list of more short words
// than a page has payload bytes spans several pages and reads back.
TEST_F(IndexFileTest, MoreStopWordsThanPayloadBytesReadBack) {
  TTextParameters many;
  // The one-letter words cycle from A to Z.
  for (int i = 0; i < 1100; ++i)
    many.stopWords.push_back(std::string(1, static_cast<char>('A' + i % 26)));
  file_.WriteTextParameters(many);
  scratch_.Reopen();
  EXPECT_EQ(file_.ReadTextParameters(), many);
}

TEST_F(IndexFileTest, SetBitsFollowTheCharacterCodes) {
  TTextParameters t;
  t.spaceChars.set(9);
  t.includeChars.set(255);
  file_.WriteTextParameters(t);
  // The parameters start on the data root page of slot 31, the full-text slot.
  TPage* page = file_.GetIndexPage(file_.DataRootPage(31));
  const std::uint8_t* p = page->Payload();
  EXPECT_EQ(LoadU32LE(p), 0u);       // no stop words
  EXPECT_EQ(LoadU32LE(p + 4), 32u);  // space set
  EXPECT_EQ(p[8 + 1], 0x02);         // code 9: byte 1, bit 1
  // The include set's length is at byte 40, after the 4-byte count, 4-byte length and 32-byte
  // space set; its bits start at 44.
  EXPECT_EQ(LoadU32LE(p + 40), 32u);
  EXPECT_EQ(p[44 + 31], 0x80);  // code 255: byte 31, bit 7
  file_.ReleasePage(page);
}

}  // namespace
}  // namespace vorezi

namespace vorezi {
namespace {

// The checks of header and definitions: each case damages a file holding a
// secondary index "ByName"; the open-time check must refuse it (or not), and
// the verify and repair modes must report exactly these messages.
TEST(IndexFileChecks, FaultsAreReportedRepairedOrRefusedAtOpen) {
  // Each case lists the messages that verify and repair must print, in order. cleanAfterRepair is
  // false where repair leaves a fault in place.
  struct Case {
    const char* what;
    std::function<void(TIndexFile&, TScratchIndexFile&)> damage;
    bool refusedAtOpen;
    std::vector<std::string> verify;
    std::vector<std::string> repair;
    bool cleanAfterRepair = true;
  };
  // Rewrites one definition slot on disk and reads the block back.
  auto patch = [](TScratchIndexFile& s, int slot,
                  const std::function<void(TIndexDefinition&)>& change) {
    s.Reopen();
    TIndexDefinition d = s.File().IndexDefinition(slot);
    change(d);
    // The file is closed before its bytes are rewritten and then opened again, so the damaged
    // block is what gets read.
    s.File().Close();
    std::string bytes = testing::ReadBytes(s.Path());
    // Definition slot n occupies 768 bytes at 512 + 768 × n.
    std::memcpy(&bytes[512 + 768 * slot], d.Bytes().data(), 768);
    testing::WriteBytes(s.Path(), bytes);
    s.File().OpenIndexFile();
  };
  const std::string sixty(60, 'L');
  const std::vector<Case> cases = {
      {"name start",
       [&](TIndexFile&, TScratchIndexFile& s) {
         patch(s, 1, [](TIndexDefinition& d) { d.SetName("1bad"); });
       },
       true,
       {"Invalid index name for index 1bad"},
       {"Invalid index name for index 1bad, error fixed"}},
      {"name too long",
       [&](TIndexFile&, TScratchIndexFile& s) {
         patch(s, 1, [&](TIndexDefinition& d) {
           d.SetName(sixty);
           // Setting byte 0 to 70 makes the 60-character name fail the length check.
           d.Bytes()[0] = 70;
         });
       },
       true,
       {"Invalid index name (too long) for index " + sixty},
       {"Invalid index name (too long) for index " + sixty + ", error fixed"}},
      {"duplicate names",
       [&](TIndexFile& f, TScratchIndexFile& s) {
         f.AddSecondaryIndex(Secondary("Dup"));
         // Slot 2 is renamed to an upper-case twin of slot 1.
         patch(s, 2, [](TIndexDefinition& d) { d.SetName("BYNAME"); });
       },
       true,
       {"Duplicate index name for index ByName", "Duplicate index name for index BYNAME"},
       {"Duplicate index name for index ByName, error fixed"}},
      {"primary",
       [&](TIndexFile&, TScratchIndexFile& s) {
         patch(s, 0, [](TIndexDefinition& d) { d.SetName("X"); });
       },
       true,
       {"Invalid primary index definition"},
       {"Invalid primary index definition, error fixed"}},
      {"unknown field",
       [&](TIndexFile& f, TScratchIndexFile&) {
         // The table has no field 9. Verify also reports the stored 27 against field 1's length
         // plus 4. Repair removes the field, fixes the length and then the field count, 2 against
         // 1.
         f.AddSecondaryIndex(Secondary("Other", {1, 9}));
       },
       true,
       {"Invalid field number 9 in index Other", "Invalid key size of 27 for index Other"},
       {"Invalid field number 9 in index Other, error fixed and field removed from index",
        "Invalid key size of 27 for index Other, error fixed",
        "Invalid key field count of 2 for index Other, error fixed"}},
      {"key too large",
       [&](TIndexFile& f, TScratchIndexFile&) {
         // Twenty record-hash fields sum to 340, which is over the limits, so repair removes the
         // index.
         f.AddSecondaryIndex(Secondary("Big", std::vector<std::uint16_t>(20, kKeyFieldRecordHash)));
       },
       true,
       {"Invalid key size of 340 for index Big"},
       {"Invalid key size of 340 for index Big, error fixed and index removed"}},
      {"key length",
       [&](TIndexFile&, TScratchIndexFile& s) {
         // Key length is compared only in verify and repair, so the file still opens.
         patch(s, 1, [](TIndexDefinition& d) { d.SetKeyLength(99); });
       },
       false,
       {"Invalid key size of 99 for index ByName"},
       {"Invalid key size of 99 for index ByName, error fixed"}},
      {"field count",
       [&](TIndexFile&, TScratchIndexFile& s) {
         // A count of 3 is in range at open; the mismatch with the counted fields is found only by
         // verify and repair.
         patch(s, 1, [](TIndexDefinition& d) { d.SetFieldCount(3); });
       },
       false,
       {"Invalid key field count of 3 for index ByName"},
       {"Invalid key field count of 3 for index ByName, error fixed"}},
      {"root page",
       [&](TIndexFile& f, TScratchIndexFile&) { f.SetRootPage(1, 50); },
       true,
       {"Invalid root page pointer for index ByName"},
       {"Invalid root page pointer for index ByName"},
       false},
      {"free page",
       [&](TIndexFile& f, TScratchIndexFile&) { f.SetFirstFreePage(7); },
       true,
       {"Invalid free index page pointer"},
       {"Invalid free index page pointer, error fixed"}},
      {"full-text name",
       [&](TIndexFile&, TScratchIndexFile& s) {
         patch(s, 31, [](TIndexDefinition& d) { d.SetName("Other"); });
       },
       true,
       {"Invalid index definition for index Other"},
       {"Invalid index definition for index Other, error fixed"}},
      {"full-text field",
       [&](TIndexFile& f, TScratchIndexFile&) {
         // Field 2 is an integer, which the full-text index does not accept.
         f.ReplaceDefinition(31, TIndexDefinition::TextIndexOver({1, 2}));
       },
       true,
       {"Invalid field number 2 in index Sys Text"},
       {"Invalid field number 2 in index Sys Text, error fixed and field removed from index",
        "Invalid key field count of 2 for index Sys Text, error fixed"}},
      {"BLOB key field",
       [&](TIndexFile&, TScratchIndexFile& s) {
         // A memo field in slot 1 is refused only at open time; verify and repair report nothing.
         patch(s, 1, [](TIndexDefinition& d) {
           d.SetFieldNumber(1, 3);
           d.SetKeyLength(13);
         });
       },
       true,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFieldList fields = TableFields();
    TScratchIndexFile s(1024, &fields);
    TIndexFile& f = s.File();
    f.AddSecondaryIndex(Secondary("ByName"));
    c.damage(f, s);
    // Every case is built on a file that also holds "ByName" in slot 1.
    EXPECT_EQ(EngineErrorOf([&] { f.CheckHeader(); }), c.refusedAtOpen ? VOREZI_HEADERCORRUPT : 0);
    std::vector<std::string> messages;
    const auto collect = [&](const std::string& m) { messages.push_back(m); };
    // VerifyFile returns true exactly when no message is expected.
    EXPECT_EQ(f.VerifyFile(collect, true), c.verify.empty());
    EXPECT_EQ(messages, c.verify);
    messages.clear();
    f.VerifyFile(collect, false);
    EXPECT_EQ(messages, c.repair);
    // After a repair that fixes everything, verify must be clean and the open-time check must
    // pass.
    if (c.cleanAfterRepair && !c.verify.empty()) {
      messages.clear();
      EXPECT_TRUE(f.VerifyFile(collect, true)) << (messages.empty() ? "" : messages.front());
      EXPECT_NO_THROW(f.CheckHeader());
    }
  }
}

}  // namespace
}  // namespace vorezi
