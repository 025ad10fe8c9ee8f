// A filter text on a cursor: the text is parsed, verified against the
// table's fields and prepared for the filter options, then evaluated for
// every record the cursor considers. The filter keeps its own tree, so it
// lives exactly as long as the cursor's filter does. Where its conditions
// bound the leading column of an index, the cursor reads only the records of
// that index's key range to build its view.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/data/FieldCodec.h"
#include "engine/expr/TCustomFunctionCatalog.h"

namespace vorezi {

class TDataCursor;

// The custom functions a filter text may call: the catalog they are looked
// up in while the text is read, and what answers a call (NULL without it)
// for as long as the filter lives.
struct TFilterFunctions {
  const TCustomFunctionCatalog* catalog = nullptr;
  std::function<TFieldValue(std::string_view name, const std::vector<TFieldValue>& arguments)> call;
};

// Adds the filter and returns its handle (TDataCursor::RemoveFilter). A
// faulty text raises 10051 VOREZI_INVALIDFILTER with its place and adds
// nothing.
int AddFilterExpression(TDataCursor& cursor, std::string_view text, std::uint8_t options,
                        const TFilterFunctions& functions = {});

}  // namespace vorezi
