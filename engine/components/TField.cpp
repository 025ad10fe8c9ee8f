/*
 * Reads and writes one column's value through the dataset the field is bound to; the field itself
 * stores no value. Readers fetch the value with Value(), then convert it by kind into text,
 * integers, floats or booleans, and throw the platform's database error when the conversion fails.
 * Writers pass a TVarRec through Convert, which shapes it to the field's declared type and range
 * before handing it to the dataset's SetFieldData. CreateField picks the matching field subclass
 * for a column type.
 */
#include "engine/components/TField.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/components/TDataSet.h"
#include "engine/data/FieldDateTime.h"
#include "platform/EDatabaseError.h"

namespace vorezi {
namespace {

using Kind = TFieldValue::Kind;

std::string FloatText(double v) {
  char buf[64];
  // %.15g prints at most fifteen significant digits and drops trailing zeros, so 0.5 gives "0.5"
  // and 1e20 gives "1e+20".
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Times without their milliseconds when there are none, as users write them.
std::string WithoutZeroMilliseconds(std::string text) {
  // Only an exact ".000" suffix is removed: "10:15:00.000" becomes "10:15:00", while
  // "10:15:00.250" is left as it is.
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".000") == 0)
    text.resize(text.size() - 4);
  return text;
}

// Accepts surrounding spaces and one leading '+', so " +42 " gives 42. Empty text, trailing
// characters ("42x") and values outside int64 all give nullopt.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<double> ParseFloat(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  // strtod skips leading whitespace, and the loop below skips trailing spaces, so " 1.5 " parses
  // as 1.5.
  const double v = std::strtod(s.c_str(), &end);
  while (end != nullptr && *end == ' ') ++end;
  // Infinite or NaN results are rejected, so "1e999", which overflows to infinity, fails instead
  // of being stored.
  if (s.empty() || end == s.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::string_view FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
      return "String";
    case TFieldType::ftFixedChar:
      return "FixedChar";
    case TFieldType::ftWideString:
      return "WideString";
    case TFieldType::ftGuid:
      return "Guid";
    case TFieldType::ftSmallint:
      return "Smallint";
    case TFieldType::ftInteger:
      return "Integer";
    case TFieldType::ftWord:
      return "Word";
    case TFieldType::ftLargeint:
      return "Largeint";
    case TFieldType::ftAutoInc:
      return "AutoInc";
    case TFieldType::ftFloat:
      return "Float";
    case TFieldType::ftCurrency:
      return "Currency";
    case TFieldType::ftBCD:
      return "BCD";
    case TFieldType::ftBoolean:
      return "Boolean";
    case TFieldType::ftDate:
      return "Date";
    case TFieldType::ftTime:
      return "Time";
    case TFieldType::ftDateTime:
      return "DateTime";
    case TFieldType::ftBytes:
      return "Bytes";
    case TFieldType::ftVarBytes:
      return "VarBytes";
    case TFieldType::ftBlob:
      return "Blob";
    case TFieldType::ftMemo:
      return "Memo";
    case TFieldType::ftGraphic:
      return "Graphic";
    case TFieldType::ftUnknown:
      break;
  }
  // ftUnknown, and any value outside the listed enumerators, gives "Unknown".
  return "Unknown";
}

bool IsBlobType(TFieldType type) {
  return type == TFieldType::ftBlob || type == TFieldType::ftMemo || type == TFieldType::ftGraphic;
}

TField::TField(TFieldType type, std::string name, std::uint16_t size)
    : dataType_(type), fieldName_(std::move(name)), size_(size) {}

TField::~TField() = default;

TFieldValue TField::Value() const {
  TFieldValue v;
  // A field with no dataset reads as the default value, which is NULL.
  if (dataSet_ != nullptr) dataSet_->GetFieldData(*this, v);
  return v;
}

bool TField::IsNull() const { return Value().IsNull(); }

std::string TField::AsString() const {
  const TFieldValue v = Value();
  switch (v.kind) {
    case Kind::Null:
      return {};
    case Kind::Text:
    case Kind::Bytes:
    case Kind::Bcd:
      return v.text;
    case Kind::Integer:
      return std::to_string(v.integer);
    case Kind::Float:
      return FloatText(v.number);
    // Booleans are spelled exactly "True" and "False", the same spellings that AsBoolean and
    // Convert accept back.
    case Kind::Boolean:
      return v.integer != 0 ? "True" : "False";
    case Kind::Date:
      return FormatDateText(static_cast<std::int32_t>(v.integer));
    case Kind::Time:
      return WithoutZeroMilliseconds(FormatTimeText(static_cast<std::int32_t>(v.integer)));
    // Only times and timestamps have their zero milliseconds dropped here. Convert's text form
    // keeps them.
    case Kind::Timestamp:
      return WithoutZeroMilliseconds(FormatTimestampText(v.number));
    case Kind::Blob:
      // A plain field holding a BLOB value gives "". TBlobField overrides this method to read the
      // contents.
      break;
  }
  return {};
}

std::int64_t TField::AsLargeInt() const {
  const TFieldValue v = Value();
  switch (v.kind) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
    case Kind::Boolean:
      return v.integer;
    case Kind::Float:
      // 9.2e18 stays just below the int64 limit, so llround cannot overflow; halves round away
      // from zero, so 2.5 gives 3. Larger magnitudes fall through to the error.
      if (std::fabs(v.number) < 9.2e18) return std::llround(v.number);
      break;
    case Kind::Text:
    case Kind::Bcd:
      if (auto n = ParseInteger(v.text)) return *n;
      break;
    default:
      break;
  }
  // Dates, times, timestamps, bytes and unparsable text all end here. ConversionError throws, so
  // the function never returns without a value.
  ConversionError(AsString(), "integer");
}

std::int32_t TField::AsInteger() const {
  const std::int64_t v = AsLargeInt();
  // The value is read as 64 bits first so that out-of-range values can be reported: 3000000000
  // throws instead of wrapping around.
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    ConversionError(std::to_string(v), "integer");
  }
  return static_cast<std::int32_t>(v);
}

double TField::AsFloat() const {
  const TFieldValue v = Value();
  switch (v.kind) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
    case Kind::Boolean:
      return static_cast<double>(v.integer);
    case Kind::Float:
    // A timestamp returns its stored number as it is, while dates and times are rejected.
    case Kind::Timestamp:
      return v.number;
    case Kind::Text:
    case Kind::Bcd:
      if (auto f = ParseFloat(v.text)) return *f;
      break;
    default:
      break;
  }
  ConversionError(AsString(), "floating point");
}

bool TField::AsBoolean() const {
  const TFieldValue v = Value();
  switch (v.kind) {
    case Kind::Null:
      return false;
    case Kind::Boolean:
    case Kind::Integer:
      return v.integer != 0;
    case Kind::Text:
      // Only these three spellings of each word are accepted. "yes" or "1" as text throws.
      if (v.text == "True" || v.text == "TRUE" || v.text == "true") return true;
      if (v.text == "False" || v.text == "FALSE" || v.text == "false") return false;
      break;
    default:
      break;
  }
  ConversionError(AsString(), "boolean");
}

void TField::ConversionError(const std::string& text, std::string_view target) const {
  // For example: 'abc' is not a valid integer value for field 'Qty'.
  throw plat::EDatabaseError("'" + text + "' is not a valid " + std::string(target) +
                             " value for field '" + fieldName_ + "'");
}

void TField::SetValue(const TVarRec& value) {
  if (dataSet_ == nullptr) throw plat::EDatabaseError("Field '" + fieldName_ + "' has no dataset");
  // The value is converted to the field's type before the dataset sees it, so a failed conversion
  // throws and leaves the record unchanged.
  dataSet_->SetFieldData(*this, Convert(value.Value()));
}

TFieldValue TField::Convert(const TFieldValue& v) const {
  // NULL passes through to every type, and range checks apply only to non-NULL values.
  if (v.IsNull()) return v;
  // This text form feeds string columns, BCD, BLOBs and error messages. Unlike AsString, it keeps
  // ".000" milliseconds.
  const auto text = [&]() -> std::string {
    switch (v.kind) {
      case Kind::Integer:
        return std::to_string(v.integer);
      case Kind::Float:
        return FloatText(v.number);
      case Kind::Boolean:
        return v.integer != 0 ? "True" : "False";
      case Kind::Date:
        return FormatDateText(static_cast<std::int32_t>(v.integer));
      case Kind::Time:
        return FormatTimeText(static_cast<std::int32_t>(v.integer));
      case Kind::Timestamp:
        return FormatTimestampText(v.number);
      default:
        return v.text;
    }
  };
  const auto wholeNumber = [&](std::int64_t lo, std::int64_t hi) -> TFieldValue {
    std::optional<std::int64_t> n;
    if (v.kind == Kind::Integer || v.kind == Kind::Boolean) n = v.integer;
    // A float is accepted only when it is already whole: 3.0 gives 3, while 2.5 fails even for
    // Largeint.
    if (v.kind == Kind::Float && std::nearbyint(v.number) == v.number &&
        std::fabs(v.number) < 9.2e18) {
      n = static_cast<std::int64_t>(v.number);
    }
    if (v.kind == Kind::Text || v.kind == Kind::Bcd) n = ParseInteger(v.text);
    // The range is checked after parsing, so 70000 fails for Smallint (-32768..32767), and -1
    // fails for Word.
    if (!n || *n < lo || *n > hi) ConversionError(text(), "integer");
    return TFieldValue::OfInteger(*n);
  };
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      return TFieldValue::OfText(text());
    case TFieldType::ftSmallint:
      return wholeNumber(-32768, 32767);
    case TFieldType::ftWord:
      return wholeNumber(0, 65535);
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return wholeNumber(std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max());
    case TFieldType::ftLargeint:
      return wholeNumber(std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max());
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      // A Boolean value does not reach a float column: it falls to the error.
      if (v.kind == Kind::Integer) return TFieldValue::OfFloat(static_cast<double>(v.integer));
      if (v.kind == Kind::Float) return v;
      if (v.kind == Kind::Text || v.kind == Kind::Bcd) {
        if (auto f = ParseFloat(v.text)) return TFieldValue::OfFloat(*f);
      }
      ConversionError(text(), "floating point");
    }
    // ConversionError does not return, so none of these cases falls through into the next one.
    case TFieldType::ftBCD:
      if (v.kind == Kind::Integer || v.kind == Kind::Float || v.kind == Kind::Text ||
          v.kind == Kind::Bcd) {
        // A BCD value is stored as the decimal text of the number, for example 1.25 as "1.25".
        return TFieldValue::OfBcd(text());
      }
      ConversionError(text(), "BCD");
    case TFieldType::ftBoolean:
      if (v.kind == Kind::Boolean || v.kind == Kind::Integer)
        return TFieldValue::OfBoolean(v.integer != 0);
      if (v.kind == Kind::Text) {
        if (v.text == "True" || v.text == "TRUE" || v.text == "true")
          return TFieldValue::OfBoolean(true);
        if (v.text == "False" || v.text == "FALSE" || v.text == "false")
          return TFieldValue::OfBoolean(false);
      }
      ConversionError(text(), "boolean");
    case TFieldType::ftDate:
      if (v.kind == Kind::Date) return v;
      if (v.kind == Kind::Timestamp) {
        return TFieldValue::OfDate(
            static_cast<std::int32_t>(std::floor(v.number / kMillisecondsPerDay)));
      }
      if (v.kind == Kind::Text) {
        if (auto d = ParseDateText(v.text)) return TFieldValue::OfDate(*d);
      }
      ConversionError(text(), "date");
    case TFieldType::ftTime:
      // A timestamp is not cut down to its time of day. Only Time values and parsable text are
      // accepted.
      if (v.kind == Kind::Time) return v;
      if (v.kind == Kind::Text) {
        if (auto t = ParseTimeText(v.text)) return TFieldValue::OfTime(*t);
      }
      ConversionError(text(), "time");
    case TFieldType::ftDateTime:
      if (v.kind == Kind::Timestamp) return v;
      if (v.kind == Kind::Date)
        return TFieldValue::OfTimestamp(static_cast<double>(v.integer) * kMillisecondsPerDay);
      if (v.kind == Kind::Text) {
        if (auto t = ParseTimestampText(v.text)) return TFieldValue::OfTimestamp(*t);
      }
      ConversionError(text(), "date and time");
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      // Text is taken as raw bytes; numbers and other kinds fail.
      if (v.kind == Kind::Bytes || v.kind == Kind::Text) return TFieldValue::OfBytes(v.text);
      ConversionError(text(), "bytes");
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
      // A BLOB takes the bytes of any value's text form.
      return TFieldValue::OfBytes(text());
    case TFieldType::ftUnknown:
      break;
  }
  // Only ftUnknown reaches this point, giving an error that names the target type as "Unknown".
  ConversionError(text(), FieldTypeName(dataType_));
}

std::string TBlobField::AsString() const {
  // A NULL or unbound BLOB reads as "". Otherwise the contents come from the dataset, because the
  // record only records that a value exists.
  if (DataSet() == nullptr || IsNull()) return {};
  return DataSet()->BlobContents(*this);
}

std::unique_ptr<TField> CreateField(TFieldType type, const std::string& name, std::uint16_t size) {
  // The size is passed only to string, BCD and bytes fields. The other classes are built with a
  // size of 0.
  switch (type) {
    case TFieldType::ftString:
      return std::make_unique<TStringField>(name, size);
    case TFieldType::ftFixedChar:
      return std::make_unique<TFixedCharField>(name, size);
    case TFieldType::ftWideString:
      return std::make_unique<TWideStringField>(name, size);
    case TFieldType::ftGuid:
      return std::make_unique<TGuidField>(name, size);
    case TFieldType::ftSmallint:
      return std::make_unique<TSmallintField>(name);
    case TFieldType::ftInteger:
      return std::make_unique<TIntegerField>(name);
    case TFieldType::ftWord:
      return std::make_unique<TWordField>(name);
    case TFieldType::ftLargeint:
      return std::make_unique<TLargeintField>(name);
    case TFieldType::ftAutoInc:
      return std::make_unique<TAutoIncField>(name);
    case TFieldType::ftFloat:
      return std::make_unique<TFloatField>(name);
    case TFieldType::ftCurrency:
      return std::make_unique<TCurrencyField>(name);
    case TFieldType::ftBCD:
      return std::make_unique<TBCDField>(name, size);
    case TFieldType::ftBoolean:
      return std::make_unique<TBooleanField>(name);
    case TFieldType::ftDate:
      return std::make_unique<TDateField>(name);
    case TFieldType::ftTime:
      return std::make_unique<TTimeField>(name);
    case TFieldType::ftDateTime:
      return std::make_unique<TDateTimeField>(name);
    case TFieldType::ftBytes:
      return std::make_unique<TBytesField>(name, size);
    case TFieldType::ftVarBytes:
      return std::make_unique<TVarBytesField>(name, size);
    case TFieldType::ftBlob:
      return std::make_unique<TBlobField>(name);
    case TFieldType::ftMemo:
      return std::make_unique<TMemoField>(name);
    case TFieldType::ftGraphic:
      return std::make_unique<TGraphicField>(name);
    case TFieldType::ftUnknown:
      break;
  }
  // ftUnknown, or any value outside the enum, cannot be given a field object.
  throw plat::EDatabaseError("Field '" + name + "' is of an unknown type");
}

}  // namespace vorezi
