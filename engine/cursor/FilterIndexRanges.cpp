#include "engine/cursor/FilterIndexRanges.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/table/TDataTable.h"
#include "engine/util/ByteOrder.h"

namespace vorezi {
namespace {

using K = TFieldValue::Kind;

// What one conjunct says of one column's values. Numeric bounds are held as
// long double, which holds every 64-bit integer and every double exactly.
struct TBound {
  int fieldNo = 0;
  bool text = false;
  // The values begin with lowText (LIKE 'ab%', or = 'ab*' compared as a
  // prefix); else lowText / highText or low / high bound them, inclusively.
  bool prefix = false;
  // The bound rests on the order of strings, not only on their equality.
  bool ordered = false;
  bool caseInsensitive = false;
  std::optional<std::string> lowText, highText;
  std::optional<long double> low, high;
};

bool IsColumn(const TExpToken& node) { return node.kind == TExpKind::Column && node.fieldNo > 0; }

// A constant operand, a negated number included.
std::optional<TFieldValue> ConstantOf(const TExpToken& node) {
  if (node.kind == TExpKind::Constant) {
    if (node.value.IsNull()) return std::nullopt;
    return node.value;
  }
  if (node.kind == TExpKind::Unary && node.code == kOpNegate && node.left) {
    std::optional<TFieldValue> v = ConstantOf(*node.left);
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

bool NumericColumnType(std::uint8_t type) {
  return type == kFieldTypeSmallint || type == kFieldTypeInteger || type == kFieldTypeWord ||
         type == kFieldTypeLargeint || type == kFieldTypeFloat;
}

// The value of a constant as a bound on a column of that type: a string for
// a string column, a finite number for a numeric one.
bool Fits(std::uint8_t columnType, const TFieldValue& v) {
  if (columnType == kFieldTypeString) return v.kind == K::Text && !v.text.empty();
  if (!NumericColumnType(columnType)) return false;
  if (v.kind == K::Integer) return true;
  return v.kind == K::Float && std::isfinite(v.number);
}

long double NumberOf(const TFieldValue& v) {
  return v.kind == K::Integer ? static_cast<long double>(v.integer)
                              : static_cast<long double>(v.number);
}

void SetLow(TBound& b, const TFieldValue& v) {
  if (b.text) {
    b.lowText = v.text;
  } else {
    b.low = NumberOf(v);
  }
}

void SetHigh(TBound& b, const TFieldValue& v) {
  if (b.text) {
    b.highText = v.text;
  } else {
    b.high = NumberOf(v);
  }
}

// The literal characters a LIKE pattern begins with, before its first
// wildcard.
std::string LikePrefix(const std::string& pattern) {
  return pattern.substr(0, std::min(pattern.find('%'), pattern.find('_')));
}

std::optional<TBound> BoundOf(const TExpToken& node) {
  if ((node.kind == TExpKind::Binary || node.kind == TExpKind::Compare) && node.left &&
      node.right && node.code >= kOpEqual && node.code <= kOpLessEqual &&
      node.code != kOpNotEqual) {
    std::uint8_t op = node.code;
    const TExpToken* column = node.left.get();
    std::optional<TFieldValue> constant = ConstantOf(*node.right);
    if (!IsColumn(*column)) {
      // constant op column reads as column op' constant.
      column = node.right.get();
      constant = ConstantOf(*node.left);
      if (op == kOpLess)
        op = kOpGreater;
      else if (op == kOpGreater)
        op = kOpLess;
      else if (op == kOpLessEqual)
        op = kOpGreaterEqual;
      else if (op == kOpGreaterEqual)
        op = kOpLessEqual;
    }
    if (!IsColumn(*column) || !constant || !Fits(column->resultType, *constant))
      return std::nullopt;
    TBound b;
    b.fieldNo = column->fieldNo;
    b.text = column->resultType == kFieldTypeString;
    if (node.kind == TExpKind::Compare) {
      b.caseInsensitive = node.caseInsensitive;
      b.prefix = node.prefixLength > 0;
      if (b.prefix && node.prefixLength != constant->text.size()) return std::nullopt;
    }
    if (op == kOpEqual) {
      SetLow(b, *constant);
      SetHigh(b, *constant);
      return b;
    }
    if (b.prefix || b.caseInsensitive) return std::nullopt;
    b.ordered = true;
    if (op == kOpGreater || op == kOpGreaterEqual) SetLow(b, *constant);
    if (op == kOpLess || op == kOpLessEqual) SetHigh(b, *constant);
    return b;
  }
  if (node.kind != TExpKind::ExtendedBinary || node.arguments.empty() ||
      !IsColumn(*node.arguments[0])) {
    return std::nullopt;
  }
  const TExpToken& column = *node.arguments[0];
  if (node.code == kOpBetween && node.arguments.size() == 3) {
    const std::optional<TFieldValue> low = ConstantOf(*node.arguments[1]);
    const std::optional<TFieldValue> high = ConstantOf(*node.arguments[2]);
    if (!low || !high || !Fits(column.resultType, *low) || !Fits(column.resultType, *high))
      return std::nullopt;
    TBound b;
    b.fieldNo = column.fieldNo;
    b.text = column.resultType == kFieldTypeString;
    b.ordered = true;
    b.caseInsensitive = node.caseInsensitive;
    SetLow(b, *low);
    SetHigh(b, *high);
    return b;
  }
  // LIKE without ESCAPE, matched byte for byte: the values begin with the
  // pattern's literal head.
  if (node.code == kOpLike && node.arguments.size() == 2 && !node.caseInsensitive &&
      column.resultType == kFieldTypeString) {
    const std::optional<TFieldValue> pattern = ConstantOf(*node.arguments[1]);
    if (!pattern || pattern->kind != K::Text) return std::nullopt;
    std::string head = LikePrefix(pattern->text);
    if (head.empty()) return std::nullopt;
    TBound b;
    b.fieldNo = column.fieldNo;
    b.text = true;
    b.prefix = true;
    b.lowText = head;
    b.highText = std::move(head);
    return b;
  }
  return std::nullopt;
}

void Conjuncts(const TExpToken& node, std::vector<TBound>& bounds) {
  if (node.kind == TExpKind::Binary && node.code == kOpAnd && node.left && node.right) {
    Conjuncts(*node.left, bounds);
    Conjuncts(*node.right, bounds);
    return;
  }
  if (std::optional<TBound> b = BoundOf(node)) bounds.push_back(std::move(*b));
}

// One bound of a key: a key built from a value of the leading field, padded
// low or high after the given length.
class TKeyMaker {
 public:
  TKeyMaker(const TCursorIndex& index, std::size_t recordSize)
      : index_(index), image_(recordSize, 0) {}
  const TKeyField& Lead() const { return index_.key->Fields().front(); }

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
    key.assign(index_.key->KeyLength(), 0);
    index_.key->BuildKey(image_.data(), key.data());
    return true;
  }

  const TCursorIndex& index_;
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

// The key range of one bound on an index that leads with its column, or
// nothing when the index's order cannot serve it.
std::optional<TKeyRange> RangeOf(const TBound& b, const TCursorIndex& index,
                                 const TDataTable& table) {
  const TIndexKey& rules = *index.key;
  const TKeyField& lead = rules.Fields().front();
  TKeyMaker maker(index, table.RecordSize());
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
    // Keys order strings as the filter does in the table's locale; only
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

  if (lead.type == kFieldTypeFloat) {
    // One step outwards covers any rounding of the constant to a double.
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

}  // namespace

TFilterRangeFinder FilterIndexRanges(const TDataTable& table, const TExpToken& tree) {
  std::vector<TBound> bounds;
  Conjuncts(tree, bounds);
  if (bounds.empty()) return {};
  return [&table,
          bounds = std::move(bounds)](const TCursorIndex& index) -> std::optional<TKeyRange> {
    const TIndexKey& rules = *index.key;
    if (rules.TextIndex() || rules.Fields().empty() || rules.Fields().front().system)
      return std::nullopt;
    std::optional<TKeyRange> result;
    for (const TBound& b : bounds) {
      if (b.fieldNo != rules.Fields().front().number) continue;
      std::optional<TKeyRange> range = RangeOf(b, index, table);
      if (!range) continue;
      if (!result) {
        result = std::move(range);
        continue;
      }
      // Every conjunct holds: the ranges meet.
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
  };
}

}  // namespace vorezi
