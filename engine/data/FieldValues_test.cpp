/*
 * Tests record images and field values end to end. It covers how LayOutFields places fields, how
 * each type is stored and read back through SetFieldValue and GetFieldValue, and the text forms of
 * values. It also covers BCD encoding and rounding, date and time parsing, defaults applied at
 * insert and constraint checks at post. Each test builds a zeroed image sized by the layout, so
 * every field starts NULL.
 */
#include "engine/data/FieldCodec.h"
#include "engine/data/FieldRules.h"
#include "engine/data/FieldText.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/util/BcdValue.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/data/FieldDateTime.h"
#include "engine/base/TDataEngine.h"

namespace vorezi {
namespace {

using Kind = TFieldValue::Kind;

// LayOutFields sets each field's offset and number and returns the record size, so the list is
// taken by non-const reference.
std::vector<std::uint8_t> ImageFor(TFieldList& fields) {
  return std::vector<std::uint8_t>(LayOutFields(fields), 0);
}

// Each field takes a null-flag byte plus its physical size, starting at 25. A string of size 10
// takes 1 + 11, giving 25, 37 and 49. The integer then ends at 49 + 1 + 4 = 54, and 54 rounded up
// to 8 is 56.
TEST(RecordLayout, TwoStringsAndAnIntegerGiveOffsets25_37_49AndSize56) {
  TFieldList fields = {TFieldDescriptor::Make("A", kFieldTypeString, 0, 10),
                       TFieldDescriptor::Make("B", kFieldTypeString, 0, 10),
                       TFieldDescriptor::Make("C", kFieldTypeInteger)};
  EXPECT_EQ(LayOutFields(fields), 56u);
  EXPECT_EQ(fields[0].FieldOffset(), 25);
  EXPECT_EQ(fields[1].FieldOffset(), 37);
  EXPECT_EQ(fields[2].FieldOffset(), 49);
  EXPECT_EQ(fields[2].FieldNo(), 3);
}

// A string takes its size plus a terminator and a wide string takes twice its size plus one. Bytes
// and varbytes take exactly their size, and the unknown type 17 takes none.
TEST(RecordLayout, PhysicalSizesByType) {
  struct Case {
    std::uint8_t type, sub;
    std::uint16_t size, physical;
  } cases[] = {{kFieldTypeString, 0, 10, 11}, {kFieldTypeString, kSubTypeWideString, 10, 21},
               {kFieldTypeDate, 0, 0, 4},     {kFieldTypeBlob, kSubTypeMemo, 0, 8},
               {kFieldTypeBoolean, 0, 0, 2},  {kFieldTypeSmallint, 0, 0, 2},
               {kFieldTypeInteger, 0, 0, 4},  {kFieldTypeFloat, 0, 0, 8},
               {kFieldTypeBcd, 0, 0, 34},     {kFieldTypeBytes, 0, 7, 7},
               {kFieldTypeTime, 0, 0, 4},     {kFieldTypeTimestamp, 0, 0, 8},
               {kFieldTypeWord, 0, 0, 2},     {kFieldTypeVarBytes, 0, 5, 5},
               {kFieldTypeLargeint, 0, 0, 8}, {17, 0, 0, 0},
               {kFieldTypeLongWord, 0, 0, 4}, {kFieldTypeLargeWord, 0, 0, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(ComputePhysicalSize(c.type, c.sub, c.size), c.physical) << int(c.type);
  }
}

// The field number sits at byte 0, and byte 2 holds the name's length 4 with the name following.
// The scale 2 given to Make appears at 168 and 171, the BCD physical size 34 at 169, and the
// offset 0x1234 little-endian at 172 and 173.
TEST(RecordLayout, DescriptorBytesAtTheirOffsets) {
  TFieldDescriptor d = TFieldDescriptor::Make("Name", kFieldTypeBcd, 0, 0, 2);
  d.SetFieldNo(3);
  d.SetFieldOffset(0x1234);
  d.SetMinValue("1.5");
  const auto& b = d.Bytes();
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[2], 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[3]), 4), "Name");
  EXPECT_EQ(b[164], kFieldTypeBcd);
  EXPECT_EQ(b[168], 2);
  EXPECT_EQ(b[171], 2);
  EXPECT_EQ(b[169], 34);
  EXPECT_EQ(b[172], 0x34);
  EXPECT_EQ(b[173], 0x12);
  EXPECT_EQ(b[176], 3);
  EXPECT_EQ(b[177], '1');
  // Building a descriptor from its bytes must give back the name and the length-prefixed minimum
  // text.
  TFieldDescriptor back(b.data());
  EXPECT_EQ(back.FieldName(), "Name");
  EXPECT_EQ(back.MinValue(), "1.5");
}

// Plain strings drop trailing spaces on read, while fixed-char strings keep them.
TEST(StringFields, TrailingSpacesEmptyStringsAndFixedChar) {
  TFieldList fields = {TFieldDescriptor::Make("S", kFieldTypeString, 0, 6),
                       TFieldDescriptor::Make("F", kFieldTypeString, kSubTypeFixedChar, 6)};
  auto image = ImageFor(fields);
  ASSERT_TRUE(SetFieldValue(fields[0], image.data(), TFieldValue::OfText("abc   "), 0));
  EXPECT_EQ(GetFieldValue(fields[0], image.data()), TFieldValue::OfText("abc"));
  ASSERT_TRUE(SetFieldValue(fields[1], image.data(), TFieldValue::OfText("abc   "), 0));
  EXPECT_EQ(GetFieldValue(fields[1], image.data()), TFieldValue::OfText("abc   "));
  // Too long: cut to the field size.
  SetFieldValue(fields[0], image.data(), TFieldValue::OfText("abcdefghij"), 0);
  EXPECT_EQ(GetFieldValue(fields[0], image.data()).text, "abcdef");
  EXPECT_EQ(image[fields[0].FieldOffset() + 7], 0);  // terminator kept
  // Empty and all-blank strings are stored as NULL, value bytes zeroed.
  for (const char* empty : {"", "   "}) {
    SetFieldValue(fields[0], image.data(), TFieldValue::OfText(empty), 0);
    EXPECT_TRUE(GetFieldValue(fields[0], image.data()).IsNull());
    // The loop covers the flag byte and the six value bytes.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(image[fields[0].FieldOffset() + i], 0);
  }
}

// Case is applied through locale 0's byte mapping, which also changes bytes above 0x7F. The last
// two bytes of the lower-case input come back unchanged.
TEST(StringFields, CharCaseUsesWindows1252MappingForLocale0) {
  TFieldDescriptor up = TFieldDescriptor::Make("U", kFieldTypeString, 0, 20);
  up.SetCharCase(kCharCaseUpper);
  TFieldDescriptor low = TFieldDescriptor::Make("L", kFieldTypeString, 0, 20);
  low.SetCharCase(kCharCaseLower);
  TFieldList fields = {up, low};
  auto image = ImageFor(fields);
  SetFieldValue(fields[0], image.data(), TFieldValue::OfText("m\xFCller \x9A\xFF\xE9"), 0);
  EXPECT_EQ(GetFieldValue(fields[0], image.data()).text, "M\xDCLLER \x8A\x9F\xC9");
  SetFieldValue(fields[1], image.data(), TFieldValue::OfText("\xC9T\xC9 \xD7\xDF"), 0);
  EXPECT_EQ(GetFieldValue(fields[1], image.data()).text, "\xE9t\xE9 \xD7\xDF");
}

TEST(StringFields, WideStringsHoldAsManyBytesAsTheirSlot) {
  // A wide string of size 4 has 9 value bytes: up to 8 characters and the
  // terminating 0, as other writers fill it, so a value read back from such a
  // record can be stored again unchanged.
  TFieldList fields = {TFieldDescriptor::Make("W", kFieldTypeString, kSubTypeWideString, 4)};
  auto image = ImageFor(fields);
  SetFieldValue(fields[0], image.data(), TFieldValue::OfText("abcdefghij"), 0);
  // Ten characters are cut to the eight that fit before the terminator.
  EXPECT_EQ(GetFieldValue(fields[0], image.data()).text, "abcdefgh");
  EXPECT_EQ(image[fields[0].FieldOffset() + 9], 0);
}

// Each case is stored, must set the null flag to 1, and must read back equal. It must then format
// to the given text, parse back to the same value as a constraint, and clear to NULL.
TEST(FieldValues, EveryTypeRoundTripsThroughSetGetAndText) {
  struct Case {
    TFieldDescriptor field;
    TFieldValue value;
    std::string text;
  };
  // 13:05:09.007 is (13 × 60 + 5) × 60 + 9 = 47,109 seconds, or 47,109,007 milliseconds after
  // midnight.
  const double stamp = static_cast<double>(DayNumberOf(2024, 2, 29)) * kMillisecondsPerDay +
                       ((13 * 60 + 5) * 60 + 9) * 1000.0 + 7;
  std::vector<Case> cases = {
      {TFieldDescriptor::Make("s", kFieldTypeString, 0, 10), TFieldValue::OfText("hello"), "hello"},
      {TFieldDescriptor::Make("d", kFieldTypeDate), TFieldValue::OfDate(DayNumberOf(1970, 1, 1)),
       "1970-01-01"},
      {TFieldDescriptor::Make("b", kFieldTypeBoolean), TFieldValue::OfBoolean(true), "TRUE"},
      {TFieldDescriptor::Make("si", kFieldTypeSmallint), TFieldValue::OfInteger(-32768), "-32768"},
      {TFieldDescriptor::Make("i", kFieldTypeInteger), TFieldValue::OfInteger(-2147483647 - 1),
       "-2147483648"},
      {TFieldDescriptor::Make("a", kFieldTypeInteger, kSubTypeAutoInc), TFieldValue::OfInteger(42),
       "42"},
      {TFieldDescriptor::Make("f", kFieldTypeFloat), TFieldValue::OfFloat(-0.1), "-0.1"},
      {TFieldDescriptor::Make("c", kFieldTypeFloat, kSubTypeCurrency), TFieldValue::OfFloat(12.5),
       "12.5"},
      {TFieldDescriptor::Make("n", kFieldTypeBcd, 0, 0, 3), TFieldValue::OfBcd("-12.340"),
       "-12.340"},
      {TFieldDescriptor::Make("by", kFieldTypeBytes, 0, 3), TFieldValue::OfBytes("a\0c"), "a\0c"},
      {TFieldDescriptor::Make("t", kFieldTypeTime),
       TFieldValue::OfTime(((23 * 60 + 59) * 60 + 58) * 1000 + 999), "23:59:58.999"},
      {TFieldDescriptor::Make("ts", kFieldTypeTimestamp), TFieldValue::OfTimestamp(stamp),
       "2024-02-29 13:05:09.007"},
      {TFieldDescriptor::Make("w", kFieldTypeWord), TFieldValue::OfInteger(65535), "65535"},
      {TFieldDescriptor::Make("vb", kFieldTypeVarBytes, 0, 4),
       TFieldValue::OfBytes(std::string("\x01\x02\0\0", 4)), std::string("\x01\x02\0\0", 4)},
      {TFieldDescriptor::Make("l", kFieldTypeLargeint),
       TFieldValue::OfInteger(-9223372036854775807LL - 1), "-9223372036854775808"},
  };
  // Built from the literal "a\0c", the string stops at the embedded zero and holds only "a".
  // Assigning with length 3 restores all three bytes.
  cases[9].value.text.assign("a\0c", 3);
  cases[9].text.assign("a\0c", 3);
  for (Case& c : cases) {
    TFieldList fields = {c.field};
    auto image = ImageFor(fields);
    const TFieldDescriptor& f = fields[0];
    ASSERT_TRUE(SetFieldValue(f, image.data(), c.value, 0)) << f.FieldName();
    EXPECT_EQ(image[f.FieldOffset()], 1) << f.FieldName();
    EXPECT_EQ(GetFieldValue(f, image.data()), c.value) << f.FieldName();
    EXPECT_EQ(FormatFieldText(c.value), c.text) << f.FieldName();
    TFieldValue parsed;
    ASSERT_TRUE(ParseFieldText(f, c.text, TTextUse::Constraint, parsed)) << f.FieldName();
    EXPECT_EQ(parsed, c.value) << f.FieldName();
    ASSERT_TRUE(SetFieldValue(f, image.data(), TFieldValue::Null(), 0));
    EXPECT_TRUE(GetFieldValue(f, image.data()).IsNull());
  }
}

TEST(FieldValues, StoredBytesOfFixedTypes) {
  TFieldList fields = {TFieldDescriptor::Make("b", kFieldTypeBoolean),
                       TFieldDescriptor::Make("d", kFieldTypeDate),
                       TFieldDescriptor::Make("ts", kFieldTypeTimestamp),
                       TFieldDescriptor::Make("blob", kFieldTypeBlob)};
  auto image = ImageFor(fields);
  // Any non-zero boolean input is stored as 1.
  std::uint8_t raw[2] = {7, 0};
  // The boolean is the first field, so its flag is byte 25 and its two value bytes are 26 and 27.
  // The raw 7 must become 1.
  SetFieldData(fields[0], image.data(), raw, 2, 0);
  EXPECT_EQ(image[26], 1);
  EXPECT_EQ(image[27], 0);
  SetFieldValue(fields[1], image.data(), TFieldValue::OfDate(719163), 0);
  // The date starts at 28, after the boolean's 1 + 2 bytes. Its day number 719163, which is
  // 1970-01-01, lies little-endian in bytes 29 to 32.
  EXPECT_EQ(image[29] | image[30] << 8 | image[31] << 16 | image[32] << 24, 719163);
  // 0001-01-01 00:00 is 86,400,000 ms.
  SetFieldValue(fields[2], image.data(), TFieldValue::OfText("0001-01-01"), 0);
  EXPECT_EQ(GetFieldValue(fields[2], image.data()).number, 86400000.0);
  // A BLOB reference with block 0 is NULL; above 0 has a value.
  SetFieldValue(fields[3], image.data(), TFieldValue::OfBlob(0, 9), 0);
  EXPECT_TRUE(GetFieldValue(fields[3], image.data()).IsNull());
  SetFieldValue(fields[3], image.data(), TFieldValue::OfBlob(5, 9), 0);
  EXPECT_EQ(GetFieldValue(fields[3], image.data()), TFieldValue::OfBlob(5, 9));
}

TEST(FieldValues, SystemFieldsAreReadNeverWritten) {
  TFieldList fields = {TFieldDescriptor::Make("x", kFieldTypeInteger)};
  auto image = ImageFor(fields);
  // Byte 5 is where the record ID system field is read, so 0x2A reads as 42.
  image[5] = 0x2A;
  const auto& id = TFieldDescriptor::SystemField(kRecordIDFieldNo);
  EXPECT_EQ(GetFieldValue(id, image.data()), TFieldValue::OfInteger(42));
  EXPECT_FALSE(
      GetFieldValue(TFieldDescriptor::SystemField(kRecordHashFieldNo), image.data()).IsNull());
  // The write must leave byte 5 unchanged.
  SetFieldValue(id, image.data(), TFieldValue::OfInteger(7), 0);
  EXPECT_EQ(image[5], 0x2A);
}

TEST(FieldValues, LongWordAndLargeWordHoldIntegersInFourAndEightBytes) {
  TFieldList fields = {TFieldDescriptor::Make("lw", kFieldTypeLongWord),
                       TFieldDescriptor::Make("xw", kFieldTypeLargeWord)};
  auto image = ImageFor(fields);
  // A LongWord takes its flag byte plus four value bytes, so the next field starts five bytes
  // later.
  EXPECT_EQ(fields[1].FieldOffset(), fields[0].FieldOffset() + 1 + 4);
  EXPECT_EQ(ValueKindOf(fields[0]), Kind::Integer);
  EXPECT_EQ(ValueKindOf(fields[1]), Kind::Integer);
  ASSERT_TRUE(SetFieldValue(fields[0], image.data(), TFieldValue::OfInteger(0x01020304), 0));
  EXPECT_EQ(image[fields[0].FieldOffset() + 1], 0x04);  // little-endian after the null flag
  EXPECT_EQ(GetFieldValue(fields[0], image.data()), TFieldValue::OfInteger(0x01020304));
  // The 4-byte code takes what an Integer takes and nothing wider.
  EXPECT_FALSE(SetFieldValue(fields[0], image.data(), TFieldValue::OfInteger(0x100000000LL), 0));
  const std::int64_t big = 0x0102030405060708LL;
  ASSERT_TRUE(SetFieldValue(fields[1], image.data(), TFieldValue::OfInteger(big), 0));
  EXPECT_EQ(image[fields[1].FieldOffset() + 1], 0x08);
  EXPECT_EQ(GetFieldValue(fields[1], image.data()), TFieldValue::OfInteger(big));
}

TEST(FieldValues, RejectsValuesThatDoNotFit) {
  TFieldList fields = {TFieldDescriptor::Make("si", kFieldTypeSmallint),
                       TFieldDescriptor::Make("w", kFieldTypeWord),
                       TFieldDescriptor::Make("n", kFieldTypeBcd, 0, 0, 30)};
  auto image = ImageFor(fields);
  // 40000 exceeds int16_t, and -1 is below a word's range. "123" at scale 30 needs 33 digits, one
  // more than the 32 a BCD holds.
  EXPECT_FALSE(SetFieldValue(fields[0], image.data(), TFieldValue::OfInteger(40000), 0));
  EXPECT_FALSE(SetFieldValue(fields[1], image.data(), TFieldValue::OfInteger(-1), 0));
  EXPECT_FALSE(SetFieldValue(fields[2], image.data(), TFieldValue::OfBcd("123"), 0));
  EXPECT_FALSE(SetFieldValue(fields[0], image.data(), TFieldValue::OfText("12x"), 0));
  // No failed write may touch the image: every byte from the first field on stays zero.
  for (std::size_t i = 25; i < image.size(); ++i) EXPECT_EQ(image[i], 0) << i;
}

// Each byte becomes two lower-case hex digits, so a 34-byte BCD image gives 68 characters.
std::string Hex(const TBcdImage& b) {
  std::string s;
  char buf[4];
  for (auto x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

TEST(Bcd, ExactBytes) {
  const std::string zeros16(32, '0');
  // The second byte is the scale, with its high bit set for a negative value as in "-0.5". "-0.00"
  // rounds to zero and keeps no sign. The 32 digit nibbles are right-aligned, the last scale of
  // them fractional, followed by 16 zero bytes.
  EXPECT_EQ(Hex(*EncodeBcd("123.45", 2)), "2002" + std::string(26, '0') + "012345" + zeros16);
  EXPECT_EQ(Hex(*EncodeBcd("-0.5", 2)), "2082" + std::string(30, '0') + "50" + zeros16);
  EXPECT_EQ(Hex(*EncodeBcd("-0.00", 2)), "2002" + std::string(32, '0') + zeros16);
  EXPECT_EQ(Hex(*EncodeBcd("1", 0)), "2000" + std::string(31, '0') + "1" + zeros16);
  // At scale 32 every digit nibble is fractional, so 0.5 puts its 5 in the first one.
  EXPECT_EQ(Hex(*EncodeBcd("0.5", 32)).substr(0, 6), "202050");
}

// "0.125" first rounds to 0.1250, then half to even at two places gives 0.12. "1.23456789" becomes
// 1.2346 before padding to six places, and "-0.00004" rounds to zero without a sign.
TEST(Bcd, RoundsHalfToEvenToFourPlacesThenToTheScale) {
  struct Case {
    const char* in;
    std::uint8_t scale;
    const char* out;
  } cases[] = {
      {"1.00005", 4, "1.0000"},
      {"1.00015", 4, "1.0002"},
      {"1.000051", 4, "1.0001"},
      {"2.5", 0, "2"},
      {"3.5", 0, "4"},
      {"-2.5", 0, "-2"},
      {"0.125", 2, "0.12"},
      {"0.135", 2, "0.14"},
      {"9.995", 2, "10.00"},
      {"1.23456789", 6, "1.234600"},  // four places first, then padded to the scale
      {"0.00004", 2, "0.00"},
      {"-0.00004", 4, "0.0000"},
      {"12", 3, "12.000"},
  };
  for (const Case& c : cases) {
    auto image = EncodeBcd(c.in, c.scale);
    ASSERT_TRUE(image) << c.in;
    EXPECT_EQ(*DecodeBcd(image->data()), c.out) << c.in;
  }
}

TEST(Bcd, RejectsBadInputAndDamagedRecords) {
  EXPECT_FALSE(EncodeBcd("", 2));
  EXPECT_FALSE(EncodeBcd("1e5", 2));
  EXPECT_FALSE(EncodeBcd("1", 33));
  // Thirty-one nines at scale 2 need 33 digits, while thirty nines need the maximum of 32.
  EXPECT_FALSE(EncodeBcd(std::string(31, '9'), 2));
  EXPECT_TRUE(EncodeBcd(std::string(30, '9'), 2));
  TBcdImage bad = *EncodeBcd("1", 0);
  // A nibble above 9 is not a decimal digit, so decoding must fail.
  bad[5] = 0xA0;
  EXPECT_FALSE(DecodeBcd(bad.data()));
  bad[0] = 200;
  EXPECT_FALSE(DecodeBcd(bad.data()));
}

TEST(TextForms, DatesTimesAndTimestamps) {
  // Days count from 0001-01-01 as 1. 1900-02-29 is rejected because 1900 is not a leap year, while
  // 2000-02-29 is valid.
  EXPECT_EQ(DayNumberOf(1, 1, 1), 1);
  EXPECT_EQ(DayNumberOf(1970, 1, 1), 719163);
  EXPECT_EQ(DayNumberOf(1899, 12, 30), 693594);
  EXPECT_EQ(FormatDateText(DayNumberOf(2000, 2, 29)), "2000-02-29");
  EXPECT_FALSE(ParseDateText("1900-02-29"));
  EXPECT_FALSE(ParseDateText("2024-13-01"));
  EXPECT_FALSE(ParseDateText("2024/01/01"));
  struct TimeCase {
    const char* text;
    int ms;
  } times[] = {{"12:00 AM", 0},
               {"12:30AM", 30 * 60000},
               {"12:00 PM", 12 * 3600000},
               {"1:15 pm", 13 * 3600000 + 15 * 60000},
               {"23:59", (23 * 60 + 59) * 60000},
               {"07:08:09.5", ((7 * 60 + 8) * 60 + 9) * 1000 + 5}};
  for (const auto& c : times) EXPECT_EQ(ParseTimeText(c.text), c.ms) << c.text;
  for (const char* bad : {"24:00", "13:00 PM", "0:10 AM", "10", "10:60", "10:00 XM"}) {
    EXPECT_FALSE(ParseTimeText(bad)) << bad;
  }
  // The day 2 at 00:00:01 gives 2 × 86,400,000 + 1,000 = 172,801,000. A time alone lands on day 0.
  EXPECT_EQ(ParseTimestampText("0001-01-02 00:00:01"), 2.0 * 86400000 + 1000);
  EXPECT_EQ(ParseTimestampText("10:00"), 36000000.0);
  EXPECT_FALSE(ParseTimestampText("2024-01-01  10:00x"));
}

TEST(TextForms, CurrentValuesAndGuidDefaults) {
  TFieldList fields = {TFieldDescriptor::Make("g", kFieldTypeString, kSubTypeGuid, 38),
                       TFieldDescriptor::Make("d", kFieldTypeDate),
                       TFieldDescriptor::Make("t", kFieldTypeTimestamp),
                       TFieldDescriptor::Make("n", kFieldTypeInteger),
                       TFieldDescriptor::Make("blob", kFieldTypeBlob)};
  fields[0].SetDefaultValue("CURRENT_GUID");
  fields[1].SetDefaultValue("CURRENT_DATE");
  fields[2].SetDefaultValue("CURRENT_TIMESTAMP");
  fields[3].SetDefaultValue("17");
  auto image = ImageFor(fields);
  const TLocalNow before = LocalNow();
  ApplyFieldDefaults(fields, image.data(), 0);
  const std::string guid = GetFieldValue(fields[0], image.data()).text;
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid[24], '-');
  // Index 15 is the first hex digit of byte 6, which NewGuidText fixes to 4. Index 24 is the
  // fourth hyphen.
  EXPECT_EQ(guid[15], '4');
  EXPECT_NE(guid, NewGuidText());
  EXPECT_GE(GetFieldValue(fields[1], image.data()).integer, before.day);
  EXPECT_GE(GetFieldValue(fields[2], image.data()).number, before.day * 86400000.0 + before.msec);
  EXPECT_EQ(GetFieldValue(fields[3], image.data()).integer, 17);
  // The BLOB field was given no default and stays NULL.
  EXPECT_TRUE(GetFieldValue(fields[4], image.data()).IsNull());
  // CURRENT_DATE is a default only; as a minimum it is not acceptable.
  EXPECT_FALSE(IsAcceptableFieldText(fields[1], "CURRENT_DATE", TTextUse::Constraint));
  // CURRENT_TIME is accepted for a timestamp whatever the use, unlike CURRENT_DATE for a date.
  EXPECT_TRUE(IsAcceptableFieldText(fields[2], "CURRENT_TIME", TTextUse::Constraint));
  EXPECT_FALSE(IsAcceptableFieldText(fields[4], "x", TTextUse::Default));
  EXPECT_TRUE(IsAcceptableFieldText(fields[4], "", TTextUse::Default));
}

TEST(Constraints, RequiredMinimumAndMaximum) {
  TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 10),
                       TFieldDescriptor::Make("Age", kFieldTypeSmallint),
                       TFieldDescriptor::Make("Price", kFieldTypeBcd, 0, 0, 2)};
  fields[0].SetMinValue("b");
  fields[1].SetMinValue("0");
  fields[1].SetMaxValue("150");
  fields[2].SetRequired(true);
  fields[2].SetMaxValue("99.99");
  auto image = ImageFor(fields);
  TDataEngine engine;
  // Each check reports only the first broken rule in field order. So fixing one field at a time
  // exposes the next error, from MINVALERR on the empty Name through REQDERR for the NULL Price.
  auto check = [&] { CheckFieldConstraints(engine, fields, image.data(), 0, "db", "people"); };

  // An empty string is still compared with the minimum.
  EXPECT_EQ(testing::EngineErrorOf(check), VOREZI_MINVALERR);
  SetFieldValue(fields[0], image.data(), TFieldValue::OfText("b"), 0);
  EXPECT_EQ(testing::EngineErrorOf(check), VOREZI_REQDERR);
  SetFieldValue(fields[2], image.data(), TFieldValue::OfBcd("100"), 0);
  EXPECT_EQ(testing::EngineErrorOf(check), VOREZI_MAXVALERR);
  // 99.99 equals the maximum and passes, because only values above it are rejected.
  SetFieldValue(fields[2], image.data(), TFieldValue::OfBcd("99.99"), 0);
  EXPECT_EQ(testing::EngineErrorOf(check), 0);
  SetFieldValue(fields[1], image.data(), TFieldValue::OfInteger(-1), 0);
  EXPECT_EQ(testing::EngineErrorOf(check), VOREZI_MINVALERR);
  SetFieldValue(fields[1], image.data(), TFieldValue::OfInteger(151), 0);
  try {
    check();
    FAIL();
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VOREZI_MAXVALERR);
    EXPECT_EQ(e.ErrorFieldName(), "Age");
    EXPECT_EQ(e.ErrorTableName(), "people");
  }
  // Locale 0 compares byte by byte: "B" sorts before "b", "ba" after "b".
  SetFieldValue(fields[1], image.data(), TFieldValue::Null(), 0);
  SetFieldValue(fields[0], image.data(), TFieldValue::OfText("B"), 0);
  EXPECT_EQ(testing::EngineErrorOf(check), VOREZI_MINVALERR);
  SetFieldValue(fields[0], image.data(), TFieldValue::OfText("ba"), 0);
  EXPECT_EQ(testing::EngineErrorOf(check), 0);
}

TEST(Constraints, OtherLocalesCompareWithTheirCollation) {
  TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 10)};
  fields[0].SetMinValue("b");
  auto image = ImageFor(fields);
  TDataEngine engine;
  // The same "B" passes or fails depending only on the locale passed to the comparison.
  auto check = [&](std::uint32_t locale) {
    return testing::EngineErrorOf(
        [&] { CheckFieldConstraints(engine, fields, image.data(), locale, "", "people"); });
  };
  SetFieldValue(fields[0], image.data(), TFieldValue::OfText("B"), 0);
  EXPECT_EQ(check(0), VOREZI_MINVALERR);  // 'B' < 'b' in byte order
  EXPECT_EQ(check(0x0407), 0);            // German: b before B, and B not below b
  SetFieldValue(fields[0], image.data(), TFieldValue::OfText("\xE1"), 0);  // á
  EXPECT_EQ(check(0x0407), VOREZI_MINVALERR);
  EXPECT_EQ(check(0), 0);
}

}  // namespace
}  // namespace vorezi
