// libFuzzer target over a filter text: parsing, verifying against a table of
// every field type, preparing for both options and evaluating on a record of
// sample values. Any text must end in an engine error or a value, never a
// crash, a hang or a read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/expr/FilterPreparation.h"
#include "engine/expr/TExpressionColumns.h"
#include "engine/expr/TExpressionEvaluator.h"
#include "engine/expr/TExpressionParser.h"
#include "engine/expr/TExpressionVerifier.h"

namespace {

using namespace vorezi;

const TFieldList& Fields() {
  static const TFieldList fields = [] {
    TFieldList list = {
        TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
        TFieldDescriptor::Make("Num", kFieldTypeInteger),
        TFieldDescriptor::Make("Big", kFieldTypeLargeint),
        TFieldDescriptor::Make("Ratio", kFieldTypeFloat),
        TFieldDescriptor::Make("Dec", kFieldTypeBcd, 0, 0, 2),
        TFieldDescriptor::Make("Birth", kFieldTypeDate),
        TFieldDescriptor::Make("At", kFieldTypeTime),
        TFieldDescriptor::Make("Stamp", kFieldTypeTimestamp),
        TFieldDescriptor::Make("Flag", kFieldTypeBoolean),
        TFieldDescriptor::Make("Notes", kFieldTypeBlob, kSubTypeMemo),
        TFieldDescriptor::Make("Code", kFieldTypeString, 0, 4),
    };
    LayOutFields(list);
    return list;
  }();
  return fields;
}

class TSampleRecord : public TExpressionRecord {
 public:
  TFieldValue FieldValue(int fieldNo) const override {
    switch (fieldNo) {
      case 1:
        return TFieldValue::OfText("Smith");
      case 2:
        return TFieldValue::OfInteger(-2147483647 - 1);
      case 3:
        return TFieldValue::OfInteger(INT64_MIN);
      case 4:
        return TFieldValue::OfFloat(1e308);
      case 5:
        return TFieldValue::OfBcd("-12.34");
      case 6:
        return TFieldValue::OfDate(730000);
      case 7:
        return TFieldValue::OfTime(86399999);
      case 8:
        return TFieldValue::OfTimestamp(1e300);
      case 9:
        return TFieldValue::OfBoolean(true);
      case 10:
        return TFieldValue::OfText(std::string(300, 'w') + " words");
      default:
        return TFieldValue::Null();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const TExpressionErrors errors(TDataEngine::Instance(), VOREZI_INVALIDFILTER, "fuzz",
                                        "db", "filter expression");
  const TFieldListColumns columns(Fields());
  const TSampleRecord record;
  for (std::uint8_t options = 0; options < 4; ++options) {
    try {
      TExpTree tree = TExpressionParser(text, errors).Parse();
      TExpressionVerifier(columns, errors).Verify(*tree);
      PrepareFilterComparisons(*tree, options);
      TExpressionEvaluator(errors).Evaluate(*tree, record);
    } catch (const EVOREZIEngineError&) {
    }
  }
  return 0;
}
