// A writing program killed at random moments, many times over: afterwards
// the table always opens, every change the writer had finished is there, the
// one it was making is there whole or not at all, and verify passes, or
// repair makes it pass without losing a record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/TDataCursor.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::TTableFolder;
using testing::TTableSession;

TTableDefinition CodesDefinition() {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.password = "crash";
  d.fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
              TFieldDescriptor::Make("Code", kFieldTypeInteger)};
  d.secondaries = {IndexDefinitionOn("ByCode", {2}, true), IndexDefinitionOn("ByName", {1})};
  return d;
}

TTableRequest CodesRequest(bool exclusive = false) {
  TTableRequest request;
  request.name = "codes";
  request.password = "crash";
  request.exclusive = exclusive;
  return request;
}

// The writer: inserts, changes and deletes records through a cursor for as
// long as it lives, saying "B <change>" before each change and "D" once it
// has returned.
const bool kIsWriter = testing::RunAsHelper("--crash-writer", 2, [](const std::vector<std::string>& args) -> int {
  TDataEngine engine;
  engine.Start();
  TTableSession s(engine, args[2]);
  TDataCursor cursor(*s.directory, CodesRequest());
  cursor.SetIndexByName("ByCode");
  const int seed = std::stoi(args[3]);
  std::mt19937 rng(static_cast<unsigned>(seed));
  const TFieldDescriptor& name = *cursor.Table().FieldByNumber(1);
  const TFieldDescriptor& code = *cursor.Table().FieldByNumber(2);
  std::vector<std::uint8_t> image(cursor.Table().RecordSize());
  testing::ReplyToTest("ready");
  for (int i = 0;; ++i) {
    const std::int64_t fresh = static_cast<std::int64_t>(seed) * 100000 + i;
    const std::string newName = "N" + std::to_string(rng() % 5000);
    const unsigned op = rng() % 10;
    const std::uint32_t count = cursor.RecordCount();
    if (op < 6 || count == 0) {
      std::vector<std::uint8_t> record = cursor.NewRecord();
      SetFieldValue(name, record.data(), TFieldValue::OfText(newName), 0);
      SetFieldValue(code, record.data(), TFieldValue::OfInteger(fresh), 0);
      testing::ReplyToTest("B I " + std::to_string(fresh) + " " + newName);
      cursor.InsertRecord(record);
    } else {
      cursor.SetRecordNumber(1 + rng() % count);
      if (cursor.GetCurrentRecord(image.data(), true) != 0) continue;
      const std::int64_t old = GetFieldValue(code, image.data()).integer;
      if (op < 8) {
        SetFieldValue(name, image.data(), TFieldValue::OfText(newName), 0);
        SetFieldValue(code, image.data(), TFieldValue::OfInteger(fresh), 0);
        testing::ReplyToTest("B U " + std::to_string(old) + " " + std::to_string(fresh) + " " + newName);
        cursor.ModifyRecord(image);
      } else {
        testing::ReplyToTest("B D " + std::to_string(old));
        cursor.DeleteRecord();
      }
    }
    testing::ReplyToTest("D");
  }
});

using TModel = std::map<std::int64_t, std::string>;

void Apply(TModel& model, const std::string& change) {
  std::istringstream in(change);
  std::string b, kind, name;
  std::int64_t first = 0, second = 0;
  in >> b >> kind >> first;
  if (kind == "I") {
    in >> name;
    model[first] = name;
  } else if (kind == "U") {
    in >> second >> name;
    model.erase(first);
    model[second] = name;
  } else {
    model.erase(first);
  }
}

TEST(CrashRecovery, AWriterKilledAtRandomMomentsLosesNothingItFinished) {
  TTableFolder folder;
  {
    TTableSession s(folder.engine, folder.dir.Path());
    s.Close(s.Create("codes", CodesDefinition()));
  }
  TModel model;
  std::mt19937 rng(2026);
  int repaired = 0, inFlightKept = 0, inFlightLost = 0;
  // VMK_CRASH_ROUNDS runs a longer campaign by hand.
  const char* wanted = std::getenv("VMK_CRASH_ROUNDS");
  const int rounds = wanted != nullptr ? std::max(1, std::atoi(wanted)) : 15;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::optional<std::string> pending;
    {
      testing::TChildProcess writer("--crash-writer", {folder.dir.Path(), std::to_string(round)});
      ASSERT_EQ(writer.ReadLine(), "ready");
      // The kill comes at a random moment, but only after the writer
      // finished a few changes of this round: on a loaded machine (a
      // sanitizer build beside other builds) the moment alone could come
      // before the writer got anywhere, and the campaign would test nothing.
      const auto start = std::chrono::steady_clock::now();
      const auto until = start + std::chrono::milliseconds(20 + rng() % 300);
      int finished = 0;
      while (std::chrono::steady_clock::now() < until ||
             (finished < 3 && std::chrono::steady_clock::now() < start + std::chrono::seconds(60))) {
        const std::optional<std::string> line = writer.Answer(5);
        if (!line) continue;
        if (*line == "D") {
          ASSERT_TRUE(pending.has_value());
          Apply(model, *pending);
          pending.reset();
          ++finished;
        } else {
          pending = *line;
        }
      }
      writer.Kill();
      // What it said before it died.
      while (const std::optional<std::string> line = writer.Answer(200)) {
        if (*line == "D" && pending) {
          Apply(model, *pending);
          pending.reset();
        } else if (*line != "D") {
          pending = *line;
        }
      }
    }

    // The table opens; verify passes, or repair makes it pass.
    TTableSession s(folder.engine, folder.dir.Path());
    {
      TDataTable& table = s.Open("codes", true, "crash");
      InstallIndexCheck(table);
      std::vector<std::string> messages;
      TTableProgress progress;
      progress.message = [&](const std::string& m) { messages.push_back(m); };
      if (!table.VerifyTable(progress)) {
        ++repaired;
        table.RepairTable(progress);
        messages.clear();
        EXPECT_TRUE(table.VerifyTable(progress)) << ::testing::PrintToString(messages);
      }
      s.Close(table);
    }
    // Every finished change is there; the one under way whole or not at all.
    TModel found;
    {
      TDataCursor cursor(*s.directory, CodesRequest());
      std::vector<std::uint8_t> image(cursor.Table().RecordSize());
      cursor.First();
      while (cursor.GetNextRecord(image.data()) == 0) {
        found[GetFieldValue(*cursor.Table().FieldByNumber(2), image.data()).integer] =
            GetFieldValue(*cursor.Table().FieldByNumber(1), image.data()).text;
      }
    }
    TModel withPending = model;
    if (pending) Apply(withPending, *pending);
    if (found == withPending && pending) {
      ++inFlightKept;
      model = withPending;
    } else {
      if (pending) ++inFlightLost;
      ASSERT_EQ(found, model) << (pending ? "change under way: " + *pending : std::string("no change under way"));
    }
  }
  // The model is not trivial: the writer got somewhere.
  EXPECT_GT(model.size(), 20u);
  std::printf("rounds repaired: %d, change under way kept %d, lost %d, records %zu\n", repaired, inFlightKept,
              inFlightLost, model.size());
}

}  // namespace
}  // namespace vorezi
