/*
 * Builds, once at construction, a list of filter-visible function descriptions from the engine's
 * function definitions, translating each component field type into the engine's type code and
 * subtype. FindFunction answers name lookups from that copied list. ForFilter pairs the catalog
 * with a call routine that forwards each call to the engine's OnCustomFunction event. Functions
 * defined on the engine after construction are not seen, and the engine must outlive the catalog
 * and any filter built from it.
 */
#include "engine/components/TEngineFunctionCatalog.h"

#include <utility>

#include "engine/data/TFieldDescriptor.h"
#include "engine/expr/BuiltinFunctions.h"

namespace vorezi {
namespace {

// A component field type as the engine's type code and subtype.
std::pair<std::uint8_t, std::uint8_t> EngineTypeOf(TFieldType type) {
  // Several component types share one engine code and differ only by subtype; for example,
  // ftAutoInc gives the Integer code with the AutoInc subtype, and ftCurrency gives the Float code
  // with the Currency subtype. Any type not listed yields code 0 with no subtype.
  switch (type) {
    case TFieldType::ftString:
      return {kFieldTypeString, kSubTypeNone};
    case TFieldType::ftFixedChar:
      return {kFieldTypeString, kSubTypeFixedChar};
    case TFieldType::ftWideString:
      return {kFieldTypeString, kSubTypeWideString};
    case TFieldType::ftGuid:
      return {kFieldTypeString, kSubTypeGuid};
    case TFieldType::ftSmallint:
      return {kFieldTypeSmallint, kSubTypeNone};
    case TFieldType::ftInteger:
      return {kFieldTypeInteger, kSubTypeNone};
    case TFieldType::ftAutoInc:
      return {kFieldTypeInteger, kSubTypeAutoInc};
    case TFieldType::ftWord:
      return {kFieldTypeWord, kSubTypeNone};
    case TFieldType::ftLargeint:
      return {kFieldTypeLargeint, kSubTypeNone};
    case TFieldType::ftFloat:
      return {kFieldTypeFloat, kSubTypeNone};
    case TFieldType::ftCurrency:
      return {kFieldTypeFloat, kSubTypeCurrency};
    case TFieldType::ftBCD:
      return {kFieldTypeBcd, kSubTypeNone};
    case TFieldType::ftBoolean:
      return {kFieldTypeBoolean, kSubTypeNone};
    case TFieldType::ftDate:
      return {kFieldTypeDate, kSubTypeNone};
    case TFieldType::ftTime:
      return {kFieldTypeTime, kSubTypeNone};
    case TFieldType::ftDateTime:
      return {kFieldTypeTimestamp, kSubTypeNone};
    case TFieldType::ftBytes:
      return {kFieldTypeBytes, kSubTypeNone};
    case TFieldType::ftVarBytes:
      return {kFieldTypeVarBytes, kSubTypeNone};
    case TFieldType::ftMemo:
      return {kFieldTypeBlob, kSubTypeMemo};
    case TFieldType::ftGraphic:
      return {kFieldTypeBlob, kSubTypeGraphic};
    case TFieldType::ftBlob:
      return {kFieldTypeBlob, kSubTypeNone};
    default:
      return {0, kSubTypeNone};
  }
}

// A string result holds up to this many bytes with its terminating zero.
constexpr std::uint16_t kStringResultSize = 256;

}  // namespace

TEngineFunctionCatalog::TEngineFunctionCatalog(TVOREZIEngine& engine) : engine_(engine) {
  for (const TFunctionDefinition& d : engine.Functions()) {
    TCustomFunction f;
    f.name = d.name;
    f.argumentCount = static_cast<int>(d.parameterTypes.size());
    const auto [type, subType] = EngineTypeOf(d.resultType);
    f.resultType = type;
    f.resultSubType = subType;
    // Only string results get a result size. Other types keep whatever the default of
    // TCustomFunction is.
    if (type == kFieldTypeString) f.resultSize = kStringResultSize;
    // Parameters keep only the type code and drop the subtype, so a Currency parameter is
    // described as a plain Float.
    for (const TFieldType p : d.parameterTypes) f.parameterTypes.push_back(EngineTypeOf(p).first);
    functions_.push_back(std::move(f));
  }
}

// This is a linear scan that returns the first definition whose name SameWord accepts. The pointer
// stays valid while the catalog lives, since functions_ is not changed after construction.
const TCustomFunction* TEngineFunctionCatalog::FindFunction(std::string_view name) const {
  for (const TCustomFunction& f : functions_) {
    if (SameWord(f.name, name)) return &f;
  }
  return nullptr;
}

TFilterFunctions TEngineFunctionCatalog::ForFilter() const {
  TVOREZIEngine& engine = engine_;
  // The lambda captures the engine, not the catalog, so the calls still work as long as the engine
  // lives. The pair's first element points at this catalog for name lookups.
  return {this, [&engine](std::string_view name, const std::vector<TFieldValue>& arguments) {
            // The result starts as the default value and is returned unchanged if there is no
            // handler or the handler does not set it.
            TFieldValue result;
            if (engine.OnCustomFunction)
              engine.OnCustomFunction(engine, std::string(name), arguments, result);
            return result;
          }};
}

}  // namespace vorezi
