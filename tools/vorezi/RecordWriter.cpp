/*
 * Turns the record images of a table into text lines: JSON objects, one per line, or CSV rows
 * under a header. The constructor fixes which fields are written, and drops BLOB fields when no
 * reader is given. Begin writes the CSV header and must come before the first Write. Each Write
 * sends the record to WriteJson or WriteCsv, which take a value's text from ValueText, or from
 * BlobText for BLOBs. JsonString and CsvField do the quoting. Only pointers into the constructor's
 * field list are kept, so that list must outlive the writer.
 */
#include "tools/vorezi/RecordWriter.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/data/FieldDateTime.h"
#include "engine/data/FieldText.h"
#include "engine/util/ByteOrder.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

using Kind = TFieldValue::Kind;

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string CsvField(const std::string& text) {
  // An empty field is NULL, so an empty text is quoted.
  if (!text.empty() && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

TRecordWriter::TRecordWriter(std::ostream& out, TRecordFormat format, const TFieldList& fields,
                             int codePage, TBlobFiles blobs)
    : out_(out), format_(format), codePage_(codePage), blobs_(std::move(blobs)) {
  for (const TFieldDescriptor& f : fields) {
    // BLOB fields are kept only when a reader is set, so a writer without one writes neither their
    // values nor their names in the header.
    if (!f.IsBlob() || blobs_.read) fields_.push_back(&f);
  }
}

std::string BlobFileName(const TFieldDescriptor& field, std::int32_t recordId) {
  // Example: record 7, field 4 named Pic 1, not a memo, gives 7-4-Pic_1.bin.
  std::string name = std::to_string(recordId) + "-" + std::to_string(field.FieldNo()) + "-";
  for (char c : field.FieldName())
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name + (field.IsMemo() ? ".txt" : ".bin");
}

std::optional<std::string> TRecordWriter::BlobText(const TFieldDescriptor& f,
                                                   const std::uint8_t* image) const {
  // A zero byte at the field's offset is taken as NULL, so `read` is never called for it.
  if (image[f.FieldOffset()] == 0) return std::nullopt;
  const std::string bytes = blobs_.read(f, image);
  if (blobs_.folder) {
    // With a folder, the bytes go to it under the name BlobFileName builds, and what the folder's
    // Write returns becomes the text.
    return blobs_.folder->Write(BlobFileName(f, static_cast<std::int32_t>(LoadU32LE(image + 5))),
                                bytes);
  }
  // Without a folder, a memo is decoded from the code page and any other BLOB is written as hex.
  return f.IsMemo() ? AnsiToUtf8(bytes, codePage_) : BytesToHex(bytes);
}

void TRecordWriter::Begin() {
  if (format_ != TRecordFormat::Csv) return;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out_ << ',';
    out_ << CsvField(AnsiToUtf8(fields_[i]->FieldName(), codePage_));
  }
  out_ << "\r\n";
}

namespace {

// The date, time or timestamp text of a value when it reads back as the
// same value; else the stored number, so that a value outside the calendar
// or between milliseconds is not written as another one.
std::string CalendarText(const TFieldValue& v) {
  if (v.kind == Kind::Timestamp) {
    // The timestamp is formatted with a space and parsed back, and memcmp compares the bits, so
    // values that == would call equal, such as -0.0 and 0.0, still count as different; on a match
    // the space becomes the T of the exported form.
    std::string text = FormatTimestampText(v.number, ' ');
    const std::optional<double> back = ParseTimestampText(text);
    if (back && std::memcmp(&*back, &v.number, sizeof(double)) == 0)
      return text.replace(text.find(' '), 1, "T");
    return FormatFieldText(TFieldValue::OfFloat(v.number));
  }
  const std::string text = FormatFieldText(v);
  const std::optional<std::int32_t> back =
      v.kind == Kind::Date ? ParseDateText(text) : ParseTimeText(text);
  // A text that parses back to another integer, or does not parse, gives the stored integer in
  // decimal instead.
  return back && *back == v.integer ? text : std::to_string(v.integer);
}

}  // namespace

std::string TRecordWriter::ValueText(const TFieldValue& v) const {
  switch (v.kind) {
    case Kind::Text:
      return AnsiToUtf8(v.text, codePage_);
    case Kind::Bytes:
      return BytesToHex(v.text);
    case Kind::Boolean:
      return v.integer != 0 ? "true" : "false";
    case Kind::Date:
    case Kind::Time:
    case Kind::Timestamp:
      return CalendarText(v);
    default:
      return FormatFieldText(v);
  }
}

void TRecordWriter::Write(const std::uint8_t* image) {
  if (format_ == TRecordFormat::Json) {
    WriteJson(image);
  } else {
    WriteCsv(image);
  }
}

void TRecordWriter::WriteJson(const std::uint8_t* image) {
  out_ << '{';
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const TFieldDescriptor& f = *fields_[i];
    if (i > 0) out_ << ',';
    out_ << JsonString(AnsiToUtf8(f.FieldName(), codePage_)) << ':';
    if (f.IsBlob()) {
      const std::optional<std::string> text = BlobText(f, image);
      // A NULL BLOB gives JSON null; any other BLOB text is a quoted string.
      out_ << (text ? JsonString(*text) : "null");
      continue;
    }
    const TFieldValue v = GetFieldValue(f, image);
    switch (v.kind) {
      case Kind::Null:
        out_ << "null";
        break;
      case Kind::Integer:
      case Kind::Boolean:
        // Integers and booleans go out bare, as JSON numbers and true/false.
        out_ << ValueText(v);
        break;
      case Kind::Float:
        // JSON has no infinities or NaN: they are written as the texts
        // "inf", "-inf" and "nan". Readers take "-0" for the integer zero,
        // so negative zero keeps its sign as "-0.0".
        if (!std::isfinite(v.number)) {
          out_ << JsonString(ValueText(v));
        } else if (v.number == 0 && std::signbit(v.number)) {
          out_ << "-0.0";
        } else {
          out_ << ValueText(v);
        }
        break;
      default:
        // Every other kind, text and dates included, is a quoted string.
        out_ << JsonString(ValueText(v));
    }
  }
  out_ << "}\n";
}

void TRecordWriter::WriteCsv(const std::uint8_t* image) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out_ << ',';
    if (fields_[i]->IsBlob()) {
      if (const std::optional<std::string> text = BlobText(*fields_[i], image))
        out_ << CsvField(*text);
      continue;
    }
    const TFieldValue v = GetFieldValue(*fields_[i], image);
    // NULL leaves the field empty and unquoted, while CsvField writes an empty string as "", so
    // the two stay apart.
    if (!v.IsNull()) out_ << CsvField(ValueText(v));
  }
  out_ << "\r\n";
}

}  // namespace vorezi::tool
