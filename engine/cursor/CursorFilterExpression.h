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
#include "engine/expr/TExpressionRecord.h"

namespace vorezi {

class TDataCursor;
class TDataTable;

// The custom functions a filter text may call: the catalog they are looked
// up in while the text is read, and what answers a call (NULL without it)
// for as long as the filter lives.
struct TFilterFunctions {
  const TCustomFunctionCatalog* catalog = nullptr;
  std::function<TFieldValue(std::string_view name, const std::vector<TFieldValue>& arguments)> call;
};

// Strings compared as a table's filters compare them: in its locale, and in
// locale 0 in byte order (with A to Z folded when asked), as its index keys
// are ordered.
int CompareInTableLocale(std::uint32_t locale, std::string_view a, std::string_view b,
                         bool caseInsensitive, const TExpressionRecord& record);

// A record image of a cursor's table as expressions read it: fields by
// number (BLOBs as their whole values), strings compared in the table's
// locale, custom functions answered by `functions`.
class TCursorImageRecord : public TExpressionRecord {
 public:
  TCursorImageRecord(TDataCursor& cursor, const std::uint8_t* image,
                     const TFilterFunctions& functions);
  TFieldValue CallFunction(std::string_view name,
                           const std::vector<TFieldValue>& arguments) const override;
  TFieldValue FieldValue(int fieldNo) const override;
  int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) const override;

 private:
  TDataCursor& cursor_;
  const TDataTable& table_;
  const std::uint8_t* image_;
  const TFilterFunctions& functions_;
};

// Adds the filter and returns its handle (TDataCursor::RemoveFilter). A
// faulty text raises 10051 VOREZI_INVALIDFILTER with its place and adds
// nothing.
int AddFilterExpression(TDataCursor& cursor, std::string_view text, std::uint8_t options,
                        const TFilterFunctions& functions = {});

}  // namespace vorezi
