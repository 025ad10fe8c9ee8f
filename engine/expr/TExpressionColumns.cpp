/*
 * Looks a name up among the table's user fields first and then among the two system fields, so a
 * user field of the same name hides a system field; returns null when nothing matches.
 */
#include "engine/expr/TExpressionColumns.h"

namespace vorezi {

const TFieldDescriptor* TFieldListColumns::FindColumn(std::string_view name) const {
  for (const TFieldDescriptor& field : fields_) {
    if (SameFieldName(field.FieldName(), name)) return &field;
  }
  for (int number : {kRecordIDFieldNo, kRecordHashFieldNo}) {
    const TFieldDescriptor& field = TFieldDescriptor::SystemField(number);
    if (SameFieldName(field.FieldName(), name)) return &field;
  }
  return nullptr;
}

}  // namespace vorezi
