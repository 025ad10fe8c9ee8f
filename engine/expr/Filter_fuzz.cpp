// libFuzzer target over a filter text: parsing, verifying against the sample
// table of every field type (with two custom functions), preparing for both
// options and evaluating on a record of sample values. Any text must end in
// an engine error or a value, never a crash, a hang or a read or write out
// of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionSampleTable.h"
#include "engine/expr/FilterPreparation.h"
#include "engine/expr/TCustomFunctionCatalog.h"
#include "engine/expr/TExpressionColumns.h"
#include "engine/expr/TExpressionEvaluator.h"
#include "engine/expr/TExpressionParser.h"
#include "engine/expr/TExpressionVerifier.h"

namespace {

using namespace vorezi;

class TSampleRecord : public TExpressionRecord {
 public:
  TFieldValue FieldValue(int fieldNo) const override {
    if (fieldNo < 1) return TFieldValue::OfInteger(fieldNo);  // the system fields
    const TFieldDescriptor& field = testing::EveryTypeFields().at(fieldNo - 1);
    switch (field.FieldType()) {
      case kFieldTypeString:
        return TFieldValue::OfText(std::string(field.FieldSize() + 10u, 's'));
      case kFieldTypeSmallint:
      case kFieldTypeInteger:
      case kFieldTypeWord:
        return TFieldValue::OfInteger(-2147483647 - 1);
      case kFieldTypeLargeint:
        return TFieldValue::OfInteger(INT64_MIN);
      case kFieldTypeFloat:
        return TFieldValue::OfFloat(1e308);
      case kFieldTypeBcd:
        return TFieldValue::OfBcd("-12.34");
      case kFieldTypeDate:
        return TFieldValue::OfDate(730000);
      case kFieldTypeTime:
        return TFieldValue::OfTime(86399999);
      case kFieldTypeTimestamp:
        return TFieldValue::OfTimestamp(1e300);
      case kFieldTypeBoolean:
        return TFieldValue::OfBoolean(true);
      case kFieldTypeBlob:
        return TFieldValue::OfText(std::string(300, 'w') + " words");
      default:
        return TFieldValue::Null();
    }
  }
};

// Custom functions the texts may call: one with declared argument types,
// one without.
class TSampleFunctions : public TCustomFunctionCatalog {
 public:
  const TCustomFunction* FindFunction(std::string_view name) const override {
    if (SameWord(name, scaled_.name)) return &scaled_;
    return SameWord(name, twice_.name) ? &twice_ : nullptr;
  }

 private:
  TCustomFunction scaled_{"Scaled", 2, kFieldTypeFloat, 0, 0, {kFieldTypeFloat, kFieldTypeString}};
  TCustomFunction twice_{"Twice", 1, kFieldTypeString, 0, 20};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const TExpressionErrors errors(TDataEngine::Instance(), VOREZI_INVALIDFILTER, "fuzz", "db",
                                        "filter expression");
  const TFieldListColumns columns(testing::EveryTypeFields());
  const TSampleRecord record;
  static const TSampleFunctions functions;
  for (std::uint8_t options = 0; options < 4; ++options) {
    try {
      TExpTree tree = TExpressionParser(text, errors, &functions).Parse();
      TExpressionVerifier(columns, errors).Verify(*tree);
      PrepareFilterComparisons(*tree, options);
      TExpressionEvaluator(errors).Evaluate(*tree, record);
    } catch (const EVOREZIEngineError&) {
    }
  }
  return 0;
}
