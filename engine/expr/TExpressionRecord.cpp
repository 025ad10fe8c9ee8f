/*
 * Gives the overridable hooks of TExpressionRecord their defaults: a byte-wise string order with
 * optional ASCII folding, a NULL result for any custom function, and no known auto-increment
 * value.
 */
#include "engine/expr/TExpressionRecord.h"

namespace vorezi {

int TExpressionRecord::CompareText(std::string_view a, std::string_view b,
                                   bool caseInsensitive) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (caseInsensitive) {
      // Only a to z are folded to upper case; bytes outside ASCII letters compare as they are.
      if (x >= 'a' && x <= 'z') x -= 32;
      if (y >= 'a' && y <= 'z') y -= 32;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // On an equal prefix the shorter string sorts first, so "ab" < "abc".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

TFieldValue TExpressionRecord::CallFunction(std::string_view,
                                            const std::vector<TFieldValue>&) const {
  return TFieldValue::Null();
}

std::optional<std::int64_t> TExpressionRecord::LastAutoInc(std::string_view) const {
  return std::nullopt;
}

}  // namespace vorezi
