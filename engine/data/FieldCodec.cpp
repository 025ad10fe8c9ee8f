/*
 * Converts between a record image's stored field bytes and TFieldValue. A non-system field is a
 * one-byte NULL flag followed by PhysicalSize value bytes in little-endian order; a system field
 * has no flag. SetFieldValue checks a typed value, encodes it into a scratch buffer and passes the
 * bytes to SetFieldData. SetFieldData sets the flag and trims and case-folds strings.
 * GetFieldValue decodes the same layouts back. Text given to a non-string field is parsed first
 * and then stored as its typed value.
 */
#include "engine/data/FieldCodec.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/data/FieldText.h"
#include "engine/util/BcdValue.h"
#include "engine/util/ByteOrder.h"
#include "engine/data/FieldDateTime.h"
#include "engine/locale/TableLocaleText.h"

namespace vorezi {

namespace {

using Kind = TFieldValue::Kind;

// The value starts after the flag byte, except in system fields, which store no flag.
std::uint8_t* ValueBytes(const TFieldDescriptor& f, std::uint8_t* image) {
  return image + f.FieldOffset() + (f.IsSystemField() ? 0 : 1);
}
const std::uint8_t* ValueBytes(const TFieldDescriptor& f, const std::uint8_t* image) {
  return image + f.FieldOffset() + (f.IsSystemField() ? 0 : 1);
}

}  // namespace

// LongWord and LargeWord share the Integer kind with the signed types, and an unrecognised code
// gives Null.
TFieldValue::Kind ValueKindOf(const TFieldDescriptor& f) {
  switch (f.FieldType()) {
    case kFieldTypeString:
      return Kind::Text;
    case kFieldTypeDate:
      return Kind::Date;
    case kFieldTypeBlob:
      return Kind::Blob;
    case kFieldTypeBoolean:
      return Kind::Boolean;
    case kFieldTypeSmallint:
    case kFieldTypeInteger:
    case kFieldTypeWord:
    case kFieldTypeLargeint:
    case kFieldTypeLongWord:
    case kFieldTypeLargeWord:
      return Kind::Integer;
    case kFieldTypeFloat:
      return Kind::Float;
    case kFieldTypeBcd:
      return Kind::Bcd;
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      return Kind::Bytes;
    case kFieldTypeTime:
      return Kind::Time;
    case kFieldTypeTimestamp:
      return Kind::Timestamp;
    default:
      return Kind::Null;  // codes without a value
  }
}

bool GetFieldData(const TFieldDescriptor& f, const std::uint8_t* image, std::uint8_t* value) {
  // For a BLOB only the 4-byte first block number is copied, not the identifier stored after it.
  const std::size_t n = f.IsBlob() ? 4 : f.PhysicalSize();
  std::memcpy(value, ValueBytes(f, image), n);
  // The value bytes are copied even when a zero flag byte marks the field NULL.
  return f.IsSystemField() || image[f.FieldOffset()] != 0;
}

void SetFieldData(const TFieldDescriptor& f, std::uint8_t* image, const void* value,
                  std::size_t length, std::uint32_t localeId) {
  // System fields and virtual columns are never written, not even to clear them.
  if (f.IsSystemField() || f.Virtual()) return;
  std::uint8_t* flag = image + f.FieldOffset();
  std::uint8_t* bytes = flag + 1;
  const std::size_t size = f.PhysicalSize();
  if (value == nullptr) {
    *flag = 0;
    std::memset(bytes, 0, size);
    return;
  }
  const auto* in = static_cast<const std::uint8_t*>(value);
  switch (f.FieldType()) {
    case kFieldTypeString: {
      std::size_t n = 0;
      // Example: with MaxCharacters 10, input "ab  " of length 4 is trimmed to "ab" and stored
      // with flag 1. Input of only spaces trims to empty, so bytes[0] is 0 and the field becomes
      // NULL.
      const std::size_t limit = std::min(length, f.MaxCharacters());
      while (n < limit && in[n] != 0) ++n;
      std::string text(reinterpret_cast<const char*>(in), n);
      if (f.FieldSubType() != kSubTypeFixedChar) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
      }
      if (f.CharCase() == kCharCaseUpper) text = TableUpperCase(localeId, text);
      if (f.CharCase() == kCharCaseLower) text = TableLowerCase(localeId, text);
      std::memset(bytes, 0, size);
      // At most size-1 bytes are copied, so the last value byte stays zero and the read scan in
      // GetFieldValue ends inside the field.
      std::memcpy(bytes, text.data(), std::min(text.size(), size > 0 ? size - 1 : 0));
      *flag = bytes[0] != 0 ? 1 : 0;
      return;
    }
    case kFieldTypeBlob: {
      std::memcpy(bytes, in, 4);
      *flag = LoadU32LE(bytes) > 0 ? 1 : 0;
      return;
    }
    case kFieldTypeBoolean: {
      // Any non-zero 16-bit input is stored as 1, and the flag is always set.
      const std::uint16_t v = LoadU16LE(in) != 0 ? 1 : 0;
      StoreU16LE(bytes, v);
      *flag = 1;
      return;
    }
    default:
      // Exactly PhysicalSize bytes are copied whatever `length` says, so the caller must supply
      // that many.
      std::memcpy(bytes, in, size);
      *flag = 1;
      return;
  }
}

TFieldValue GetFieldValue(const TFieldDescriptor& f, const std::uint8_t* image) {
  // The flag is checked first, so a cleared field reads as Null whatever its type.
  if (!f.IsSystemField() && image[f.FieldOffset()] == 0) return TFieldValue::Null();
  const std::uint8_t* v = ValueBytes(f, image);
  switch (f.FieldType()) {
    case kFieldTypeString: {
      std::size_t n = 0;
      const std::size_t limit = f.PhysicalSize();
      while (n < limit && v[n] != 0) ++n;
      return TFieldValue::OfText(std::string(reinterpret_cast<const char*>(v), n));
    }
    case kFieldTypeDate:
      return TFieldValue::OfDate(static_cast<std::int32_t>(LoadU32LE(v)));
    case kFieldTypeBlob:
      // The identifier is read from the 4 bytes after the block number.
      return TFieldValue::OfBlob(LoadU32LE(v), LoadU32LE(v + 4));
    case kFieldTypeBoolean:
      return TFieldValue::OfBoolean(LoadU16LE(v) != 0);
    case kFieldTypeSmallint:
      return TFieldValue::OfInteger(static_cast<std::int16_t>(LoadU16LE(v)));
    case kFieldTypeInteger:
    case kFieldTypeLongWord:
      return TFieldValue::OfInteger(static_cast<std::int32_t>(LoadU32LE(v)));
    case kFieldTypeWord:
      return TFieldValue::OfInteger(LoadU16LE(v));
    case kFieldTypeLargeint:
    case kFieldTypeLargeWord:
      return TFieldValue::OfInteger(static_cast<std::int64_t>(LoadU64LE(v)));
    case kFieldTypeFloat:
      return TFieldValue::OfFloat(LoadDoubleLE(v));
    case kFieldTypeBcd: {
      auto text = DecodeBcd(v);
      // Bytes that DecodeBcd cannot turn into text read as Null.
      return text ? TFieldValue::OfBcd(*text) : TFieldValue::Null();
    }
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      // All PhysicalSize bytes are returned, zero padding included.
      return TFieldValue::OfBytes(std::string(reinterpret_cast<const char*>(v), f.PhysicalSize()));
    case kFieldTypeTime:
      return TFieldValue::OfTime(static_cast<std::int32_t>(LoadU32LE(v)));
    case kFieldTypeTimestamp:
      return TFieldValue::OfTimestamp(LoadDoubleLE(v));
    default:
      return TFieldValue::Null();
  }
}

bool SetFieldValue(const TFieldDescriptor& f, std::uint8_t* image, const TFieldValue& value,
                   std::uint32_t localeId) {
  if (value.IsNull()) {
    // Null clears the field through SetFieldData and returns true.
    SetFieldData(f, image, nullptr, 0, localeId);
    return true;
  }
  const Kind want = ValueKindOf(f);
  // Example: Text "42" for an integer field is parsed under the Default rules, so the CURRENT_*
  // words apply, and the result is then stored through the switch below. A parse failure returns
  // false before anything is written.
  if (value.kind == Kind::Text && want != Kind::Text) {
    TFieldValue parsed;
    if (!ParseFieldText(f, value.text, TTextUse::Default, parsed)) return false;
    return SetFieldValue(f, image, parsed, localeId);
  }
  // The scratch buffer is zeroed, so bytes a type does not fill are stored as 0.
  std::uint8_t buf[64] = {};
  switch (f.FieldType()) {
    case kFieldTypeString:
      if (value.kind != Kind::Text) return false;
      SetFieldData(f, image, value.text.data(), value.text.size(), localeId);
      return true;
    case kFieldTypeBytes:
    case kFieldTypeVarBytes: {
      if (value.kind != Kind::Bytes) return false;
      // Exactly FieldSize bytes, zero-padded.
      std::string raw = value.text.substr(0, f.PhysicalSize());
      // The padding is needed because SetFieldData copies PhysicalSize bytes whatever the length
      // is. For example, PhysicalSize 8 with "abc" stores abc followed by five zero bytes.
      raw.resize(f.PhysicalSize(), '\0');
      SetFieldData(f, image, raw.data(), raw.size(), localeId);
      return true;
    }
    case kFieldTypeBlob:
      if (value.kind != Kind::Blob) return false;
      StoreU32LE(buf, static_cast<std::uint32_t>(value.integer));
      StoreU32LE(buf + 4, value.blobId);
      // SetFieldData stores only the block number of a BLOB, so the identifier is written here,
      // directly after it, under the same system and virtual guard.
      if (!f.IsSystemField() && !f.Virtual()) std::memcpy(ValueBytes(f, image) + 4, buf + 4, 4);
      break;
    case kFieldTypeBoolean:
      // An Integer is accepted as well; any non-zero value stores 1.
      if (value.kind != Kind::Boolean && value.kind != Kind::Integer) return false;
      StoreU16LE(buf, value.integer != 0 ? 1 : 0);
      break;
    case kFieldTypeSmallint:
      // A value out of range returns false before any write, leaving the image unchanged.
      if (value.kind != Kind::Integer || value.integer < -32768 || value.integer > 32767)
        return false;
      StoreU16LE(buf, static_cast<std::uint16_t>(value.integer));
      break;
    case kFieldTypeWord:
      if (value.kind != Kind::Integer || value.integer < 0 || value.integer > 65535) return false;
      StoreU16LE(buf, static_cast<std::uint16_t>(value.integer));
      break;
    case kFieldTypeInteger:
    case kFieldTypeLongWord:
      if (value.kind != Kind::Integer || value.integer < std::numeric_limits<std::int32_t>::min() ||
          value.integer > std::numeric_limits<std::int32_t>::max())
        return false;
      StoreU32LE(buf, static_cast<std::uint32_t>(value.integer));
      break;
    case kFieldTypeLargeint:
    case kFieldTypeLargeWord:
      if (value.kind != Kind::Integer) return false;
      StoreU64LE(buf, static_cast<std::uint64_t>(value.integer));
      break;
    case kFieldTypeFloat:
      // An Integer becomes a double, so 3 is stored as 3.0.
      if (value.kind == Kind::Integer) {
        StoreDoubleLE(buf, static_cast<double>(value.integer));
      } else if (value.kind == Kind::Float) {
        StoreDoubleLE(buf, value.number);
      } else {
        return false;
      }
      break;
    case kFieldTypeBcd: {
      if (value.kind != Kind::Bcd) return false;
      // The text is encoded at the field's scale; text that EncodeBcd rejects returns false.
      auto bcd = EncodeBcd(value.text, f.FieldScale());
      if (!bcd) return false;
      std::memcpy(buf, bcd->data(), bcd->size());
      break;
    }
    case kFieldTypeDate:
      if (value.kind != Kind::Date) return false;
      StoreU32LE(buf, static_cast<std::uint32_t>(value.integer));
      break;
    case kFieldTypeTime:
      if (value.kind != Kind::Time) return false;
      StoreU32LE(buf, static_cast<std::uint32_t>(value.integer));
      break;
    case kFieldTypeTimestamp:
      if (value.kind != Kind::Timestamp) return false;
      StoreDoubleLE(buf, value.number);
      break;
    default:
      return false;
  }
  // Every typed case ends here, handing over PhysicalSize encoded bytes.
  SetFieldData(f, image, buf, f.PhysicalSize(), localeId);
  return true;
}

}  // namespace vorezi
