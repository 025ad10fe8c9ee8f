#include "engine/cursor/TKeyBounds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "engine/table/TDataTable.h"
#include "engine/util/ByteOrder.h"

namespace vorezi {

using K = TFieldValue::Kind;

// What one part says of its column's values, with the values as they are
// now. Numeric bounds are held as long double, which holds every 64-bit
// integer and every double exactly; values of the other types (dates, times,
// decimals, ...) as values, stored into a key as the field stores them.
struct TKeyBounds::TValues {
  bool text = false;
  // The values begin with lowText (LIKE 'ab%', or = 'ab*' compared as a
  // prefix); else the bounds below hold them, inclusively.
  bool prefix = false;
  // The bound rests on the order of strings, not only on their equality.
  bool ordered = false;
  bool caseInsensitive = false;
  std::optional<std::string> lowText, highText;
  std::optional<long double> low, high;
  std::optional<TFieldValue> lowValue, highValue;
};

namespace {

bool NumericColumnType(std::uint8_t type) {
  return type == kFieldTypeSmallint || type == kFieldTypeInteger || type == kFieldTypeWord ||
         type == kFieldTypeLargeint || type == kFieldTypeFloat;
}

long double NumberOf(const TFieldValue& v) {
  return v.kind == K::Integer ? static_cast<long double>(v.integer)
                              : static_cast<long double>(v.number);
}

// The literal characters a LIKE pattern begins with, before its first
// wildcard.
std::string LikePrefix(const std::string& pattern) {
  return pattern.substr(0, std::min(pattern.find('%'), pattern.find('_')));
}

std::uint8_t Reversed(std::uint8_t op) {
  switch (op) {
    case kOpLess:
      return kOpGreater;
    case kOpGreater:
      return kOpLess;
    case kOpLessEqual:
      return kOpGreaterEqual;
    case kOpGreaterEqual:
      return kOpLessEqual;
    default:
      return op;
  }
}

// One bound of a key: a key built from a value of the leading field, padded
// low or high after the given length.
class TKeyMaker {
 public:
  TKeyMaker(const TIndexKey& key, std::size_t recordSize) : key_(key), image_(recordSize, 0) {}
  const TKeyField& Lead() const { return key_.Fields().front(); }

  // The key of a text in the leading field; false when no stored value can
  // be that long or the text holds a zero byte.
  bool Text(const std::string& text, std::vector<std::uint8_t>& key) {
    const TKeyField& f = Lead();
    if (f.physicalSize == 0 || text.size() > f.physicalSize - 1u ||
        text.find('\0') != std::string::npos) {
      return false;
    }
    Clear();
    std::memcpy(&image_[f.valueOffset], text.data(), text.size());
    return Build(key);
  }

  // The key of a whole number within the leading field's range.
  bool Whole(std::int64_t v, std::vector<std::uint8_t>& key) {
    const TKeyField& f = Lead();
    Clear();
    std::uint8_t* out = &image_[f.valueOffset];
    switch (f.type) {
      case kFieldTypeSmallint:
      case kFieldTypeWord:
        StoreU16LE(out, static_cast<std::uint16_t>(v));
        break;
      case kFieldTypeInteger:
        StoreU32LE(out, static_cast<std::uint32_t>(v));
        break;
      case kFieldTypeLargeint:
        StoreU64LE(out, static_cast<std::uint64_t>(v));
        break;
      default:
        return false;
    }
    return Build(key);
  }

  // The key of a value of another type, stored as the field stores it.
  bool Value(const TFieldDescriptor& field, const TFieldValue& v, std::uint32_t localeId,
             std::vector<std::uint8_t>& key) {
    Clear();
    return SetFieldValue(field, image_.data(), v, localeId) && Build(key);
  }

  bool Real(double v, std::vector<std::uint8_t>& key) {
    Clear();
    StoreDoubleLE(&image_[Lead().valueOffset], v);
    return Build(key);
  }

 private:
  void Clear() {
    std::fill(image_.begin(), image_.end(), 0);
    image_[Lead().nullOffset] = 1;
  }
  bool Build(std::vector<std::uint8_t>& key) {
    key.assign(key_.KeyLength(), 0);
    key_.BuildKey(image_.data(), key.data());
    return true;
  }

  const TIndexKey& key_;
  std::vector<std::uint8_t> image_;
};

// The smallest and largest values of a whole-number field.
bool WholeLimits(std::uint8_t type, long double& min, long double& max) {
  switch (type) {
    case kFieldTypeSmallint:
      min = -32768.0L, max = 32767.0L;
      return true;
    case kFieldTypeWord:
      min = 0.0L, max = 65535.0L;
      return true;
    case kFieldTypeInteger:
      min = -2147483648.0L, max = 2147483647.0L;
      return true;
    case kFieldTypeLargeint:
      min = -9223372036854775808.0L, max = 9223372036854775807.0L;
      return true;
    default:
      return false;
  }
}

}  // namespace

TKeyBounds::TKeyBounds(TColumnOf columnOf, TKnown known)
    : columnOf_(std::move(columnOf)), known_(std::move(known)) {}

std::optional<TFieldValue> TKeyBounds::ConstantValue(const TExpToken& node) {
  if (node.kind == TExpKind::Constant) {
    if (node.value.IsNull()) return std::nullopt;
    return node.value;
  }
  if (node.kind == TExpKind::Unary && node.code == kOpNegate && node.left) {
    std::optional<TFieldValue> v = ConstantValue(*node.left);
    if (!v) return std::nullopt;
    if (v->kind == K::Integer && v->integer != std::numeric_limits<std::int64_t>::min()) {
      v->integer = -v->integer;
      return v;
    }
    if (v->kind == K::Float) {
      v->number = -v->number;
      return v;
    }
  }
  return std::nullopt;
}

void TKeyBounds::Add(const TExpToken& condition) {
  if (condition.kind == TExpKind::Binary && condition.code == kOpAnd && condition.left &&
      condition.right) {
    Add(*condition.left);
    Add(*condition.right);
    return;
  }
  if (std::optional<TPart> part = PartOf(condition)) parts_.push_back(*part);
}

TKeyBounds::TKinds TKeyBounds::KindsOn(int fieldNo) const {
  TKinds kinds;
  for (const TPart& p : parts_) {
    if (p.fieldNo != fieldNo) continue;
    switch (p.shape) {
      case TShape::Equal:
        kinds.equal = true;
        break;
      case TShape::Prefix:
      case TShape::Like:
        kinds.prefix = true;
        break;
      case TShape::Low:
        kinds.low = true;
        break;
      case TShape::High:
        kinds.high = true;
        break;
      case TShape::Between:
        kinds.low = kinds.high = true;
        break;
    }
  }
  return kinds;
}

std::optional<TKeyBounds::TPart> TKeyBounds::PartOf(const TExpToken& node) const {
  TPart part;
  if ((node.kind == TExpKind::Binary || node.kind == TExpKind::Compare) && node.left &&
      node.right && node.code >= kOpEqual && node.code <= kOpLessEqual &&
      node.code != kOpNotEqual) {
    std::uint8_t op = node.code;
    const TExpToken* column = node.left.get();
    const TExpToken* value = node.right.get();
    if (columnOf_(*column) == 0) {
      // value op column reads as column op' value.
      std::swap(column, value);
      op = Reversed(op);
    }
    part.fieldNo = columnOf_(*column);
    if (part.fieldNo == 0 || !known_(*value)) return std::nullopt;
    part.columnType = column->resultType;
    if (node.kind == TExpKind::Compare) {
      part.caseInsensitive = node.caseInsensitive;
      part.prefixLength = node.prefixLength;
    }
    part.low = part.high = value;
    if (op == kOpEqual) {
      part.shape = part.prefixLength > 0 ? TShape::Prefix : TShape::Equal;
      return part;
    }
    if (part.prefixLength > 0 || part.caseInsensitive) return std::nullopt;
    part.shape = op == kOpGreater || op == kOpGreaterEqual ? TShape::Low : TShape::High;
    return part;
  }
  if (node.kind != TExpKind::ExtendedBinary || node.arguments.empty()) return std::nullopt;
  const TExpToken& column = *node.arguments[0];
  part.fieldNo = columnOf_(column);
  if (part.fieldNo == 0) return std::nullopt;
  part.columnType = column.resultType;
  if (node.code == kOpBetween && node.arguments.size() == 3 && known_(*node.arguments[1]) &&
      known_(*node.arguments[2])) {
    part.shape = TShape::Between;
    part.caseInsensitive = node.caseInsensitive;
    part.low = node.arguments[1].get();
    part.high = node.arguments[2].get();
    return part;
  }
  // LIKE without ESCAPE, matched byte for byte: the values begin with the
  // pattern's literal head.
  if (node.code == kOpLike && node.arguments.size() == 2 && !node.caseInsensitive &&
      column.resultType == kFieldTypeString && known_(*node.arguments[1])) {
    // A pattern that begins with a wildcard bounds nothing.
    const std::optional<TFieldValue> pattern = ConstantValue(*node.arguments[1]);
    if (pattern && (pattern->kind != K::Text || LikePrefix(pattern->text).empty()))
      return std::nullopt;
    part.shape = TShape::Like;
    part.low = part.high = node.arguments[1].get();
    return part;
  }
  return std::nullopt;
}

std::optional<TKeyBounds::TValues> TKeyBounds::ValuesOf(const TPart& part,
                                                        const TValueOf& valueOf) const {
  TValues b;
  const TFieldValue low = valueOf(*part.low);
  const TFieldValue high = part.high == part.low ? low : valueOf(*part.high);
  // A NULL compares true with nothing: the condition decides alone.
  if (low.IsNull() || high.IsNull()) return std::nullopt;
  b.text = part.columnType == kFieldTypeString;
  b.caseInsensitive = part.caseInsensitive;
  if (b.text) {
    if (low.kind != K::Text || high.kind != K::Text || low.text.empty() || high.text.empty())
      return std::nullopt;
    switch (part.shape) {
      case TShape::Prefix:
        if (part.prefixLength != low.text.size()) return std::nullopt;
        b.prefix = true;
        b.lowText = b.highText = low.text;
        return b;
      case TShape::Like: {
        std::string head = LikePrefix(low.text);
        if (head.empty()) return std::nullopt;
        b.prefix = true;
        b.lowText = b.highText = std::move(head);
        return b;
      }
      default:
        break;
    }
  } else if (part.shape == TShape::Prefix || part.shape == TShape::Like) {
    return std::nullopt;
  }
  b.ordered = part.shape != TShape::Equal;
  const bool hasLow = part.shape != TShape::High;
  const bool hasHigh = part.shape != TShape::Low;
  if (b.text) {
    if (hasLow) b.lowText = low.text;
    if (hasHigh) b.highText = high.text;
    return b;
  }
  if (NumericColumnType(part.columnType)) {
    // A finite number bounds a numeric column.
    for (const TFieldValue* v : {&low, &high}) {
      if (v->kind != K::Integer && !(v->kind == K::Float && std::isfinite(v->number)))
        return std::nullopt;
    }
    if (hasLow) b.low = NumberOf(low);
    if (hasHigh) b.high = NumberOf(high);
    return b;
  }
  if (hasLow) b.lowValue = low;
  if (hasHigh) b.highValue = high;
  return b;
}

std::optional<TKeyRange> TKeyBounds::RangeOfValues(const TValues& b, const TIndexKey& rules,
                                                   const TDataTable& table) {
  const TKeyField& lead = rules.Fields().front();
  TKeyMaker maker(rules, table.RecordSize());
  const std::size_t afterLead = rules.PartialLength(1, 0);
  // Keys from low and high values; a descending field turns them round.
  std::vector<std::uint8_t> lowKey, highKey;
  TKeyRange range;
  auto finish = [&](bool hasLow, bool hasHigh) {
    std::vector<std::uint8_t>& first = lead.descending ? highKey : lowKey;
    std::vector<std::uint8_t>& last = lead.descending ? lowKey : highKey;
    if (lead.descending ? hasHigh : hasLow) {
      rules.PadKeyLow(first.data(), afterLead);
      range.start = std::move(first);
    }
    if (lead.descending ? hasLow : hasHigh) {
      rules.PadKeyHigh(last.data(), afterLead);
      range.end = std::move(last);
    }
    return range;
  };

  if (b.text) {
    if (lead.type != kFieldTypeString) return std::nullopt;
    // Keys order strings as the condition does in the table's locale; only
    // locale 0 matches prefixes and folds case exactly as its keys do.
    const bool locale0 = table.LocaleID() == 0;
    if (rules.CaseInsensitive() && (b.ordered || !locale0)) return std::nullopt;
    if (b.caseInsensitive && (!rules.CaseInsensitive() || !locale0)) return std::nullopt;
    if (b.prefix) {
      if (!locale0 || !maker.Text(*b.lowText, lowKey)) return std::nullopt;
      const std::size_t length = rules.PartialLength(0, static_cast<int>(b.lowText->size()));
      range.start = lowKey;
      range.end = lowKey;
      rules.PadKeyLow(range.start.data(), length);
      rules.PadKeyHigh(range.end.data(), length);
      return range;
    }
    if (b.lowText && !maker.Text(*b.lowText, lowKey)) return std::nullopt;
    if (b.highText && !maker.Text(*b.highText, highKey)) return std::nullopt;
    return finish(b.lowText.has_value(), b.highText.has_value());
  }

  if (b.lowValue || b.highValue) {
    // Another type: the values as the field stores them. A value it cannot
    // hold bounds nothing.
    // Dates, times, timestamps, decimals and booleans only: storing rounds
    // them in the order of their values, so that a bound keeps every value
    // that can pass (a whole number could wrap round in an unsigned field).
    const TFieldDescriptor* field = table.FieldByNumber(lead.number);
    if (field == nullptr) return std::nullopt;
    const TFieldValue::Kind kind = ValueKindOf(*field);
    if (kind != K::Date && kind != K::Time && kind != K::Timestamp && kind != K::Bcd &&
        kind != K::Boolean) {
      return std::nullopt;
    }
    for (const auto* v : {&b.lowValue, &b.highValue}) {
      if (*v && (*v)->kind != kind && (*v)->kind != K::Text) return std::nullopt;
    }
    if (b.lowValue && !maker.Value(*field, *b.lowValue, table.LocaleID(), lowKey))
      return std::nullopt;
    if (b.highValue && !maker.Value(*field, *b.highValue, table.LocaleID(), highKey))
      return std::nullopt;
    return finish(b.lowValue.has_value(), b.highValue.has_value());
  }

  if (lead.type == kFieldTypeFloat) {
    // One step outwards covers any rounding of the value to a double.
    if (b.low) maker.Real(std::nextafter(static_cast<double>(*b.low), -HUGE_VAL), lowKey);
    if (b.high) maker.Real(std::nextafter(static_cast<double>(*b.high), HUGE_VAL), highKey);
    return finish(b.low.has_value(), b.high.has_value());
  }
  long double min = 0, max = 0;
  if (!WholeLimits(lead.type, min, max)) return std::nullopt;
  // The whole numbers that meet the bound, within the field's values.
  const long double low = b.low ? std::max(std::ceil(*b.low), min) : min;
  const long double high = b.high ? std::min(std::floor(*b.high), max) : max;
  if (low > high) {
    // No value of the field can pass: a range that holds nothing.
    maker.Whole(static_cast<std::int64_t>(max), lowKey);
    maker.Whole(static_cast<std::int64_t>(min), highKey);
    range.start = lead.descending ? highKey : lowKey;
    range.end = lead.descending ? lowKey : highKey;
    return range;
  }
  if (b.low) maker.Whole(static_cast<std::int64_t>(low), lowKey);
  if (b.high) maker.Whole(static_cast<std::int64_t>(high), highKey);
  return finish(b.low.has_value(), b.high.has_value());
}

std::optional<TKeyRange> TKeyBounds::RangeOf(const TIndexKey& rules, const TDataTable& table,
                                             const TValueOf& valueOf) const {
  if (rules.TextIndex() || rules.Fields().empty() || rules.Fields().front().system)
    return std::nullopt;
  std::optional<TKeyRange> result;
  for (const TPart& part : parts_) {
    if (part.fieldNo != rules.Fields().front().number) continue;
    const std::optional<TValues> values = ValuesOf(part, valueOf);
    if (!values) continue;
    std::optional<TKeyRange> range = RangeOfValues(*values, rules, table);
    if (!range) continue;
    if (!result) {
      result = std::move(range);
      continue;
    }
    // Every part holds: the ranges meet.
    if (!range->start.empty() &&
        (result->start.empty() || rules.Compare(range->start.data(), result->start.data()) > 0)) {
      result->start = std::move(range->start);
    }
    if (!range->end.empty() &&
        (result->end.empty() || rules.Compare(range->end.data(), result->end.data()) < 0)) {
      result->end = std::move(range->end);
    }
  }
  return result;
}

}  // namespace vorezi
