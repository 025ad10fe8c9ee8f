/*
 * Turns the bounds that the filter tree puts on table fields, with literal constants as the known
 * values, into a finder of an index's key range; it is empty when no conjunct bounds anything.
 */
#include "engine/cursor/FilterIndexRanges.h"

#include <memory>

#include "engine/cursor/TKeyBounds.h"

namespace vorezi {

TFilterRangeFinder FilterIndexRanges(const TDataTable& table, const TExpToken& tree) {
  // A filter knows its constants only; its columns are the table's fields.
  auto bounds = std::make_shared<TKeyBounds>(
      [](const TExpToken& node) {
        return node.kind == TExpKind::Column && node.fieldNo > 0 ? node.fieldNo : 0;
      },
      [](const TExpToken& node) { return TKeyBounds::ConstantValue(node).has_value(); });
  bounds->Add(tree);
  if (bounds->Empty()) return {};
  // Captures the table by reference and shares the bounds, so the table must outlive the finder.
  return [&table, bounds](const TCursorIndex& index) {
    return bounds->RangeOf(*index.key, table, [](const TExpToken& node) {
      return TKeyBounds::ConstantValue(node).value_or(TFieldValue::Null());
    });
  };
}

}  // namespace vorezi
