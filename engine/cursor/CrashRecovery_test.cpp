// A writing program killed at random moments, many times over: afterwards
// the table always opens, every change the writer had finished is there, the
// one it was making is there whole or not at all, and verify passes, or
// repair makes it pass without losing a record. One writer changes plain
// records, another rewrites memos, whose every value must then be whole:
// the one the writer wrote last, or the one before it.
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
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/MemoTestSupport.h"
#include "engine/testing/RecoveryTestSupport.h"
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
const bool kIsWriter =
    testing::RunAsHelper("--crash-writer", 2, [](const std::vector<std::string>& args) -> int {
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
            testing::ReplyToTest("B U " + std::to_string(old) + " " + std::to_string(fresh) + " " +
                                 newName);
            cursor.ModifyRecord(image);
          } else {
            testing::ReplyToTest("B D " + std::to_string(old));
            cursor.DeleteRecord();
          }
        }
        testing::ReplyToTest("D");
      }
    });

// The memo writer: inserts records, rewrites their memos (each rewrite the
// record's next version) and deletes some, saying "B <change>" before each
// change and "D" once it has returned.
const bool kIsMemoWriter =
    testing::RunAsHelper("--crash-memo-writer", 2, [](const std::vector<std::string>& args) -> int {
      TDataEngine engine;
      engine.Start();
      TTableSession s(engine, args[2]);
      TTableRequest request;
      request.name = "memos";
      request.password = "crash";
      TDataCursor cursor(*s.directory, request);
      cursor.SetIndexByName("ByCode");
      const int seed = std::stoi(args[3]);
      std::mt19937 rng(static_cast<unsigned>(seed));
      std::vector<std::uint8_t> image(cursor.Table().RecordSize());
      testing::ReplyToTest("ready");
      for (int i = 0;; ++i) {
        const unsigned op = rng() % 10;
        const std::uint32_t count = cursor.RecordCount();
        if (count < 10 || op == 0) {
          const std::int64_t code = static_cast<std::int64_t>(seed) * 100000 + i;
          std::vector<std::uint8_t> record = cursor.NewRecord();
          testing::SetMemoRecord(cursor, record, code, 0);
          testing::ReplyToTest("B I " + std::to_string(code) + " 0");
          cursor.InsertRecord(record);
          testing::CloseMemo(cursor, record);
        } else {
          cursor.SetRecordNumber(1 + rng() % count);
          if (cursor.GetCurrentRecord(image.data(), true) != 0) continue;
          const std::int64_t code = testing::MemoField(cursor, image, testing::kMemoCode);
          const std::int64_t version = testing::MemoField(cursor, image, testing::kMemoVersion);
          if (op == 1 && count > 20) {
            testing::ReplyToTest("B X " + std::to_string(code));
            cursor.DeleteRecord();
          } else {
            testing::SetMemoRecord(cursor, image, code, version + 1);
            testing::ReplyToTest("B M " + std::to_string(code) + " " + std::to_string(version + 1));
            cursor.ModifyRecord(image);
            testing::CloseMemo(cursor, image);
          }
        }
        testing::ReplyToTest("D");
      }
    });

// Runs the writer `flag` once and kills it at a random moment, after it
// finished a few changes (on a loaded machine, such as a sanitizer build
// beside other builds, the moment alone could come before the writer got
// anywhere, and the round would test nothing). In every other round the
// moment is a random one within the change that begins next, so that most
// rounds break a change off and not the reads between changes. Each change
// it finished goes through `apply`; the one under way is returned.
template <typename TApply>
std::optional<std::string> RunWriter(const std::string& flag, const std::string& folder, int round,
                                     std::mt19937& rng, TApply&& apply) {
  std::optional<std::string> pending;
  testing::TChildProcess writer(flag, {folder, std::to_string(round)});
  EXPECT_EQ(writer.ReadLine(), "ready");
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(20 + rng() % 300);
  const bool withinChange = round % 2 == 0;
  const auto latest = start + std::chrono::seconds(60);
  int finished = 0;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= latest || (now >= until && finished >= 3 && (!withinChange || pending))) break;
    const std::optional<std::string> line = writer.Answer(5);
    if (!line) continue;
    if (*line == "D") {
      EXPECT_TRUE(pending.has_value());
      if (pending) apply(*pending);
      pending.reset();
      ++finished;
    } else {
      pending = *line;
    }
  }
  if (withinChange) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
  writer.Kill();
  // What it said before it died.
  while (const std::optional<std::string> line = writer.Answer(200)) {
    if (*line == "D" && pending) {
      apply(*pending);
      pending.reset();
    } else if (*line != "D") {
      pending = *line;
    }
  }
  return pending;
}

struct TCampaign {
  int repaired = 0, inFlightKept = 0, inFlightLost = 0;
};

// Rounds of the writer `flag` on the table `name`, killed each time: after
// each, the table opens, verify passes or repair makes it pass, and what
// `read` finds is every change that returned (`apply` makes one on a model)
// with the one under way whole or not at all. VMK_CRASH_ROUNDS runs a
// longer campaign by hand.
template <typename TModel, typename TApply, typename TRead>
TCampaign RunCampaign(TTableFolder& folder, const std::string& flag, const std::string& name,
                      unsigned seed, TModel& model, TApply&& apply, TRead&& read) {
  const char* wanted = std::getenv("VMK_CRASH_ROUNDS");
  const int rounds = wanted != nullptr ? std::max(1, std::atoi(wanted)) : 15;
  std::mt19937 rng(seed);
  TCampaign campaign;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::optional<std::string> pending = RunWriter(
        flag, folder.dir.Path(), round, rng, [&](const std::string& c) { apply(model, c); });
    TTableSession s(folder.engine, folder.dir.Path());
    if (testing::VerifyOrRepair(s, name, "crash")) ++campaign.repaired;
    const TModel found = read(s);
    std::optional<TModel> withPending;
    if (pending) apply(withPending.emplace(model), *pending);
    if (testing::ExpectReturnedChangesAndWholeOrNone(model, found, withPending,
                                                     pending.value_or(""))) {
      ++campaign.inFlightKept;
    } else if (pending) {
      ++campaign.inFlightLost;
    }
    if (::testing::Test::HasFailure()) break;
  }
  return campaign;
}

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
  const TCampaign c =
      RunCampaign(folder, "--crash-writer", "codes", 2026, model, Apply, [](TTableSession& s) {
        TDataCursor cursor(*s.directory, CodesRequest());
        return testing::ReadCodeNames(cursor);
      });
  // The model is not trivial: the writer got somewhere.
  EXPECT_GT(model.size(), 20u);
  std::printf("rounds repaired: %d, change under way kept %d, lost %d, records %zu\n", c.repaired,
              c.inFlightKept, c.inFlightLost, model.size());
}

// Code -> the memo's version.
using TVersions = std::map<std::int64_t, std::int64_t>;

void ApplyMemo(TVersions& model, const std::string& change) {
  std::istringstream in(change);
  std::string b, kind;
  std::int64_t code = 0, version = 0;
  in >> b >> kind >> code >> version;
  if (kind == "X") {
    model.erase(code);
  } else {
    model[code] = version;
  }
}

TEST(CrashRecovery, AMemoWriterKilledAtRandomMomentsLeavesEveryValueWhole) {
  TTableFolder folder;
  {
    TTableSession s(folder.engine, folder.dir.Path());
    s.Close(s.Create("memos", testing::MemosDefinition("crash")));
  }
  TVersions model;
  const TCampaign c = RunCampaign(
      folder, "--crash-memo-writer", "memos", 4099, model, ApplyMemo, [](TTableSession& s) {
        TTableRequest request;
        request.name = "memos";
        request.password = "crash";
        TDataCursor cursor(*s.directory, request);
        return testing::ReadMemoVersions(cursor, [&](std::int64_t code, std::int64_t version) {
          ADD_FAILURE() << "the memo of record " << code << " is not whole version " << version;
        });
      });
  // The writer got somewhere: records, each rewritten a few times.
  std::int64_t rewrites = 0;
  for (const auto& [code, version] : model) rewrites += version;
  EXPECT_GT(model.size(), 10u);
  EXPECT_GT(rewrites, 50);
  std::printf(
      "rounds repaired: %d, change under way kept %d, lost %d, records %zu, rewrites of them "
      "%lld\n",
      c.repaired, c.inFlightKept, c.inFlightLost, model.size(), static_cast<long long>(rewrites));
}

}  // namespace
}  // namespace vorezi
