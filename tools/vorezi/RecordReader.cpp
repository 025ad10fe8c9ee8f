#include "tools/vorezi/RecordReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/data/FieldCodec.h"
#include "engine/data/FieldText.h"
#include "engine/util/ByteOrder.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

namespace {

using Kind = TFieldValue::Kind;

// A text that is one number and nothing else.
template <typename T>
std::optional<T> WholeNumber(const std::string& text) {
  T number{};
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return number;
}

std::string RowTooLong(std::size_t limit) {
  return limit >= (std::size_t{1} << 20) ? "a row is longer than " + std::to_string(limit >> 20) +
                                               " MiB, the most that import reads"
                                         : "a row is longer than " + std::to_string(limit) +
                                               " bytes, the most that import reads";
}

// A line of `in` without its line end, as std::getline reads it, but never
// longer than a row may be: a file without line ends is refused, not read
// into memory whole. False at the end of the input.
bool ReadRowLine(std::istream& in, std::string& line, std::size_t limit) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line.empty();
    }
    if (c == '\n') return true;
    if (line.size() >= limit) throw EInputError(RowTooLong(limit));
    line.push_back(static_cast<char>(c));
  }
}

// The decimal places a decimal text needs: its fraction without trailing zeros.
std::size_t DecimalPlaces(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return 0;
  std::string_view fraction = text.substr(point + 1);
  while (!fraction.empty() && (fraction.back() == '0' || fraction.back() == ' '))
    fraction.remove_suffix(1);
  return fraction.size();
}

// The value a text names for a field, as the writer formats it: the inverse
// of TRecordWriter::ValueText. Empty `why` on success.
TFieldValue ValueOfText(const TFieldDescriptor& f, const std::string& utf8, int codePage,
                        std::string& why) {
  TFieldValue value;
  switch (ValueKindOf(f)) {
    case Kind::Text: {
      const std::optional<std::string> text = Utf8ToAnsi(utf8, codePage);
      if (!text) {
        why = "cannot be written in code page " + std::to_string(codePage);
      } else if (text->find('\0') != std::string::npos) {
        why = "holds a zero character, which a string field cannot";
      } else if (text->size() > f.MaxCharacters()) {
        why = "is longer than the " + std::to_string(f.MaxCharacters()) +
              " characters the field holds";
      } else {
        value = TFieldValue::OfText(*text);
      }
      return value;
    }
    case Kind::Bytes: {
      const std::optional<std::string> bytes = HexToBytes(utf8);
      if (!bytes) {
        why = "is not hexadecimal";
      } else if (bytes->size() > f.PhysicalSize()) {
        why = "is longer than the " + std::to_string(f.PhysicalSize()) + " bytes the field holds";
      } else {
        value = TFieldValue::OfBytes(*bytes);
      }
      return value;
    }
    case Kind::Blob:
      why = "is a BLOB field, which is not imported";
      return value;
    case Kind::Float:
      // Infinities and NaN, which the field holds and the text forms of
      // field values leave out.
      if (const auto number = WholeNumber<double>(utf8); number && !std::isfinite(*number)) {
        return TFieldValue::OfFloat(*number);
      }
      break;
    // A date, time or timestamp that the writer gave as its stored number,
    // since its text would not have read back as the same value.
    case Kind::Date:
      if (const auto number = WholeNumber<std::int32_t>(utf8)) return TFieldValue::OfDate(*number);
      break;
    case Kind::Time:
      if (const auto number = WholeNumber<std::int32_t>(utf8)) return TFieldValue::OfTime(*number);
      break;
    case Kind::Timestamp:
      if (const auto number = WholeNumber<double>(utf8)) return TFieldValue::OfTimestamp(*number);
      break;
    default:
      break;
  }
  // Timestamps are written with a "T" between date and time.
  std::string text = utf8;
  if (f.FieldType() == kFieldTypeTimestamp) std::replace(text.begin(), text.end(), 'T', ' ');
  if (!ParseFieldText(f, text, TTextUse::Constraint, value)) {
    why = "is not a value of the field's type";
  } else if (value.kind == Kind::Bcd && DecimalPlaces(text) > f.FieldScale()) {
    // Storing would round the value: refused, as a string that would be cut.
    why = "has more decimal places than the " + std::to_string(f.FieldScale()) + " the field holds";
  }
  return value;
}

}  // namespace

std::string TableText(const std::string& utf8, int codePage, const std::string& what) {
  const std::optional<std::string> text = Utf8ToAnsi(utf8, codePage);
  if (!text) {
    throw EInputError(what + " " + JsonString(utf8) + " cannot be written in code page " +
                      std::to_string(codePage));
  }
  return *text;
}

std::string SetFieldFromText(const TFieldDescriptor& f, std::uint8_t* image,
                             const std::optional<std::string>& utf8, int codePage,
                             std::uint32_t localeId) {
  if (!utf8) {
    if (f.IsSystemField()) return "cannot be NULL";
    SetFieldValue(f, image, TFieldValue::Null(), localeId);
    return {};
  }
  std::string why;
  const TFieldValue value = ValueOfText(f, *utf8, codePage, why);
  if (!why.empty()) return why;
  if (f.IsSystemField()) {
    // The record's identifier and hash, set only to search an index by them.
    if (value.kind == Kind::Integer) {
      if (value.integer < INT32_MIN || value.integer > INT32_MAX)
        return "is out of the field's range";
      StoreU32LE(image + f.FieldOffset(), static_cast<std::uint32_t>(value.integer));
    } else {
      std::string bytes = value.text;
      bytes.resize(f.PhysicalSize(), '\0');
      std::memcpy(image + f.FieldOffset(), bytes.data(), bytes.size());
    }
    return {};
  }
  if (!SetFieldValue(f, image, value, localeId)) return "is out of the field's range";
  return {};
}

TRecordReader::TRecordReader(std::istream& in, TRecordFormat format, const TFieldList& fields,
                             int codePage, std::uint32_t localeId, TBlobFiles blobs)
    : in_(in), format_(format), codePage_(codePage), localeId_(localeId), blobs_(std::move(blobs)) {
  for (const TFieldDescriptor& f : fields) {
    if (f.IsBlob() && !blobs_.write) continue;
    fields_.push_back(&f);
    names_.push_back(AnsiToUtf8(f.FieldName(), codePage));
  }
}

const TFieldDescriptor& TRecordReader::FieldNamed(const std::string& utf8Name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == utf8Name) return *fields_[i];
  }
  throw EInputError("the table has no field " + JsonString(utf8Name) + " that takes values");
}

bool TRecordReader::Next(std::vector<std::uint8_t>& image) {
  if (!started_) {
    started_ = true;
    // The byte order mark that spreadsheet programs put before UTF-8 text.
    // No field name or JSON row starts with its first byte.
    if (in_.peek() == 0xEF) {
      char mark[3] = {};
      in_.read(mark, 3);
      rowLine_ = 1;
      if (std::string_view(mark, static_cast<std::size_t>(in_.gcount())) != "\xEF\xBB\xBF") {
        throw EInputError("the input does not start as UTF-8 text");
      }
    }
  }
  return format_ == TRecordFormat::Json ? NextJson(image) : NextCsv(image);
}

std::string TRecordReader::BlobBytes(const TFieldDescriptor& f, const std::string& text) const {
  if (blobs_.folder) {
    // The value names the file of the folder that holds it.
    try {
      return blobs_.folder->Read(text);
    } catch (const std::runtime_error& e) {
      throw EInputError("field " + JsonString(AnsiToUtf8(f.FieldName(), codePage_)) + ": " +
                        e.what());
    }
  }
  std::optional<std::string> bytes = f.IsMemo() ? Utf8ToAnsi(text, codePage_) : HexToBytes(text);
  if (!bytes) {
    throw EInputError("field " + JsonString(AnsiToUtf8(f.FieldName(), codePage_)) + ": " +
                      JsonString(text) +
                      (f.IsMemo() ? " cannot be written in code page " + std::to_string(codePage_)
                                  : std::string(" is not hexadecimal")));
  }
  return *bytes;
}

void TRecordReader::Store(const TFieldDescriptor& f, std::vector<std::uint8_t>& image,
                          const std::optional<std::string>& text, const std::string& name) const {
  if (f.IsBlob()) {
    blobs_.write(f, image.data(), text ? BlobBytes(f, *text) : std::string());
    return;
  }
  const std::string why = SetFieldFromText(f, image.data(), text, codePage_, localeId_);
  if (!why.empty()) {
    throw EInputError("field " + name + ": " + (text ? JsonString(*text) + " " : std::string()) +
                      why);
  }
}

bool TRecordReader::NextJson(std::vector<std::uint8_t>& image) {
  using Json = nlohmann::json;
  std::string line;
  for (;;) {
    rowLine_ = line_;
    if (!ReadRowLine(in_, line, maxRowBytes_)) return false;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) break;
  }
  Json row;
  try {
    row = Json::parse(line);
  } catch (const Json::exception& e) {
    throw EInputError(std::string("not JSON: ") + e.what());
  }
  if (!row.is_object()) throw EInputError("not a JSON object");
  for (const auto& [name, value] : row.items()) {
    const TFieldDescriptor& f = FieldNamed(name);
    std::optional<std::string> text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_boolean()) {
      text = value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
      // The shortest text that reads back as the same number.
      text = value.dump();
    } else if (!value.is_null()) {
      throw EInputError("field " + JsonString(name) + ": an object or array is no field value");
    }
    Store(f, image, text, JsonString(name));
  }
  return true;
}

bool TRecordReader::ReadCsvRecord(std::vector<TCsvField>& record) {
  record.clear();
  rowLine_ = line_;
  int c = in_.get();
  if (c == EOF) return false;
  TCsvField field;
  bool afterQuote = false;  // the closing quote of a quoted field was read
  std::size_t bytes = 0;    // of the record so far
  const auto take = [&](int ch) {
    if (++bytes > maxRowBytes_) throw EInputError(RowTooLong(maxRowBytes_));
    field.text.push_back(static_cast<char>(ch));
  };
  for (;; c = in_.get()) {
    if (c == EOF || c == '\n' || (c == '\r' && in_.peek() == '\n')) {
      if (c == '\r') in_.get();
      if (c != EOF) ++line_;
      record.push_back(std::move(field));
      return true;
    }
    if (c == ',') {
      record.push_back(std::move(field));
      field = {};
      afterQuote = false;
      continue;
    }
    if (afterQuote) throw EInputError("a character after the closing quote of a field");
    if (c == '"' && field.text.empty() && !field.quoted) {
      field.quoted = true;
      for (;;) {
        c = in_.get();
        if (c == EOF) throw EInputError("a quoted field is not closed");
        if (c == '\n') ++line_;
        if (c == '"') {
          if (in_.peek() != '"') break;
          in_.get();
        }
        take(c);
      }
      afterQuote = true;
      continue;
    }
    if (c == '"') throw EInputError("a quote inside a field that is not quoted");
    take(c);
  }
}

bool TRecordReader::NextCsv(std::vector<std::uint8_t>& image) {
  std::vector<TCsvField> record;
  if (!headerRead_) {
    if (!ReadCsvRecord(record)) return false;
    headerRead_ = true;
    for (const TCsvField& name : record) {
      const TFieldDescriptor& f = FieldNamed(name.text);
      if (std::find(columns_.begin(), columns_.end(), &f) != columns_.end()) {
        throw EInputError("the header names field " + JsonString(name.text) + " twice");
      }
      columns_.push_back(&f);
    }
  }
  if (!ReadCsvRecord(record)) return false;
  if (record.size() != columns_.size()) {
    throw EInputError(std::to_string(record.size()) + " fields where the header has " +
                      std::to_string(columns_.size()));
  }
  for (std::size_t i = 0; i < record.size(); ++i) {
    // An empty field that is not quoted is NULL; "" is an empty text.
    std::optional<std::string> text;
    if (record[i].quoted || !record[i].text.empty()) text = record[i].text;
    const TFieldDescriptor& f = *columns_[i];
    Store(f, image, text, JsonString(AnsiToUtf8(f.FieldName(), codePage_)));
  }
  return true;
}

}  // namespace vorezi::tool
