#include "engine/cursor/CursorFilterExpression.h"

#include <memory>

#include "engine/base/ErrorCodes.h"
#include "engine/cursor/FilterIndexRanges.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/database/TDataDirectory.h"
#include "engine/expr/FilterExpression.h"
#include "engine/expr/TExpressionColumns.h"
#include "engine/expr/TExpressionErrors.h"
#include "engine/expr/TExpressionEvaluator.h"
#include "engine/expr/TExpressionRecord.h"
#include "engine/locale/TableLocaleText.h"
#include "engine/table/TDataTable.h"

namespace vorezi {
namespace {

// A record image as the filter's evaluation reads it.
class TImageRecord : public TExpressionRecord {
 public:
  TImageRecord(const TDataTable& table, const std::uint8_t* image, const TFilterFunctions& functions)
      : table_(table), image_(image), functions_(functions) {}
  TFieldValue CallFunction(std::string_view name, const std::vector<TFieldValue>& arguments) const override {
    return functions_.call ? functions_.call(name, arguments) : TFieldValue::Null();
  }
  TFieldValue FieldValue(int fieldNo) const override {
    const TFieldDescriptor* field =
        fieldNo < 0 ? &TFieldDescriptor::SystemField(fieldNo) : table_.FieldByNumber(fieldNo);
    return field == nullptr ? TFieldValue::Null() : GetFieldValue(*field, image_);
  }
  // Strings compare in the table's locale; locale 0 keeps the byte order
  // (with A to Z folded when asked), as its index keys do.
  int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) const override {
    const std::uint32_t locale = table_.LocaleID();
    if (locale == 0) return TExpressionRecord::CompareText(a, b, caseInsensitive);
    if (!caseInsensitive) return TableCompareStrings(locale, a, b);
    return TableCompareStrings(locale, TableUpperCase(locale, a), TableUpperCase(locale, b));
  }

 private:
  const TDataTable& table_;
  const std::uint8_t* image_;
  const TFilterFunctions& functions_;
};

// What the cursor's filter holds: the tree and what evaluates it.
struct TCompiledFilter {
  TCompiledFilter(TDataTable& table, std::string_view text, std::uint8_t options, const TFilterFunctions& calls)
      : tree(BuildFilterTree(table.Engine(), text, options, TFieldListColumns(table.DataFile().Fields()),
                             calls.catalog, table.TableName(), table.Directory().DatabaseName())),
        functions{nullptr, calls.call},
        errors(table.Engine(), VOREZI_INVALIDFILTER, table.TableName(), table.Directory().DatabaseName(),
               "filter expression"),
        evaluator(errors) {}
  TExpTree tree;
  TFilterFunctions functions;  // the calls only: the catalog served the reading
  TExpressionErrors errors;
  TExpressionEvaluator evaluator;
};

}  // namespace

int AddFilterExpression(TDataCursor& cursor, std::string_view text, std::uint8_t options,
                        const TFilterFunctions& functions) {
  TDataTable& table = cursor.Table();
  auto filter = std::make_shared<TCompiledFilter>(table, text, options, functions);
  return cursor.AddFilter(
      [&table, filter](const std::uint8_t* record) {
        return filter->evaluator.Accepts(*filter->tree, TImageRecord(table, record, filter->functions));
      },
      FilterIndexRanges(table, *filter->tree));
}

}  // namespace vorezi
