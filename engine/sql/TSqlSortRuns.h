// The sorted runs of a sort that outgrew memory: each run is a temporary
// table in the database's temporary-table place holding rows (with their
// sort keys) in their sorted order; merging the runs gives every row in the
// whole order. A row is stored exactly as it was (every value kind, NULLs,
// -0, whole BLOB values), in one bytes field and, when it is longer, a BLOB
// field for the rest. The tables go when this object does.
//
//   TSqlSortRuns runs(directory);
//   runs.Add(rows, keys);            // sorted rows; leaves the vectors empty
//   runs.Merge(compare, [](TSqlRow& keys, TSqlRow& row) { ...; return true; });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/data/FieldCodec.h"

namespace vorezi {

class TDataCursor;
class TDataDirectory;

using TSqlRow = std::vector<TFieldValue>;

// Thread contract: on the thread of the directory's session.
class TSqlSortRuns {
 public:
  // Negative, 0 or positive as the first row's keys sort before, with or
  // after the second's.
  using TCompare = std::function<int(const TSqlRow& a, const TSqlRow& b)>;
  // Gets each row in order; false stops the merge.
  using TVisit = std::function<bool(TSqlRow& keys, TSqlRow& row)>;

  explicit TSqlSortRuns(TDataDirectory& directory);
  ~TSqlSortRuns();
  TSqlSortRuns(const TSqlSortRuns&) = delete;
  TSqlSortRuns& operator=(const TSqlSortRuns&) = delete;

  // Writes the rows, sorted already, with their keys as one more run, and
  // empties both vectors.
  void Add(std::vector<TSqlRow>& rows, std::vector<TSqlRow>& keys);
  std::size_t Count() const { return runs_.size(); }
  // Reads the runs together in the order of `compare`; rows that compare
  // equal come in the order they were added.
  void Merge(const TCompare& compare, const TVisit& visit);

  // Row encoding (exact for every value kind), for the runs and for tests.
  static std::string EncodeRow(const TSqlRow& keys, const TSqlRow& row);
  static void DecodeRow(const std::string& bytes, TSqlRow& keys, TSqlRow& row);

 private:
  TDataDirectory& directory_;
  TDataDirectory* folder_ = nullptr;  // the temporary-table place, while runs live
  std::vector<std::unique_ptr<TDataCursor>> runs_;
};

}  // namespace vorezi
