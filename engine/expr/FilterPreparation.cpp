#include "engine/expr/FilterPreparation.h"

#include "engine/data/TFieldDescriptor.h"

namespace vorezi {

namespace {

bool IsStringConstant(const TExpToken& node) {
  return node.kind == TExpKind::Constant && node.value.kind == TFieldValue::Kind::Text;
}

bool IsStringColumn(const TExpToken& node) {
  return node.kind == TExpKind::Column && node.resultType == kFieldTypeString;
}

// The number of '*' the text ends in, when no other '*' stands before them.
std::size_t TrailingStars(const std::string& text) {
  const std::size_t last = text.find_last_not_of('*');
  const std::size_t kept = last == std::string::npos ? 0 : last + 1;
  if (text.find('*') < kept) return 0;
  return text.size() - kept;
}

void PrepareComparison(TExpToken& node, std::uint8_t options) {
  // The column goes to the left, where the evaluator takes the prefix from.
  if (IsStringConstant(*node.left) && IsStringColumn(*node.right)) std::swap(node.left, node.right);
  if (!IsStringColumn(*node.left) || !IsStringConstant(*node.right)) return;
  TExpToken& constant = *node.right;
  const std::size_t stars = TrailingStars(constant.value.text);
  const bool caseInsensitive = (options & kFilterCaseInsensitive) != 0;
  if (!caseInsensitive && stars == 0) return;
  node.kind = TExpKind::Compare;
  node.caseInsensitive = caseInsensitive;
  if (stars == 0 || (options & kFilterNoPartialCompare) != 0) return;
  std::string prefix = constant.value.text.substr(0, constant.value.text.size() - stars);
  if (prefix.empty()) {
    // Nothing but '*': every value that is there matches, as "IS NOT NULL"
    // (for <>, "IS NULL").
    node.kind = TExpKind::Binary;
    node.code = node.code == kOpEqual ? kOpNotEqual : kOpEqual;
    constant.value = TFieldValue::Null();
    constant.resultType = kExpTypeNull;
    constant.size = 0;
    return;
  }
  node.prefixLength = static_cast<std::uint16_t>(prefix.size());
  constant.size = static_cast<std::uint16_t>(prefix.size() + 1);
  constant.value = TFieldValue::OfText(std::move(prefix));
}

}  // namespace

void PrepareFilterComparisons(TExpToken& node, std::uint8_t options) {
  if (node.kind == TExpKind::Binary && (node.code == kOpEqual || node.code == kOpNotEqual)) {
    PrepareComparison(node, options);
  }
  for (TExpToken* child : {node.left.get(), node.right.get()}) {
    if (child != nullptr) PrepareFilterComparisons(*child, options);
  }
  for (auto& arg : node.arguments) PrepareFilterComparisons(*arg, options);
}

}  // namespace vorezi
