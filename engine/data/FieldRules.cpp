/*
 * Fills a new record image with field defaults and checks a finished image against each field's
 * required, minimum and maximum rules. Both walk the fields in order and convert the descriptor's
 * stored texts with ParseFieldText. CompareValues orders a field's value against a parsed bound
 * according to the value's kind.
 */
#include "engine/data/FieldRules.h"

#include "engine/base/TDataEngine.h"
#include "engine/data/FieldText.h"
#include "engine/locale/TableLocaleText.h"
#include "engine/util/BcdValue.h"

namespace vorezi {

namespace {

using Kind = TFieldValue::Kind;

int Sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Only a's kind chooses the comparison, because the bound b is parsed from the same field's text.
// Text follows the locale's collation, bytes compare byte by byte, and BCD compares decimal texts.
// Every other kind compares its integer member.
int CompareValues(const TFieldValue& a, const TFieldValue& b, std::uint32_t localeId) {
  switch (a.kind) {
    case Kind::Text:
      return TableCompareStrings(localeId, a.text, b.text);
    case Kind::Bytes: {
      const int c = a.text.compare(b.text);
      return Sign(c, 0);
    }
    case Kind::Float:
    case Kind::Timestamp:
      return Sign(a.number, b.number);
    case Kind::Bcd:
      return CompareDecimalText(a.text, b.text);
    default:
      return Sign(a.integer, b.integer);
  }
}

}  // namespace

void ApplyFieldDefaults(const TFieldList& fields, std::uint8_t* image, std::uint32_t localeId) {
  for (const TFieldDescriptor& f : fields) {
    switch (f.FieldType()) {
      case kFieldTypeBlob:
      case kFieldTypeBytes:
      case kFieldTypeVarBytes:
        continue;  // these types take no default
      default:
        break;
    }
    const std::string text = f.DefaultValue();
    if (text.empty()) continue;
    // The result of SetFieldValue is not checked, so a parsed default that the field cannot hold
    // leaves the image as it was.
    TFieldValue value;
    // A default that does not convert is left out; the header check reports it.
    if (ParseFieldText(f, text, TTextUse::Default, value)) SetFieldValue(f, image, value, localeId);
  }
}

// In the tests RaiseError throws, so only the first broken rule in field order is reported. An
// empty Name below its minimum is reported before a NULL required Price.
void CheckFieldConstraints(TDataEngine& engine, const TFieldList& fields, const std::uint8_t* image,
                           std::uint32_t localeId, std::string_view databaseName,
                           std::string_view tableName) {
  for (const TFieldDescriptor& f : fields) {
    if (f.Virtual()) continue;
    TFieldValue value = GetFieldValue(f, image);
    const bool isString = f.FieldType() == kFieldTypeString;
    if (value.IsNull() && f.Required()) {
      engine.RaiseError({.code = VOREZI_REQDERR,
                         .databaseName = databaseName,
                         .tableName = tableName,
                         .fieldName = f.FieldName()});
    }
    // A NULL non-string has nothing to compare. A NULL string goes on as the empty text, so a
    // minimum of "b" still rejects it.
    if (value.IsNull() && !isString) continue;
    if (value.IsNull()) value = TFieldValue::OfText("");
    TFieldValue bound;
    // bound is reused for the maximum. A bound text that does not parse skips that check rather
    // than failing.
    const std::string minText = f.MinValue(), maxText = f.MaxValue();
    if (!minText.empty() && ParseFieldText(f, minText, TTextUse::Constraint, bound) &&
        CompareValues(value, bound, localeId) < 0) {
      engine.RaiseError({.code = VOREZI_MINVALERR,
                         .databaseName = databaseName,
                         .tableName = tableName,
                         .fieldName = f.FieldName()});
    }
    if (!maxText.empty() && ParseFieldText(f, maxText, TTextUse::Constraint, bound) &&
        CompareValues(value, bound, localeId) > 0) {
      engine.RaiseError({.code = VOREZI_MAXVALERR,
                         .databaseName = databaseName,
                         .tableName = tableName,
                         .fieldName = f.FieldName()});
    }
  }
}

}  // namespace vorezi
