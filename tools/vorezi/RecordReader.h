// Reads records back from the forms the record writer gives them, JSON Lines
// or CSV, into record images: the input of "import". Each value is read in
// the text form TRecordWriter::ValueText writes, so that what "dump" wrote
// comes back with the same field bytes.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/data/TFieldDescriptor.h"
#include "tools/vorezi/RecordWriter.h"

namespace vorezi::tool {

// Input a command cannot take: a row that cannot be read, a value that does
// not fit its field, a field or index name the table lacks. The message names
// the field; the caller adds where the row is.
class EInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `utf8` in the table's code page, for a name or text the command compares
// with the table's own; raises EInputError, naming it as `what` ("the index
// name"), when the code page lacks one of its characters.
std::string TableText(const std::string& utf8, int codePage, const std::string& what);

// The longest row import reads, a JSON line or a CSV record: a row beyond it
// is refused with its line rather than held in memory, many times over while
// it is parsed.
inline constexpr std::size_t kMaxRowBytes = std::size_t{64} << 20;

class TRecordReader {
 public:
  // `fields` are the table's fields. Text is UTF-8 and stored in `codePage`;
  // `localeId` is the table's, for the character case of string fields.
  // BLOB fields take values through `blobs.write`, in the forms the record
  // writer gives them; without it they are refused.
  TRecordReader(std::istream& in, TRecordFormat format, const TFieldList& fields, int codePage,
                std::uint32_t localeId, TBlobFiles blobs = {});

  // Reads the next row over `image`, which holds the new record's defaults:
  // the fields the row names get its values, the others keep theirs. False
  // at the end of the input. Raises EInputError for a malformed row or
  // a value its field does not take.
  bool Next(std::vector<std::uint8_t>& image);
  // Rows longer than this are refused (kMaxRowBytes unless set).
  void SetMaxRowBytes(std::size_t bytes) { maxRowBytes_ = bytes; }
  // The line of the input the last row read (or refused) starts on, from 1.
  std::size_t Line() const { return rowLine_; }

 private:
  struct TCsvField {
    std::string text;
    bool quoted = false;
  };
  bool NextJson(std::vector<std::uint8_t>& image);
  std::size_t maxRowBytes_ = kMaxRowBytes;
  bool NextCsv(std::vector<std::uint8_t>& image);
  // One CSV record (RFC 4180); false at the end of the input.
  bool ReadCsvRecord(std::vector<TCsvField>& record);
  const TFieldDescriptor& FieldNamed(const std::string& utf8Name) const;
  void Store(const TFieldDescriptor& f, std::vector<std::uint8_t>& image,
             const std::optional<std::string>& text, const std::string& name) const;
  // The bytes a BLOB value's text stands for.
  std::string BlobBytes(const TFieldDescriptor& f, const std::string& text) const;

  std::istream& in_;
  TRecordFormat format_;
  std::vector<const TFieldDescriptor*> fields_;   // the non-BLOB fields
  std::vector<std::string> names_;                // their names in UTF-8
  std::vector<const TFieldDescriptor*> columns_;  // CSV: the field of each column
  bool started_ = false;                          // a leading byte order mark was looked for
  bool headerRead_ = false;
  int codePage_;
  std::uint32_t localeId_;
  TBlobFiles blobs_;
  std::size_t line_ = 1;     // the line the input is at
  std::size_t rowLine_ = 0;  // the line the last row started on
};

// Sets a field from the text form the record writer gives its value
// (nullopt: NULL). Returns why the text does not fit the field, empty when
// it was stored. Text longer than the field holds is refused rather than
// cut, and so are bytes beyond the field's size.
std::string SetFieldFromText(const TFieldDescriptor& field, std::uint8_t* image,
                             const std::optional<std::string>& utf8, int codePage,
                             std::uint32_t localeId);

}  // namespace vorezi::tool
