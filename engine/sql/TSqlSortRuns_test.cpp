#include "engine/sql/TSqlSortRuns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "engine/table/TemporaryTables.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::TTableFolder;
using testing::TTableSession;

std::size_t TableFilesIn(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    n += e.path().extension() != ".lck";
  return n;
}

// Rows come back from a run exactly as they went in, whatever their values:
// every kind, NULL, -0 and NaN, empty and long texts (beyond the bytes field,
// so that a BLOB holds the rest).
TEST(TSqlSortRuns, RowsComeBackExactly) {
  TTableFolder folder;
  TTableSession session(folder.engine, folder.dir.Path());
  session.session.SetPrivateDir(folder.dir.Path());
  TFieldValue nan = TFieldValue::OfFloat(std::numeric_limits<double>::quiet_NaN());
  const std::vector<TSqlRow> rows = {
      {TFieldValue::Null(), TFieldValue::OfText(""), TFieldValue::OfFloat(-0.0), nan},
      {TFieldValue::OfInteger(-9000000000LL), TFieldValue::OfBytes(std::string("\0\1\2", 3)),
       TFieldValue::OfBcd("-12.50"), TFieldValue::OfTimestamp(63'000'000'123.5)},
      {TFieldValue::OfBoolean(true), TFieldValue::OfDate(738000), TFieldValue::OfTime(86'399'999),
       TFieldValue::OfText(std::string(5000, 'x'))},
  };
  std::vector<TSqlRow> in = rows, keys;
  for (std::size_t i = 0; i < rows.size(); ++i)
    keys.push_back({TFieldValue::OfInteger(static_cast<int>(i))});
  {
    TSqlSortRuns runs(*session.directory);
    runs.Add(in, keys);
    EXPECT_TRUE(in.empty());
    EXPECT_GT(TableFilesIn(PrivateTemporaryPlace(session.session)), 0u);
    std::vector<TSqlRow> out;
    runs.Merge([](const TSqlRow& a,
                  const TSqlRow& b) { return static_cast<int>(a[0].integer - b[0].integer); },
               [&](TSqlRow&, TSqlRow& row) {
                 out.push_back(row);
                 return true;
               });
    ASSERT_EQ(out.size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const TFieldValue& want = rows[r][c];
        const TFieldValue& got = out[r][c];
        if (want.kind == TFieldValue::Kind::Float && std::isnan(want.number)) {
          EXPECT_TRUE(std::isnan(got.number));
        } else {
          EXPECT_EQ(got, want) << r << "," << c;
          EXPECT_EQ(std::signbit(got.number), std::signbit(want.number)) << r << "," << c;
        }
      }
    }
  }
  EXPECT_EQ(TableFilesIn(PrivateTemporaryPlace(session.session)), 0u)
      << "the runs' tables outlived them";
}

// Runs on disk hide their rows: while they are there, well beyond what the
// tables' caches hold, no file of the place holds a value of a row, neither
// in the bytes field nor in the BLOB with a long row's rest; and the rows
// still come back whole.
TEST(TSqlSortRuns, RunsOnDiskHideTheirRows) {
  TTableFolder folder;
  TTableSession session(folder.engine, folder.dir.Path());
  session.session.SetPrivateDir(folder.dir.Path());
  const std::string marker = "Marker-of-a-secret-row";
  std::vector<TSqlRow> rows, keys;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(
        {TFieldValue::OfText(marker + std::to_string(i)),
         TFieldValue::OfText(std::string(600, static_cast<char>('a' + i % 26)) + marker)});
    keys.push_back({TFieldValue::OfInteger(i)});
  }
  TSqlSortRuns runs(*session.directory);
  runs.Add(rows, keys);
  const testing::TFolderSearch search =
      testing::SearchFolder(PrivateTemporaryPlace(session.session), marker);
  EXPECT_GT(search.bytes, 1000000u);
  EXPECT_EQ(search.holding, std::vector<std::string>{});
  std::size_t seen = 0;
  runs.Merge([](const TSqlRow& a,
                const TSqlRow& b) { return static_cast<int>(a[0].integer - b[0].integer); },
             [&](TSqlRow& key, TSqlRow& row) {
               EXPECT_EQ(row[0].text, marker + std::to_string(key[0].integer));
               EXPECT_EQ(row[1].text.substr(600), marker);
               return ++seen > 0;
             });
  EXPECT_EQ(seen, 3000u);
}

// Runs merge into one order; equal keys keep the order they were added in,
// and the merge stops when asked.
TEST(TSqlSortRuns, RunsMergeInOrderAndStablyAndStopWhenAsked) {
  TTableFolder folder;
  TTableSession session(folder.engine, folder.dir.Path());
  session.session.SetPrivateDir(folder.dir.Path());
  TSqlSortRuns runs(*session.directory);
  // Run r holds keys r, r+3, r+6, r+9, and a row with key 6 after them all.
  for (int r = 0; r < 3; ++r) {
    std::vector<std::pair<int, std::string>> entries;
    for (int k = r; k < 12; k += 3)
      entries.emplace_back(k, "run" + std::to_string(r) + "-" + std::to_string(k));
    entries.emplace_back(6, "run" + std::to_string(r) + "-six");
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TSqlRow> rows, keys;
    for (const auto& [key, text] : entries) {
      keys.push_back({TFieldValue::OfInteger(key)});
      rows.push_back({TFieldValue::OfText(text)});
    }
    runs.Add(rows, keys);
  }
  EXPECT_EQ(runs.Count(), 3u);
  std::vector<std::string> seen;
  runs.Merge(
      [](const TSqlRow& a, const TSqlRow& b) {
        return a[0].integer < b[0].integer ? -1 : a[0].integer > b[0].integer;
      },
      [&](TSqlRow& keys, TSqlRow& row) {
        seen.push_back(std::to_string(keys[0].integer) + ":" + row[0].text);
        return seen.size() < 10;
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"0:run0-0", "1:run1-1", "2:run2-2", "3:run0-3",
                                            "4:run1-4", "5:run2-5", "6:run0-6", "6:run0-six",
                                            "6:run1-six", "6:run2-six"}));
}

}  // namespace
}  // namespace vorezi
