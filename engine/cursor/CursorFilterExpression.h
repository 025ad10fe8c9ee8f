// A filter text on a cursor: the text is parsed, verified against the
// table's fields and prepared for the filter options, then evaluated for
// every record the cursor considers. The filter keeps its own tree, so it
// lives exactly as long as the cursor's filter does.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorezi {

class TDataCursor;

// Adds the filter and returns its handle (TDataCursor::RemoveFilter). A
// faulty text raises 10051 VOREZI_INVALIDFILTER with its place and adds
// nothing.
int AddFilterExpression(TDataCursor& cursor, std::string_view text, std::uint8_t options);

}  // namespace vorezi
