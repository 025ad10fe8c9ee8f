// Writes the live records of a data file as JSON Lines or as CSV.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/data/FieldCodec.h"
#include "engine/data/TFieldDescriptor.h"
#include "tools/vorezi/BlobFolder.h"

namespace vorezi::tool {

enum class TRecordFormat { Json, Csv };

// Where BLOB values come from and go to. Without `read` (or `write`) BLOB
// fields are left out. A value is written as text: a memo's bytes decoded
// from the table's code page, any other BLOB's bytes in lower-case hex; with
// a folder, every value goes to a file of its own there (BlobFileName) and
// the text is that file's path instead, which import reads back from the
// same folder.
struct TBlobFiles {
  // The whole value of a BLOB field of a record image (not NULL).
  std::function<std::string(const TFieldDescriptor& field, const std::uint8_t* image)> read;
  // Replaces the value of a BLOB field of a new record's image.
  std::function<void(const TFieldDescriptor& field, std::uint8_t* image, const std::string& bytes)>
      write;
  std::shared_ptr<const TBlobFolder> folder;
};

class TRecordWriter {
 public:
  // `fields` are the table's fields; BLOB fields are written through
  // `blobs` (left out without it). Strings are decoded from `codePage` to
  // UTF-8.
  TRecordWriter(std::ostream& out, TRecordFormat format, const TFieldList& fields, int codePage,
                TBlobFiles blobs = {});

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
  // The text of a BLOB field's value as exported; nullopt for NULL.
  std::optional<std::string> BlobText(const TFieldDescriptor& field,
                                      const std::uint8_t* image) const;

 private:
  void WriteJson(const std::uint8_t* image);
  void WriteCsv(const std::uint8_t* image);

  std::ostream& out_;
  TRecordFormat format_;
  std::vector<const TFieldDescriptor*> fields_;
  int codePage_;
  TBlobFiles blobs_;
};

// JSON string literal of UTF-8 text (quotes included).
std::string JsonString(const std::string& utf8);
// A CSV field, quoted when it holds a comma, a quote, CR or LF, or is empty
// (an empty field that is not quoted stands for NULL).
std::string CsvField(const std::string& text);

// The file a BLOB value of a record goes to in a folder: the record's
// identifier, the field's number and the field's name (characters other
// than letters and digits as "_"), ".txt" for a memo, else ".bin", as in
// "12-3-No_te.txt". The number keeps apart fields whose names read alike
// there ("No-te" and "No_te"); the name is for the reader.
std::string BlobFileName(const TFieldDescriptor& field, std::int32_t recordId);

}  // namespace vorezi::tool
