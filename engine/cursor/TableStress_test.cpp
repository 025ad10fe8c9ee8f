// Several programs on one table at once (each one this test program started
// again with a helper flag, see ChildProcessTestSupport.h): writers insert
// records in key spaces of their own, increment counters of shared records
// (some of the time inside transactions) and delete their own records,
// searching and reading ranges of their own keys as they go; readers scan
// and search the whole table meanwhile. Afterwards no insert that returned
// is missing, no delete that returned undone, no increment that returned
// lost, every index holds exactly the records' keys, verify is clean and the
// lock file is sound. The same run with locking switched off must be caught
// by these checks, or they prove nothing. A cursor held on a record while
// other programs delete and insert records around it moves soundly.
//
// VMK_STRESS_MS sets how long the programs run (default 2000 ms); minutes
// make a longer campaign by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/base/EVOREZIEngineError.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/locking/TDataDirectoryLocks.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/TableTestSupport.h"
#include "engine/util/Quietly.h"
#include "platform/AsciiText.h"

namespace vorezi {
namespace {

using testing::TChildProcess;
using testing::TTableFolder;
using testing::TTableSession;

constexpr int kKey = 1, kOwner = 2, kCounter = 3, kName = 4;
// Shared records 1..kShared; writer w inserts keys from w * kSpace + 1 on.
constexpr std::int64_t kShared = 8;
constexpr std::int64_t kSpace = 1000000;

// "stress": Key integer (unique index ByKey), Owner integer, Counter
// integer, Name string(20) (index ByName). A record's Name is made from its
// key, so that a record read through a wrong entry shows.
TTableDefinition StressDefinition() {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.fields = {TFieldDescriptor::Make("Key", kFieldTypeInteger),
              TFieldDescriptor::Make("Owner", kFieldTypeInteger),
              TFieldDescriptor::Make("Counter", kFieldTypeInteger),
              TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20)};
  d.secondaries = {IndexDefinitionOn("ByKey", {1}, true), IndexDefinitionOn("ByName", {4})};
  return d;
}

std::string NameOf(std::int64_t key) {
  return "N" + std::to_string(key % 97) + "-" + std::to_string(key);
}

std::int64_t Field(const TDataCursor& cursor, const std::vector<std::uint8_t>& image, int field) {
  return GetFieldValue(*cursor.Table().FieldByNumber(field), image.data()).integer;
}

std::vector<std::uint8_t> Record(TDataCursor& cursor, std::int64_t key, std::int64_t owner,
                                 std::int64_t counter) {
  std::vector<std::uint8_t> image = cursor.NewRecord();
  const TDataTable& t = cursor.Table();
  SetFieldValue(*t.FieldByNumber(kKey), image.data(), TFieldValue::OfInteger(key), 0);
  SetFieldValue(*t.FieldByNumber(kOwner), image.data(), TFieldValue::OfInteger(owner), 0);
  SetFieldValue(*t.FieldByNumber(kCounter), image.data(), TFieldValue::OfInteger(counter), 0);
  SetFieldValue(*t.FieldByNumber(kName), image.data(), TFieldValue::OfText(NameOf(key)), 0);
  return image;
}

// Whether a record read is one the programs wrote: its name fits its key.
bool Sound(const TDataCursor& cursor, const std::vector<std::uint8_t>& image) {
  return GetFieldValue(*cursor.Table().FieldByNumber(kName), image.data()).text ==
         NameOf(Field(cursor, image, kKey));
}

// Positions the cursor (index ByKey) on the record with that key.
bool FindByKey(TDataCursor& cursor, std::int64_t key) {
  cursor.SetIndexByName("ByKey");
  const std::vector<std::uint8_t> image = Record(cursor, key, 0, 0);
  return cursor.FindKey(false, image.data(), nullptr, 0, false, 0);
}

struct TProgram {
  TDataEngine engine;
  std::unique_ptr<TTableSession> session;
  std::unique_ptr<TDataCursor> cursor;
  explicit TProgram(const std::string& folder) {
    engine.SetTableReadLockRetryCount(300);
    engine.SetTableWriteLockRetryCount(300);
    engine.SetTableTransLockRetryCount(300);
    engine.Start();
    session = std::make_unique<TTableSession>(engine, folder);
    session->session.SetStrictChangeDetection(true);
    session->session.SetLockRetryCount(20);
    session->session.SetLockWaitTime(5);
    TTableRequest request;
    request.name = "stress";
    // Without locks (the control run) the table can be caught in the
    // middle of another program's write: opening tries again for a while.
    for (int attempt = 1;; ++attempt) {
      try {
        cursor = std::make_unique<TDataCursor>(*session->directory, request);
        return;
      } catch (const EVOREZIEngineError&) {
        if (attempt == 100) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
};

// The faults a helper saw: the first few said in its report, all counted.
struct TFaults {
  std::vector<std::string> first;
  int count = 0;
  void Add(const std::string& fault) {
    if (first.size() < 20) first.push_back(fault);
    ++count;
  }
};

std::string Joined(const std::vector<std::int64_t>& values) {
  std::string out;
  for (std::int64_t v : values) out += " " + std::to_string(v);
  return out;
}

// Waits for the test's "go", sent once every program has opened the table
// (so that none opens it in the middle of another's work), and gives the
// moment `ms` from then.
std::chrono::steady_clock::time_point StartSignal(const std::string& ms) {
  std::string line;
  testing::NextCommand(line);
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(ms));
}

// The end of a helper's report: the faults it saw, then "done".
int EndReport(const TFaults& faults) {
  std::string said = "E";
  for (const std::string& f : faults.first) said += " " + f + ";";
  if (faults.count > static_cast<int>(faults.first.size()))
    said += " " + std::to_string(faults.count) + " in all";
  testing::ReplyToTest(said);
  testing::ReplyToTest("done");
  return 0;
}

// Whether an engine error is a program's refusal to go on with something
// that others have in hand (a record or table lock it could not get, a
// record others changed or deleted since it read it), not a fault.
bool Refusal(std::uint16_t code) {
  return code == VOREZI_KEYORRECDELETED ||
         (code >= VOREZI_LOCKREADLOCK && code <= VOREZI_RECLOCKFAILED);
}

// A writer: arguments folder, number, milliseconds. Says what returned once
// the time is up, one line each: "I keys...", "X keys...", "C increments of
// each shared record...", "E faults it saw...", then "done".
int RunWriter(const std::vector<std::string>& args) {
  TProgram p(args.at(2));
  TDataCursor& cursor = *p.cursor;
  TDataDirectory& directory = *p.session->directory;
  const std::int64_t me = std::stoi(args.at(3));
  std::mt19937 rng(static_cast<unsigned>(me * 7717));
  std::vector<std::int64_t> inserted, deleted;
  std::set<std::int64_t> live;
  std::vector<std::int64_t> increments(kShared + 1, 0);
  TFaults faults;
  std::vector<std::uint8_t> image(cursor.Table().RecordSize());
  std::int64_t next = me * kSpace + 1;
  testing::ReplyToTest("ready");
  const auto until = StartSignal(args.at(4));
  // Adds one to a shared record's counter; whether it returned.
  auto increment = [&](std::int64_t key) {
    if (!FindByKey(cursor, key)) {
      faults.Add("shared record " + std::to_string(key) + " not found");
      return false;
    }
    if (cursor.GetCurrentRecord(image.data(), true) != kCursorOk) return false;
    if (Field(cursor, image, kKey) != key) {
      faults.Add("shared record " + std::to_string(key) + " read as " +
                 std::to_string(Field(cursor, image, kKey)));
      cursor.CancelEdit();
      return false;
    }
    SetFieldValue(*cursor.Table().FieldByNumber(kCounter), image.data(),
                  TFieldValue::OfInteger(Field(cursor, image, kCounter) + 1), 0);
    cursor.ModifyRecord(image);
    return true;
  };
  while (std::chrono::steady_clock::now() < until) {
    const unsigned op = rng() % 20;
    try {
      if (op < 7) {
        std::vector<std::uint8_t> record = Record(cursor, next, me, 0);
        cursor.InsertRecord(record);
        inserted.push_back(next);
        live.insert(next++);
      } else if (op < 12) {
        const std::int64_t key = 1 + static_cast<std::int64_t>(rng() % kShared);
        if (increment(key)) ++increments[static_cast<std::size_t>(key)];
      } else if (op < 14) {
        // Two increments in one transaction: both count once it committed.
        const std::int64_t a = 1 + static_cast<std::int64_t>(rng() % kShared);
        const std::int64_t b = 1 + static_cast<std::int64_t>(rng() % kShared);
        directory.StartTransaction({"stress"});
        try {
          const bool done = increment(a) && increment(b);
          if (done) {
            directory.Commit();
            ++increments[static_cast<std::size_t>(a)];
            ++increments[static_cast<std::size_t>(b)];
          } else {
            directory.Rollback();
          }
        } catch (...) {
          Quietly([&] { directory.Rollback(); });
          throw;
        }
      } else if (op < 16 && !live.empty()) {
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        const std::int64_t key = *it;
        if (!FindByKey(cursor, key)) {
          faults.Add("own record " + std::to_string(key) + " not found for deleting");
          continue;
        }
        if (cursor.GetCurrentRecord(image.data(), true) != kCursorOk) continue;
        if (Field(cursor, image, kKey) != key) {
          faults.Add("own record " + std::to_string(key) + " read as " +
                     std::to_string(Field(cursor, image, kKey)));
          cursor.CancelEdit();
          continue;
        }
        cursor.DeleteRecord();
        live.erase(key);
        deleted.push_back(key);
      } else if (op < 18 && !live.empty()) {
        // A search for an own record finds it, with its own fields.
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        if (!FindByKey(cursor, *it) || cursor.GetCurrentRecord(image.data()) != kCursorOk ||
            Field(cursor, image, kKey) != *it || !Sound(cursor, image)) {
          faults.Add("search for own record " + std::to_string(*it) + " failed");
        }
      } else {
        // The range of the own key space holds exactly the own live records.
        cursor.SetIndexByName("ByKey");
        const std::vector<std::uint8_t> low = Record(cursor, me * kSpace, 0, 0);
        const std::vector<std::uint8_t> high = Record(cursor, me * kSpace + kSpace - 1, 0, 0);
        cursor.SetRange(false, low.data(), 0, high.data(), 0);
        std::vector<std::int64_t> seen;
        cursor.First();
        while (cursor.GetNextRecord(image.data()) == kCursorOk) {
          if (!Sound(cursor, image)) faults.Add("unsound record in own range");
          seen.push_back(Field(cursor, image, kKey));
        }
        cursor.CancelRange();
        if (seen != std::vector<std::int64_t>(live.begin(), live.end())) {
          faults.Add("own range holds" + Joined(seen) + " instead of" +
                     Joined(std::vector<std::int64_t>(live.begin(), live.end())));
        }
      }
    } catch (const EVOREZIEngineError& e) {
      if (!Refusal(e.ErrorCode())) faults.Add("engine error " + std::to_string(e.ErrorCode()));
      Quietly([&] { cursor.CancelEdit(); });
    } catch (const std::exception& e) {
      faults.Add(std::string("error ") + e.what());
    }
  }
  testing::ReplyToTest("I" + Joined(inserted));
  testing::ReplyToTest("X" + Joined(deleted));
  testing::ReplyToTest("C" +
                       Joined(std::vector<std::int64_t>(increments.begin() + 1, increments.end())));
  return EndReport(faults);
}

// A reader: arguments folder, milliseconds. Reads the whole table in key
// and in name order, searches the shared records and counts; says "R reads",
// "E faults..." and "done".
int RunReader(const std::vector<std::string>& args) {
  TProgram p(args.at(2));
  TDataCursor& cursor = *p.cursor;
  std::vector<std::uint8_t> image(cursor.Table().RecordSize());
  TFaults faults;
  std::int64_t reads = 0;
  testing::ReplyToTest("ready");
  const auto until = StartSignal(args.at(3));
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    try {
      if (round % 3 == 2) {
        for (std::int64_t key = 1; key <= kShared; ++key) {
          if (!FindByKey(cursor, key))
            faults.Add("shared record " + std::to_string(key) + " not found");
          ++reads;
        }
        continue;
      }
      // In key order, or in name order: each step's key follows the one
      // before (reads of one pass may see other programs' changes, but
      // never a step backwards or a record that is not whole).
      const bool byName = round % 3 == 1;
      cursor.SetIndexByName(byName ? "ByName" : "ByKey");
      cursor.First();
      std::int64_t lastKey = 0;
      std::string lastName;
      std::int64_t shared = 0;
      while (cursor.GetNextRecord(image.data()) == kCursorOk) {
        ++reads;
        const std::int64_t key = Field(cursor, image, kKey);
        const std::string name =
            GetFieldValue(*cursor.Table().FieldByNumber(kName), image.data()).text;
        if (!Sound(cursor, image)) faults.Add("unsound record " + std::to_string(key));
        if (!byName && key <= lastKey) faults.Add("key order broken at " + std::to_string(key));
        if (byName && name < lastName) faults.Add("name order broken at " + name);
        if (key <= kShared) ++shared;
        lastKey = key;
        lastName = name;
      }
      if (!byName && shared != kShared)
        faults.Add("a scan saw " + std::to_string(shared) + " shared records");
    } catch (const EVOREZIEngineError& e) {
      if (!Refusal(e.ErrorCode())) faults.Add("engine error " + std::to_string(e.ErrorCode()));
    } catch (const std::exception& e) {
      faults.Add(std::string("error ") + e.what());
    }
  }
  testing::ReplyToTest("R " + std::to_string(reads));
  return EndReport(faults);
}

// Churns records around a held one: arguments folder, seed, milliseconds,
// first key, last key, the key never touched. Deletes and inserts again the
// records of keys first..last for the time given, then says "done".
int RunChurn(const std::vector<std::string>& args) {
  TProgram p(args.at(2));
  TDataCursor& cursor = *p.cursor;
  std::mt19937 rng(static_cast<unsigned>(std::stoi(args.at(3))));
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(args.at(4)));
  const std::int64_t first = std::stoll(args.at(5)), last = std::stoll(args.at(6)),
                     held = std::stoll(args.at(7));
  std::vector<std::uint8_t> image(cursor.Table().RecordSize());
  int changes = 0;
  testing::ReplyToTest("ready");
  while (std::chrono::steady_clock::now() < until) {
    const std::int64_t key =
        first + static_cast<std::int64_t>(rng() % static_cast<unsigned>(last - first + 1));
    if (key == held) continue;
    try {
      if (FindByKey(cursor, key)) {
        // The record found may have gone since, and the cursor moved on to
        // its neighbour (the held one among them): only that key goes.
        if (cursor.GetCurrentRecord(image.data(), true) != kCursorOk) continue;
        if (Field(cursor, image, kKey) != key) {
          cursor.CancelEdit();
          continue;
        }
        cursor.DeleteRecord();
      } else {
        std::vector<std::uint8_t> record = Record(cursor, key, 0, 0);
        cursor.InsertRecord(record);
      }
      ++changes;
    } catch (const EVOREZIEngineError&) {
      Quietly([&] { cursor.CancelEdit(); });
    }
  }
  testing::ReplyToTest("done " + std::to_string(changes));
  return 0;
}

// A helper that fails as a whole (its table cannot even be opened, as in
// the run without locks) says so and ends its report, instead of ending
// without one.
template <int (*Body)(const std::vector<std::string>&)>
int Reporting(const std::vector<std::string>& args) {
  try {
    return Body(args);
  } catch (const std::exception& e) {
    testing::ReplyToTest(std::string("E failed: ") + e.what());
    testing::ReplyToTest("done");
    return 1;
  }
}

[[maybe_unused]] const bool kIsWriter =
    testing::RunAsHelper("--stress-writer", 3, Reporting<RunWriter>);
[[maybe_unused]] const bool kIsReader =
    testing::RunAsHelper("--stress-reader", 2, Reporting<RunReader>);
[[maybe_unused]] const bool kIsChurn =
    testing::RunAsHelper("--stress-churn", 6, Reporting<RunChurn>);

int StressMs(int byDefault) {
  const char* wanted = std::getenv("VMK_STRESS_MS");
  return wanted != nullptr ? std::max(100, std::atoi(wanted)) : byDefault;
}

std::vector<std::int64_t> Numbers(const std::string& line) {
  std::istringstream in(line.substr(1));
  std::vector<std::int64_t> out;
  for (std::int64_t v; in >> v;) out.push_back(v);
  return out;
}

// Makes the table with the records of keys first..last (counters 0).
void CreateStressTable(TTableFolder& folder, std::int64_t first, std::int64_t last) {
  TTableSession s(folder.engine, folder.dir.Path());
  s.Close(s.Create("stress", StressDefinition()));
  TTableRequest request;
  request.name = "stress";
  TDataCursor cursor(*s.directory, request);
  for (std::int64_t key = first; key <= last; ++key) {
    std::vector<std::uint8_t> image = Record(cursor, key, 0, 0);
    cursor.InsertRecord(image);
  }
}

struct TStressRun {
  std::vector<std::string> faults;  // everything the checks caught
  // Of these, what the checks of the table the programs left caught (the
  // rest the programs saw as they went).
  std::size_t tableFaults = 0;
  std::int64_t inserts = 0, deletes = 0, increments = 0, reads = 0;
};

// Makes the table with its shared records, runs the writers and readers for
// `ms` and checks the table they leave. withoutLocks takes the write
// permission of the folder's lock file while the programs run, which
// switches locking off for all of them.
TStressRun RunStress(TTableFolder& folder, int writers, int readers, int ms,
                     bool withoutLocks = false) {
  TStressRun run;
  CreateStressTable(folder, 1, kShared);
  const std::string lockFile = folder.Path("vorezi.lck");
  if (withoutLocks) {
    EXPECT_EQ(::chmod(lockFile.c_str(), 0444), 0);
  }
  std::vector<std::unique_ptr<TChildProcess>> programs;
  for (int w = 1; w <= writers; ++w) {
    programs.push_back(std::make_unique<TChildProcess>(
        "--stress-writer",
        std::vector<std::string>{folder.dir.Path(), std::to_string(w), std::to_string(ms)}));
  }
  for (int r = 0; r < readers; ++r) {
    programs.push_back(std::make_unique<TChildProcess>(
        "--stress-reader", std::vector<std::string>{folder.dir.Path(), std::to_string(ms)}));
  }
  std::vector<TChildProcess*> started;
  for (auto& p : programs) {
    const std::string first = p->ReadLine();
    if (first == "ready") {
      started.push_back(p.get());
    } else {
      run.faults.push_back("a program did not start: " + first);
    }
  }
  for (TChildProcess* p : started) p->Send("go");
  std::set<std::int64_t> mustExist, mustBeGone;
  std::vector<std::int64_t> increments(kShared, 0);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    for (;;) {
      const std::optional<std::string> line = programs[i]->Answer(ms + 60000);
      if (!line) {
        run.faults.push_back("program " + std::to_string(i) + " ended without its report");
        break;
      }
      if (*line == "done") break;
      if (line->empty()) continue;
      switch ((*line)[0]) {
        case 'I':
          for (std::int64_t k : Numbers(*line)) mustExist.insert(k), ++run.inserts;
          break;
        case 'X':
          for (std::int64_t k : Numbers(*line))
            mustExist.erase(k), mustBeGone.insert(k), ++run.deletes;
          break;
        case 'C': {
          const std::vector<std::int64_t> counts = Numbers(*line);
          for (std::size_t k = 0; k < counts.size() && k < increments.size(); ++k) {
            increments[k] += counts[k];
            run.increments += counts[k];
          }
          break;
        }
        case 'R':
          run.reads += Numbers(*line).empty() ? 0 : Numbers(*line)[0];
          break;
        case 'E':
          if (line->size() > 1)
            run.faults.push_back("program " + std::to_string(i) + " saw:" + line->substr(1));
          break;
        default:
          run.faults.push_back("unexpected line " + *line);
      }
    }
    programs[i]->Finish();
  }
  if (withoutLocks) {
    EXPECT_EQ(::chmod(lockFile.c_str(), 0644), 0);
  }

  // What the programs left. A table that cannot be read at all is a fault
  // like any other.
  const std::size_t programFaults = run.faults.size();
  TTableSession s(folder.engine, folder.dir.Path());
  try {
    std::map<std::int64_t, std::int64_t> counters;
    std::set<std::int64_t> keys;
    {
      TTableRequest request;
      request.name = "stress";
      TDataCursor cursor(*s.directory, request);
      cursor.SetIndexByName("ByKey");
      std::vector<std::uint8_t> image(cursor.Table().RecordSize());
      cursor.First();
      while (cursor.GetNextRecord(image.data()) == kCursorOk) {
        const std::int64_t key = Field(cursor, image, kKey);
        if (!keys.insert(key).second) run.faults.push_back("key " + std::to_string(key) + " twice");
        if (key <= kShared) counters[key] = Field(cursor, image, kCounter);
      }
    }
    for (std::int64_t k : mustExist) {
      if (keys.count(k) == 0)
        run.faults.push_back("inserted record " + std::to_string(k) + " is missing");
    }
    for (std::int64_t k : mustBeGone) {
      if (keys.count(k) != 0)
        run.faults.push_back("deleted record " + std::to_string(k) + " is there");
    }
    for (std::int64_t k = 1; k <= kShared; ++k) {
      if (counters[k] != increments[static_cast<std::size_t>(k - 1)]) {
        run.faults.push_back(
            "counter " + std::to_string(k) + " is " + std::to_string(counters[k]) + " after " +
            std::to_string(increments[static_cast<std::size_t>(k - 1)]) + " increments");
      }
    }
    TDataTable& table = s.Open("stress", true);
    auto report = [&](const std::string& m) { run.faults.push_back("index check: " + m); };
    if (!CheckTableIndexes(table, report, false))
      run.faults.push_back("the indexes differ from the records");
    TTableProgress progress;
    std::vector<std::string> messages;
    progress.message = [&](const std::string& m) { messages.push_back(m); };
    if (!table.VerifyTable(progress))
      run.faults.push_back("verify: " + ::testing::PrintToString(messages));
    s.Close(table);
  } catch (const std::exception& e) {
    run.faults.push_back(std::string("the table cannot be read: ") + e.what());
  }
  run.tableFaults = run.faults.size() - programFaults;
  return run;
}

// The lock file the programs shared: it opens with locking on, lists the
// table, and nothing the ended programs took is still held.
void ExpectSoundLockFile(TTableFolder& folder) {
  TDataDirectoryLocks locks(folder.dir.Path() + "/", false, "stress", folder.engine);
  locks.Open(nullptr);
  EXPECT_FALSE(locks.LockingDisabled());
  ASSERT_EQ(locks.SlotCount(), 1u);
  EXPECT_TRUE(plat::EqualsIgnoringAsciiCase(locks.SlotAt(0).TableName(), "stress"))
      << locks.SlotAt(0).TableName();
  EXPECT_NO_THROW({
    locks.DatabaseWriteLock();
    locks.DatabaseWriteUnlock();
  });
}

TEST(TableStress, WritersAndReadersAtOnceLoseNothingAndLeaveASoundTable) {
  TTableFolder folder;
  const TStressRun run = RunStress(folder, 3, 2, StressMs(2000));
  EXPECT_TRUE(run.faults.empty()) << ::testing::PrintToString(run.faults);
  // The programs got somewhere.
  EXPECT_GT(run.inserts, 20);
  EXPECT_GT(run.increments, 20);
  EXPECT_GT(run.deletes, 3);
  EXPECT_GT(run.reads, 100);
  ExpectSoundLockFile(folder);
  std::printf("inserts %lld, deletes %lld, increments %lld, reads %lld\n",
              static_cast<long long>(run.inserts), static_cast<long long>(run.deletes),
              static_cast<long long>(run.increments), static_cast<long long>(run.reads));
}

TEST(TableStress, TheChecksCatchTheSameRunWithoutLocks) {
  TTableFolder folder;
  const TStressRun run = RunStress(folder, 3, 1, StressMs(2000), true);
  // Lost increments, missing records, an index that differs from the
  // records, a verify failure, or what the programs' own checks saw as they
  // went (their ranges and scans, searches that miss, damaged index pages):
  // the checks see that something went wrong.
  EXPECT_FALSE(run.faults.empty()) << "the checks found nothing wrong in a run without locks";
  std::printf(
      "without locks the checks of the table found %zu faults, and programs reported faults:\n",
      run.tableFaults);
  for (std::size_t i = 0; i + run.tableFaults < run.faults.size(); ++i) {
    std::printf("  %s\n", run.faults[i].substr(0, 160).c_str());
  }
}

TEST(TableStress, ACursorHeldOnARecordMovesSoundlyWhileOthersDeleteAndInsertAroundIt) {
  constexpr std::int64_t kHeld = 100, kVolatile = 104;
  TTableFolder folder;
  CreateStressTable(folder, 80, 120);
  const int ms = StressMs(2000);
  std::vector<std::unique_ptr<TChildProcess>> churn;
  for (int i = 0; i < 2; ++i) {
    churn.push_back(std::make_unique<TChildProcess>(
        "--stress-churn",
        std::vector<std::string>{folder.dir.Path(), std::to_string(i + 1), std::to_string(ms), "95",
                                 "106", std::to_string(kHeld)}));
    ASSERT_EQ(churn.back()->ReadLine(), "ready");
  }
  TProgram reader(folder.dir.Path());
  TDataCursor& cursor = *reader.cursor;
  std::vector<std::uint8_t> image(cursor.Table().RecordSize());
  int steps = 0, goneUnder = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    // The held record: found, then a step forward and back again.
    ASSERT_TRUE(FindByKey(cursor, kHeld));
    ASSERT_EQ(cursor.GetCurrentRecord(image.data()), kCursorOk);
    ASSERT_EQ(Field(cursor, image, kKey), kHeld);
    ASSERT_EQ(cursor.GetNextRecord(image.data()), kCursorOk);
    const std::int64_t after = Field(cursor, image, kKey);
    ASSERT_TRUE(Sound(cursor, image));
    ASSERT_GT(after, kHeld);
    const int back = cursor.GetPriorRecord(image.data());
    ASSERT_EQ(back, kCursorOk);
    ASSERT_TRUE(Sound(cursor, image));
    // Records come and go between the held one and `after`; none before it.
    ASSERT_GE(Field(cursor, image, kKey), kHeld);
    ASSERT_LT(Field(cursor, image, kKey), after);
    ++steps;

    // A record that others delete under the cursor: it is still there, or
    // the cursor tells so, or it has moved on to the next record.
    if (!FindByKey(cursor, kVolatile)) continue;
    for (int i = 0; i < 5; ++i) {
      int result = 0;
      try {
        result = cursor.GetCurrentRecord(image.data());
      } catch (const EVOREZIEngineError& e) {
        ASSERT_EQ(e.ErrorCode(), VOREZI_KEYORRECDELETED);
        ++goneUnder;
        break;
      }
      if (result != kCursorOk) {
        ++goneUnder;
        break;
      }
      ASSERT_TRUE(Sound(cursor, image));
      ASSERT_GE(Field(cursor, image, kKey), kVolatile);
      if (Field(cursor, image, kKey) != kVolatile) {
        ++goneUnder;
        break;
      }
    }
  }
  int changes = 0;
  for (auto& c : churn) {
    const std::string done = c->ReadLine(ms + 60000);
    ASSERT_EQ(done.rfind("done ", 0), 0u) << done;
    changes += std::stoi(done.substr(5));
    c->Finish();
  }
  EXPECT_GT(steps, 10);
  EXPECT_GT(changes, 20);
  std::printf(
      "steps around the held record %d, changes by others %d, current record gone %d times\n",
      steps, changes, goneUnder);
}

}  // namespace
}  // namespace vorezi
