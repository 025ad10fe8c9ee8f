// Writes the live records of a data file as JSON Lines or as CSV.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/data/FieldCodec.h"
#include "engine/data/TFieldDescriptor.h"

namespace vorezi::tool {

enum class TRecordFormat { Json, Csv };

class TRecordWriter {
 public:
  // `fields` are the table's fields; BLOB fields are left out. Strings are
  // decoded from `codePage` to UTF-8.
  TRecordWriter(std::ostream& out, TRecordFormat format, const TFieldList& fields, int codePage);

  // The CSV header line (nothing for JSON).
  void Begin();
  void Write(const std::uint8_t* image);

  // The text of one value as exported: strings in UTF-8, dates
  // "YYYY-MM-DD", times "HH:MM:SS.mmm", timestamps "YYYY-MM-DDTHH:MM:SS.mmm",
  // BCD with the field's scale, bytes in hex, floats and currency in the
  // shortest form that reads back as the same number ("-0", "inf", "nan"
  // included). A date, time or timestamp that its text would not give back
  // (outside the calendar, between milliseconds) is its stored number.
  // SetFieldFromText (RecordReader.h) reads each form back.
  std::string ValueText(const TFieldValue& value) const;

 private:
  void WriteJson(const std::uint8_t* image);
  void WriteCsv(const std::uint8_t* image);

  std::ostream& out_;
  TRecordFormat format_;
  std::vector<const TFieldDescriptor*> fields_;
  int codePage_;
};

// JSON string literal of UTF-8 text (quotes included).
std::string JsonString(const std::string& utf8);
// A CSV field, quoted when it holds a comma, a quote, CR or LF, or is empty
// (an empty field that is not quoted stands for NULL).
std::string CsvField(const std::string& text);

}  // namespace vorezi::tool
