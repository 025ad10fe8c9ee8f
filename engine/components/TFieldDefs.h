// Field and index definitions of a dataset as its table declares them: what
// field objects are made from when the dataset has none of its own, and what
// an index is looked up by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/TField.h"
#include "platform/AsciiText.h"

namespace vorezi {

struct TFieldDef {
  std::string name;
  TFieldType dataType = TFieldType::ftUnknown;
  std::uint16_t size = 0;
  bool required = false;
  int fieldNo = 0;  // 1-based column number
  std::string description;
};

enum TIndexOption : std::uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixTextIndex = 32,
};

struct TIndexDef {
  std::string name;
  std::string fields;  // ";"-separated field names
  std::uint8_t options = 0;
};

// Thread contract: plain values; used with their dataset.
template <typename Def>
class TDefList {
 public:
  void Clear() {
    items_.clear();
    updated_ = false;
  }
  void Add(Def def) { items_.push_back(std::move(def)); }
  std::size_t Count() const { return items_.size(); }
  const Def& operator[](std::size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  // The definition of that name, compared without regard to case.
  const Def* Find(std::string_view name) const;
  // Whether the list reflects the table (else it is read again on demand).
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }

 private:
  std::vector<Def> items_;
  bool updated_ = false;
};

template <typename Def>
const Def* TDefList<Def>::Find(std::string_view name) const {
  for (const Def& d : items_) {
    if (plat::EqualsIgnoringAsciiCase(d.name, name)) return &d;
  }
  return nullptr;
}

using TFieldDefs = TDefList<TFieldDef>;
using TIndexDefs = TDefList<TIndexDef>;

}  // namespace vorezi
