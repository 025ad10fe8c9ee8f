// The engine component's custom functions as filter texts see them: each
// definition with its parameter and result types in the engine's field type
// codes, and the engine's OnCustomFunction event answering the calls.
#pragma once

#include <string_view>
#include <vector>

#include "engine/components/TVOREZIEngine.h"
#include "engine/cursor/CursorFilterExpression.h"
#include "engine/expr/TCustomFunctionCatalog.h"

namespace vorezi {

// Thread contract: made and used by the thread that owns the components.
class TEngineFunctionCatalog final : public TCustomFunctionCatalog {
 public:
  explicit TEngineFunctionCatalog(TVOREZIEngine& engine);
  const TCustomFunction* FindFunction(std::string_view name) const override;
  // The catalog and the calls for a filter; a call without a handler for
  // OnCustomFunction gives NULL. The calls use the engine, not this catalog.
  TFilterFunctions ForFilter() const;

 private:
  TVOREZIEngine& engine_;
  std::vector<TCustomFunction> functions_;
};

}  // namespace vorezi
