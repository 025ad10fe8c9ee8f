// The check that comes before a table is made: each kind of bad field or
// index definition refused with its engine error and the table's name, good
// ones laid out with the key lengths of the key format, and the definition
// read back from a table's files matching the one it was made from.
#include "engine/table/TTableDefinition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/FileTestSupport.h"

namespace vorezi {
namespace {

// Fields: 1 Name string(20), 2 Amount integer, 3 Notes memo, 4 Price BCD(2),
// 5 Photo graphic, 6 Code fixed-char(4); primary on Name, secondary on Amount.
TTableDefinition GoodDefinition() {
  // Field numbers below are 1-based, as index definitions and the bad cases count them.
  TTableDefinition d;
  d.fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
              TFieldDescriptor::Make("Amount", kFieldTypeInteger),
              TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo),
              TFieldDescriptor::Make("Price", kFieldTypeBcd, 0, 0, 2),
              TFieldDescriptor::Make("Photo", kFieldTypeBlob, kSubTypeGraphic),
              TFieldDescriptor::Make("Code", kFieldTypeString, kSubTypeFixedChar, 4)};
  // The primary's name is left empty: the check ignores a primary's name, as the layout test
  // shows.
  d.primary = IndexDefinitionOn("", {1});
  d.secondaries = {IndexDefinitionOn("ByAmount", {2})};
  // Field 3 is the memo; full-text fields are given by field number.
  d.textIndexFields = {3};
  return d;
}

// The code of the engine error the check raises, 0 when it passes.
std::uint16_t CheckCode(TTableDefinition d) {
  // `d` is taken by value, so the layout the check writes into it never reaches the caller's
  // definition.
  TDataEngine engine;
  try {
    // Every refusal must carry the table's name, both as the error's table and somewhere in its
    // message text.
    ValidateTableDefinition(engine, d, "people");
  } catch (const EVOREZIEngineError& e) {
    // A failed expectation here still lets the code through, so a case with the right code but a
    // nameless error fails without hiding the code.
    EXPECT_EQ(e.ErrorTableName(), "people");
    EXPECT_NE(std::string(e.what()).find("people"), std::string::npos) << e.what();
    return e.ErrorCode();
  }
  // Zero means the definition passed; every expected code in the cases differs from it.
  return 0;
}

// One bad definition: a label for failure output, the change made to a fresh good definition, and
// the engine error code expected.
struct TBadCase {
  const char* what;
  std::function<void(TTableDefinition&)> change;
  std::uint16_t code;
};

TEST(TTableDefinition, RefusesEachBadDefinitionWithItsError) {
  // Turns a 1-based field number into the descriptor to change, e.g. field(d, 2) is Amount.
  auto field = [](TTableDefinition& d, int n) -> TFieldDescriptor& { return d.fields[n - 1]; };
  // Each case changes one thing of GoodDefinition(), so its code shows which rule caught it and
  // not an earlier one.
  const std::vector<TBadCase> cases = {
      // Names.
      {"empty name", [&](auto& d) { field(d, 2).SetFieldName(""); }, VOREZI_INVALIDFIELDNAME},
      {"blank name", [&](auto& d) { field(d, 2).SetFieldName("   "); }, VOREZI_INVALIDFIELDNAME},
      {"digit first", [&](auto& d) { field(d, 2).SetFieldName("2nd"); }, VOREZI_INVALIDFIELDNAME},
      {"duplicate in other case, padded", [&](auto& d) { field(d, 2).SetFieldName(" name "); },
       VOREZI_INVALIDFIELDNAME},
      {"system field name", [&](auto& d) { field(d, 2).SetFieldName("recordid"); },
       VOREZI_INVALIDFIELDNAME},
      {"system hash name", [&](auto& d) { field(d, 2).SetFieldName("RECORDHASH"); },
       VOREZI_INVALIDFIELDNAME},
      // Types, sizes, scales and attributes.
      {"type 0", [&](auto& d) { field(d, 2).SetFieldType(kFieldTypeNone); }, VOREZI_INVALIDFLDTYPE},
      {"type 13 is only read", [&](auto& d) { field(d, 2).SetFieldType(kFieldTypeLongWord); },
       VOREZI_INVALIDFLDTYPE},
      {"type 24", [&](auto& d) { field(d, 2).SetFieldType(24); }, VOREZI_INVALIDFLDTYPE},
      {"string size 0", [&](auto& d) { field(d, 1).SetFieldSize(0); }, VOREZI_INVALIDFLDTYPE},
      {"string size 513", [&](auto& d) { field(d, 1).SetFieldSize(513); }, VOREZI_INVALIDFLDTYPE},
      {"wide string size 257",
       [&](auto& d) {
         // The new wide string is field 7; plain strings take up to 512 characters, wide ones only
         // up to 256.
         d.fields.push_back(TFieldDescriptor::Make("W", kFieldTypeString, kSubTypeWideString, 257));
       },
       VOREZI_INVALIDFLDTYPE},
      {"bytes size 0",
       [&](auto& d) { d.fields.push_back(TFieldDescriptor::Make("B", kFieldTypeBytes)); },
       VOREZI_INVALIDFLDTYPE},
      {"varbytes size 513",
       [&](auto& d) {
         // A variable bytes field, unlike a fixed bytes field of size 0, is refused only for size:
         // 513 is one past 512.
         d.fields.push_back(TFieldDescriptor::Make("B", kFieldTypeVarBytes, 0, 513));
       },
       VOREZI_INVALIDFLDTYPE},
      {"size on an integer", [&](auto& d) { field(d, 2).SetFieldSize(4); }, VOREZI_INVALIDFLDTYPE},
      {"unknown string subtype", [&](auto& d) { field(d, 1).SetFieldSubType(kSubTypeMemo); },
       VOREZI_INVALIDFLDTYPE},
      {"auto-increment subtype on a float",
       [&](auto& d) {
         // Float fields accept no auto-increment subtype, though integer-like types may.
         d.fields.push_back(TFieldDescriptor::Make("F", kFieldTypeFloat, kSubTypeAutoInc));
       },
       VOREZI_INVALIDFLDTYPE},
      {"BLOB subtype 37", [&](auto& d) { field(d, 5).SetFieldSubType(37); }, VOREZI_INVALIDFLDTYPE},
      {"BCD scale 33", [&](auto& d) { field(d, 4).SetFieldScale(33); }, VOREZI_INVALIDFLDTYPE},
      {"scale on an integer", [&](auto& d) { field(d, 2).SetFieldScale(1); },
       VOREZI_INVALIDFLDTYPE},
      {"char case 3", [&](auto& d) { field(d, 1).SetCharCase(3); }, VOREZI_INVALIDFLDTYPE},
      {"char case on an integer", [&](auto& d) { field(d, 2).SetCharCase(kCharCaseUpper); },
       VOREZI_INVALIDFLDTYPE},
      {"compression 10", [&](auto& d) { field(d, 3).SetCompression(10); }, VOREZI_INVALIDFLDTYPE},
      {"compression on a string", [&](auto& d) { field(d, 1).SetCompression(1); },
       VOREZI_INVALIDFLDTYPE},
      {"virtual column", [&](auto& d) { field(d, 2).SetVirtual(true); }, VOREZI_INVALIDFLDTYPE},
      // Default, minimum and maximum texts.
      {"integer default out of range", [&](auto& d) { field(d, 2).SetDefaultValue("2147483648"); },
       VOREZI_INVALIDVCHKSTRUCT},
      {"integer minimum not a number", [&](auto& d) { field(d, 2).SetMinValue("ten"); },
       VOREZI_INVALIDVCHKSTRUCT},
      {"BCD maximum malformed", [&](auto& d) { field(d, 4).SetMaxValue("1.2.3"); },
       VOREZI_INVALIDVCHKSTRUCT},
      {"BLOB default", [&](auto& d) { field(d, 3).SetDefaultValue("text"); },
       VOREZI_INVALIDVCHKSTRUCT},
      {"CURRENT_DATE as a date minimum",
       [&](auto& d) {
         // The field's type is valid; only the minimum text is refused.
         d.fields.push_back(TFieldDescriptor::Make("Born", kFieldTypeDate));
         d.fields.back().SetMinValue("CURRENT_DATE");
       },
       VOREZI_INVALIDVCHKSTRUCT},
      {"boolean default",
       [&](auto& d) {
         d.fields.push_back(TFieldDescriptor::Make("Flag", kFieldTypeBoolean));
         // Booleans take no default text at all here, so "yes" fails on the field's type rather
         // than on its spelling.
         d.fields.back().SetDefaultValue("yes");
       },
       VOREZI_INVALIDVCHKSTRUCT},
      // Table limits.
      {"1025 fields",
       [&](auto& d) {
         // The loop name uses the current count, so names run F6 to F1024 and never repeat the six
         // fields already there.
         while (d.fields.size() < 1025) {
           d.fields.push_back(
               TFieldDescriptor::Make("F" + std::to_string(d.fields.size()), kFieldTypeBoolean));
         }
       },
       VOREZI_FLDLIMIT},
      {"129 BLOB fields",
       [&](auto& d) {
         // Notes and Photo are already BLOBs, so 127 more make 129.
         for (int i = 0; i < 127; ++i)
           d.fields.push_back(TFieldDescriptor::Make("B" + std::to_string(i), kFieldTypeBlob));
       },
       VOREZI_BLOBLIMIT},
      {"record of 65535 bytes or more",
       [&](auto& d) {
         // 128 strings of 512 characters each are enough, with the six good fields, to reach the
         // record size limit, while staying under the field count limit.
         for (int i = 0; i < 128; ++i) {
           d.fields.push_back(
               TFieldDescriptor::Make("S" + std::to_string(i), kFieldTypeString, 0, 512));
         }
       },
       VOREZI_RECTOOBIG},
      {"index page size 1023", [&](auto& d) { d.properties.IndexPageSize = 1023; },
       VOREZI_INDEXLIMIT},
      {"index page size 16385", [&](auto& d) { d.properties.IndexPageSize = 16385; },
       VOREZI_INDEXLIMIT},
      {"BLOB block size 63", [&](auto& d) { d.properties.BlobBlockSize = 63; }, VOREZI_BLOBLIMIT},
      {"BLOB block size 65537", [&](auto& d) { d.properties.BlobBlockSize = 65537; },
       VOREZI_BLOBLIMIT},
      {"locale not installed", [&](auto& d) { d.properties.LocaleID = 0x7FFF1; },
       VOREZI_CANNOTLOADLDDRV},
      {"password of 256 bytes", [&](auto& d) { d.password.assign(256, 'p'); },
       VOREZI_INVALIDPASSWORD},
      // Indexes.
      {"31 secondary indexes",
       [&](auto& d) {
         // ByAmount is already there, so 30 more make 31.
         for (int i = 0; i < 30; ++i)
           d.secondaries.push_back(IndexDefinitionOn("I" + std::to_string(i), {2}));
       },
       VOREZI_INDEXLIMIT},
      {"129 key fields", [&](auto& d) { d.secondaries[0].SetFieldCount(129); }, VOREZI_INDEXLIMIT},
      {"compression code 4", [&](auto& d) { d.secondaries[0].SetCompression(4); },
       VOREZI_INDEXLIMIT},
      {"key field 7 of 6",
       [&](auto& d) {
         // Only six fields exist, so key field 7 points past them.
         d.secondaries[0] = IndexDefinitionOn("ByAmount", {2, 7});
       },
       VOREZI_INVALIDIDXDESC},
      {"key field 0", [&](auto& d) { d.primary = IndexDefinitionOn("", {0}); },
       VOREZI_INVALIDIDXDESC},
      {"field number past the count", [&](auto& d) { d.secondaries[0].SetFieldNumber(2, 1); },
       VOREZI_INVALIDIDXDESC},
      {"BLOB key field in the primary",
       [&](auto& d) {
         // Field 5 is Photo, a graphic BLOB, which no key may use.
         d.primary = IndexDefinitionOn("", {1, 5});
       },
       VOREZI_SEARCHCOLREQD},
      {"BLOB key field in a secondary",
       [&](auto& d) { d.secondaries[0] = IndexDefinitionOn("ByNotes", {3}); },
       VOREZI_SEARCHCOLREQD},
      {"secondary without fields",
       [&](auto& d) { d.secondaries[0] = IndexDefinitionOn("Empty", {}); }, VOREZI_INVALIDKEY},
      {"key segments above a third of the payload",
       // 1024-byte pages: payload 1011, a third 337; a 336-character string
       // takes 338 bytes.
       [&](auto& d) {
         d.properties.IndexPageSize = 1024;
         // Field 1 is Name, the primary's only key field.
         field(d, 1).SetFieldSize(336);
       },
       VOREZI_INVALIDKEY},
      {"key segments above 4106",
       [&](auto& d) {
         // At the largest page a third of the payload is more than 4106, so only the fixed limit
         // can refuse this key.
         d.properties.IndexPageSize = 16384;
         // Appended as fields 7 to 14; W1 and W2 to W8 are the same kind of field.
         d.fields.push_back(
             TFieldDescriptor::Make("W1", kFieldTypeString, kSubTypeWideString, 256));
         // Names W2 to W8 follow W1, so no two new names clash.
         for (int i = 2; i <= 8; ++i) {
           d.fields.push_back(TFieldDescriptor::Make("W" + std::to_string(i), kFieldTypeString,
                                                     kSubTypeWideString, 256));
         }
         d.secondaries[0] =
             IndexDefinitionOn("Wide", {7, 8, 9, 10, 11, 12, 13, 14});  // 8 x 514 = 4112
       },
       VOREZI_INVALIDKEY},
      {"empty secondary name", [&](auto& d) { d.secondaries[0].SetName(" "); },
       VOREZI_INDEXNAMEREQUIRED},
      {"secondary name starting with a digit", [&](auto& d) { d.secondaries[0].SetName("1st"); },
       VOREZI_INVALIDINDEXNAME},
      {"secondary name length byte 61",
       [&](auto& d) {
         // Writes the stored name directly: a length byte of 61 followed by 60 'X' bytes, a name
         // one longer than allowed.
         auto& image = d.secondaries[0].Bytes();
         image[0] = 61;
         std::fill(image.begin() + 1, image.begin() + 61, std::uint8_t{'X'});
       },
       VOREZI_INVALIDINDEXNAME},
      {"same secondary name twice",
       [&](auto& d) { d.secondaries.push_back(IndexDefinitionOn("BYAMOUNT ", {1})); },
       VOREZI_INDEXEXISTS},
      {"full-text field that is an integer",
       [&](auto& d) {
         // Field 3 is a valid memo; the refusal comes from field 2, the integer, in second place.
         d.textIndexFields = {3, 2};
       },
       VOREZI_SEARCHCOLREQD},
      {"full-text field that is a graphic", [&](auto& d) { d.textIndexFields = {5}; },
       VOREZI_SEARCHCOLREQD},
      {"full-text field 9", [&](auto& d) { d.textIndexFields = {9}; }, VOREZI_INVALIDIDXDESC},
  };
  // The untouched definition must pass, or every case's code would say nothing about its own
  // change.
  ASSERT_EQ(CheckCode(GoodDefinition()), 0);
  for (const TBadCase& c : cases) {
    // A fresh definition each time, so no case's change carries into the next.
    TTableDefinition d = GoodDefinition();
    c.change(d);
    // `c.what` names the failing case in the test output.
    EXPECT_EQ(CheckCode(d), c.code) << c.what;
  }
}

TEST(TTableDefinition, ErrorsNameTheFieldOrIndexAtFault) {
  TDataEngine engine;
  TTableDefinition d = GoodDefinition();
  // Field index 1 is Amount, so the error must name it, not the table's first field.
  d.fields[1].SetMinValue("low");
  try {
    ValidateTableDefinition(engine, d, "people");
    FAIL() << "a bad minimum passed";
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorFieldName(), "Amount");
  }
  d = GoodDefinition();
  // Field 3, Notes, is a memo BLOB: the error names it and calls the unnamed primary "Primary".
  d.primary = IndexDefinitionOn("", {1, 3});
  try {
    ValidateTableDefinition(engine, d, "people");
    FAIL() << "a BLOB primary key field passed";
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorFieldName(), "Notes");
    EXPECT_EQ(e.ErrorIndexName(), "Primary");
  }
}

TEST(TTableDefinition, LaysOutFieldsAndGivesEachIndexItsKeyLength) {
  TDataEngine engine;
  TTableDefinition d;
  d.password = "secret";
  d.fields = {TFieldDescriptor::Make("First", kFieldTypeString, 0, 10),
              TFieldDescriptor::Make("Second", kFieldTypeString, 0, 10),
              TFieldDescriptor::Make("Count", kFieldTypeInteger),
              TFieldDescriptor::Make("Price", kFieldTypeBcd, 0, 0, 4),
              TFieldDescriptor::Make("Wide", kFieldTypeString, kSubTypeWideString, 5),
              TFieldDescriptor::Make("Born", kFieldTypeDate)};
  // Set wrong on purpose: validation must overwrite both number and offset.
  d.fields[0].SetFieldNo(9);  // numbers and offsets come from the layout
  d.fields[2].SetFieldOffset(3);
  // Both the name and the non-unique flag are replaced by the check.
  d.primary = IndexDefinitionOn("ignored", {1, 3}, false);  // the primary is unique and unnamed
  d.secondaries = {IndexDefinitionOn("ByPrice", {4}), IndexDefinitionOn("ByWide", {5}, true),
                   IndexDefinitionOn("ByHash", {kKeyFieldRecordHash}, true),
                   IndexDefinitionOn("ByBorn", {6, kKeyFieldRecordID}, false, {true})};
  ValidateTableDefinition(engine, d, "people");

  // Each offset is the previous one plus that field's room in the record, e.g. 37 to 49 for a
  // string(10) and 49 to 54 for the integer.
  const std::vector<std::uint16_t> offsets = {25, 37, 49, 54, 89, 101};
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    EXPECT_EQ(d.fields[i].FieldNo(), static_cast<int>(i + 1));
    EXPECT_EQ(d.fields[i].FieldOffset(), offsets[i]) << d.fields[i].FieldName();
  }
  EXPECT_EQ(d.fields[4].PhysicalSize(), 11);  // 2 x 5 + 1
  EXPECT_EQ(RecordSizeOf(d.fields), 112u);    // 101 + 5 = 106, rounded up to 112
  // A password makes the table encrypted even though Encrypted was never set.
  EXPECT_TRUE(d.properties.Encrypted);

  EXPECT_EQ(d.primary.Name(), "");
  EXPECT_TRUE(d.primary.Unique());
  EXPECT_EQ(d.primary.KeyLength(), 11 + 1 + 4 + 1);  // string(10) and integer, no record identifier
  EXPECT_EQ(d.secondaries[0].KeyLength(), 8 + 1 + 4);  // BCD keys take 8 bytes, plus the identifier
  EXPECT_EQ(d.secondaries[1].KeyLength(), 11 + 1);     // unique: no identifier
  // The record hash key alone, in a unique index, so no identifier is added.
  EXPECT_EQ(d.secondaries[2].KeyLength(), 17);
  EXPECT_EQ(d.secondaries[3].KeyLength(), 5 + 5 + 4);
  // The descending flag given for key field 2, the record identifier, is kept at position 1.
  EXPECT_TRUE(d.secondaries[3].FieldDescending(1));
}

TEST(TTableDefinition, EmptyPrimaryBecomesTheDefaultPrimary) {
  TDataEngine engine;
  TTableDefinition d = GoodDefinition();
  // An empty definition, not merely an unnamed one, stands for "no primary given".
  d.primary = TIndexDefinition();
  d.password.clear();
  // Set true on purpose: with no password the check must clear it.
  d.properties.Encrypted = true;  // follows the password
  ValidateTableDefinition(engine, d, "people");
  EXPECT_TRUE(d.primary.IsDefaultPrimary());
  EXPECT_EQ(d.primary.KeyLength(), 5);
  EXPECT_FALSE(d.properties.Encrypted);
}

// Makes the data and index files of a validated definition as the table's
// create does, then opens them again and reads the definition back.
class TTableFilesFixture : public ::testing::Test {
 protected:
  // Builds the files by hand in the same order a create would, so the test covers only the write
  // and read of the definition.
  TTableDefinition MakeAndReadBack(const TTableDefinition& d) {
    TDataEngine engine;
    TDataSession session(engine);
    // The session must know the password, or the reopened encrypted files could not be read.
    if (!d.password.empty()) session.AddPassword(d.password);
    TPlainTableHooks hooks("people");
    // A create never replaces a file: the files of an earlier call go first.
    for (const char* file : {"people.dat", "people.idx"}) ::unlink((dir_ / file).c_str());
    {
      TDataFile data(session, &hooks, TFileRegistry::Of(engine));
      data.SetName(dir_ / "people.dat");
      data.CreateDataFile();
      TTableProperties p = d.properties;
      // The password check goes into the properties before the header is written, so the reopened
      // file can tell the password.
      if (!d.password.empty()) p.PasswordCheck = data.ComputePasswordCheck(d.password);
      data.SetTableProperties(p);
      data.SetFieldDescriptors(d.fields);
      data.WriteHeader(true);
      data.WriteDescriptors();
      TIndexFile index(&hooks, TFileRegistry::Of(engine));
      index.SetName(dir_ / "people.idx");
      // The index file uses the page size from the definition's properties, which validation has
      // already checked.
      index.SetPageSize(p.IndexPageSize);
      index.SetFields(&data.Fields());
      // Index headers and pages share the data file's cipher; a plain table gives none.
      index.SetCipher(data.Encrypted() ? data.TablePassword().CipherState() : nullptr);
      index.CreateIndexFile();
      index.AddPrimaryIndex(d.primary);
      for (const TIndexDefinition& s : d.secondaries) index.AddSecondaryIndex(s);
      // The full-text fields are stored as a definition in their own slot, even when the list is
      // empty.
      index.ReplaceDefinition(kTextIndexSlot, TIndexDefinition::TextIndexOver(d.textIndexFields));
      index.WriteHeader(true);
      index.WriteDefinitions(true);
      // Both files are closed inside the block, so the reopen below starts from what is on disk.
      index.Close();
      data.Close();
    }
    TDataFile data(session, &hooks, TFileRegistry::Of(engine));
    data.SetName(dir_ / "people.dat");
    data.OpenDataFile();
    TIndexFile index(&hooks, TFileRegistry::Of(engine));
    index.SetName(dir_ / "people.idx");
    // The page size now comes from the data header just read, not from `d`, so a wrong stored size
    // would show.
    index.SetPageSize(data.Header().IndexPageSize());
    index.SetFields(&data.Fields());
    index.SetCipher(data.Encrypted() ? data.TablePassword().CipherState() : nullptr);
    index.OpenIndexFile();
    // Builds a definition from the two open files only.
    TTableDefinition back = DefinitionOfTable(data, index);
    index.Close();
    data.Close();
    return back;
  }

  testing::TTempDir dir_;
};

TEST_F(TTableFilesFixture, DefinitionReadBackFromTheFilesIsTheOneTheyWereMadeFrom) {
  TDataEngine engine;
  // The same definition is made plain and then encrypted, so the cipher path must give back the
  // same bytes.
  for (const bool encrypted : {false, true}) {
    TTableDefinition d = GoodDefinition();
    d.properties.Description = "People of the parish";
    d.properties.UserMajorVersion = 3;
    d.properties.UserMinorVersion = 7;
    d.properties.BlobBlockSize = 1024;
    d.properties.IndexPageSize = 2048;
    d.properties.LastAutoIncValue = 41;
    // Only the encrypted pass sets a password, so only it gets a password check and a cipher.
    if (encrypted) d.password = "s\xE9same";
    d.fields[0].SetRequired(true);
    d.fields[0].SetCharCase(kCharCaseUpper);
    d.fields[0].SetDefaultValue("NONE");
    d.fields[1].SetMinValue("-5");
    d.fields[1].SetMaxValue("500");
    d.fields[1].SetFieldDescription("how many");
    d.fields[2].SetCompression(6);
    // Unique primary on Name and Amount, the second key field descending.
    d.primary = IndexDefinitionOn("", {1, 2}, true, {false, true});
    d.primary.SetCompression(icFull);
    // Fields 6 then 1: Code before Name, with a case-insensitive compare.
    d.secondaries.push_back(IndexDefinitionOn("ByCode", {6, 1}, true));
    d.secondaries.back().SetCaseInsensitive(true);
    d.secondaries.back().SetCompression(icTrailingByte);
    d.textIndexFields = {3, 1};
    // Validated first so `d` holds the layout and key lengths the files store.
    ValidateTableDefinition(engine, d, "people");

    TTableDefinition back = MakeAndReadBack(d);
    // The read-back definition is checked as well, which fills in its own layout before the
    // comparison.
    ValidateTableDefinition(engine, back, "people");
    // The label shows which pass failed.
    EXPECT_TRUE(back == d) << (encrypted ? "encrypted" : "plain");
    // The comparison sees a single byte of any descriptor or definition.
    back.secondaries.back().Bytes()[700] = 1;
    EXPECT_FALSE(back == d);
  }
}

TEST_F(TTableFilesFixture, TableWithoutIndexesReadsBackWithTheDefaultPrimary) {
  TDataEngine engine;
  TTableDefinition d;
  // No primary, no secondaries and no full-text fields.
  d.fields = {TFieldDescriptor::Make("Only", kFieldTypeLargeint)};
  ValidateTableDefinition(engine, d, "people");
  TTableDefinition back = MakeAndReadBack(d);
  EXPECT_TRUE(back.primary.IsDefaultPrimary());
  EXPECT_TRUE(back.secondaries.empty());
  EXPECT_TRUE(back.textIndexFields.empty());
  // The default primary that validation gave `d` must match the one read from the files.
  EXPECT_TRUE(back == d);
}

}  // namespace
}  // namespace vorezi
