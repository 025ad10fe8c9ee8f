// The schema file: definitions written and read back unchanged, every type
// name stored as its type and subtype, and bad schema texts refused with a
// message that names what is wrong.
#include "tools/vorezi/TableSchema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"

namespace vorezi::tool {
namespace {

TTableDefinition Validated(TTableDefinition d) {
  TDataEngine engine;
  // Both the built definitions and the ones read back go through this same check on a fresh
  // engine, under the table name "people", so each comparison below sees them after the same
  // treatment.
  ValidateTableDefinition(engine, d, "people");
  return d;
}

// A table with something of every kind the schema carries.
TTableDefinition RichDefinition() {
  // The fields are numbered from 1 in their order here: 1 Family_Number, 3 the wide string field,
  // 4 Born, 6 Notes, 7 OldNotes and 10 Code. The index and text index lists below use these
  // numbers.
  TTableDefinition d;
  TTableProperties& p = d.properties;
  // A hex escape takes every hex digit that follows it, so each literal with one is split right
  // after the escape. In the field name below, the "e" would otherwise be read as part of the
  // escape.
  p.Description =
      "Individuals of the parish, \xAB"
      "current\xBB";
  p.UserMajorVersion = 2;
  p.UserMinorVersion = 9;
  p.LastAutoIncValue = 1200;
  p.IndexPageSize = 8192;
  p.BlobBlockSize = 1024;
  d.password =
      "pa\xDF"
      "wort";
  d.fields = {TFieldDescriptor::Make("Family_Number", kFieldTypeString, 0, 6),
              TFieldDescriptor::Make("Individual_Number", kFieldTypeSmallint),
              TFieldDescriptor::Make("Stra\xDF"
                                     "e",
                                     kFieldTypeString, kSubTypeWideString, 40),
              TFieldDescriptor::Make("Born", kFieldTypeDate),
              TFieldDescriptor::Make("Dues", kFieldTypeBcd, 0, 0, 3),
              TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo),
              TFieldDescriptor::Make("OldNotes", kFieldTypeBlob, 24),
              TFieldDescriptor::Make("Counter", kFieldTypeInteger, kSubTypeAutoInc),
              TFieldDescriptor::Make("Raw", kFieldTypeVarBytes, 0, 16),
              TFieldDescriptor::Make("Code", kFieldTypeString, kSubTypeFixedChar, 3)};
  TFieldList& f = d.fields;
  f[0].SetRequired(true);
  f[0].SetCharCase(kCharCaseUpper);
  f[0].SetFieldDescription("the family's number");
  f[1].SetMinValue("1");
  f[1].SetMaxValue("99");
  f[1].SetDefaultValue("1");
  f[2].SetCharCase(kCharCaseLower);
  f[3].SetDefaultValue("CURRENT_DATE");
  f[3].SetMinValue("1800-01-01");
  f[4].SetMaxValue("1000.125");
  f[5].SetCompression(9);
  // The primary key has an empty name and is on fields 1 and 2, unique, with only its second field
  // descending; the schema refuses a "name" or "unique" member on "primary".
  d.primary = IndexDefinitionOn("", {1, 2}, true, {false, true});
  d.primary.SetCompression(icFull);
  // ByBorn keys on the record ID after Born, written into the schema as "RecordID", and ByCode
  // keys on field 10 alone, descending.
  d.secondaries = {IndexDefinitionOn("ByName", {3, 1}, false),
                   IndexDefinitionOn("ByBorn", {4, kKeyFieldRecordID}, true),
                   IndexDefinitionOn("ByCode", {10}, false, {true})};
  d.secondaries[0].SetCaseInsensitive(true);
  d.secondaries[0].SetCompression(icDuplicateByte);
  d.secondaries[1].SetDescending(true);  // the option: every field descending
  // The per-field flags are set to match the index-wide option, both true, as the schema reads
  // "descending": true as every field descending.
  d.secondaries[1].SetFields({4, kKeyFieldRecordID}, {true, true});
  d.secondaries[2].SetCompression(icTrailingByte);
  // The numbers are deliberately not in order; the round trip must keep the listed order, as the
  // read test shows with {4, 1}.
  d.textIndexFields = {6, 7, 3};
  d.textParameters = TTextParameters::Defaults();
  // The empty stop word and character 0 among the space characters are edge cases the writer and
  // reader must carry through unchanged.
  d.textParameters->stopWords = {"DER",
                                 "\xC4"
                                 "HNLICH",
                                 ""};
  d.textParameters->spaceChars.set('#');
  d.textParameters->spaceChars.set(0);
  d.textParameters->includeChars.reset('_');
  return d;
}

TEST(TableSchema, DefinitionComesBackUnchangedFromItsSchema) {
  const TTableDefinition d = Validated(RichDefinition());
  // The second argument asks for the password to be written; the next test leaves it out.
  const std::string json = TableSchemaJson(d, true);
  const TTableDefinition back = Validated(ParseTableSchema(json));
  // The comparison covers the whole definition, and the schema text is printed when it fails.
  EXPECT_TRUE(back == d) << json;
  // The text is stable: writing the read-back definition gives it again.
  EXPECT_EQ(TableSchemaJson(back, true), json);
  // Text is UTF-8 of the table's code page.
  EXPECT_NE(json.find("\"Stra\xC3\x9F"
                      "e\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"password\": \"pa\xC3\x9F"
                      "wort\""),
            std::string::npos)
      << json;
}

TEST(TableSchema, PasswordIsWrittenOnlyWhenAskedFor) {
  const TTableDefinition d = Validated(RichDefinition());
  const std::string json = TableSchemaJson(d, false);
  // With the password left out, the key "password" appears nowhere in the text.
  EXPECT_EQ(json.find("password"), std::string::npos) << json;
  TTableDefinition back = Validated(ParseTableSchema(json));
  EXPECT_TRUE(back.password.empty());
  EXPECT_FALSE(back.properties.Encrypted);
  // Putting the password back makes the definitions equal again, so the password is the only thing
  // the schema text lost.
  back.password = d.password;
  EXPECT_TRUE(Validated(back) == d);
}

TEST(TableSchema, MembersLeftOutTakeTheEngineDefaults) {
  const TTableDefinition d =
      Validated(ParseTableSchema(R"({"fields": [{"name": "Id", "type": "ftInteger"}]})"));
  // A default-constructed TTableProperties supplies the expected defaults.
  const TTableProperties defaults;
  EXPECT_EQ(d.properties.LocaleID, defaults.LocaleID);
  EXPECT_EQ(d.properties.IndexPageSize, defaults.IndexPageSize);
  EXPECT_EQ(d.properties.BlobBlockSize, defaults.BlobBlockSize);
  EXPECT_EQ(d.properties.LastAutoIncValue, 0);
  // With no "primary" member the primary is the default one, and a default primary is not written:
  // the last check finds no "primary" in the text.
  EXPECT_TRUE(d.primary.IsDefaultPrimary());
  EXPECT_TRUE(d.secondaries.empty());
  EXPECT_TRUE(d.textIndexFields.empty());
  ASSERT_EQ(d.fields.size(), 1u);
  EXPECT_FALSE(d.fields[0].Required());
  EXPECT_EQ(TableSchemaJson(d, true).find("primary"), std::string::npos);
}

TEST(TableSchema, ReadsTheMembersOfAnIndexAndAField) {
  // This is parsed without the table check, so it shows what the reader alone makes of each
  // member.
  const TTableDefinition d = ParseTableSchema(R"({
    "description": "People", "locale": 0, "indexPageSize": 4096, "blobBlockSize": 512, "userVersion": [1, 0],
    "fields": [
      {"name": "Family_Number", "type": "ftString", "size": 6, "required": true, "default": "000000",
       "min": "000000", "max": "999999", "charCase": "upper", "description": "Family"},
      {"name": "Individual_Number", "type": "ftSmallint"},
      {"name": "Amount", "type": "ftBCD", "size": 2, "precision": 10},
      {"name": "Notes", "type": "ftMemo", "compression": 6}],
    "primary": {"fields": ["family_number", "Individual_Number"], "descending": ["Individual_Number"],
                "caseInsensitive": false, "compression": "icFull"},
    "indexes": [{"name": "ByName", "fields": ["Individual_Number", "RecordID"], "descending": true,
                 "caseInsensitive": true, "unique": true, "compression": "icDuplicateByte"}],
    "textIndex": ["Notes", "Family_Number"]})");
  EXPECT_EQ(d.properties.Description, "People");
  EXPECT_EQ(d.properties.UserMajorVersion, 1);
  const TFieldDescriptor& family = d.fields[0];
  EXPECT_EQ(family.FieldSize(), 6);
  EXPECT_TRUE(family.Required());
  EXPECT_EQ(family.DefaultValue(), "000000");
  EXPECT_EQ(family.MinValue(), "000000");
  EXPECT_EQ(family.MaxValue(), "999999");
  EXPECT_EQ(family.CharCase(), kCharCaseUpper);
  EXPECT_EQ(family.FieldDescription(), "Family");
  // "size": 2 on an ftBCD field lands in the scale, leaving the size 0, and "precision" is
  // accepted for it.
  EXPECT_EQ(d.fields[2].FieldScale(), 2);  // the size of a BCD field is its scale
  EXPECT_EQ(d.fields[2].FieldSize(), 0);
  EXPECT_EQ(d.fields[3].Compression(), 6);

  EXPECT_EQ(d.primary.FieldCount(), 2);
  // "family_number" in the key list matches the field Family_Number, whose number is 1.
  EXPECT_EQ(d.primary.FieldNumber(1), 1);  // names match without regard to case
  EXPECT_FALSE(d.primary.FieldDescending(1));
  // A list of names under "descending" makes only those fields descending: here field 2 but not
  // field 1.
  EXPECT_TRUE(d.primary.FieldDescending(2));
  // The primary key is unique although its schema gives no "unique" member, which the reader would
  // refuse there.
  EXPECT_TRUE(d.primary.Unique());
  EXPECT_EQ(d.primary.Compression(), icFull);

  ASSERT_EQ(d.secondaries.size(), 1u);
  const TIndexDefinition& byName = d.secondaries[0];
  EXPECT_EQ(byName.Name(), "ByName");
  // The name "RecordID" becomes kKeyFieldRecordID.
  EXPECT_EQ(byName.FieldNumber(2), kKeyFieldRecordID);
  EXPECT_TRUE(byName.Descending());
  EXPECT_TRUE(byName.FieldDescending(1) && byName.FieldDescending(2));
  EXPECT_TRUE(byName.CaseInsensitive());
  EXPECT_TRUE(byName.Unique());
  EXPECT_EQ(byName.Compression(), icDuplicateByte);
  // Notes is field 4 and Family_Number field 1, kept in the listed order.
  EXPECT_EQ(d.textIndexFields, (std::vector<std::uint16_t>{4, 1}));
}

TEST(TableSchema, EveryTypeNameGivesItsStoredTypeAndSubtype) {
  struct TCase {
    const char* name;
    std::uint8_t type;
    std::uint8_t subType;
  };
  // Several names share a stored type and subtype (ftBlob, ftParadoxOle and ftOraClob all give 3,
  // 0). A round trip therefore need not give the same name back, only the same definition.
  const std::vector<TCase> cases = {
      {"ftString", 1, 0},     {"ftFixedChar", 1, 31}, {"ftWideString", 1, 32},
      {"ftGuid", 1, 50},      {"ftDate", 2, 0},       {"ftBlob", 3, 0},
      {"ftParadoxOle", 3, 0}, {"ftDBaseOle", 3, 0},   {"ftTypedBinary", 3, 0},
      {"ftOraBlob", 3, 0},    {"ftOraClob", 3, 0},    {"ftMemo", 3, 22},
      {"ftFmtMemo", 3, 22},   {"ftGraphic", 3, 26},   {"ftBoolean", 4, 0},
      {"ftSmallint", 5, 0},   {"ftInteger", 6, 0},    {"ftAutoInc", 6, 29},
      {"ftFloat", 7, 0},      {"ftCurrency", 7, 21},  {"ftBCD", 8, 0},
      {"ftBytes", 9, 0},      {"ftTime", 10, 0},      {"ftDateTime", 11, 0},
      {"ftWord", 12, 0},      {"ftVarBytes", 15, 0},  {"ftLargeint", 18, 0},
      {"ftCursor", 17, 0},    {"ftADT", 20, 0},       {"ftArray", 21, 0},
      {"ftReference", 22, 0}, {"ftDataSet", 23, 0},
  };
  for (const TCase& c : cases) {
    // Only these three stored types are given a size; for "ftString" the schema reads {"fields":
    // [{"name": "F", "type": "ftString", "size": 8}]}.
    const bool sized = c.type == 1 || c.type == 9 || c.type == 15;
    const std::string schema = std::string(R"({"fields": [{"name": "F", "type": ")") + c.name +
                               "\"" + (sized ? ", \"size\": 8" : "") + "}]}";
    const TTableDefinition d = Validated(ParseTableSchema(schema));
    EXPECT_EQ(d.fields[0].FieldType(), c.type) << c.name;
    EXPECT_EQ(d.fields[0].FieldSubType(), c.subType) << c.name;
    // Written back, the field reads as the same type and subtype.
    const TTableDefinition back = Validated(ParseTableSchema(TableSchemaJson(d, false)));
    // Equality of whole definitions is checked, not the name the writer chooses.
    EXPECT_TRUE(back == d) << c.name;
  }
  // The types the engine cannot store are read, and refused by the table check.
  for (const char* name :
       {"ftUnknown", "ftVariant", "ftInterface", "ftIDispatch", "ftTimeStamp", "ftFMTBcd"}) {
    // These names are read as kFieldTypeNone without the table check, since the check would refuse
    // them.
    TTableDefinition d =
        ParseTableSchema(std::string(R"({"fields": [{"name": "F", "type": ")") + name + "\"}]}");
    EXPECT_EQ(d.fields[0].FieldType(), kFieldTypeNone) << name;
  }
}

TEST(TableSchema, RefusesBadSchemaTextsNamingWhatIsWrong) {
  struct TCase {
    const char* schema;
    const char* named;  // the message names this
  };
  // An unknown member is refused, and member names are case-sensitive: "stopwords" is not
  // "stopWords". Numbers are refused past their range: size 70000, compression 256, userVersion
  // 70000, and lastAutoInc 2147483648, one past the largest 32-bit signed value. Names and
  // descriptions that are too long are refused, as is text the table's code page cannot hold.
  const std::vector<TCase> cases = {
      {R"({"fields": [)", "not valid JSON"},
      {R"([1, 2])", "the schema must be a JSON object"},
      {R"({"fields": [], "colour": "red"})", "\"colour\""},
      {R"({"fields": [], "textParameters": {"stopwords": []}})", "\"stopwords\""},
      {R"({"fields": [], "textParameters": {"stopWords": "THE"}})", "\"stopWords\" of"},
      {R"({"fields": [], "textParameters": {"spaceCharacters": "\u4e00"}})", "code page"},
      {R"({"description": "x"})", "\"fields\""},
      {R"({"fields": {}})", "\"fields\""},
      {R"({"fields": [{"type": "ftString", "size": 2}]})", "fields[0] has no \"name\""},
      {R"({"fields": [{"name": "A", "type": "ftText"}]})", "\"ftText\""},
      {R"({"fields": [{"name": "A", "type": "ftString", "size": "10"}]})",
       "\"size\" of field \"A\""},
      {R"({"fields": [{"name": "A", "type": "ftString", "size": 70000}]})",
       "\"size\" of field \"A\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger", "width": 4}]})",
       "\"width\" in field \"A\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger", "required": "yes"}]})",
       "\"required\" of field \"A\""},
      {R"({"fields": [{"name": "A", "type": "ftString", "size": 4, "charCase": "title"}]})",
       "\"charCase\""},
      {R"({"fields": [{"name": "A", "type": "ftMemo", "compression": 256}]})",
       "\"compression\" of field \"A\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger", "precision": 5}]})",
       "\"precision\" of field \"A\""},
      {R"({"fields": [{"name": "A", "type": "ftBCD", "size": 4, "precision": 3}]})",
       "\"precision\" of field \"A\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger", "subType": 22}]})",
       "\"subType\" of field \"A\""},
      {R"({"fields": [{"name": "A\u4e00", "type": "ftInteger"}]})", "\"name\" of field \"A\u4e00"},
      {R"({"fields": [{"name": "A", "type": "ftInteger", "description": ")"
       "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901"
       "2345678901"
       R"("}]})",
       "\"description\" of field \"A\""},
      {R"({"fields": [{"name": "A234567890123456789012345678901234567890123456789012345678901", "type": "ftInteger"}]})",
       "\"name\" of field \"A2345"},
      {R"({"locale": -1, "fields": []})", "\"locale\""},
      {R"({"indexPageSize": 4096.5, "fields": []})", "\"indexPageSize\""},
      {R"({"userVersion": [1], "fields": []})", "\"userVersion\""},
      {R"({"userVersion": [1, 70000], "fields": []})", "\"userVersion\""},
      {R"({"lastAutoInc": 2147483648, "fields": []})", "\"lastAutoInc\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}], "primary": {"fields": ["B"]}})",
       "\"B\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}], "primary": {"name": "P", "fields": ["A"]}})",
       "\"name\" in \"primary\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}], "primary": {"fields": ["A"], "unique": true}})",
       "\"unique\" in \"primary\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}], "primary": {"fields": "A"}})",
       "\"fields\" of \"primary\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}, {"name": "B", "type": "ftInteger"}],
           "primary": {"fields": ["A"], "descending": ["B"]}})",
       "\"descending\" of \"primary\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}],
           "indexes": [{"name": "ByA", "fields": ["A"], "compression": "icZip"}]})",
       "\"icZip\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}], "indexes": [{"fields": ["A"]}]})",
       "indexes[0] has no \"name\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}], "indexes": [{"name": "ByA", "fields": ["Z"]}]})",
       "index \"ByA\""},
      {R"({"fields": [{"name": "A", "type": "ftInteger"}], "indexes": {"name": "ByA"}})",
       "\"indexes\""},
      {R"({"fields": [{"name": "A", "type": "ftMemo"}], "textIndex": ["RecordID"]})",
       "\"RecordID\""},
      {R"({"fields": [{"name": "A", "type": "ftMemo"}], "textIndex": ["Memo"]})", "\"textIndex\""},
  };
  // A schema that is accepted counts as a failure. Only ESchemaError is caught, so any other
  // exception also ends the test as a failure.
  for (const TCase& c : cases) {
    try {
      ParseTableSchema(c.schema);
      ADD_FAILURE() << "accepted: " << c.schema;
    } catch (const ESchemaError& e) {
      // The JSON escape in the name case's schema stays raw text, but its expected message is an
      // ordinary literal. The message must therefore quote the name as decoded UTF-8.
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
          << "message: " << e.what() << "\nschema: " << c.schema;
    }
  }
}

TEST(TableSchema, KeyFieldListsOfMoreThan128FieldsAreRefused) {
  std::string fields, names;
  // 129 fields, each named in the primary key, one more than the limit. Every field and name after
  // the first gets a leading comma.
  for (int i = 0; i < 129; ++i) {
    fields += std::string(i ? "," : "") + R"({"name": "F)" + std::to_string(i) +
              R"(", "type": "ftBoolean"})";
    names += std::string(i ? "," : "") + "\"F" + std::to_string(i) + "\"";
  }
  const std::string schema =
      R"({"fields": [)" + fields + R"(], "primary": {"fields": [)" + names + "]}}";
  EXPECT_THROW(ParseTableSchema(schema), ESchemaError);
}

TEST(TableSchema, DefinitionsTheSchemaCannotNameAreRefusedWhenWritten) {
  TTableDefinition d;
  // Writing fails for a field type with no name in the schema.
  d.fields = {TFieldDescriptor::Make("Count", kFieldTypeLongWord)};
  EXPECT_THROW(TableSchemaJson(d, false), ESchemaError);
  d.fields = {TFieldDescriptor::Make("Count", kFieldTypeInteger)};
  // Writing also fails for an index on field 2 of a one-field table. No table check runs first, so
  // the writer alone refuses both definitions.
  d.secondaries = {IndexDefinitionOn("ByNothing", {2}, false)};
  EXPECT_THROW(TableSchemaJson(d, false), ESchemaError);
}

}  // namespace
}  // namespace vorezi::tool
