// Key ranges from a condition, for filters and for the query language alike.
// Each AND part that compares a column of the table with a value known before
// the table is read (a constant; in a statement also a parameter or a column
// of a table read earlier) bounds the keys of every index that leads with
// that column: =, <, <=, >, >=, BETWEEN, a prefix 'Sm*' of the filter options
// and LIKE 'Sm%'. The condition itself still decides on every record read,
// so a range only has to hold every record that can pass, never only those:
// where the key order cannot be trusted to agree with the condition's order
// (case folding and prefixes in a locale, a value the field cannot hold, a
// NULL) the part bounds nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/cursor/TDataCursor.h"
#include "engine/expr/TExpToken.h"

namespace vorezi {

class TDataTable;
class TIndexKey;

// Thread contract: used on the thread of the session of its table.
class TKeyBounds {
 public:
  // The table's field number a node names, 0 when it is no column of the
  // table being bounded.
  using TColumnOf = std::function<int(const TExpToken& node)>;
  // Whether a value expression is known before the table is read.
  using TKnown = std::function<bool(const TExpToken& node)>;
  // A known expression's value at the time the range is made.
  using TValueOf = std::function<TFieldValue(const TExpToken& node)>;

  TKeyBounds(TColumnOf columnOf, TKnown known);

  // Adds the AND parts of a condition; the tree must outlive the bounds.
  void Add(const TExpToken& condition);
  bool Empty() const { return parts_.empty(); }
  // The kinds of part that bound a field (none: no index leading with it
  // can narrow the read).
  struct TKinds {
    bool equal = false;   // =
    bool prefix = false;  // LIKE 'x%', = 'x*'
    bool low = false;     // >, >=, BETWEEN
    bool high = false;    // <, <=, BETWEEN
    bool Any() const { return equal || prefix || low || high; }
  };
  TKinds KindsOn(int fieldNo) const;

  // The key range of an index over the table, the parts on its leading
  // field met, with their values as `valueOf` gives them now; nothing when
  // no part bounds that field in a way the index's key order can serve.
  std::optional<TKeyRange> RangeOf(const TIndexKey& key, const TDataTable& table,
                                   const TValueOf& valueOf) const;

  // A constant operand's value, a negated number included; nothing for any
  // other node and for NULL (the known values of a filter).
  static std::optional<TFieldValue> ConstantValue(const TExpToken& node);

 private:
  enum class TShape : std::uint8_t { Equal, Low, High, Between, Prefix, Like };
  struct TPart {
    int fieldNo = 0;
    std::uint8_t columnType = 0;
    TShape shape = TShape::Equal;
    const TExpToken* low = nullptr;  // the value (Equal, Prefix, Like), the lower bound
    const TExpToken* high = nullptr;
    bool caseInsensitive = false;
    std::uint16_t prefixLength = 0;  // Prefix: the characters compared
  };
  struct TValues;

  std::optional<TPart> PartOf(const TExpToken& node) const;
  std::optional<TValues> ValuesOf(const TPart& part, const TValueOf& valueOf) const;
  // The key range of one part's values on an index that leads with its
  // column, or nothing when the index's order cannot serve it.
  static std::optional<TKeyRange> RangeOfValues(const TValues& values, const TIndexKey& key,
                                                const TDataTable& table);

  TColumnOf columnOf_;
  TKnown known_;
  std::vector<TPart> parts_;
};

}  // namespace vorezi
