// Reading and writing field values on a record image, the text forms of
// values (minimum, maximum and default texts, literals), defaults at insert
// and the constraint checks at post.
//
// The raw layer works on the value bytes as stored; the typed layer
// (TFieldValue) is what the cursor, the dataset and the tools use.
//
// Thread contract: functions of their arguments (errors raised through the
// thread-safe engine); thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/data/TFieldDescriptor.h"

namespace vorezi {

class TDataEngine;

// A field value in its natural form per field type.
struct TFieldValue {
  enum class Kind : std::uint8_t {
    Null,
    Text,       // string fields: single-byte text
    Bytes,      // bytes and varbytes fields: raw bytes in `text`
    Integer,    // smallint, integer, word, largeint
    Float,      // float and currency
    Boolean,    // `integer` 0 or 1
    Date,       // `integer` day number (0001-01-01 = 1)
    Time,       // `integer` milliseconds since midnight
    Timestamp,  // `number` milliseconds counted from day 1
    Bcd,        // `text` decimal text
    Blob,       // `integer` first block number, `blobId` identifier
  };
  Kind kind = Kind::Null;
  std::string text;
  std::int64_t integer = 0;
  double number = 0;
  std::uint32_t blobId = 0;

  bool IsNull() const { return kind == Kind::Null; }
  static TFieldValue Null() { return {}; }
  static TFieldValue OfText(std::string s) { return Make(Kind::Text, std::move(s)); }
  static TFieldValue OfBytes(std::string s) { return Make(Kind::Bytes, std::move(s)); }
  static TFieldValue OfBcd(std::string s) { return Make(Kind::Bcd, std::move(s)); }
  static TFieldValue OfInteger(std::int64_t v) { return Make(Kind::Integer, {}, v); }
  static TFieldValue OfBoolean(bool v) { return Make(Kind::Boolean, {}, v ? 1 : 0); }
  static TFieldValue OfDate(std::int32_t day) { return Make(Kind::Date, {}, day); }
  static TFieldValue OfTime(std::int32_t ms) { return Make(Kind::Time, {}, ms); }
  static TFieldValue OfFloat(double v) {
    TFieldValue f = Make(Kind::Float);
    f.number = v;
    return f;
  }
  static TFieldValue OfTimestamp(double ms) {
    TFieldValue f = Make(Kind::Timestamp);
    f.number = ms;
    return f;
  }
  static TFieldValue OfBlob(std::uint32_t block, std::uint32_t id) {
    TFieldValue f = Make(Kind::Blob, {}, block);
    f.blobId = id;
    return f;
  }
  bool operator==(const TFieldValue&) const = default;

 private:
  static TFieldValue Make(Kind k, std::string s = {}, std::int64_t i = 0) {
    TFieldValue f;
    f.kind = k;
    f.text = std::move(s);
    f.integer = i;
    return f;
  }
};

// The kind of value a field of this descriptor holds (never Null).
TFieldValue::Kind ValueKindOf(const TFieldDescriptor& field);

// ---- Raw access -----------------------------------------------------------

// Copies the field's value bytes into `value` (PhysicalSize bytes; for a BLOB
// field only the 4-byte first block number) and reports whether the field has
// a value. System fields always have one.
bool GetFieldData(const TFieldDescriptor& field, const std::uint8_t* image, std::uint8_t* value);

// Stores a value: `value` null clears the field (flag 0, value bytes 0).
// Strings take at most `length` bytes, up to a zero byte, cut to the field's
// characters; trailing spaces are removed unless the field is fixed-character;
// the field's character case is applied; an empty result is NULL. BLOB fields
// take the 4-byte first block number (flag 1 when above 0). Booleans store any
// non-zero as 1. Other types take PhysicalSize bytes. System fields and
// virtual columns are left alone.
void SetFieldData(const TFieldDescriptor& field, std::uint8_t* image, const void* value,
                  std::size_t length, std::uint32_t localeId);

// ---- Typed access ---------------------------------------------------------

TFieldValue GetFieldValue(const TFieldDescriptor& field, const std::uint8_t* image);

// Stores a typed value; a Text value given to a non-string field is taken as
// the field type's text form. Returns false when the value does not fit the
// field (wrong kind, out of range, bad text), leaving the image unchanged.
bool SetFieldValue(const TFieldDescriptor& field, std::uint8_t* image, const TFieldValue& value,
                   std::uint32_t localeId);

// ---- Text forms -----------------------------------------------------------

enum class TTextUse : std::uint8_t { Constraint, Default };

// Converts a text form to a value of the field's type. "CURRENT_DATE",
// "CURRENT_TIME", "CURRENT_TIMESTAMP" and "CURRENT_GUID" are evaluated now
// where the type accepts them. Returns false when the text is not acceptable.
bool ParseFieldText(const TFieldDescriptor& field, std::string_view text, TTextUse use,
                    TFieldValue& value);

// Whether a minimum, maximum or default text is acceptable for the field
// (empty texts are; a BLOB field accepts none).
bool IsAcceptableFieldText(const TFieldDescriptor& field, std::string_view text, TTextUse use);

// The text form of a value (parseable again by ParseFieldText): dates
// "yyyy-mm-dd", times "hh:mm:ss.zzz", timestamps "yyyy-mm-dd hh:mm:ss.zzz",
// booleans "TRUE"/"FALSE", numbers in decimal; NULL gives "".
std::string FormatFieldText(const TFieldValue& value);

// A new GUID in its 38-character braced upper-case text form.
std::string NewGuidText();

// ---- Insert and post ------------------------------------------------------

// Gives every field that has a default value (string, date, boolean,
// smallint, integer, float, BCD, time, timestamp, word, largeint) its default.
void ApplyFieldDefaults(const TFieldList& fields, std::uint8_t* image, std::uint32_t localeId);

// Checks the constraints in field order: a required NULL raises
// 9732 VOREZI_REQDERR, a value below the minimum 9730 VOREZI_MINVALERR, above
// the maximum 9731 VOREZI_MAXVALERR (strings are checked even when NULL, as the
// empty string), with the field and table names.
void CheckFieldConstraints(TDataEngine& engine, const TFieldList& fields, const std::uint8_t* image,
                           std::uint32_t localeId, std::string_view databaseName,
                           std::string_view tableName);

}  // namespace vorezi
