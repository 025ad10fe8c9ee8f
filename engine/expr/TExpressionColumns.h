// How the verifier finds the columns an expression names: an interface the
// caller provides, and the implementation over a table's field list.
#pragma once

#include <string_view>

#include "engine/data/TFieldDescriptor.h"

namespace vorezi {

// Thread contract: lookups only; an implementation is read by one verifier at
// a time unless it says otherwise.
class TExpressionColumns {
 public:
  virtual ~TExpressionColumns() = default;
  // The field of that name, or null.
  virtual const TFieldDescriptor* FindColumn(std::string_view name) const = 0;
};

// The user fields of a table (names compared trimmed and without regard to
// case) and its system fields "RecordID" and "RecordHash".
//
// Thread contract: reads the list it was given, which must outlive it and
// not change while it is used; several threads may read it at once.
class TFieldListColumns : public TExpressionColumns {
 public:
  explicit TFieldListColumns(const TFieldList& fields) : fields_(fields) {}
  const TFieldDescriptor* FindColumn(std::string_view name) const override;

 private:
  const TFieldList& fields_;
};

}  // namespace vorezi
