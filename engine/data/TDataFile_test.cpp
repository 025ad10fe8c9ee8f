/*
 * Exercises the table data file end to end through a small Table helper that owns a session, plain
 * table hooks and a TDataFile on one path. Create calls CreateDataFile, SetTableProperties,
 * SetFieldDescriptors, WriteHeader(true) and WriteDescriptors in that order. Flush writes dirty
 * records before the header and descriptors. Most checks read the file back as raw bytes: a
 * 512-byte header, one 768-byte descriptor per field, then fixed-size record slots numbered from
 * 1. Later groups cover opening faults, Blowfish CBC encryption compared against a table built
 * byte by byte with OpenSSL, and header verification with repair.
 */
#include "engine/data/TDataFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/util/ByteOrder.h"
#include "engine/data/FieldDateTime.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/OpenSSLBlowfish.h"
#include "engine/base/TDataEngine.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/EngineTestSupport.h"
#include "engine/testing/TTestSession.h"
#include "engine/crypto/TMD5.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/data/TRecord.h"

namespace vorezi {
namespace {

using testing::ReadBytes;
using testing::TTempDir;
using testing::WriteBytes;

// Signature that the site-signature tests install on the engine; only its MD5, stored at header
// bytes 9..24, is ever compared.
constexpr std::string_view kSiteSignature =
    "%\xB6"
    "9k4t8w6\xA7"
    "mj}(2b7e5ud1x";

// The engine of these tests; every table below is made through it.
TDataEngine& TestEngine() {
  // A function-local static, so one engine is built on first use and shared by every test;
  // sessions, file registries and signature scopes below all refer to it.
  static TDataEngine engine;
  return engine;
}

// Four fields, exactly one of them a BLOB, so the header's BLOB field count at offset 49 reads 1;
// ID is an auto-increment field, so inserts fill it in.
TFieldList PeopleFields() {
  TFieldDescriptor id = TFieldDescriptor::Make("ID", kFieldTypeInteger, kSubTypeAutoInc);
  TFieldDescriptor name = TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20);
  TFieldDescriptor born = TFieldDescriptor::Make("Born", kFieldTypeDate);
  TFieldDescriptor notes = TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo);
  return {id, name, born, notes};
}

// A data file with its session and hooks, created or opened at a path.
struct Table {
  // Declared before file because members are constructed in declaration order and file is built
  // from session and hooks; moving it below file would hand the file unconstructed objects.
  testing::TTestSession session{TestEngine()};
  TPlainTableHooks hooks{"people"};
  TDataFile file{session, &hooks, TFileRegistry::Of(TestEngine())};

  explicit Table(const std::string& path) { file.SetName(path); }

  // An empty password leaves the table plain. Otherwise the encrypted flag and the 16-byte check
  // stored at header offset 173 are set before the header is first written, so the file describes
  // its encryption from the start.
  void Create(const TFieldList& fields, std::string_view password = {}) {
    file.CreateDataFile();
    TTableProperties p;
    p.Description = "People of the parish";
    if (!password.empty()) {
      p.Encrypted = true;
      p.PasswordCheck = file.ComputePasswordCheck(password);
    }
    file.SetTableProperties(p);
    file.SetFieldDescriptors(fields);
    file.WriteHeader(true);
    file.WriteDescriptors();
  }
  // Sets only Name, so ID comes from the auto-increment counter; returns the slot the record went
  // into, which may be a reused free slot rather than a new one.
  std::uint32_t Insert(const std::string& name) {
    std::vector<std::uint8_t> image = file.NewRecordImage();
    SetFieldValue(*file.FieldByName("Name"), image.data(), TFieldValue::OfText(name), 0);
    return file.InsertRecord(image);
  }
  // A deleted slot makes ReadRecord return false and shows as "<deleted>"; a slot number out of
  // range raises an engine error instead.
  std::string NameAt(std::uint32_t slot) {
    std::vector<std::uint8_t> image;
    if (!file.ReadRecord(slot, image)) return "<deleted>";
    return GetFieldValue(*file.FieldByName("Name"), image.data()).text;
  }
  // Dirty records go first, then the header through WriteHeader(false), which writes only when the
  // header is marked modified, then the descriptors.
  void Flush() {
    file.FlushDirty(true);
    file.WriteHeader(false);
    file.WriteDescriptors();
  }
};

TEST(TDataFile, CreateWriteAndReadBack) {
  TTempDir dir;
  const std::string path = dir / "people.dat";
  {
    Table t(path);
    t.Create(PeopleFields());
    // A 512-byte header plus four 768-byte descriptors, with no record slots yet.
    EXPECT_EQ(ReadBytes(path).size(), 512u + 4 * 768u);  // an empty table
    // Slots are numbered from 1, so the first insert into an empty table lands in slot 1.
    EXPECT_EQ(t.Insert("Ann"), 1u);
    EXPECT_EQ(t.Insert("Bob"), 2u);
    t.Flush();
    t.file.Close();
  }
  const std::string bytes = ReadBytes(path);
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(b[8], 6);
  // Bytes 9..24 hold the MD5 of the engine signature the table was made under.
  const TMD5Digest digest = TMD5::Digest(kDefaultEngineSignature);
  EXPECT_EQ(std::memcmp(b + 9, digest.data(), 16), 0);
  EXPECT_EQ(LoadU32LE(b + 25), 0u);  // no free slot
  EXPECT_EQ(LoadU32LE(b + 29), 3u);  // two slots
  EXPECT_EQ(LoadU32LE(b + 33), 2u);  // last RecordID
  EXPECT_EQ(LoadU32LE(b + 37), 2u);  // last auto-increment value
  EXPECT_EQ(LoadU32LE(b + 41), 2u);  // live records
  const std::uint16_t recordSize = LoadU16LE(b + 45);
  // The 25-byte system area (status, link, RecordID, 16-byte hash) plus the four fields' physical
  // sizes sums to 66, rounded up to a multiple of 8: (66 + 7) / 8 * 8 = 72.
  EXPECT_EQ(recordSize, (25 + 5 + 22 + 5 + 9 + 7) / 8 * 8);
  EXPECT_EQ(LoadU16LE(b + 47), 4);
  EXPECT_EQ(LoadU16LE(b + 49), 1);  // one BLOB field
  EXPECT_EQ(b[71], 20);
  // Header, descriptors, then exactly two slots of recordSize bytes each.
  EXPECT_EQ(bytes.size(), 512u + 4 * 768u + 2u * recordSize);
  // Record 2: live, its own number, RecordID 2, hash over bytes 25.. .
  const std::uint8_t* r2 = b + 512 + 4 * 768 + recordSize;
  EXPECT_EQ(r2[0], 0);
  EXPECT_EQ(LoadU32LE(r2 + 1), 2u);
  EXPECT_EQ(LoadU32LE(r2 + 5), 2u);
  const TMD5Digest hash = TMD5::Digest(r2 + 25, recordSize - 25u);
  EXPECT_EQ(std::memcmp(r2 + 9, hash.data(), 16), 0);

  Table again(path);
  // A second TDataFile on the same path reads the header and descriptors back from disk.
  again.file.OpenDataFile();
  EXPECT_EQ(again.NameAt(1), "Ann");
  EXPECT_EQ(again.NameAt(2), "Bob");
  // System fields are found by name with case and surrounding spaces ignored, and get negative
  // numbers (RecordID -1, RecordHash -2); user fields are numbered from 1 and an unknown name
  // gives 0.
  EXPECT_EQ(again.file.FieldNumberOfName("recordid"), -1);
  EXPECT_EQ(again.file.FieldNumberOfName(" RECORDHASH "), -2);
  EXPECT_EQ(again.file.FieldNumberOfName("born"), 3);
  EXPECT_EQ(again.file.FieldNumberOfName("nobody"), 0);
  // RecordID's descriptor places it at byte 5, after the status byte and the link word; a number
  // past the field count gives nullptr.
  EXPECT_EQ(again.file.FieldByNumber(-1)->FieldOffset(), 5);
  EXPECT_EQ(again.file.FieldByNumber(5), nullptr);
  EXPECT_EQ(again.file.Header().Description(), "People of the parish");
}

TEST(TDataFile, RecordHashLeavesBlobReferencesOut) {
  TTempDir dir;
  Table t(dir / "people.dat");
  t.Create(PeopleFields());
  std::vector<std::uint8_t> image = t.file.NewRecordImage();
  // Hash of a blank image, taken before any field is set.
  const auto before = t.file.ComputeRecordHash(image.data());
  // Setting a BLOB reference in Notes leaves the hash unchanged, so BLOB references are left out
  // of it; changing Name does alter it.
  SetFieldValue(*t.file.FieldByName("Notes"), image.data(), TFieldValue::OfBlob(12, 3), 0);
  EXPECT_EQ(t.file.ComputeRecordHash(image.data()), before);
  SetFieldValue(*t.file.FieldByName("Name"), image.data(), TFieldValue::OfText("x"), 0);
  EXPECT_NE(t.file.ComputeRecordHash(image.data()), before);
}

TEST(TDataFile, FreeChainIsLastInFirstOut) {
  TTempDir dir;
  Table t(dir / "people.dat");
  t.Create(PeopleFields());
  for (int i = 1; i <= 8; ++i) t.Insert(std::string("r").append(std::to_string(i)));
  // Deleting 3 and then 7 pushes each onto the free chain, whose head is always the slot freed
  // most recently.
  t.file.DeleteRecord(3);
  t.file.DeleteRecord(7);
  EXPECT_EQ(t.file.Header().FirstFreeRecord(), 7u);
  EXPECT_EQ(t.file.Header().LiveRecordCount(), 6u);
  EXPECT_EQ(t.NameAt(3), "<deleted>");
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.DeleteRecord(3); }), VOREZI_KEYORRECDELETED);
  std::vector<std::uint8_t> image = t.file.NewRecordImage();
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.UpdateRecord(7, image); }), VOREZI_KEYORRECDELETED);
  SetFieldValue(*t.file.FieldByName("Name"), image.data(), TFieldValue::OfText("new"), 0);
  // UpdateRecord copies the slot's stored RecordID into the caller's image, so the blank image now
  // holds 2 at offset 5.
  t.file.UpdateRecord(2, image);
  EXPECT_EQ(t.NameAt(2), "new");
  EXPECT_EQ(LoadU32LE(&image[5]), 2u);  // the RecordID stays
  // Reuse pops the chain: slot 7 first, then 3. After that the chain is empty and the next insert
  // extends the file with slot 9.
  EXPECT_EQ(t.Insert("a"), 7u);
  EXPECT_EQ(t.Insert("b"), 3u);
  EXPECT_EQ(t.file.Header().FirstFreeRecord(), 0u);
  EXPECT_EQ(t.Insert("c"), 9u);
  EXPECT_EQ(t.file.Header().NextRecordNumber(), 10u);
  EXPECT_EQ(t.NameAt(3), "b");
  // Eight inserts plus three more give RecordID 11, even though slots only go up to 9.
  EXPECT_EQ(t.file.Header().LastRecordID(), 11);  // identifiers are never reused
  // Slot 10 equals NextRecordNumber, one past the last slot, and 0 is never a slot number, so both
  // reads count as corruption.
  EXPECT_EQ(testing::EngineErrorOf([&] { t.NameAt(10); }), VOREZI_FILECORRUPT);
  EXPECT_EQ(testing::EngineErrorOf([&] { t.NameAt(0); }), VOREZI_FILECORRUPT);
}

TEST(TDataFile, CountersWrapAndAutoIncrementFollowsGivenValues) {
  TTempDir dir;
  Table t(dir / "people.dat");
  t.Create(PeopleFields());
  // 2147483647 is the largest int32, so neither counter can go one higher; both wrap to 1 on the
  // next insert.
  t.file.SetLastAutoIncValue(2147483647);
  t.file.SetLastRecordID(2147483647);
  const TFieldDescriptor& id = *t.file.FieldByName("ID");
  std::vector<std::uint8_t> image;
  const std::uint32_t first = t.Insert("wrap");
  t.file.ReadRecord(first, image);
  EXPECT_EQ(GetFieldValue(id, image.data()).integer, 1);
  EXPECT_EQ(LoadU32LE(&image[5]), 1u);
  // The counter's own value replaced the stored maximum, so the next insert
  // goes on from 1 instead of repeating it.
  EXPECT_EQ(t.file.Header().LastAutoIncValue(), 1);
  EXPECT_EQ(t.file.Header().LastRecordID(), 1);
  t.file.ReadRecord(t.Insert("next"), image);
  EXPECT_EQ(GetFieldValue(id, image.data()).integer, 2);
  EXPECT_EQ(LoadU32LE(&image[5]), 2u);

  // An explicitly given larger value moves the counter; a smaller one not.
  image = t.file.NewRecordImage();
  // An explicit ID of 50 is above the counter's 2, so the counter jumps to 50; the later 10 is
  // below it and leaves the counter alone.
  SetFieldValue(id, image.data(), TFieldValue::OfInteger(50), 0);
  t.file.InsertRecord(image);
  EXPECT_EQ(t.file.Header().LastAutoIncValue(), 50);
  image = t.file.NewRecordImage();
  SetFieldValue(id, image.data(), TFieldValue::OfInteger(10), 0);
  t.file.InsertRecord(image);
  EXPECT_EQ(t.file.Header().LastAutoIncValue(), 50);
  // No BLOB has been stored, so the next BLOB identifier is 1.
  EXPECT_EQ(t.file.NextBlobID(), 1);
}

TEST(TDataFile, ConstraintViolationWritesNothing) {
  TTempDir dir;
  Table t(dir / "people.dat");
  TFieldList fields = PeopleFields();
  // Name becomes required and stays empty in the image used below.
  fields[1].SetRequired(true);
  fields[0].SetRequired(true);  // auto-increment: filled in, never missing
  t.Create(fields);
  std::vector<std::uint8_t> image = t.file.NewRecordImage();
  // The failed insert consumes neither a slot nor a RecordID: NextRecordNumber stays 1 and
  // LastRecordID 0, so the next good insert still lands in slot 1.
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.InsertRecord(image); }), VOREZI_REQDERR);
  EXPECT_EQ(t.file.Header().NextRecordNumber(), 1u);
  EXPECT_EQ(t.file.Header().LastRecordID(), 0);
  EXPECT_EQ(t.Insert("ok"), 1u);
}

TEST(TDataFile, StatusOtherThanOneIsLive) {
  TTempDir dir;
  const std::string path = dir / "people.dat";
  {
    Table t(path);
    t.Create(PeopleFields());
    t.Insert("three");
    t.Flush();
    t.file.Close();
  }
  std::string bytes = ReadBytes(path);
  // The first byte of slot 1 is its status; 3 is neither 0 nor 1, and only 1 marks a deleted slot,
  // so the record still reads as live.
  bytes[512 + 4 * 768] = 3;
  WriteBytes(path, bytes);
  Table t(path);
  t.file.OpenDataFile();
  EXPECT_EQ(t.NameAt(1), "three");
}

TEST(TDataFile, LastUpdatedIsTheDayCountLessTheBias) {
  // Noon on 1899-12-30 is day 0 plus half a day, less the bias: 0.5 - 693594.
  EXPECT_DOUBLE_EQ(LastUpdatedValue(DayNumberOf(1899, 12, 30), 12 * 3600000), 0.5 - 693594.0);
  // 2024-01-01 is day 45292 counted from 1899-12-30, and 45292 - 693594 = -648302.
  EXPECT_DOUBLE_EQ(LastUpdatedValue(DayNumberOf(2024, 1, 1), 0), -648302.0);
  TTempDir dir;
  Table t(dir / "people.dat");
  t.Create(PeopleFields());
  const TLocalNow now = LocalNow();
  const double stored = t.file.Header().LastUpdated();
  // Create stamps the current local time; a tolerance of one hour covers the gap between Create
  // and LocalNow.
  EXPECT_NEAR(stored, LastUpdatedValue(now.day, now.msec), 1.0 / 24);
  // Present-day counts are far below the bias, so the stored value is negative.
  EXPECT_LT(stored, 0);
}

TEST(TDataFile, WriteHeaderOnlyWhenModifiedOrForced) {
  TTempDir dir;
  const std::string path = dir / "people.dat";
  Table t(path);
  t.Create(PeopleFields());
  // ChangeCount occupies the first four bytes of the file.
  const std::int32_t count =
      LoadU32LE(reinterpret_cast<const std::uint8_t*>(ReadBytes(path).data()));
  // Nothing is modified, so an unforced write leaves the counter on disk as it was.
  t.file.WriteHeader(false);
  EXPECT_EQ(LoadU32LE(reinterpret_cast<const std::uint8_t*>(ReadBytes(path).data())),
            static_cast<std::uint32_t>(count));
  EXPECT_FALSE(t.file.HeaderChanged());
  // A forced write raises the counter on disk.
  t.file.WriteHeader(true);
  EXPECT_GT(static_cast<std::int32_t>(
                LoadU32LE(reinterpret_cast<const std::uint8_t*>(ReadBytes(path).data()))),
            count);

  // Another writer of the same file moves the counter.
  Table other(path);
  // A second TDataFile on the same path inserts a record and flushes, which moves the counter on
  // disk. The first one notices this through HeaderChanged and then sees the other writer's live
  // record count.
  other.file.OpenDataFile();
  other.Insert("x");
  other.Flush();
  EXPECT_TRUE(t.file.HeaderChanged());
  EXPECT_EQ(t.file.Header().LiveRecordCount(), 1u);
}

TEST(TDataFile, EmptyDataFileResetsCountersAndCutsTheFile) {
  TTempDir dir;
  const std::string path = dir / "people.dat";
  Table t(path);
  t.Create(PeopleFields());
  t.Insert("a");
  t.Insert("b");
  t.file.DeleteRecord(1);
  t.Flush();
  // Counter taken after the flush, for comparison with its value after emptying.
  const std::int32_t changeCount = t.file.Header().ChangeCount();
  // Drops every slot, cutting the file back to header and descriptors, and resets the record
  // counters while the change counter goes on upward.
  t.file.EmptyDataFile();
  t.file.WriteHeader(true);
  EXPECT_EQ(ReadBytes(path).size(), 512u + 4 * 768u);
  // Other programs notice the emptying by the counter, which must not come
  // back to a value they may hold.
  EXPECT_GT(t.file.Header().ChangeCount(), changeCount);
  const TDataHeader& h = t.file.Header();
  EXPECT_EQ(h.NextRecordNumber(), 1u);
  EXPECT_EQ(h.FirstFreeRecord(), 0u);
  EXPECT_EQ(h.LastRecordID(), 0);
  EXPECT_EQ(h.LiveRecordCount(), 0u);
  // Slot numbering starts again at 1.
  EXPECT_EQ(t.Insert("c"), 1u);
}

TEST(TDataFile, StructureLimits) {
  TTempDir dir;
  Table t(dir / "limits.dat");
  t.file.CreateDataFile();
  // 129 BLOB fields, one more than the 128 the header allows.
  TFieldList blobs(129, TFieldDescriptor::Make("b", kFieldTypeBlob));
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.SetFieldDescriptors(blobs); }), VOREZI_BLOBLIMIT);
  blobs.pop_back();
  // Exactly 128 is accepted; EngineErrorOf gives 0 when nothing is raised.
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.SetFieldDescriptors(blobs); }), 0);
  // 130 strings of 512 need more than 130 * 512 = 66560 bytes, which the 16-bit record size at
  // header offset 45 cannot hold.
  TFieldList big(130, TFieldDescriptor::Make("s", kFieldTypeString, 0, 512));
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.SetFieldDescriptors(big); }), VOREZI_RECTOOBIG);

  // Field 1 is a BLOB from the accepted list of 128; the new name is taken, but the type given
  // here is ignored and the BLOB type is kept.
  TFieldDescriptor attrs = TFieldDescriptor::Make("Renamed", kFieldTypeLargeint, 0, 99);
  attrs.SetFieldNo(1);
  attrs.SetDefaultValue("7");
  t.file.AlterFieldAttributes(1, attrs);
  EXPECT_EQ(t.file.FieldByNumber(1)->FieldName(), "Renamed");
  EXPECT_EQ(t.file.FieldByNumber(1)->FieldType(), kFieldTypeBlob);  // type is kept
  EXPECT_TRUE(t.file.DescriptorsModified());
}

// ---- Opening checks ---------------------------------------------------------

class DataFileOpen : public ::testing::Test {
 protected:
  // Builds a one-record table and keeps its bytes, so each case damages a fresh copy of a
  // known-good file.
  void SetUp() override {
    Table t(path_);
    t.Create(PeopleFields());
    t.Insert("one");
    t.Flush();
    t.file.Close();
    good_ = ReadBytes(path_);
  }
  // Writes the given bytes over the path, opens them and reads slot 1, so faults in the record
  // area show too; returns the engine error code, or 0 when none is raised.
  std::uint16_t OpenWith(std::string bytes) {
    WriteBytes(path_, bytes);
    Table t(path_);
    return testing::EngineErrorOf([&] {
      t.file.OpenDataFile();
      t.NameAt(1);
    });
  }
  TTempDir dir_;
  std::string path_ = dir_ / "people.dat";
  std::string good_;
};

TEST_F(DataFileOpen, VersionAndSignature) {
  EXPECT_EQ(OpenWith(good_), 0);
  // Versions below 6 are reported as too old, and anything above 6 as a bad signature.
  for (auto [version, code] : {std::pair{5, VOREZI_OLDVERSION},
                               {0, VOREZI_OLDVERSION},
                               {7, VOREZI_BADSIGNATURE},
                               {255, VOREZI_BADSIGNATURE}}) {
    std::string bytes = good_;
    bytes[8] = static_cast<char>(version);
    EXPECT_EQ(OpenWith(bytes), code) << version;
  }
  std::string bytes = good_;
  // Flipping a single bit inside the stored signature digest is enough for the file to be refused.
  bytes[12] ^= 1;
  EXPECT_EQ(OpenWith(bytes), VOREZI_BADSIGNATURE);
}

TEST_F(DataFileOpen, DefaultSignatureOpensUnderTheSiteSignature) {
  // The scope switches the engine's signature for this test; a table made under the default
  // signature still opens.
  testing::TSignatureScope site(TestEngine(), kSiteSignature);
  EXPECT_EQ(OpenWith(good_), 0);
  // A table of the site opens only under the site signature.
  Table t(dir_ / "site.dat");
  t.Create(PeopleFields());
  t.file.Close();
  const std::string siteTable = ReadBytes(dir_ / "site.dat");
  const TMD5Digest digest = TMD5::Digest(kSiteSignature);
  EXPECT_EQ(std::memcmp(siteTable.data() + 9, digest.data(), 16), 0);
  // Back under the default signature, the table made under the site signature is refused.
  testing::TSignatureScope plain(TestEngine(), kDefaultEngineSignature);
  EXPECT_EQ(OpenWith(siteTable), VOREZI_BADSIGNATURE);
}

TEST_F(DataFileOpen, DamagedFilesRaiseEngineErrors) {
  // Each case damages a copy of the good file and names the error code that opening it must raise.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::uint16_t code;
  } cases[] = {
      {"truncated header", [](std::string& b) { b.resize(300); }, VOREZI_HEADERCORRUPT},
      {"empty file", [](std::string& b) { b.clear(); }, VOREZI_HEADERCORRUPT},
      {"too many fields",
       [](std::string& b) { StoreU16LE(reinterpret_cast<std::uint8_t*>(&b[47]), 1025); },
       VOREZI_HEADERCORRUPT},
      {"descriptors cut", [](std::string& b) { b.resize(512 + 768 * 3); }, VOREZI_HEADERCORRUPT},
      {"field beyond the record",
       [](std::string& b) {
         // The fourth descriptor's offset word, at byte 172, is moved to 4000, far past the
         // 72-byte record.
         StoreU16LE(reinterpret_cast<std::uint8_t*>(&b[512 + 768 * 3 + 172]), 4000);
       },
       VOREZI_HEADERCORRUPT},
      {"record size below the system fields",
       [](std::string& b) { StoreU16LE(reinterpret_cast<std::uint8_t*>(&b[45]), 8); },
       VOREZI_HEADERCORRUPT},
      {"slot beyond the end", [](std::string& b) { b.resize(b.size() - 8); }, VOREZI_READERR},
  };
  // The last case cuts 8 bytes off the only 72-byte slot: header and descriptors still pass, and
  // the failure comes when slot 1 is read.
  for (const Case& c : cases) {
    std::string bytes = good_;
    c.damage(bytes);
    EXPECT_EQ(OpenWith(bytes), c.code) << c.what;
  }
}

// ---- Encryption ----------------------------------------------------------------

TEST(TDataFileEncryption, RecordsAndDescriptorsAreEncryptedTheHeaderIsNot) {
  TTempDir dir;
  const std::string path = dir / "secret.dat";
  {
    Table t(path);
    // A non-empty password makes Create set the encrypted flag and the password check.
    t.Create(PeopleFields(), "Pa55word");
    t.Insert("Hidden Person");
    t.Insert("Hidden Person");
    t.Flush();
    t.file.Close();
  }
  const std::string bytes = ReadBytes(path);
  // Neither the record text nor the descriptor's field name appears in clear anywhere in the file.
  EXPECT_EQ(bytes.find("Hidden"), std::string::npos);
  EXPECT_EQ(bytes.find("Name"), std::string::npos);
  EXPECT_NE(bytes.find("People of the parish"), std::string::npos);  // header plain
  // The encrypted flag is at 172, followed by the 16-byte password check at 173, which must equal
  // what TDataPassword computes for the same password.
  EXPECT_EQ(bytes[172], 1);
  TDataPassword entry(&TestEngine());
  entry.SetPassword("Pa55word");
  const TPasswordCheck check = entry.ComputeCheck();
  EXPECT_EQ(std::memcmp(bytes.data() + 173, check.data(), 16), 0);

  // Each record is its own CBC chain: equal records differ only where their
  // plain bytes differ (the link and RecordID in the first block).
  const std::size_t recordSize = LoadU16LE(reinterpret_cast<const std::uint8_t*>(&bytes[45]));
  const std::size_t first = 512 + 4 * 768;
  // 8 bytes make one Blowfish block.
  EXPECT_NE(bytes.substr(first, 8), bytes.substr(first + recordSize, 8));

  Table right(path);
  // The session's passwords are tried in turn, so a wrong one ahead of the right one does not stop
  // the open.
  right.session.AddPassword("wrong");
  right.session.AddPassword("Pa55word");
  right.file.OpenDataFile();
  EXPECT_EQ(right.NameAt(2), "Hidden Person");
  EXPECT_EQ(right.file.TablePassword().Password(), "Pa55word");
  EXPECT_EQ(right.file.TablePassword().CipherStateSize(), 0);  // a sharing copy

  Table wrong(path);
  // The only difference is letter case, and no callback is set, so the open fails for lack of
  // rights.
  wrong.session.AddPassword("pa55word");
  EXPECT_EQ(testing::EngineErrorOf([&] { wrong.file.OpenDataFile(); }), VOREZI_NOTSUFFTABLERIGHTS);

  Table asked(path);
  int calls = 0;
  // The callback is asked again after each failed attempt; the first answer is wrong and the
  // second right, so it runs twice.
  asked.session.SetPasswordCallback([&] {
    asked.session.AddPassword(++calls == 1 ? "still wrong" : "Pa55word");
    return true;
  });
  asked.file.OpenDataFile();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(asked.NameAt(1), "Hidden Person");
}

TEST(TDataFileEncryption, OpenTableKeepsWorkingAfterItsPasswordIsRemoved) {
  TTempDir dir;
  const std::string path = dir / "secret.dat";
  Table t(path);
  t.Create(PeopleFields(), "pw");
  // Removing the password from the session after creation does not stop this open table from
  // encrypting the insert or decrypting the read.
  t.session.RemovePassword("pw");
  t.Insert("still readable");
  t.Flush();
  t.file.DropAll();
  EXPECT_EQ(t.NameAt(1), "still readable");
}

// A table laid out byte by byte from the file format, independently of the
// engine: header, two descriptors ("Name" string of 10 at offset 25, "Age"
// integer at offset 37, record size 48) and two records, all plain. The
// cipher and MD5 come from OpenSSL.
struct ForeignTable {
  // The MD5 of this password is the 16-byte Blowfish key.
  static constexpr std::string_view kPassword = "Qel-Data 7";
  std::string header = std::string(512, '\0');
  std::string descriptors = std::string(2 * 768, '\0');
  std::string records = std::string(2 * 48, '\0');
  reference::OpenSSLBlowfish cipher{"BF-CBC", Md5(kPassword).data(), 16, true};

  static TMD5Digest Md5(std::string_view bytes) {
    TMD5Digest out{};
    unsigned int length = 0;
    // OpenSSL's one-shot EVP digest; length is filled in but not needed, since an MD5 digest
    // always has 16 bytes.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
  }
  static std::uint8_t* At(std::string& s, std::size_t offset) {
    return reinterpret_cast<std::uint8_t*>(&s[offset]);
  }
  // Each buffer is its own CBC chain from the zero vector.
  std::string Encrypt(std::string plain) {
    cipher.Run(At(plain, 0), static_cast<int>(plain.size()));
    return plain;
  }

  ForeignTable() {
    // Change counter 7; bytes 0..3 are left out of the comparison with the table made here.
    StoreU32LE(At(header, 0), 7);
    header[8] = 6;
    const TMD5Digest signature = Md5(kDefaultEngineSignature);
    std::memcpy(At(header, 9), signature.data(), 16);
    StoreU32LE(At(header, 29), 3);     // two slots
    StoreU32LE(At(header, 33), 2);     // last RecordID
    StoreU32LE(At(header, 41), 2);     // live records
    StoreU16LE(At(header, 45), 48);    // record size
    StoreU16LE(At(header, 47), 2);     // fields
    // BLOB block size and index page size must equal what the engine writes on Create, because
    // header bytes 4..62 are compared.
    StoreU32LE(At(header, 51), 512);   // BLOB block size
    StoreU32LE(At(header, 59), 4096);  // index page size
    header[172] = 1;
    const TMD5Digest key = Md5(kPassword);
    // The password check is the key itself, encrypted under that key as one CBC chain.
    const std::string check = Encrypt(std::string(key.begin(), key.end()));
    header.replace(173, 16, check);

    const struct {
      const char* name;
      std::uint8_t type;
      std::uint16_t size, physical, offset;
    } fields[] = {{"Name", 1, 10, 11, 25}, {"Age", 6, 0, 4, 37}};
    for (std::size_t i = 0; i < 2; ++i) {
      // Descriptor layout: number at 0, name length at 2, name from 3, type at 164, size at 166,
      // physical size at 169, offset at 172.
      std::uint8_t* d = At(descriptors, i * 768);
      StoreU16LE(d, static_cast<std::uint16_t>(i + 1));
      d[2] = static_cast<std::uint8_t>(std::strlen(fields[i].name));
      std::memcpy(d + 3, fields[i].name, d[2]);
      d[164] = fields[i].type;
      StoreU16LE(d + 166, fields[i].size);
      StoreU16LE(d + 169, fields[i].physical);
      StoreU16LE(d + 172, fields[i].offset);
    }

    const std::pair<const char*, std::uint32_t> rows[] = {{"Ann", 42}, {"Bob", 7}};
    for (std::uint32_t n = 1; n <= 2; ++n) {
      std::uint8_t* r = At(records, (n - 1) * 48);
      StoreU32LE(r + 1, n);  // a live record holds its own number
      StoreU32LE(r + 5, n);  // RecordID
      // Each field's first byte is set to 1 ahead of its value; the engine's own records must
      // carry the same byte for the file comparison below to match.
      r[25] = 1;
      std::memcpy(r + 26, rows[n - 1].first, 3);
      r[37] = 1;
      StoreU32LE(r + 38, rows[n - 1].second);
      // The hash covers the 23 bytes from 25 to the end of the 48-byte record and is stored at 9.
      const TMD5Digest hash = Md5(std::string_view(reinterpret_cast<const char*>(r + 25), 23));
      std::memcpy(r + 9, hash.data(), 16);
    }
  }

  std::string EncryptedFile() {
    // The header stays plain, the descriptors form one chain, and each 48-byte record forms
    // another.
    return header + Encrypt(descriptors) + Encrypt(records.substr(0, 48)) +
           Encrypt(records.substr(48));
  }
};

TEST(TDataFileEncryption, ReadsAndWritesTheBytesAnotherProgramDoes) {
  TTempDir dir;
  ForeignTable foreign;
  const std::string theirs = dir / "theirs.dat";
  WriteBytes(theirs, foreign.EncryptedFile());
  {
    Table t(theirs);
    t.session.AddPassword(ForeignTable::kPassword);
    t.file.OpenDataFile();
    // CheckHeader accepts a header that the other program wrote.
    EXPECT_EQ(testing::EngineErrorOf([&] { t.file.CheckHeader(); }), 0);
    EXPECT_EQ(t.NameAt(1), "Ann");
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(t.file.ReadRecord(2, image));
    EXPECT_EQ(GetFieldValue(*t.file.FieldByName("Age"), image.data()).integer, 7);
    // Reading RecordHash as text gives the 16 stored bytes at 9..24 of slot 2.
    EXPECT_EQ(GetFieldValue(*t.file.FieldByName("RecordHash"), image.data()).text,
              foreign.records.substr(48 + 9, 16));
    // Recomputing gives the MD5 of bytes 25..47, which matches the stored value.
    EXPECT_EQ(t.file.ComputeRecordHash(image.data()),
              ForeignTable::Md5(foreign.records.substr(48 + 25, 23)));
  }

  // The same table made here has the same bytes, apart from the header's
  // change counter, time stamp, description and in-memory flag.
  const std::string ours = dir / "ours.dat";
  {
    Table t(ours);
    t.Create({TFieldDescriptor::Make("Name", kFieldTypeString, 0, 10),
              TFieldDescriptor::Make("Age", kFieldTypeInteger)},
             ForeignTable::kPassword);
    for (const auto& [name, age] : {std::pair{"Ann", 42}, {"Bob", 7}}) {
      std::vector<std::uint8_t> image = t.file.NewRecordImage();
      SetFieldValue(*t.file.FieldByName("Name"), image.data(), TFieldValue::OfText(name), 0);
      SetFieldValue(*t.file.FieldByName("Age"), image.data(), TFieldValue::OfInteger(age), 0);
      t.file.InsertRecord(image);
    }
    t.Flush();
    t.file.Close();
  }
  const std::string bytes = ReadBytes(ours);
  ASSERT_EQ(bytes.size(), 512u + 2 * 768 + 2 * 48);
  // Bytes 4..62 cover the version, signature digest, counters, sizes, BLOB block size and index
  // page size; the change counter before them and LastUpdated after them are skipped.
  EXPECT_EQ(bytes.substr(4, 59), foreign.header.substr(4, 59));
  // Bytes 172..196, from the encrypted flag through the user versions, are compared; the
  // description at 71..171 differs.
  EXPECT_EQ(bytes.substr(172, 25), foreign.header.substr(172, 25));
  // From 198 onward, past the modified flag at 197, every descriptor and record byte matches, so
  // with the same key the engine produces the same ciphertext.
  EXPECT_EQ(bytes.substr(198), foreign.EncryptedFile().substr(198));
}

// ---- Header check and repair --------------------------------------------------------

TEST(TDataFileVerify, ReportsAndRepairsHeaderFaults) {
  TTempDir dir;
  const std::string path = dir / "broken.dat";
  {
    Table t(path);
    t.Create({TFieldDescriptor::Make("Good", kFieldTypeInteger),
              TFieldDescriptor::Make("Name", kFieldTypeString, 0, 10),
              TFieldDescriptor::Make("Other", kFieldTypeDate),
              TFieldDescriptor::Make("Text", kFieldTypeString, 0, 10)});
    t.Insert("a");
    t.Flush();
    t.file.Close();
  }
  std::string bytes = ReadBytes(path);
  auto* b = reinterpret_cast<std::uint8_t*>(bytes.data());
  // Pointers to the four 768-byte descriptors.
  std::uint8_t* f1 = b + 512;
  std::uint8_t* f2 = f1 + 768;
  std::uint8_t* f3 = f2 + 768;
  std::uint8_t* f4 = f3 + 768;
  // A name length of 0 leaves field 1 nameless.
  f1[2] = 0;    // blank name
  // Field 2's name becomes "9ame", which starts with a digit.
  f2[3] = '9';  // first character
  // Field 3 gets the same length-prefixed name, so it is both a duplicate and starts with a digit.
  std::memcpy(f3 + 2,
              "\x04"
              "9ame",
              5);  // duplicate of field 2
  // The decimals byte at 168 is set on a date field.
  f3[168] = 2;     // decimals on a date
  // Length-prefixed default value at 378; 2023 is not a leap year, so this date is invalid.
  std::memcpy(f3 + 378,
              "\x0A"
              "2023-02-29",
              11);            // bad default
  // Field 4 claims number 9 instead of its position, 4.
  f4[0] = 9;                  // number
  StoreU16LE(f4 + 166, 600);  // string size above 512
  StoreU16LE(b + 49, 3);      // BLOB field count
  // The free-slot head is set to 40, far past the single slot.
  StoreU32LE(b + 25, 40);     // free pointer
  // Three trailing bytes leave a partial record at the end.
  bytes.append(3, '\0');      // not a whole number of records
  WriteBytes(path, bytes);

  Table t(path);
  t.file.OpenDataFile();
  std::vector<std::string> messages;
  auto collect = [&](const std::string& m) { messages.push_back(m); };
  // With true, nothing is repaired and every fault is reported; the run with false below repairs
  // and appends ", error fixed".
  EXPECT_FALSE(t.file.VerifyDataFile(collect, true));
  // Fields 2 and 3 both fail the first-character check under the name "9ame", hence two identical
  // lines before the duplicate line.
  const std::vector<std::string> expected = {
      "Invalid field name (blank) for field # 1 in table header",
      "Invalid field name (first character) for field 9ame in table header",
      "Invalid field name (first character) for field 9ame in table header",
      "Invalid field name (duplicate) for field 9ame in table header",
      "Invalid default value for field 9ame in table header",
      "Invalid field decimals for field 9ame in table header",
      "Invalid field length for field Text in table header (600)",
      "Invalid field number for field Text in table header",
      "Physical records not aligned on even record size boundaries",
      "Invalid next free record pointer",
      "Invalid BLOB field count in table header",
  };
  EXPECT_EQ(messages, expected);
  // The same faults make CheckHeader raise a header error.
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.CheckHeader(); }), VOREZI_HEADERCORRUPT);

  messages.clear();
  EXPECT_FALSE(t.file.VerifyDataFile(collect, false));
  // The size of Text is set back from its physical size, which the record
  // length confirms, so every field stays where it is; the half record at
  // the end goes.
  ASSERT_EQ(messages.size(), expected.size()) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[0], "Invalid field name (blank) for field # 1 in table header, error fixed");
  // Field 3 first gets "_" in front, then is still the same as field 2.
  EXPECT_EQ(messages[3],
            "Invalid field name (duplicate) for field _9ame in table header, error fixed");
  EXPECT_EQ(messages[6], "Invalid field length for field Text in table header (600), error fixed");
  EXPECT_EQ(messages[7], "Invalid field number for field Text in table header, error fixed");
  EXPECT_EQ(messages[8],
            "Physical records not aligned on even record size boundaries, error fixed");
  EXPECT_EQ(messages.back(), "Invalid BLOB field count in table header, error fixed");
  // The record reads as before: field 2 (the one made as "Name") holds "a".
  auto secondField = [&] {
    std::vector<std::uint8_t> image;
    EXPECT_TRUE(t.file.ReadRecord(1, image));
    return GetFieldValue(*t.file.FieldByNumber(2), image.data()).text;
  };
  EXPECT_EQ(secondField(), "a");
  // A blank name is replaced with Repaired_Fld followed by the field number.
  EXPECT_EQ(t.file.FieldByNumber(1)->FieldName(), "Repaired_Fld1");
  EXPECT_EQ(t.file.FieldByNumber(2)->FieldName(), "_9ame");
  // Field 3 still clashed with field 2 after the underscore was added, so its number and another
  // underscore are put in front as well.
  EXPECT_EQ(t.file.FieldByNumber(3)->FieldName(), "_3_9ame");
  // The invalid default is cleared.
  EXPECT_EQ(t.file.FieldByNumber(3)->DefaultValue(), "");
  // The repairs are written to disk so the final check reads them back.
  t.file.FlushDirty(true);
  t.file.WriteHeader(true);
  t.file.WriteDescriptors();
  EXPECT_EQ(t.file.FieldByNumber(4)->FieldSize(), 10);
  messages.clear();
  // After the repairs are written, a report-only run finds nothing.
  EXPECT_TRUE(t.file.VerifyDataFile(collect, true)) << ::testing::PrintToString(messages);
  EXPECT_EQ(secondField(), "a");
}

TEST(TDataFileVerify, UnknownLocaleRaises15878) {
  TTempDir dir;
  Table t(dir / "t.dat");
  t.Create(PeopleFields());
  TTableProperties p;
  // A known locale passes CheckHeader; 0x7FFF0 is not one, so loading its language driver fails.
  p.LocaleID = 0x0407;
  t.file.SetTableProperties(p);
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.CheckHeader(); }), 0);
  p.LocaleID = 0x7FFF0;
  t.file.SetTableProperties(p);
  EXPECT_EQ(testing::EngineErrorOf([&] { t.file.CheckHeader(); }), VOREZI_CANNOTLOADLDDRV);
}

TEST(TDataFileVerify, UnfixableFaultsSayCannotBeFixed) {
  TTempDir dir;
  Table t(dir / "t.dat");
  // A zero-length string and a field with no type are faults the repair pass cannot fix.
  TFieldDescriptor zero = TFieldDescriptor::Make("Z", kFieldTypeString, 0, 0);
  TFieldDescriptor unknown = TFieldDescriptor::Make("U", kFieldTypeNone);
  t.Create({zero, unknown});
  std::vector<std::string> messages;
  t.file.VerifyDataFile([&](const std::string& m) { messages.push_back(m); }, false);
  const std::vector<std::string> expected = {
      "Invalid field length for field Z in table header (0), error cannot be fixed",
      "Invalid field data type (Unknown) for field U in table header, error cannot be fixed"};
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace vorezi
