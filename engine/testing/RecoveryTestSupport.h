// Shared by the tests that break a change off (a killed writer, failing file
// operations): the table reopened alone, verified and, when verify finds a
// fault, repaired and verified again; and the comparison of what is there
// with the changes that returned and the one under way.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/TDataCursor.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/data/FieldCodec.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi::testing {

// Opens the table alone; verify passes, or repair makes it pass. Whether it
// was repaired.
inline bool VerifyOrRepair(TTableSession& s, const std::string& name, const std::string& password) {
  TDataTable& table = s.Open(name, true, password);
  InstallIndexCheck(table);
  std::vector<std::string> messages;
  TTableProgress progress;
  progress.message = [&](const std::string& m) { messages.push_back(m); };
  bool repaired = false;
  if (!table.VerifyTable(progress)) {
    repaired = true;
    table.RepairTable(progress);
    messages.clear();
    EXPECT_TRUE(table.VerifyTable(progress)) << ::testing::PrintToString(messages);
  }
  s.Close(table);
  return repaired;
}

// Field 2 (an integer) -> field 1 (a string) of every record, read in the
// cursor's order from the first: the codes and names of the "codes" tables.
inline std::map<std::int64_t, std::string> ReadCodeNames(TDataCursor& cursor) {
  std::map<std::int64_t, std::string> found;
  std::vector<std::uint8_t> image(cursor.Table().RecordSize());
  cursor.First();
  while (cursor.GetNextRecord(image.data()) == 0) {
    found[GetFieldValue(*cursor.Table().FieldByNumber(2), image.data()).integer] =
        GetFieldValue(*cursor.Table().FieldByNumber(1), image.data()).text;
  }
  return found;
}

// What was found must be `model` (every change that returned), or `model`
// with the change under way made whole (`withPending`, present when one was
// under way); then the model becomes what was found. Whether the change
// under way was kept.
template <typename TModel>
bool ExpectReturnedChangesAndWholeOrNone(TModel& model, const TModel& found,
                                         const std::optional<TModel>& withPending,
                                         const std::string& pending) {
  if (withPending && found == *withPending) {
    model = *withPending;
    return true;
  }
  EXPECT_EQ(found, model) << (withPending
                                  ? "a change that returned is missing, or the change under way (" +
                                        pending + ") is there in part"
                                  : std::string("a change that returned is missing"));
  return false;
}

}  // namespace vorezi::testing
