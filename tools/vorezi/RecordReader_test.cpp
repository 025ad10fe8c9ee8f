// Reading records back from the forms the record writer gives them: every
// value's text comes back as the same field bytes, text that does not fit a
// field is refused rather than cut, and CSV keeps NULL apart from an empty
// text and counts lines inside quoted fields.
#include "tools/vorezi/RecordReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "engine/data/FieldCodec.h"
#include "engine/data/FieldText.h"
#include "engine/util/BcdValue.h"
#include "tools/vorezi/RecordWriter.h"

namespace vorezi::tool {
namespace {

// One field of each type the tool imports, laid out as a table has them.
TFieldList AllFields() {
  TFieldList fields = {
      TFieldDescriptor::Make("Text", kFieldTypeString, 0, 8),
      TFieldDescriptor::Make("Fixed", kFieldTypeString, kSubTypeFixedChar, 4),
      TFieldDescriptor::Make("Wide", kFieldTypeString, kSubTypeWideString, 4),
      TFieldDescriptor::Make("Guid", kFieldTypeString, kSubTypeGuid, 38),
      TFieldDescriptor::Make("Small", kFieldTypeSmallint),
      TFieldDescriptor::Make("Int", kFieldTypeInteger),
      TFieldDescriptor::Make("Word", kFieldTypeWord),
      TFieldDescriptor::Make("Large", kFieldTypeLargeint),
      TFieldDescriptor::Make("Auto", kFieldTypeInteger, kSubTypeAutoInc),
      TFieldDescriptor::Make("Float", kFieldTypeFloat),
      TFieldDescriptor::Make("Money", kFieldTypeFloat, kSubTypeCurrency),
      TFieldDescriptor::Make("Bcd", kFieldTypeBcd, 0, 0, 3),
      TFieldDescriptor::Make("Flag", kFieldTypeBoolean),
      TFieldDescriptor::Make("Day", kFieldTypeDate),
      TFieldDescriptor::Make("At", kFieldTypeTime),
      TFieldDescriptor::Make("Stamp", kFieldTypeTimestamp),
      TFieldDescriptor::Make("Raw", kFieldTypeBytes, 0, 3),
      TFieldDescriptor::Make("Var", kFieldTypeVarBytes, 0, 4),
      TFieldDescriptor::Make("Photo", kFieldTypeBlob),
  };
  LayOutFields(fields);
  return fields;
}

const TFieldDescriptor& Field(const TFieldList& fields, std::string_view name) {
  for (const TFieldDescriptor& f : fields) {
    if (f.FieldName() == name) return f;
  }
  throw std::logic_error("no field " + std::string(name));
}

std::vector<std::uint8_t> Blank(const TFieldList& fields) {
  return std::vector<std::uint8_t>(RecordSizeOf(fields), 0);
}

// Stores a value, writes its text as the writer does, reads the text back
// into a blank image: the field bytes (null flag and value) are the same.
TEST(RecordReader, EveryWrittenValueReadsBackAsTheSameBytes) {
  const TFieldList fields = AllFields();
  std::ostringstream ignored;
  TRecordWriter writer(ignored, TRecordFormat::Json, fields, 1252);
  struct TCase {
    const char* field;
    TFieldValue value;
  };
  const double negativeZero = -0.0;
  const TCase cases[] = {
      {"Text", TFieldValue::OfText("M\xFCller")},  // windows-1252 ü
      {"Fixed", TFieldValue::OfText("ab  ")},      // trailing blanks are kept
      {"Wide", TFieldValue::OfText("wide")},
      {"Guid", TFieldValue::OfText("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")},
      {"Small", TFieldValue::OfInteger(-32768)},
      {"Int", TFieldValue::OfInteger(std::numeric_limits<std::int32_t>::min())},
      {"Word", TFieldValue::OfInteger(65535)},
      {"Large", TFieldValue::OfInteger(std::numeric_limits<std::int64_t>::max())},
      {"Large", TFieldValue::OfInteger(std::numeric_limits<std::int64_t>::min())},
      {"Auto", TFieldValue::OfInteger(7)},
      {"Float", TFieldValue::OfFloat(0.1)},
      {"Float", TFieldValue::OfFloat(negativeZero)},
      {"Float", TFieldValue::OfFloat(1e300)},
      {"Float", TFieldValue::OfFloat(-4.9406564584124654e-324)},
      {"Float", TFieldValue::OfFloat(1.8446744073709552e19)},
      {"Float", TFieldValue::OfFloat(123456789012345678.0)},
      {"Money", TFieldValue::OfFloat(-1234.5678)},
      {"Bcd", TFieldValue::OfBcd("-98765432109876543210.125")},
      {"Flag", TFieldValue::OfBoolean(false)},
      {"Flag", TFieldValue::OfBoolean(true)},
      {"Day", TFieldValue::OfDate(1)},
      {"At", TFieldValue::OfTime(86399999)},
      {"Stamp", TFieldValue::OfTimestamp(63842400123456.0)},
      // Values beyond what the text forms of field values reach.
      {"Float", TFieldValue::OfFloat(std::numeric_limits<double>::infinity())},
      {"Float", TFieldValue::OfFloat(-std::numeric_limits<double>::infinity())},
      {"Float", TFieldValue::OfFloat(std::numeric_limits<double>::quiet_NaN())},
      {"Day", TFieldValue::OfDate(0)},
      {"Day", TFieldValue::OfDate(-5)},
      {"At", TFieldValue::OfTime(-1)},
      {"At", TFieldValue::OfTime(86400000)},
      {"Stamp", TFieldValue::OfTimestamp(63842400123456.5)},
      {"Stamp", TFieldValue::OfTimestamp(negativeZero)},
      {"Stamp", TFieldValue::OfTimestamp(-86400000.0)},
      {"Raw", TFieldValue::OfBytes(std::string("\x00\xFF\x10", 3))},
      {"Var", TFieldValue::OfBytes(std::string("\x01\x00\x00\x02", 4))},
  };
  for (const TCase& c : cases) {
    const TFieldDescriptor& f = Field(fields, c.field);
    std::vector<std::uint8_t> stored = Blank(fields);
    ASSERT_TRUE(SetFieldValue(f, stored.data(), c.value, 0)) << c.field;
    const std::string text = writer.ValueText(GetFieldValue(f, stored.data()));
    std::vector<std::uint8_t> read = Blank(fields);
    EXPECT_EQ(SetFieldFromText(f, read.data(), text, 1252, 0), "") << c.field << " " << text;
    EXPECT_EQ(std::memcmp(read.data() + f.FieldOffset(), stored.data() + f.FieldOffset(),
                          f.PhysicalSize() + 1),
              0)
        << c.field << " " << text;
  }
  // NULL is stored as NULL over any value.
  const TFieldDescriptor& f = Field(fields, "Int");
  std::vector<std::uint8_t> image = Blank(fields);
  SetFieldValue(f, image.data(), TFieldValue::OfInteger(5), 0);
  EXPECT_EQ(SetFieldFromText(f, image.data(), std::nullopt, 1252, 0), "");
  EXPECT_TRUE(GetFieldValue(f, image.data()).IsNull());
}

TEST(RecordReader, DecimalsWithinTheScaleAreTakenExactly) {
  const TFieldList fields = AllFields();
  for (const char* text : {"1.005", "1.00500", "-7", "0.1"}) {
    std::vector<std::uint8_t> image = Blank(fields);
    EXPECT_EQ(SetFieldFromText(Field(fields, "Bcd"), image.data(), std::string(text), 1252, 0), "")
        << text;
    EXPECT_EQ(CompareDecimalText(GetFieldValue(Field(fields, "Bcd"), image.data()).text, text), 0)
        << text;
  }
}

TEST(RecordReader, TextThatDoesNotFitItsFieldIsRefusedNotCut) {
  const TFieldList fields = AllFields();
  struct TCase {
    const char* field;
    std::string text;
    const char* why;
  };
  const TCase cases[] = {
      {"Text", "123456789", "longer than the 8 characters"},
      {"Text", "\xE2\x82\xAC\xE2\x98\x83",
       "cannot be written in code page 1252"},  // euro sign, snowman
      {"Text", std::string("a\0b", 3), "zero character"},
      {"Small", "32768", "not a value of the field's type"},
      {"Word", "-1", "not a value of the field's type"},
      {"Int", "1.5", "not a value of the field's type"},
      {"Float", "1e400", "not a value of the field's type"},
      {"Flag", "yes", "not a value of the field's type"},
      {"Day", "2024-02-30", "not a value of the field's type"},
      {"Stamp", "2024-01-02X10:00:00", "not a value of the field's type"},
      {"Raw", "0a0b0c0d", "longer than the 3 bytes"},
      {"Raw", "0g", "not hexadecimal"},
      {"Photo", "00", "BLOB field"},
      {"Bcd", "1.0005", "more decimal places than the 3"},  // would be stored rounded
      {"Bcd", "-0.1234000", "more decimal places than the 3"},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> image = Blank(fields);
    const std::string why = SetFieldFromText(Field(fields, c.field), image.data(), c.text, 1252, 0);
    EXPECT_NE(why.find(c.why), std::string::npos) << c.field << " " << c.text << ": " << why;
    EXPECT_EQ(image, Blank(fields)) << c.field << " " << c.text;
  }
}

// Reads every row of `input`; the values of field "Text" and "Int" of each
// ("NULL" for NULL), or the error with its line.
std::string ReadAll(const std::string& input, TRecordFormat format,
                    std::size_t maxRowBytes = kMaxRowBytes) {
  const TFieldList fields = AllFields();
  std::istringstream in(input);
  TRecordReader reader(in, format, fields, 1252, 0);
  reader.SetMaxRowBytes(maxRowBytes);
  std::string result;
  try {
    for (std::vector<std::uint8_t> image = Blank(fields); reader.Next(image);
         image = Blank(fields)) {
      for (const char* name : {"Text", "Int"}) {
        const TFieldValue v = GetFieldValue(Field(fields, name), image.data());
        result += v.IsNull() ? "NULL" : FormatFieldText(v);
        result += name[0] == 'T' ? "|" : "\n";
      }
    }
  } catch (const EInputError& e) {
    result += "line " + std::to_string(reader.Line()) + ": " + e.what() + "\n";
  }
  return result;
}

// A row beyond the limit is refused with its line, in either format, before
// it is held in memory whole; one just within it is read.
TEST(RecordReader, RowsLongerThanTheLimitAreRefusedWithTheirLine) {
  constexpr std::size_t kLimit = 1000;
  const std::string beyond(kLimit + 1, 'x');
  const std::string json =
      ReadAll("{\"Int\":1}\n{\"Int\":2,\"x\":\"" + beyond + "\"}\n", TRecordFormat::Json, kLimit);
  EXPECT_EQ(json, "NULL|1\nline 2: a row is longer than 1000 bytes, the most that import reads\n");
  const std::string csv =
      ReadAll("Int,Text\n1,a\n2,\"" + beyond + "\"\n", TRecordFormat::Csv, kLimit);
  EXPECT_EQ(csv, "a|1\nline 3: a row is longer than 1000 bytes, the most that import reads\n");
  // Just within the limit the row is read (and the value refused by its
  // field, as any text too long for it).
  const std::string near =
      ReadAll("Int,Text\n2," + std::string(kLimit - 4, 'x') + "\n", TRecordFormat::Csv, kLimit);
  EXPECT_NE(near.find("longer than the 8 characters"), std::string::npos) << near;
}

TEST(RecordReader, CsvKeepsNullApartAndCountsLinesInsideQuotes) {
  struct TCase {
    std::string input;
    std::string rows;
  };
  const TCase cases[] = {
      // An empty field is NULL; "" is an empty text, which a string field
      // stores as NULL; a missing column keeps the field as it was.
      {"Text,Int\r\n,\r\n\"\",5\r\n", "NULL|NULL\nNULL|5\n"},
      {"Int\n7\n8", "NULL|7\nNULL|8\n"},
      {"Text,Int\r\n\"a,\"\"b\"\"\",1\r\n", "a,\"b\"|1\n"},
      {"Int,Text\r\n1,\"a\r\nb\"\r\n2,x,y\r\n",
       "a\r\nb|1\nline 4: 3 fields where the header has 2\n"},
      {"Text,Int\r\nab\"c,1\r\n", "line 2: a quote inside a field that is not quoted\n"},
      {"Text,Int\r\n\"ab\"c,1\r\n", "line 2: a character after the closing quote of a field\n"},
      {"Text,Int\r\n\"ab,1\r\n", "line 2: a quoted field is not closed\n"},
      {"Text,Nope\r\n", "line 1: the table has no field \"Nope\" that takes values\n"},
      {"Photo\r\n", "line 1: the table has no field \"Photo\" that takes values\n"},
      {"Int,Int\r\n", "line 1: the header names field \"Int\" twice\n"},
      {"\xEF\xBB\xBFInt\r\n3\r\n", "NULL|3\n"},  // a byte order mark
      {"\xEF\xBBInt\r\n3\r\n", "line 1: the input does not start as UTF-8 text\n"},
      {"Text,Int\r\nx,y\r\n", "line 2: field \"Int\": \"y\" is not a value of the field's type\n"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ReadAll(c.input, TRecordFormat::Csv), c.rows) << c.input;
}

TEST(RecordReader, JsonLinesTakeNullNumbersAndTextAndNameTheirLine) {
  struct TCase {
    std::string input;
    std::string rows;
  };
  const TCase cases[] = {
      {"{\"Text\":\"a\\u00fc\",\"Int\":-2}\r\n\n  \n{\"Int\":null}\n", "a\xFC|-2\nNULL|NULL\n"},
      {"{\"Int\":1}\n{\"Int\":2.5}\n",
       "NULL|1\nline 2: field \"Int\": \"2.5\" is not a value of the field's type\n"},
      {"{\"Int\":1}\n\n[1]\n", "NULL|1\nline 3: not a JSON object\n"},
      {"{\"Int\":{}}\n", "line 1: field \"Int\": an object or array is no field value\n"},
      {"{\"Other\":1}\n", "line 1: the table has no field \"Other\" that takes values\n"},
      {"\xEF\xBB\xBF{\"Int\":4}\n", "NULL|4\n"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ReadAll(c.input, TRecordFormat::Json), c.rows) << c.input;
  EXPECT_NE(ReadAll("{\"Int\":\n", TRecordFormat::Json).find("line 1: not JSON: "),
            std::string::npos);
}

}  // namespace
}  // namespace vorezi::tool
