/*
 * Converts text forms of field values to typed TFieldValue objects and back, and makes GUID texts.
 * ParseFieldText dispatches on the descriptor's type. The CURRENT_ keywords are read from LocalNow
 * at call time, and numbers must consume the whole trimmed text. BCD passes through its encoding,
 * so the value carries the field's scale. IsAcceptableFieldText validates with the same parser,
 * and FormatFieldText writes forms the parser reads back.
 */
#include "engine/data/FieldText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/util/BcdValue.h"
#include "engine/util/ByteOrder.h"
#include "engine/data/FieldDateTime.h"
#include "engine/locale/TableLocaleText.h"
#include "platform/AsciiText.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

using Kind = TFieldValue::Kind;

// Surrounding spaces and one leading '+' are removed first. Leftover characters or a value out of
// T's range fail, so "40000" fails for int16_t and "-1" fails for uint16_t.
template <typename T>
bool ParseInteger(std::string_view text, T& out) {
  std::string_view s = plat::TrimSpaces(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool ParseFloat(std::string_view text, double& out) {
  std::string_view s = plat::TrimSpaces(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars also reads "inf" and "nan", and isfinite turns these away.
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

// The result is the day times 86,400,000 plus the milliseconds of the day, so day 1 at 00:00:01
// gives 86,401,000.
double NowTimestamp() {
  const TLocalNow now = LocalNow();
  return static_cast<double>(now.day) * kMillisecondsPerDay + now.msec;
}

}  // namespace

bool ParseFieldText(const TFieldDescriptor& f, std::string_view text, TTextUse use,
                    TFieldValue& value) {
  // Only the string GUID and the date CURRENT_DATE depend on use. CURRENT_TIME and the timestamp
  // keywords are accepted for constraints as well.
  const bool isDefault = use == TTextUse::Default;
  switch (f.FieldType()) {
    case kFieldTypeString:
      // String and bytes texts are always accepted; length is only enforced when the value is
      // stored.
      value = TFieldValue::OfText(isDefault && plat::EqualsIgnoringAsciiCase(text, "CURRENT_GUID")
                                      ? NewGuidText()
                                      : std::string(text));
      return true;
    case kFieldTypeBytes:
    case kFieldTypeVarBytes:
      value = TFieldValue::OfBytes(std::string(text));
      return true;
    case kFieldTypeDate: {
      if (isDefault && plat::EqualsIgnoringAsciiCase(text, "CURRENT_DATE")) {
        value = TFieldValue::OfDate(LocalNow().day);
        return true;
      }
      auto day = ParseDateText(text);
      if (!day) return false;
      value = TFieldValue::OfDate(*day);
      return true;
    }
    case kFieldTypeTime: {
      if (plat::EqualsIgnoringAsciiCase(text, "CURRENT_TIME")) {
        value = TFieldValue::OfTime(LocalNow().msec);
        return true;
      }
      auto ms = ParseTimeText(text);
      if (!ms) return false;
      value = TFieldValue::OfTime(*ms);
      return true;
    }
    case kFieldTypeTimestamp: {
      if (plat::EqualsIgnoringAsciiCase(text, "CURRENT_TIMESTAMP")) {
        value = TFieldValue::OfTimestamp(NowTimestamp());
      } else if (plat::EqualsIgnoringAsciiCase(text, "CURRENT_DATE")) {
        // As a timestamp, CURRENT_DATE is midnight of today. CURRENT_TIME is the time alone on day
        // 0, just as "10:00" parses to 36,000,000.
        value = TFieldValue::OfTimestamp(static_cast<double>(LocalNow().day) * kMillisecondsPerDay);
      } else if (plat::EqualsIgnoringAsciiCase(text, "CURRENT_TIME")) {
        value = TFieldValue::OfTimestamp(LocalNow().msec);
      } else {
        auto ms = ParseTimestampText(text);
        if (!ms) return false;
        value = TFieldValue::OfTimestamp(*ms);
      }
      return true;
    }
    case kFieldTypeBoolean:
      // Only TRUE or FALSE, in any ASCII case and with spaces around them, is accepted.
      if (plat::EqualsIgnoringAsciiCase(plat::TrimSpaces(text), "TRUE")) {
        value = TFieldValue::OfBoolean(true);
      } else if (plat::EqualsIgnoringAsciiCase(plat::TrimSpaces(text), "FALSE")) {
        value = TFieldValue::OfBoolean(false);
      } else {
        return false;
      }
      return true;
    case kFieldTypeSmallint: {
      std::int16_t v;
      if (!ParseInteger(text, v)) return false;
      value = TFieldValue::OfInteger(v);
      return true;
    }
    case kFieldTypeInteger: {
      std::int32_t v;
      if (!ParseInteger(text, v)) return false;
      value = TFieldValue::OfInteger(v);
      return true;
    }
    case kFieldTypeWord: {
      std::uint16_t v;
      if (!ParseInteger(text, v)) return false;
      value = TFieldValue::OfInteger(v);
      return true;
    }
    case kFieldTypeLargeint: {
      std::int64_t v;
      if (!ParseInteger(text, v)) return false;
      value = TFieldValue::OfInteger(v);
      return true;
    }
    case kFieldTypeFloat: {
      double v;
      if (!ParseFloat(text, v)) return false;
      value = TFieldValue::OfFloat(v);
      return true;
    }
    case kFieldTypeBcd: {
      // The value holds the encoded-and-decoded text. So "12" at scale 3 becomes "12.000", and
      // "0.125" at scale 2 becomes "0.12".
      auto bcd = EncodeBcd(text, f.FieldScale());
      if (!bcd) return false;
      value = TFieldValue::OfBcd(*DecodeBcd(bcd->data()));
      return true;
    }
    default:
      return false;
  }
}

bool IsAcceptableFieldText(const TFieldDescriptor& f, std::string_view text, TTextUse use) {
  // An empty text means no bound or default and is accepted for every type, BLOB included.
  if (text.empty()) return true;
  TFieldValue ignored;
  return ParseFieldText(f, text, use, ignored);
}

std::string FormatFieldText(const TFieldValue& v) {
  switch (v.kind) {
    case Kind::Null:
    case Kind::Blob:
      return "";
    case Kind::Text:
    case Kind::Bytes:
    case Kind::Bcd:
      return v.text;
    case Kind::Integer:
      return std::to_string(v.integer);
    case Kind::Boolean:
      return v.integer != 0 ? "TRUE" : "FALSE";
    case Kind::Float: {
      char buf[64];
      // Without a format, to_chars gives the shortest text that reads back to the same double, so
      // -0.1 formats as "-0.1".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.number);
      return ec == std::errc() ? std::string(buf, end) : std::string();
    }
    case Kind::Date:
      return FormatDateText(static_cast<std::int32_t>(v.integer));
    case Kind::Time:
      return FormatTimeText(static_cast<std::int32_t>(v.integer));
    case Kind::Timestamp:
      return FormatTimestampText(v.number);
  }
  return "";
}

std::string NewGuidText() {
  std::uint8_t b[16];
  plat::RandomBytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // One brace, 32 hex digits, four hyphens and the closing brace make 38 characters, plus the
  // terminator.
  char out[39];
  std::snprintf(out, sizeof out,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return out;
}

}  // namespace vorezi
