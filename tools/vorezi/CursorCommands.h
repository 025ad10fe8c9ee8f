// The tool's commands that work through a table cursor: records in index
// order and their count (optionally within a range of the index's first
// field), a key search, an import of records in one transaction, and adding
// and dropping an index.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/vorezi/RecordWriter.h"

namespace vorezi {
class TDataCursor;
class TDataEngine;
}  // namespace vorezi

namespace vorezi::tool {

struct TTableTarget;

// The records a command looks at: an index (empty: the primary index, which
// "Primary" names too), optionally the values, in UTF-8 text forms, that
// the index's first field runs from and to (both included), and optionally
// a filter expression with its options.
struct TIndexView {
  std::string indexName;  // in UTF-8, as --index gives it
  std::optional<std::pair<std::string, std::string>> range;
  std::optional<std::string> filter;  // in UTF-8
  std::uint8_t filterOptions = 0;
};

// What "add-index" makes. Names in UTF-8.
struct TNewIndex {
  std::string name;
  std::vector<std::string> fields;
  std::vector<std::string> descending;  // key fields that sort descending
  bool unique = false;
  bool caseInsensitive = false;
  bool deleteViolations = false;  // delete the records whose keys a unique index refuses
};

// BLOB values through a cursor: read whole, and written into BLOBs left open
// on a new record's image until it is inserted.
TBlobFiles CursorBlobs(TDataCursor& cursor, const std::string& folder);

// Each returns the exit status and lets engine errors pass to the caller;
// names and values the table cannot take raise EInputError. BLOB values are
// written and read as text, or, with a `blobFolder`, as files in that
// folder named by the values (see TBlobFiles).
int DumpRecords(TDataEngine& engine, const TTableTarget& target, const TIndexView& view,
                TRecordFormat format, std::ostream& out, const std::string& blobFolder = {});
int CountRecords(TDataEngine& engine, const TTableTarget& target, const TIndexView& view,
                 std::ostream& out);
// Searches the index for the values of its leading key fields; prints
// "found" or "not found" and the record the search lands on. 0 either way.
int FindRecord(TDataEngine& engine, const TTableTarget& target, const std::string& indexName,
               const std::vector<std::string>& values, TRecordFormat format, std::ostream& out,
               const std::string& blobFolder = {});
// Inserts every row of `in` in one transaction. A row that cannot be read
// or inserted rolls the transaction back, is named with the line it starts
// on, and gives 1: nothing was imported.
int ImportRecords(TDataEngine& engine, const TTableTarget& target, std::istream& in,
                  TRecordFormat format, std::ostream& out, std::ostream& err,
                  const std::string& blobFolder = {});
int AddTableIndex(TDataEngine& engine, const TTableTarget& target, const TNewIndex& index,
                  std::ostream& out, std::ostream& err);
int DropTableIndex(TDataEngine& engine, const TTableTarget& target, const std::string& name,
                   std::ostream& out);

}  // namespace vorezi::tool
