/*
 * Turns a filter text into a compiled expression tree checked against the table's fields, then
 * attaches it to a cursor as a predicate over raw record images. Each image is wrapped in a
 * TCursorImageRecord, which reads fields from it, compares text in the table's locale and forwards
 * custom calls. The tree also yields index key ranges, which are handed to the cursor with the
 * predicate. The compiled state sits in one shared object owned by the predicate.
 */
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

// What the cursor's filter holds: the tree and what evaluates it.
struct TCompiledFilter {
  // The evaluator is built from errors, so errors must stay declared above evaluator for the
  // initialisation order to work.
  TCompiledFilter(TDataTable& table, std::string_view text, std::uint8_t options,
                  const TFilterFunctions& calls)
      : tree(BuildFilterTree(table.Engine(), text, options,
                             TFieldListColumns(table.DataFile().Fields()), calls.catalog,
                             table.TableName(), table.Directory().DatabaseName())),
        functions{nullptr, calls.call},
        errors(table.Engine(), VOREZI_INVALIDFILTER, table.TableName(),
               table.Directory().DatabaseName(), "filter expression"),
        evaluator(errors) {}
  TExpTree tree;
  TFilterFunctions functions;  // the calls only: the catalog served the reading
  TExpressionErrors errors;
  TExpressionEvaluator evaluator;
};

}  // namespace

// Holds only the image pointer and references, so the image and the function set must outlive this
// record.
TCursorImageRecord::TCursorImageRecord(TDataCursor& cursor, const std::uint8_t* image,
                                       const TFilterFunctions& functions)
    : cursor_(cursor), table_(cursor.Table()), image_(image), functions_(functions) {}

TFieldValue TCursorImageRecord::CallFunction(std::string_view name,
                                             const std::vector<TFieldValue>& arguments) const {
  return functions_.call ? functions_.call(name, arguments) : TFieldValue::Null();
}

TFieldValue TCursorImageRecord::FieldValue(int fieldNo) const {
  // Negative numbers select system fields, and non-negative ones are looked up in the table. An
  // unknown number gives NULL rather than failing.
  const TFieldDescriptor* field =
      fieldNo < 0 ? &TFieldDescriptor::SystemField(fieldNo) : table_.FieldByNumber(fieldNo);
  if (field == nullptr) return TFieldValue::Null();
  // A BLOB field is its whole value (a memo's text).
  return field->IsBlob() ? cursor_.BlobFieldValue(fieldNo, image_) : GetFieldValue(*field, image_);
}

int CompareInTableLocale(std::uint32_t locale, std::string_view a, std::string_view b,
                         bool caseInsensitive, const TExpressionRecord& record) {
  // The base-class call is qualified because record is usually a TCursorImageRecord whose
  // CompareText would call back here without end.
  if (locale == 0) return record.TExpressionRecord::CompareText(a, b, caseInsensitive);
  if (!caseInsensitive) return TableCompareStrings(locale, a, b);
  // Both sides are upper-cased in the same locale before comparing, so case is folded by the
  // locale's rules.
  return TableCompareStrings(locale, TableUpperCase(locale, a), TableUpperCase(locale, b));
}

int TCursorImageRecord::CompareText(std::string_view a, std::string_view b,
                                    bool caseInsensitive) const {
  return CompareInTableLocale(table_.LocaleID(), a, b, caseInsensitive, *this);
}

int AddFilterExpression(TDataCursor& cursor, std::string_view text, std::uint8_t options,
                        const TFilterFunctions& functions) {
  TDataTable& table = cursor.Table();
  // The shared pointer is copied into the predicate, which keeps the compiled filter alive for as
  // long as the cursor keeps the predicate.
  auto filter = std::make_shared<TCompiledFilter>(table, text, options, functions);
  return cursor.AddFilter(
      [&cursor, filter](const std::uint8_t* record) {
        // The cursor owns its filters, so it outlives this one.
        return filter->evaluator.Accepts(*filter->tree,
                                         TCursorImageRecord(cursor, record, filter->functions));
      },
      FilterIndexRanges(table, *filter->tree));
}

}  // namespace vorezi
