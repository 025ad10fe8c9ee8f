/*
 * Tests the table-format checker on a table assembled byte by byte, on tables the engine writes,
 * and through the verify, repair and dump tool commands. THandTable builds a small data file and
 * index file in memory at fixed offsets. Each test either checks that table as built, plain or
 * enciphered, or first changes bytes through a TPlantedFault lambda and then looks for the
 * expected text among the report's faults. Record hashes and extra pages must be in place before
 * Encrypt, because Encrypt enciphers whatever bytes exist at that moment. The later tests hand the
 * same files to the cursor and to the tool, then check the files again.
 */
#include "engine/testing/TableFormatCheck.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/TDataCursor.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TableTestSupport.h"
#include "engine/testing/OpenSSLBlowfish.h"
#include "tools/vorezi/IndexedTableFixture.h"
#include "tools/vorezi/ToolTestSupport.h"

namespace vorezi::testing {
namespace {

using vorezi::reference::OpenSSLBlowfish;

// ---------------------------------------------------------------------------
// A table written by hand, byte by byte at the offsets of the file formats.
//
// Fields: 1 "Name" string(10) at offset 25, 2 "Amount" integer at 37;
// RecordSize 48. Slots: 1 Ann/5 (RecordID 1), 2 deleted (ID 2, the free
// chain), 3 Bob/-3 (ID 3), 4 Cid/7 (ID 4).
// Index pages of 1024 bytes: the primary index (RecordID) as an internal
// root 1 over leaves 2 (IDs 1, 3) and 3 (ID 4); "ByAmount", not unique, a
// root leaf 4; "ByName", unique and fully compressed, a root leaf 5; page 6
// free.

constexpr std::size_t kPageSize = 1024;
// Record bytes: 0 deleted flag, 1..4 the slot's own number or, once deleted, the next free slot,
// 5..8 RecordID, 9..24 the MD5 of bytes 25..47, Name at 25, Amount at 37, padding from 42.
constexpr std::size_t kRecordSize = 48;
// 2048 bytes: the 512-byte data header plus two 768-byte field descriptors; slot 1 starts right
// after them.
constexpr std::size_t kRecords = 512 + 2 * 768;
constexpr std::size_t kDefinitions = 512;

// Slots count from 1, so Record(1) = 2048 and Record(2) = 2096.
std::size_t Record(std::size_t n) { return kRecords + (n - 1) * kRecordSize; }
// 25088 = 512 + 32 * 768: the index header and 32 definition slots come before page 1; Page(2) =
// 26112.
std::size_t Page(std::size_t n) { return 25088 + (n - 1) * kPageSize; }
// Slot 0 (the primary index) sits at 512 and slot 31 at 24320; the last slot ends exactly at
// Page(1).
std::size_t Slot(std::size_t n) { return kDefinitions + n * 768; }

std::string Md5Of(const std::string& bytes) {
  unsigned char digest[16];
  unsigned int n = 0;
  // EVP_Digest writes the 16-byte binary MD5; the returned length in n is not used.
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

// Writes a length-prefixed string: one length byte, then the characters. All capacity + 1 bytes
// are zeroed first, so a shorter name leaves nothing of earlier text. Requires text.size() <=
// capacity.
void PutText(std::string& bytes, std::size_t at, const std::string& text, std::size_t capacity) {
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), capacity + 1, '\0');
  bytes[at] = static_cast<char>(text.size());
  bytes.replace(at + 1, text.size(), text);
}

// Keys hold integers big-endian with the sign bit flipped.
std::string IntKey(std::int32_t v) {
  // Flipping the sign bit makes byte order match signed order: -3 becomes 7ffffffd and 5 becomes
  // 80000005, so -3 sorts first.
  const auto u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

void SetRecordHash(std::string& data, std::size_t n) {
  // The hash covers bytes 25..47, every field byte and the padding. Any later change to those
  // bytes needs this call, or the checker reports RecordHash.
  data.replace(Record(n) + 9, 16, Md5Of(data.substr(Record(n) + 25, kRecordSize - 25)));
}

// The hand-built table. Its constructor yields a sound table; fault cases edit `data` and `index`
// directly before Check.
struct THandTable {
  std::string data, index;

  THandTable() {
    // Four slots of 48 bytes after the descriptors.
    data.assign(kRecords + 4 * kRecordSize, '\0');
    StoreLE(data, 8, 6, 1);
    // The default signature digest; the site-signature test shows that Check accepts it even when
    // a site signature is given.
    data.replace(9, 16, Md5Of("LORVEN_TAB"));
    StoreLE(data, 25, 2, 4);  // FirstFreeRecord
    StoreLE(data, 29, 5, 4);  // NextRecordNumber
    StoreLE(data, 33, 4, 4);  // LastRecordID
    StoreLE(data, 41, 3, 4);  // LiveRecordCount
    StoreLE(data, 45, kRecordSize, 2);
    StoreLE(data, 47, 2, 2);    // FieldCount
    StoreLE(data, 51, 512, 4);  // BlobBlockSize
    StoreLE(data, 59, kPageSize, 4);
    // Name is type 1, size 10, physical 11 (ten characters and a terminator); Amount's offset 37 =
    // 25 + one null-flag byte + 11.
    Field(1, "Name", 1, 10, 11, 25);
    Field(2, "Amount", 6, 0, 4, 37);
    Live(1, 1, "Ann", 5);
    // Slot 2 is filled like a live record first, so it keeps a valid hash. Marking it deleted and
    // zeroing bytes 1..4 makes it the whole free chain that FirstFreeRecord 2 starts.
    Live(2, 2, "Dan", 9);
    data[Record(2)] = 1;  // deleted, end of the free chain
    StoreLE(data, Record(2) + 1, 0, 4);
    Live(3, 3, "Bob", -3);
    Live(4, 4, "Cid", 7);

    // Page(7) bytes hold the header, the definitions and pages 1..6.
    index.assign(Page(7), '\0');
    StoreLE(index, 8, 6, 1);
    index.replace(9, 16, Md5Of("LORVEN_TAB"));
    StoreLE(index, 25, 6, 4);  // FirstFreePage
    StoreLE(index, 29, 7, 4);  // NextPageNumber
    StoreLE(index, 33, 2, 1);  // SecondaryIndexCount
    // RootPage for slot k is at 34 + 4k: slot 0 gets page 1, slot 1 page 4, slot 2 page 5.
    for (std::size_t slot : {0, 1, 2}) StoreLE(index, 34 + 4 * slot, slot == 0 ? 1 : slot + 3, 4);
    // KeyLength 5 = marker byte + IntKey(RecordID); ByAmount's 9 adds the RecordID after the
    // amount, which keeps its non-unique keys distinct; ByName's 12 = marker + Name's 11 bytes.
    Definition(0, "", 5, true, 0, 0xFFFF);
    Definition(1, "ByAmount", 9, false, 0, 2);
    Definition(2, "ByName", 12, true, 3, 1);

    // Primary keys are the marker 1 followed by the flipped big-endian RecordID.
    const std::string id1 = "\x01" + IntKey(1), id3 = "\x01" + IntKey(3), id4 = "\x01" + IntKey(4);
    PageHeader(1, 0, 2, 0, 0);
    // Internal entries are 13 bytes: key, child page, records under that child. Key 1 leads to
    // page 2 with 2 records, and key 4 leads to page 3 with 1 record.
    index.replace(Page(1) + 13, 26, id1 + Le(2) + Le(2) + id4 + Le(3) + Le(1));
    // Leaf pages 2 and 3 are linked both ways through PriorPage/NextPage; their 9-byte entries are
    // key and slot.
    PageHeader(2, 2, 2, 0, 3);
    index.replace(Page(2) + 13, 18, id1 + Le(1) + id3 + Le(3));
    PageHeader(3, 2, 1, 2, 0);
    index.replace(Page(3) + 13, 9, id4 + Le(4));
    // A root leaf (type 3) whose 13-byte entries run in flipped-amount order: -3 (ID 3), 5 (ID 1),
    // 7 (ID 4).
    PageHeader(4, 3, 3, 0, 0);
    index.replace(Page(4) + 13, 39,
                  AmountEntry(-3, 3, 3) + AmountEntry(5, 1, 1) + AmountEntry(7, 4, 4));
    // Prefix byte, suffix byte (8 trailing zeros), kept bytes, record number.
    const std::string packed = std::string(
                                   "\x00\x08\x01"
                                   "Ann",
                                   6) +
                               Le(1) +
                               std::string(
                                   "\x01\x08"
                                   "Bob",
                                   5) +
                               Le(3) +
                               std::string(
                                   "\x01\x08"
                                   "Cid",
                                   5) +
                               Le(4);
    // The 28 packed bytes are Ann 2+4+4, then Bob and Cid at 2+3+4 each, with prefix 1 for the
    // shared marker. The literals are split so that \x01 is not read together with the hex letters
    // that follow it, and they are given lengths because they hold zero bytes.
    PageHeader(5, 3, 3, 0, 0, packed.size());
    index.replace(Page(5) + 13, packed.size(), packed);
    // Page 6 has type 2 and no keys. It is both head and end of the free page chain, since
    // FirstFreePage is 6 and NextPage is 0.
    PageHeader(6, 2, 0, 0, 0);  // emptied, end of the free chain
  }

  static std::string Le(std::uint32_t v) {
    std::string s(4, '\0');
    StoreLE(s, 0, v, 4);
    return s;
  }
  // Marker, amount, RecordID, then the slot: 13 bytes per ByAmount entry.
  static std::string AmountEntry(std::int32_t amount, std::int32_t id, std::uint32_t slot) {
    return "\x01" + IntKey(amount) + IntKey(id) + Le(slot);
  }

  // Descriptor n sits at 512 + (n-1)*768: FieldNo at 0, name at 2, type at 164, size at 166,
  // physical size at 169, offset at 172.
  void Field(std::size_t n, const std::string& name, int type, int size, int physical, int offset) {
    const std::size_t d = 512 + (n - 1) * 768;
    StoreLE(data, d, n, 2);
    PutText(data, d + 2, name, 60);
    StoreLE(data, d + 164, type, 1);
    StoreLE(data, d + 166, size, 2);
    StoreLE(data, d + 169, physical, 2);
    StoreLE(data, d + 172, offset, 2);
  }

  // Writes only name.size() characters, so a name shorter than what the slot already holds would
  // keep the old tail; both null flags are set to 1, and the hash is refreshed last.
  void Live(std::size_t n, std::uint32_t id, const std::string& name, std::int32_t amount) {
    StoreLE(data, Record(n) + 1, n, 4);
    StoreLE(data, Record(n) + 5, id, 4);
    data[Record(n) + 25] = 1;
    data.replace(Record(n) + 26, name.size(), name);
    data[Record(n) + 37] = 1;
    StoreLE(data, Record(n) + 38, static_cast<std::uint32_t>(amount), 4);
    SetRecordHash(data, n);
  }

  void Definition(std::size_t slot, const std::string& name, int keyLength, bool unique,
                  int compression, int field) {
    PutText(index, Slot(slot), name, 60);
    StoreLE(index, Slot(slot) + 61, keyLength, 2);
    index[Slot(slot) + 128] = unique ? 1 : 0;
    index[Slot(slot) + 129] = static_cast<char>(compression);
    // Byte 130 is 1 for each index built here; LocaleTable sets it to 0 for a full-text slot with
    // no fields.
    index[Slot(slot) + 130] = 1;
    StoreLE(index, Slot(slot) + 259, field, 2);
  }

  // The 13-byte page header: type, KeyCount, PriorPage, NextPage, PackedSize; entries start at
  // byte 13.
  void PageHeader(std::size_t n, int type, int keys, std::uint32_t prior, std::uint32_t next,
                  std::size_t packed = 0) {
    index[Page(n)] = static_cast<char>(type);
    StoreLE(index, Page(n) + 1, keys, 2);
    StoreLE(index, Page(n) + 3, prior, 4);
    StoreLE(index, Page(n) + 7, next, 4);
    StoreLE(index, Page(n) + 11, packed, 2);
  }

  // Enciphers what an encrypted table enciphers: descriptors, records, the
  // index header, the definitions block and every page, each buffer from a
  // fresh chain; the data header gets the flag and the password check.
  void Encrypt(const std::string& password) {
    // The MD5 of the password is the 16-byte Blowfish key. The same bytes are stored at 173 and
    // then enciphered there as the password check.
    const std::string key = Md5Of(password);
    OpenSSLBlowfish cipher("BF-CBC", key.data(), 16, true);
    auto run = [&cipher](std::string& bytes, std::size_t at, std::size_t n) {
      cipher.Run(reinterpret_cast<std::uint8_t*>(&bytes[at]), static_cast<int>(n));
    };
    data[172] = 1;
    data.replace(173, 16, key);
    run(data, 173, 16);
    // Every run length is a multiple of Blowfish's 8-byte block: 16, 1536, 48, 512, 24576 and
    // 1024.
    run(data, 512, 2 * 768);
    for (std::size_t n = 1; n <= 4; ++n) run(data, Record(n), kRecordSize);
    // Unlike the data header, the whole index header is enciphered, signature included.
    run(index, 0, 512);
    run(index, 512, 32 * 768);
    // The loop covers every whole page present, pages 1..6 or, after AddFullText, 1..8;
    // AddFullText must therefore come before Encrypt.
    for (std::size_t n = 1; Page(n + 1) <= index.size(); ++n) run(index, Page(n), kPageSize);
  }

  // The full-text index over Name in slot 31: a root leaf 7, fully
  // compressed, with one key per name (marker 1, field number 1, the word,
  // the RecordID), and a text-parameter page 8 that holds no stop words.
  void AddFullText() {
    // Grows the file to hold pages 7 and 8, and NextPageNumber becomes 9.
    index.resize(Page(9), '\0');
    StoreLE(index, 29, 9, 4);
    // The root goes in slot 31's RootPage entry at 158, and the parameter page in the table
    // starting at 162.
    StoreLE(index, 34 + 4 * 31, 7, 4);
    StoreLE(index, 162 + 4 * 31, 8, 4);
    // KeyLength 68 = 10 kept bytes + 58 dropped zeros in the first entry.
    Definition(31, "Sys Text", 68, false, 3, 1);
    index[Slot(31) + 515] = 1;
    // Prefix, suffix (58 zeros after the word), the kept bytes with the
    // identifier last, the record number.
    const std::string packed = std::string(
                                   "\x00\x3a\x01\x00\x01"
                                   "ANN",
                                   8) +
                               IntKey(1) + Le(1) +
                               std::string(
                                   "\x03\x3a"
                                   "BOB",
                                   5) +
                               IntKey(3) + Le(3) +
                               std::string(
                                   "\x03\x3a"
                                   "CID",
                                   5) +
                               IntKey(4) + Le(4);
    // Entries take 16 + 13 + 13 = 42 bytes; BOB and CID share a 3-byte prefix with the previous
    // key (marker and both field-number bytes).
    PageHeader(7, 3, 3, 0, 0, packed.size());
    index.replace(Page(7) + 13, packed.size(), packed);
    PageHeader(8, 4, 0, 0, 0);
  }

  // Writes the table as t.dat and t.idx into `dir`; gives the data file's path.
  std::string Write(const TTempDir& dir) const {
    WriteBytes(dir / "t.dat", data);
    WriteBytes(dir / "t.idx", index);
    return dir / "t.dat";
  }

  TTableFormatReport Check(const std::string& password = {}) const {
    // The temporary directory lasts only for this call, so the report must not be used to reach
    // the files.
    TTempDir dir;
    return CheckTableFormat(Write(dir), dir / "t.idx", password);
  }
};

TEST(TableFormatCheck, AHandWrittenTableIsSoundAndItsFactsAreRead) {
  // The plain and the enciphered table must yield the same facts.
  for (const std::string password : {"", "Pa55word"}) {
    SCOPED_TRACE(password);
    THandTable t;
    if (!password.empty()) t.Encrypt(password);
    const TTableFormatReport r = t.Check(password);
    EXPECT_TRUE(r.Sound()) << r.AllFaults();
    EXPECT_EQ(r.encrypted, !password.empty());
    EXPECT_EQ(r.fieldCount, 2u);
    EXPECT_EQ(r.recordSize, kRecordSize);
    EXPECT_EQ(r.recordSlots, 4u);
    EXPECT_EQ(r.liveRecords, 3u);
    EXPECT_EQ(r.firstFreeRecord, 2u);
    EXPECT_EQ(r.lastRecordID, 4u);
    EXPECT_EQ(r.secondaryIndexCount, 2u);
    // Pages 1..5 are reachable from the three roots, and page 6 is the one free page.
    EXPECT_EQ(r.pagesReachable, 5u);
    EXPECT_EQ(r.pagesFree, 1u);
    EXPECT_FALSE(r.fullTextDefined);
    ASSERT_EQ(r.indexes.size(), 3u);
    // Only the primary index has two levels, an internal root over leaves.
    const std::vector<std::pair<std::string, unsigned>> shapes = {
        {"", 2}, {"ByAmount", 1}, {"ByName", 1}};
    for (unsigned slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(r.indexes[slot].name, shapes[slot].first);
      EXPECT_EQ(r.indexes[slot].entries, 3u);
      EXPECT_EQ(r.indexes[slot].levels, shapes[slot].second);
    }
  }
}

TEST(TableFormatCheck, AnEncryptedTableNeedsItsPassword) {
  THandTable t;
  t.Encrypt("Pa55word");
  // The password check is case-sensitive: "pa55word" must fail like no password.
  for (const std::string password : {"", "pa55word"}) {
    const TTableFormatReport r = t.Check(password);
    ASSERT_FALSE(r.Sound());
    EXPECT_NE(r.faults.front().find(password.empty() ? "no password" : "PasswordCheck"),
              std::string::npos)
        << r.AllFaults();
    // A failed password check stops the run before the index file is read.
    EXPECT_FALSE(r.indexRead);
  }
}

// One corrupting edit and a substring that AllFaults must contain.
struct TPlantedFault {
  const char* name;
  std::function<void(std::string& data, std::string& index)> plant;
  const char* reported;
};

TEST(TableFormatCheck, EveryPlantedFaultIsReported) {
  // Each case edits a fresh table, so only one rule is broken per run. "NAME " is expected to
  // collide with "Name", and "byamount" with "ByAmount".
  const std::vector<TPlantedFault> cases = {
      // Data header.
      {"file version", [](std::string& d, std::string&) { d[8] = 5; }, "FileVersion is 5"},
      {"signature digest", [](std::string& d, std::string&) { d[12] ^= 1; },
       "data header: SignatureDigest"},
      {"live count off", [](std::string& d, std::string&) { StoreLE(d, 41, 4, 4); },
       "LiveRecordCount 4 but 3"},
      {"slot count off", [](std::string& d, std::string&) { StoreLE(d, 29, 6, 4); },
       "NextRecordNumber 6 but the file holds 4"},
      {"record size", [](std::string& d, std::string&) { StoreLE(d, 45, 56, 2); },
       "RecordSize 56 is not 48"},
      {"BLOB field count", [](std::string& d, std::string&) { StoreLE(d, 49, 1, 2); },
       "BlobFieldCount 1 but 0"},
      {"free head beyond the slots", [](std::string& d, std::string&) { StoreLE(d, 25, 5, 4); },
       "FirstFreeRecord beyond"},
      {"RecordID above LastRecordID", [](std::string& d, std::string&) { StoreLE(d, 33, 3, 4); },
       "record 4: RecordID above LastRecordID"},
      {"reserved header byte", [](std::string& d, std::string&) { d[300] = 1; },
       "reserved bytes 198..511"},
      {"password check without encryption", [](std::string& d, std::string&) { d[180] = 1; },
       "PasswordCheck not 0"},
      // Descriptors.
      {"descriptor offset",
       [](std::string& d, std::string&) { StoreLE(d, 512 + 768 + 172, 38, 2); },
       "descriptor 2: FieldOffset 38 is not the running offset 37"},
      {"field number", [](std::string& d, std::string&) { StoreLE(d, 512 + 768, 3, 2); },
       "descriptor 2: FieldNo 3"},
      {"physical size", [](std::string& d, std::string&) { StoreLE(d, 512 + 169, 10, 2); },
       "descriptor 1: PhysicalSize 10 is not 11"},
      {"duplicate field name",
       [](std::string& d, std::string&) { PutText(d, 512 + 768 + 2, "NAME ", 60); },
       "is used by another field"},
      {"system field name",
       [](std::string& d, std::string&) { PutText(d, 512 + 768 + 2, "recordid", 60); },
       "system field's name"},
      {"name start", [](std::string& d, std::string&) { d[512 + 3] = '1'; },
       "descriptor 1: FieldName starts with"},
      {"integer with a size",
       [](std::string& d, std::string&) { StoreLE(d, 512 + 768 + 166, 4, 2); },
       "FieldSize 4 not 0"},
      // Records and the free chain.
      {"record hash", [](std::string& d, std::string&) { d[Record(3) + 9] ^= 1; },
       "record 3: RecordHash is not the MD5"},
      {"value changed under its hash",
       [](std::string& d, std::string&) { d[Record(1) + 27] = 'x'; }, "record 1: RecordHash"},
      {"RecordID 0", [](std::string& d, std::string&) { StoreLE(d, Record(4) + 5, 0, 4); },
       "record 4: RecordID 0 is not positive"},
      {"duplicate RecordID", [](std::string& d, std::string&) { StoreLE(d, Record(4) + 5, 3, 4); },
       "also held by record 3"},
      {"own number", [](std::string& d, std::string&) { StoreLE(d, Record(3) + 1, 1, 4); },
       "record 3: bytes 1..4 are not its own number"},
      {"chain through a live slot",
       [](std::string& d, std::string&) { StoreLE(d, Record(2) + 1, 4, 4); },
       "slot 4 is on the chain but live"},
      {"deleted slot off the chain", [](std::string& d, std::string&) { StoreLE(d, 25, 0, 4); },
       "deleted slot 2 is not on the chain"},
      {"chain in a loop", [](std::string& d, std::string&) { StoreLE(d, Record(2) + 1, 2, 4); },
       "slot 2 reached twice"},
      {"NULL with a value",
       [](std::string& d, std::string&) {
         // Clears Amount's null flag while bytes 38..41 still hold 5; the hash is refreshed so
         // that only the null rule is broken.
         d[Record(1) + 37] = 0;
         SetRecordHash(d, 1);
       },
       "NULL with value bytes"},
      {"string without terminator",
       [](std::string& d, std::string&) {
         // Eleven non-zero bytes fill 26..36, Name's whole physical size, leaving no terminator.
         d.replace(Record(1) + 26, 11, "Annabellesx");
         SetRecordHash(d, 1);
       },
       "string not ended"},
      {"padding",
       [](std::string& d, std::string&) {
         // Byte 45 lies in the padding 42..47.
         d[Record(3) + 45] = 1;
         SetRecordHash(d, 3);
       },
       "record 3: padding"},
      // Index header and definitions.
      {"next page beyond the file", [](std::string&, std::string& i) { StoreLE(i, 29, 8, 4); },
       "NextPageNumber 8 but the file holds 6"},
      {"free page pointer", [](std::string&, std::string& i) { StoreLE(i, 25, 9, 4); },
       "FirstFreePage is not a valid page"},
      {"root of an unused slot", [](std::string&, std::string& i) { StoreLE(i, 34 + 4 * 5, 6, 4); },
       "slot 5: RootPage of an unused slot"},
      {"key length", [](std::string&, std::string& i) { StoreLE(i, Slot(1) + 61, 5, 2); },
       "KeyLength 5 is not 9"},
      {"field that does not exist",
       [](std::string&, std::string& i) { StoreLE(i, Slot(1) + 259, 3, 2); },
       "field number 3 names no field"},
      {"primary with a name", [](std::string&, std::string& i) { PutText(i, Slot(0), "P", 60); },
       "primary index must"},
      {"duplicate index name",
       [](std::string&, std::string& i) { PutText(i, Slot(2), "byamount", 60); },
       "Name used by another"},
      {"unused slot not empty", [](std::string&, std::string& i) { i[Slot(7) + 5] = 1; },
       "slot 7: an unused slot"},
      {"full-text slot", [](std::string&, std::string& i) { PutText(i, Slot(31), "Sys Text", 60); },
       "the full-text slot must be"},
      // Trees.
      {"keys out of order",
       [](std::string&, std::string& i) {
         // Swaps the first two 13-byte entries of page 4, so entry 2 becomes amount -3 with ID 3,
         // the key 01 7ffffffd 80000003 in the message.
         std::swap_ranges(&i[Page(4) + 13], &i[Page(4) + 26], &i[Page(4) + 26]);
       },
       "index 1 (ByAmount): entry 2 (key 017ffffffd80000003): keys out of order"},
      {"entry on a deleted record",
       [](std::string&, std::string& i) { StoreLE(i, Page(4) + 13 + 9, 2, 4); },
       "record 2 is not a live record"},
      {"entry not the record's key",
       [](std::string&, std::string& i) { i[Page(4) + 13 + 13 + 4] = 6; },
       "is not the key of record 1"},
      {"record without an entry",
       [](std::string&, std::string& i) { StoreLE(i, Page(4) + 1, 2, 2); },
       "record 4 has 0 entries"},
      {"subtree count", [](std::string&, std::string& i) { StoreLE(i, Page(1) + 13 + 9, 3, 4); },
       "record count 3 but its subtree holds 2"},
      {"internal key", [](std::string&, std::string& i) { i[Page(1) + 13 + 13 + 4] = 5; },
       "entry 2: key is not the first key of its child"},
      {"sibling link", [](std::string&, std::string& i) { StoreLE(i, Page(2) + 7, 0, 4); },
       "page 2: PriorPage/NextPage are 0/0"},
      {"root page type", [](std::string&, std::string& i) { i[Page(1)] = 1; },
       "page 1: PageType 1 where 0 belongs"},
      {"tree in a loop",
       [](std::string&, std::string& i) { StoreLE(i, Page(1) + 13 + 13 + 5, 1, 4); },
       "page 1 is also used by index 0"},
      {"empty tree page", [](std::string&, std::string& i) { StoreLE(i, Page(3) + 1, 0, 2); },
       "page 3: KeyCount 0 in a tree page"},
      {"over capacity", [](std::string&, std::string& i) { StoreLE(i, Page(4) + 1, 200, 2); },
       "KeyCount 200 above the page's capacity"},
      {"duplicate unique key",
       [](std::string&, std::string& i) { i.replace(Page(5) + 13 + 12, 3, "Ann"); },
       "duplicate key"},
      {"packed size", [](std::string&, std::string& i) { StoreLE(i, Page(5) + 11, 29, 2); },
       "PackedSize 29 but the entries take 28"},
      {"suffix too long", [](std::string&, std::string& i) { i[Page(5) + 13 + 1] = 13; },
       "prefix or suffix byte that does not fit"},
      {"tree page on the free chain", [](std::string&, std::string& i) { StoreLE(i, 25, 4, 4); },
       "page 4 is also used by"},
      {"page in no tree", [](std::string&, std::string& i) { StoreLE(i, 25, 0, 4); },
       "index page 6 is in no tree"},
      {"free page with entries",
       [](std::string&, std::string& i) { StoreLE(i, Page(6) + 1, 1, 2); },
       "page 6 has KeyCount not 0"},
      {"two trees share a page", [](std::string&, std::string& i) { StoreLE(i, 34 + 4 * 2, 4, 4); },
       "page 4 is also used by"},
  };
  // A fresh, unencrypted table for each case; the message is matched as a substring.
  for (const TPlantedFault& c : cases) {
    SCOPED_TRACE(c.name);
    THandTable t;
    c.plant(t.data, t.index);
    const TTableFormatReport r = t.Check();
    const std::string all = r.AllFaults();
    EXPECT_NE(all.find(c.reported), std::string::npos) << all;
  }
}

TEST(TableFormatCheck, TheFullTextIndexIsCheckedByItsOwnRules) {
  {
    THandTable t;
    t.AddFullText();
    t.Encrypt("Pa55word");
    const TTableFormatReport r = t.Check("Pa55word");
    EXPECT_TRUE(r.Sound()) << r.AllFaults();
    EXPECT_TRUE(r.fullTextDefined);
    ASSERT_NE(r.Index(31), nullptr);
    EXPECT_EQ(r.Index(31)->entries, 3u);
    // Pages 1..5, 7 and 8 are reachable, and page 6 stays free.
    EXPECT_EQ(r.pagesReachable, 7u);
  }
  // Page(7)+13+4 is the low byte of the first key's field number; +18 is BOB's word, and +25 is
  // BOB's record slot.
  const std::vector<TPlantedFault> cases = {
      {"key of another field", [](std::string&, std::string& i) { i[Page(7) + 13 + 4] = 2; },
       "is not a full-text key of record 1"},
      {"key of another record",
       [](std::string&, std::string& i) { StoreLE(i, Page(7) + 13 + 25, 4, 4); },
       "is not a full-text key of record 4"},
      {"words out of order",
       [](std::string&, std::string& i) { i.replace(Page(7) + 13 + 18, 3, "AAA"); },
       "keys out of order"},
      {"parameter page type", [](std::string&, std::string& i) { i[Page(8)] = 2; },
       "page 8 is not of type 4"},
      {"field not text", [](std::string&, std::string& i) { StoreLE(i, Slot(31) + 259, 2, 2); },
       "field 2 is not a string or memo"},
      {"not compressed", [](std::string&, std::string& i) { i[Slot(31) + 129] = 0; },
       "the full-text slot must be"},
  };
  for (const TPlantedFault& c : cases) {
    SCOPED_TRACE(c.name);
    THandTable t;
    t.AddFullText();
    c.plant(t.data, t.index);
    const std::string all = t.Check().AllFaults();
    EXPECT_NE(all.find(c.reported), std::string::npos) << all;
  }
}

TEST(TableFormatCheck, TheSiteSignatureAndTheDefaultAreBothAccepted) {
  const std::string site = "site signature";
  THandTable t;
  // With no files at all, the report holds exactly one fault.
  EXPECT_TRUE(CheckTableFormat("", "", "", site).faults.size() == 1);  // no files at all
  TTempDir dir;
  WriteBytes(dir / "t.dat", t.data);
  WriteBytes(dir / "t.idx", t.index);
  EXPECT_TRUE(CheckTableFormat(dir / "t.dat", dir / "t.idx", "", site).Sound());
  // Both headers now carry the MD5 of the site signature instead of the default digest.
  t.data.replace(9, 16, Md5Of(site));
  t.index.replace(9, 16, Md5Of(site));
  WriteBytes(dir / "t.dat", t.data);
  WriteBytes(dir / "t.idx", t.index);
  EXPECT_TRUE(CheckTableFormat(dir / "t.dat", dir / "t.idx", "", site).Sound());
  const TTableFormatReport other = CheckTableFormat(dir / "t.dat", dir / "t.idx", "", "another");
  // With a signature that matches neither digest, each of the two headers gives one fault.
  EXPECT_EQ(other.faults.size(), 2u) << other.AllFaults();
}

// ---------------------------------------------------------------------------
// Tables the engine makes.

std::vector<std::string> People(int count) {
  // Names repeat every 111 people, the period of i % 37 and i % 3, so 300 people include
  // duplicates.
  std::vector<std::string> people;
  for (int i = 0; i < count; ++i)
    people.push_back("Person " + std::to_string(i % 37) + (i % 3 ? "" : " Jr"));
  return people;
}

TEST(TableFormatCheck, EngineMadeTablesPass) {
  for (const std::string password : {"", "s3cret"}) {
    // Count 0 checks an empty table.
    for (int count : {0, 1, 300}) {
      SCOPED_TRACE(password + " " + std::to_string(count));
      tool::TIndexedTable t;
      t.Make(People(count), password);
      const TTableFormatReport r = CheckTableFormat(t.path, t.dir / "people.idx", password);
      EXPECT_TRUE(r.Sound()) << r.AllFaults();
      EXPECT_EQ(r.encrypted, !password.empty());
      EXPECT_EQ(r.fieldCount, 2u);
      EXPECT_EQ(r.liveRecords, static_cast<std::size_t>(count));
      EXPECT_EQ(r.recordSlots, static_cast<std::size_t>(count));
      ASSERT_NE(r.Index(1), nullptr);
      EXPECT_EQ(r.Index(1)->name, "ByName");
      EXPECT_EQ(r.Index(0)->entries, static_cast<std::size_t>(count));
      EXPECT_EQ(r.Index(1)->entries, static_cast<std::size_t>(count));
      if (count == 300) {
        EXPECT_GT(r.Index(1)->levels, 1u);
        // The same file with one byte of its last record changed (under the
        // cipher: the whole record garbled) is no longer sound.
        std::string bytes = ReadBytes(t.path);
        // Flips one bit 30 bytes before the end of the data file, which the test expects to land
        // in record 300.
        bytes[bytes.size() - 30] ^= 0x20;
        WriteBytes(t.path, bytes);
        const std::string faults =
            CheckTableFormat(t.path, t.dir / "people.idx", password).AllFaults();
        EXPECT_NE(faults.find("record 300: RecordHash"), std::string::npos) << faults;
      }
    }
  }
}

// Deleting records through the engine leaves a free chain of slots, and
// pages that left the trees on the free page chain.
TEST(TableFormatCheck, EngineMadeTablesWithDeletedRecordsPass) {
  for (const std::string password : {"", "s3cret"}) {
    SCOPED_TRACE(password);
    tool::TIndexedTable t;
    t.damage = [](TIndexFile& index, TDataFile& data, const TIndexKey& byName) {
      TIndexKey primary(index.Engine(), index.IndexDefinition(0), data.Fields(), 0);
      TIndexTree primaryTree(index, 0, primary), nameTree(index, 1, byName);
      // Slots 40..149 one by one (110), then 150, 157, ..., 199 (8): 118 deletions in total.
      for (std::uint32_t slot = 40; slot <= 200; slot += (slot < 150 ? 1 : 7)) {
        // One key buffer, sized to the ByName key, serves both trees; each record's keys leave
        // both trees before the record is deleted.
        std::vector<std::uint8_t> stored, key(byName.KeyLength());
        data.ReadRecord(slot, stored);
        primary.BuildKey(stored.data(), key.data());
        primaryTree.Delete(key.data());
        byName.BuildKey(stored.data(), key.data());
        nameTree.Delete(key.data());
        data.DeleteRecord(slot);
      }
    };
    t.Make(People(300), password);
    const TTableFormatReport r = CheckTableFormat(t.path, t.dir / "people.idx", password);
    EXPECT_TRUE(r.Sound()) << r.AllFaults();
    const std::size_t deleted = 110 + 8;
    EXPECT_EQ(r.recordSlots, 300u);
    EXPECT_EQ(r.liveRecords, 300u - deleted);
    EXPECT_EQ(r.liveRecordCount, 300u - deleted);
    EXPECT_NE(r.firstFreeRecord, 0u);
    EXPECT_EQ(r.Index(0)->entries, 300u - deleted);
    EXPECT_EQ(r.Index(1)->entries, 300u - deleted);
    EXPECT_GT(r.pagesFree, 0u);
    // Every page from 1 to NextPageNumber - 1 must be either in a tree or on the free chain.
    EXPECT_EQ(r.pagesReachable + r.pagesFree, r.nextPageNumber - 1u);
  }
}

// The cursor on the hand-written table: what another program wrote reads in
// every index's order, and what the cursor then writes still satisfies the
// checker.
TEST(TableFormatCheck, TheCursorReadsAndWritesAHandWrittenTable) {
  for (const std::string password : {"", "Pa55word"}) {
    SCOPED_TRACE(password);
    THandTable hand;
    hand.AddFullText();
    if (!password.empty()) hand.Encrypt(password);
    TTableFolder folder;
    WriteBytes(folder.Path("t.dat"), hand.data);
    WriteBytes(folder.Path("t.idx"), hand.index);
    TTableSession session(folder.engine, folder.dir.Path());
    TTableRequest request;
    request.name = "t";
    request.password = password;
    auto cursor = std::make_unique<TDataCursor>(*session.directory, request);
    TDataTable& table = cursor->Table();
    const TFieldDescriptor& name = *table.FieldByNumber(1);
    const TFieldDescriptor& amount = *table.FieldByNumber(2);
    auto walk = [&](const std::string& index) {
      cursor->SetIndexByName(index);
      std::vector<std::string> names;
      std::vector<std::uint8_t> buffer(table.RecordSize());
      cursor->First();
      // GetNextRecord returns 0 for each record read; anything else ends the walk.
      while (cursor->GetNextRecord(buffer.data()) == 0)
        names.push_back(GetFieldValue(name, buffer.data()).text);
      return names;
    };
    using TNames = std::vector<std::string>;
    EXPECT_EQ(walk(""), (TNames{"Ann", "Bob", "Cid"}));
    // Amount order -3, 5, 7 gives Bob, Ann, Cid.
    EXPECT_EQ(walk("ByAmount"), (TNames{"Bob", "Ann", "Cid"}));
    EXPECT_EQ(walk("ByName"), (TNames{"Ann", "Bob", "Cid"}));
    EXPECT_EQ(cursor->RecordCount(), 3u);
    std::vector<std::uint8_t> image = cursor->NewRecord();
    SetFieldValue(name, image.data(), TFieldValue::OfText("Bob"), 0);
    // The search runs on the index the last walk selected, ByName.
    EXPECT_TRUE(cursor->FindKey(false, image.data(), nullptr, 0, false, 0));
    EXPECT_EQ(cursor->RecordNumber(), 2u);
    // Every message the index check sends becomes a test failure.
    auto silent = [](const std::string& m) { ADD_FAILURE() << m; };
    EXPECT_TRUE(CheckTableIndexes(table, silent, false));

    // The insert takes the deleted slot 2 from the free chain.
    SetFieldValue(name, image.data(), TFieldValue::OfText("Eve"), 0);
    SetFieldValue(amount, image.data(), TFieldValue::OfInteger(6), 0);
    // The insert must reuse slot 2, the head of the free chain.
    EXPECT_EQ(cursor->InsertRecord(image), 2u);
    SetFieldValue(name, image.data(), TFieldValue::OfText("Ann"), 0);
    ASSERT_TRUE(cursor->FindKey(false, image.data(), nullptr, 0, false, 0));
    cursor->DeleteRecord();
    // Ann is gone, and Eve's amount 6 falls between -3 and 7.
    EXPECT_EQ(walk("ByAmount"), (TNames{"Bob", "Eve", "Cid"}));
    EXPECT_TRUE(CheckTableIndexes(table, silent, false));
    // The cursor is released before the checker reads the files.
    cursor.reset();
    const TTableFormatReport r =
        CheckTableFormat(folder.Path("t.dat"), folder.Path("t.idx"), password);
    EXPECT_TRUE(r.Sound()) << r.AllFaults();
    EXPECT_EQ(r.liveRecords, 3u);
    EXPECT_EQ(r.Index(2)->entries, 3u);
  }
}

// The hand-written table in the English (United States) locale, with names
// whose Windows order ("co-op" < "co op" < "coop": hyphen, then space, then
// letters) is neither the byte order nor a common collation's. The index
// "ByName" is written in the order `names` gives (slots 1, 3, 4).
THandTable LocaleTable(const std::vector<std::string>& names) {
  THandTable t;
  // 1033 is the locale the comment above names.
  StoreLE(t.data, data_header::kLocaleID, 1033, 4);
  // Slot 31 as a table without full-text fields holds it: the full-text
  // definition with no fields.
  t.Definition(31, "Sys Text", 68, false, 3, 0);
  t.index[Slot(31) + 130] = 0;
  t.index[Slot(31) + 515] = 1;
  // Each new name is at least as long as the one it replaces, so Live leaves no stale characters.
  t.Live(1, 1, "co-op", 5);
  t.Live(3, 3, "co op", -3);
  t.Live(4, 4, "coop", 7);
  const std::vector<std::uint32_t> slots = {1, 3, 4};
  const std::vector<std::string> byRecord = {"co-op", "co op", "coop"};
  std::string packed, previous;
  // The keys are packed like page 5. For "co-op" then "co op", the second key shares "\x01co":
  // prefix 3, suffix 12 - 6 = 6, kept " op".
  for (const std::string& name : names) {
    const std::string key = "\x01" + name;  // then zeros to the key length of 12
    std::size_t prefix = 0;
    while (prefix < previous.size() && prefix < key.size() && previous[prefix] == key[prefix])
      ++prefix;
    packed += static_cast<char>(prefix);
    packed += static_cast<char>(12 - key.size());
    packed += key.substr(prefix);
    // Each name must be one of byRecord; otherwise `at` is 3 and slots[3] is out of range.
    const auto at = std::find(byRecord.begin(), byRecord.end(), name) - byRecord.begin();
    packed += THandTable::Le(slots[static_cast<std::size_t>(at)]);
    previous = key;
  }
  // Page 5 is zeroed first, so that none of its 28 old packed bytes remain.
  std::fill_n(t.index.begin() + static_cast<std::ptrdiff_t>(Page(5)), kPageSize, '\0');
  t.PageHeader(5, 3, 3, 0, 0, packed.size());
  t.index.replace(Page(5) + 13, packed.size(), packed);
  return t;
}

TEST(TableFormatCheck, AHandWrittenIndexInTheWindowsOrderOfItsLocaleIsLeftAsItIs) {
  TTempDir dir;
  const THandTable t = LocaleTable({"co-op", "co op", "coop"});
  const std::string table = t.Write(dir);
  const tool::Result verify = tool::RunTool({"verify", table});
  // An index already in the locale's order must pass verify.
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  const tool::Result repair = tool::RunTool({"repair", table});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  // Repair stamps the data header; the index is not touched.
  EXPECT_TRUE(ReadBytes(dir / "t.idx") == t.index);
}

TEST(TableFormatCheck, AHandWrittenIndexInAnotherOrderIsReportedAndRebuiltInTheWindowsOrder) {
  TTempDir dir;
  // Byte order: the space (0x20) before the hyphen (0x2d).
  const std::string table = LocaleTable({"co op", "co-op", "coop"}).Write(dir);
  const tool::Result verify = tool::RunTool({"verify", table});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.out.find("keys out of order"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("not in the Windows order of locale 1033"), std::string::npos)
      << verify.out;
  tool::RunTool({"repair", table});
  EXPECT_EQ(tool::RunTool({"verify", table}).status, 0);
  const tool::Result dump = tool::RunTool({"dump", table, "--index", "ByName", "--format", "csv"});
  // After repair, the dump follows the locale order, with CRLF line ends.
  EXPECT_EQ(dump.out, "Name,Amount\r\nco-op,5\r\nco op,-3\r\ncoop,7\r\n") << dump.err;
}

}  // namespace
}  // namespace vorezi::testing
