// Tables with a locale: their indexes, filters and queries put strings in the
// order the Windows programs that share the tables put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/cursor/CursorFilterExpression.h"
#include "engine/sql/SqlTestSupport.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/sql/TSqlStatement.h"
#include "engine/data/FieldText.h"
#include "engine/locale/TLocaleText.h"
#include "engine/testing/TableTestSupport.h"
#include "engine/testing/TextTableWriter.h"
#include "engine/testing/WindowsOrderData.h"

namespace vorezi {
namespace {

// The corpus indexes of `order` that are in `chosen`, in the order's order.
std::vector<int> Restricted(const std::vector<int>& order, const std::set<int>& chosen) {
  std::vector<int> out;
  for (int i : order) {
    if (chosen.count(i)) out.push_back(i);
  }
  return out;
}

// The Seq field (the corpus index) of every record the cursor lists.
std::vector<int> Listed(TDataCursor& cursor) {
  std::vector<int> out;
  std::vector<std::uint8_t> buffer(cursor.Table().RecordSize());
  cursor.First();
  while (cursor.GetNextRecord(buffer.data()) == kCursorOk) {
    out.push_back(
        static_cast<int>(GetFieldValue(*cursor.Table().FieldByNumber(2), buffer.data()).integer));
  }
  return out;
}

// "" when the orders are equal, else where they first part, with the strings.
std::string Difference(const std::vector<int>& got, const std::vector<int>& want,
                       const std::vector<std::string>& corpus) {
  auto hex = [&](int i) {
    std::string out;
    for (unsigned char c : corpus[static_cast<std::size_t>(i)]) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out;
  };
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i])
      return "at " + std::to_string(i) + ": " + hex(got[i]) + " where Windows has " + hex(want[i]);
  }
  return got.size() == want.size() ? "" : "lengths differ";
}

std::vector<int> Queried(TDataDirectory& directory, const std::string& text) {
  TSqlStatement statement(directory, text);
  std::vector<int> out;
  for (const auto& row : testing::ExecuteForRows(statement))
    out.push_back(std::stoi(FormatFieldText(row[0])));
  return out;
}

TEST(WindowsOrder, IndexesFiltersAndQueriesOfALocaleTableListRowsInTheWindowsOrder) {
  const auto orders = testing::ReadWindowsOrders();
  // English, Danish, traditional Spanish, Hungarian, Thai, Greek, Russian:
  // punctuation, contractions of two and three letters, expansions, and the
  // code pages 874, 1251, 1252, 1253.
  for (const std::uint32_t locale :
       {0x0409u, 0x0406u, 0x040Au, 0x040Eu, 0x041Eu, 0x0408u, 0x0419u}) {
    SCOPED_TRACE(locale);
    const auto windows =
        std::find_if(orders.begin(), orders.end(),
                     [&](const testing::WindowsOrder& o) { return o.localeId == locale; });
    ASSERT_NE(windows, orders.end());
    const std::vector<std::string> corpus = testing::ReadCorpus(windows->codePage);
    const TLocaleText& text = *TLocaleText::Find(locale);
    auto keyUpper = [&](std::string s) {
      text.KeyUpperCase(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
      return s;
    };

    // Several hundred strings that fit the field as they are (a string field
    // drops trailing spaces), no two of them equal in the comparison (so that
    // every order below is fully decided), none with a quote (so that they
    // can stand in a filter or a statement).
    std::set<int> chosen;
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < corpus.size(); i += 5) {
      const std::string& s = corpus[i];
      if (s.size() > 12 || s.back() == ' ' || s.find('\'') != std::string::npos) continue;
      const bool tie = std::any_of(taken.begin(), taken.end(), [&](const std::string& t) {
        return text.Compare(s, t) == 0 || text.Compare(keyUpper(s), keyUpper(t)) == 0;
      });
      if (tie) continue;
      taken.push_back(s);
      chosen.insert(static_cast<int>(i));
    }
    ASSERT_GT(chosen.size(), 300u);

    testing::TTableFolder folder;
    testing::TTextTable table;
    table.name = "names";
    table.localeId = locale;
    table.columns = {{"Name", kFieldTypeString, 12}, {"Seq", kFieldTypeInteger}};
    table.secondaries = {{"ByName", {"Name"}}, {"ByNameNoCase", {"Name"}, false, false, true}};
    for (int i : chosen)
      table.rows.push_back({corpus[static_cast<std::size_t>(i)], std::to_string(i)});
    testing::WriteTextTable(folder.engine, folder.dir.Path(), table);

    const std::vector<int> caseSensitive = Restricted(windows->caseSensitive, chosen);
    const std::vector<int> caseInsensitive = Restricted(windows->caseInsensitive, chosen);
    testing::TTableSession session(folder.engine, folder.dir.Path());
    TTableRequest request;
    request.name = "names";
    {
      TDataCursor cursor(*session.directory, request);
      cursor.SetIndexByName("ByName");
      EXPECT_EQ(Difference(Listed(cursor), caseSensitive, corpus), "");
      cursor.SetIndexByName("ByNameNoCase");
      EXPECT_EQ(Difference(Listed(cursor), caseInsensitive, corpus), "");

      // A filter's comparison agrees with the index: from the middle name on.
      const std::size_t middle = caseSensitive.size() / 2;
      const std::string& from = corpus[static_cast<std::size_t>(caseSensitive[middle])];
      const std::vector<int> tail(caseSensitive.begin() + static_cast<std::ptrdiff_t>(middle),
                                  caseSensitive.end());
      cursor.SetIndexByName("ByName");
      const int filter = AddFilterExpression(cursor, "Name >= '" + from + "'", 0);
      EXPECT_EQ(Difference(Listed(cursor), tail, corpus), "");
      cursor.RemoveFilter(filter);

      EXPECT_EQ(Difference(Queried(*session.directory, "SELECT Seq FROM names ORDER BY Name"),
                           caseSensitive, corpus),
                "");
      EXPECT_EQ(Difference(Queried(*session.directory, "SELECT Seq FROM names WHERE Name >= '" +
                                                           from + "' ORDER BY Name"),
                           tail, corpus),
                "");
      cursor.Close();
    }
  }
}

}  // namespace
}  // namespace vorezi
