// Randomised runs of inserts, key-changing updates and deletes through the
// cursor, held against a plain in-memory model of the table. After each
// batch every index is walked both ways and compared with the model's order,
// counts and record numbers are compared with the walk, positions by record
// number and key searches are sampled, and the index check must find the
// trees in step with the records. Small index pages make the trees several
// levels deep (and wide string keys make them deeper still), so that splits,
// merges and the internal pages' counts are all exercised.
//
// A second run has two programs (this test program started again as a
// helper) change the same table at once, each through its own cursor; the
// table must then hold exactly the records both programs kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/TableFormatCheck.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::TTableFolder;
using testing::TTableSession;

// Field numbers of the model table.
constexpr int kId = 1;      // integer, the primary key
constexpr int kCode = 2;    // string(60), unique secondary "ByCode"
constexpr int kName = 3;    // string(40), case-insensitive secondary "ByName"
constexpr int kGroup = 4;   // integer, with Amount descending: "ByGroupAmount"
constexpr int kAmount = 5;  // integer

const char* const kTable = "model";

TTableDefinition ModelDefinition(const std::string& password) {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.password = password;
  d.fields = {TFieldDescriptor::Make("Id", kFieldTypeInteger),
              TFieldDescriptor::Make("Code", kFieldTypeString, 0, 60),
              TFieldDescriptor::Make("Name", kFieldTypeString, 0, 40),
              TFieldDescriptor::Make("Grp", kFieldTypeInteger),
              TFieldDescriptor::Make("Amount", kFieldTypeInteger)};
  d.primary = IndexDefinitionOn("", {kId});
  d.secondaries.push_back(IndexDefinitionOn("ByCode", {kCode}, true));
  d.secondaries.push_back(
      IndexDefinitionOn("ByGroupAmount", {kGroup, kAmount}, false, {false, true}));
  TIndexDefinition byName = IndexDefinitionOn("ByName", {kName});
  byName.SetCaseInsensitive(true);
  d.secondaries.push_back(byName);
  return d;
}

// ---- The model ---------------------------------------------------------------------

struct TRow {
  std::int32_t id = 0;
  std::string code;
  std::string name;
  std::int32_t group = 0;
  std::int32_t amount = 0;
  std::int32_t recordId = 0;  // given by the table at insert, kept by updates

  std::string Text() const {
    std::ostringstream out;
    out << id << " " << code << " " << name << " " << group << " " << amount << " " << recordId;
    return out.str();
  }
  static TRow Parse(const std::string& line) {
    TRow r;
    std::istringstream in(line);
    in >> r.id >> r.code >> r.name >> r.group >> r.amount >> r.recordId;
    return r;
  }
  bool operator==(const TRow&) const = default;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One index as the model sees it: its name and the order of its entries.
// Entries of an index that is not unique and have equal fields follow their
// record identifiers.
struct TModelIndex {
  const char* name;
  std::function<bool(const TRow&, const TRow&)> before;
  bool unique;
};

const std::vector<TModelIndex>& ModelIndexes() {
  static const std::vector<TModelIndex> indexes = {
      {"", [](const TRow& a, const TRow& b) { return a.id < b.id; }, true},
      {"ByCode", [](const TRow& a, const TRow& b) { return a.code < b.code; }, true},
      {"ByGroupAmount",
       [](const TRow& a, const TRow& b) {
         if (a.group != b.group) return a.group < b.group;
         if (a.amount != b.amount) return a.amount > b.amount;
         return a.recordId < b.recordId;
       },
       false},
      {"ByName",
       [](const TRow& a, const TRow& b) {
         const std::string x = Upper(a.name), y = Upper(b.name);
         if (x != y) return x < y;
         return a.recordId < b.recordId;
       },
       false},
  };
  return indexes;
}

// The live rows by record identifier, with the unique keys taken.
struct TModel {
  std::map<std::int32_t, TRow> rows;
  std::set<std::int32_t> ids;
  std::set<std::string> codes;

  void Add(const TRow& r) {
    rows[r.recordId] = r;
    ids.insert(r.id);
    codes.insert(r.code);
  }
  void Remove(const TRow& r) {
    rows.erase(r.recordId);
    ids.erase(r.id);
    codes.erase(r.code);
  }
  std::vector<TRow> Ordered(const TModelIndex& index) const {
    std::vector<TRow> out;
    for (const auto& [rid, r] : rows) out.push_back(r);
    std::stable_sort(out.begin(), out.end(), index.before);
    return out;
  }
};

// ---- Records through the cursor ---------------------------------------------------------

std::vector<std::uint8_t> ImageOf(TDataCursor& cursor, const TRow& r) {
  TDataTable& t = cursor.Table();
  std::vector<std::uint8_t> image = cursor.NewRecord();
  SetFieldValue(*t.FieldByNumber(kId), image.data(), TFieldValue::OfInteger(r.id), t.LocaleID());
  SetFieldValue(*t.FieldByNumber(kCode), image.data(), TFieldValue::OfText(r.code), t.LocaleID());
  SetFieldValue(*t.FieldByNumber(kName), image.data(), TFieldValue::OfText(r.name), t.LocaleID());
  SetFieldValue(*t.FieldByNumber(kGroup), image.data(), TFieldValue::OfInteger(r.group),
                t.LocaleID());
  SetFieldValue(*t.FieldByNumber(kAmount), image.data(), TFieldValue::OfInteger(r.amount),
                t.LocaleID());
  return image;
}

TRow RowOf(const TDataTable& t, const std::uint8_t* image) {
  TRow r;
  r.id = static_cast<std::int32_t>(GetFieldValue(*t.FieldByNumber(kId), image).integer);
  r.code = GetFieldValue(*t.FieldByNumber(kCode), image).text;
  r.name = GetFieldValue(*t.FieldByNumber(kName), image).text;
  r.group = static_cast<std::int32_t>(GetFieldValue(*t.FieldByNumber(kGroup), image).integer);
  r.amount = static_cast<std::int32_t>(GetFieldValue(*t.FieldByNumber(kAmount), image).integer);
  // The record identifier follows the record's status and link.
  std::uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = (id << 8) | image[5 + i];
  r.recordId = static_cast<std::int32_t>(id);
  return r;
}

// The current record, or a row with record identifier -1 when there is none.
TRow Current(TDataCursor& cursor) {
  std::vector<std::uint8_t> buffer(cursor.Table().RecordSize());
  if (cursor.GetCurrentRecord(buffer.data()) != kCursorOk) {
    TRow none;
    none.recordId = -1;
    return none;
  }
  return RowOf(cursor.Table(), buffer.data());
}

// Positions the cursor on the row by its Id in the primary index.
bool FindById(TDataCursor& cursor, std::int32_t id) {
  cursor.SetIndexByName("");
  TRow probe;
  probe.id = id;
  std::vector<std::uint8_t> image = ImageOf(cursor, probe);
  return cursor.FindKey(false, image.data(), nullptr, 0, false, 0);
}

// ---- Comparing the table with the model ---------------------------------------------------------

// Describes where two row lists first differ; empty when they are equal.
std::string Difference(const std::vector<TRow>& got, const std::vector<TRow>& want) {
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string g = i < got.size() ? got[i].Text() : "(none)";
    const std::string w = i < want.size() ? want[i].Text() : "(none)";
    if (g != w) {
      return "entry " + std::to_string(i + 1) + " of " + std::to_string(want.size()) + ": got [" +
             g + "], want [" + w + "], " + std::to_string(got.size()) + " entries walked";
    }
  }
  return {};
}

// Everything the table shows that disagrees with the model, one line each;
// empty when the table matches. Random samples come from `random`.
std::string Mismatches(TDataCursor& cursor, const TModel& model, std::mt19937& random) {
  std::ostringstream problems;
  TDataTable& table = cursor.Table();
  std::vector<std::uint8_t> buffer(table.RecordSize());
  if (cursor.TableRecordCount() != model.rows.size()) {
    problems << "table record count " << cursor.TableRecordCount() << ", model "
             << model.rows.size() << "\n";
  }
  for (const TModelIndex& index : ModelIndexes()) {
    const std::string label = std::string("index '") + index.name + "': ";
    cursor.SetIndexByName(index.name);
    const std::vector<TRow> want = model.Ordered(index);
    if (cursor.RecordCount() != want.size()) {
      problems << label << "RecordCount " << cursor.RecordCount() << ", model " << want.size()
               << "\n";
    }

    std::vector<TRow> forward;
    int numberFaults = 0;
    cursor.First();
    while (cursor.GetNextRecord(buffer.data()) == kCursorOk) {
      forward.push_back(RowOf(table, buffer.data()));
      if (cursor.RecordNumber() != forward.size()) ++numberFaults;
    }
    if (const std::string d = Difference(forward, want); !d.empty())
      problems << label << "forward " << d << "\n";
    if (numberFaults > 0)
      problems << label << numberFaults << " record numbers differ from the walk\n";

    std::vector<TRow> backward;
    cursor.Last();
    while (cursor.GetPriorRecord(buffer.data()) == kCursorOk)
      backward.push_back(RowOf(table, buffer.data()));
    std::reverse(backward.begin(), backward.end());
    if (const std::string d = Difference(backward, want); !d.empty())
      problems << label << "backward " << d << "\n";

    if (want.empty()) continue;
    std::uniform_int_distribution<std::size_t> pick(0, want.size() - 1);
    for (int i = 0; i < 8; ++i) {
      const std::size_t n = pick(random) + 1;
      const bool set = cursor.SetRecordNumber(static_cast<std::uint32_t>(n));
      const TRow at = Current(cursor);
      if (!set || at != want[n - 1] || cursor.RecordNumber() != n) {
        problems << label << "SetRecordNumber(" << n << ") gave [" << at.Text() << "] number "
                 << cursor.RecordNumber() << ", want [" << want[n - 1].Text() << "]\n";
      }
    }

    // Key search: the first entry with the sampled row's key fields. The
    // case-insensitive index is searched with the name's case turned round.
    for (int i = 0; i < 8; ++i) {
      TRow probe = want[pick(random)];
      std::function<bool(const TRow&)> sameKey;
      if (std::string(index.name).empty()) {
        sameKey = [&](const TRow& r) { return r.id == probe.id; };
      } else if (std::string(index.name) == "ByCode") {
        sameKey = [&](const TRow& r) { return r.code == probe.code; };
      } else if (std::string(index.name) == "ByGroupAmount") {
        sameKey = [&](const TRow& r) { return r.group == probe.group && r.amount == probe.amount; };
      } else {
        sameKey = [&](const TRow& r) { return Upper(r.name) == Upper(probe.name); };
        for (char& c : probe.name) {
          c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                          : static_cast<char>(std::toupper(c));
        }
      }
      const TRow expected = *std::find_if(want.begin(), want.end(), sameKey);
      std::vector<std::uint8_t> image = ImageOf(cursor, probe);
      const bool found = cursor.FindKey(false, image.data(), buffer.data(), 0, false, 0);
      const TRow got = RowOf(table, buffer.data());
      if (!found || got != expected) {
        problems << label << "FindKey [" << probe.Text() << "] found " << found << " ["
                 << got.Text() << "], want [" << expected.Text() << "]\n";
      }
    }
  }

  // An Id that no row has: an exact search fails and leaves the cursor
  // where it was, a nearest one lands on the next Id (or the last row).
  if (!model.rows.empty()) {
    std::int32_t missing = std::uniform_int_distribution<std::int32_t>(-6000, 6000)(random);
    while (model.ids.count(missing) > 0) ++missing;
    cursor.SetIndexByName("");
    const std::vector<TRow> want = model.Ordered(ModelIndexes()[0]);
    cursor.SetRecordNumber(1);
    TRow probe;
    probe.id = missing;
    std::vector<std::uint8_t> image = ImageOf(cursor, probe);
    if (cursor.FindKey(false, image.data(), nullptr, 0, false, 0) ||
        Current(cursor) != want.front()) {
      problems << "FindKey of missing Id " << missing << " found it or moved to ["
               << Current(cursor).Text() << "]\n";
    }
    const auto next =
        std::find_if(want.begin(), want.end(), [&](const TRow& r) { return r.id > missing; });
    const TRow expected = next == want.end() ? want.back() : *next;
    const bool found = cursor.FindKey(false, image.data(), nullptr, 0, true, 0);
    if (found || Current(cursor) != expected) {
      problems << "nearest FindKey of missing Id " << missing << " gave [" << Current(cursor).Text()
               << "], want [" << expected.Text() << "]\n";
    }
  }

  std::vector<std::string> messages;
  const bool indexesMatch = CheckTableIndexes(
      table, [&](const std::string& m) { messages.push_back(m); }, false);
  if (!indexesMatch) {
    problems << "index check failed:";
    for (const std::string& m : messages) problems << " " << m << ";";
    problems << "\n";
  }
  return problems.str();
}

// ---- Random changes
// ------------------------------------------------------------------------------

// Draws the values of rows. Names come from few letters in both cases, so
// that the case-insensitive index holds many equal keys; groups and amounts
// from small ranges, so that the two-field index does too.
struct TRowSource {
  std::mt19937& random;
  char codeLetter;  // first letter of every code this source makes

  std::int32_t Int(std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(random);
  }
  std::string Word(const char* alphabet, int minLength, int maxLength) {
    const int n = Int(minLength, maxLength);
    const std::size_t letters = std::strlen(alphabet);
    std::string s;
    for (int i = 0; i < n; ++i)
      s += alphabet[static_cast<std::size_t>(Int(0, static_cast<int>(letters) - 1))];
    return s;
  }
  std::string Code() { return codeLetter + Word("ABCDEFGH", 1, 7); }
  std::string Name() { return Word("aAbBcCdD", 1, 5); }
  std::int32_t Group() { return Int(-3, 6); }
  std::int32_t Amount() { return Int(-40, 40); }
  // A fresh row whose unique keys are free in the model; Ids keep to
  // `parity` when it is 0 or 1.
  TRow Fresh(const TModel& model, int parity = -1) {
    TRow r;
    do {
      r.id = Int(-5000, 5000);
      if (parity >= 0) r.id = r.id * 2 + parity;
    } while (model.ids.count(r.id) > 0);
    do r.code = Code();
    while (model.codes.count(r.code) > 0);
    r.name = Name();
    r.group = Group();
    r.amount = Amount();
    return r;
  }
  // The row with some of its fields changed, unique keys still free.
  TRow Changed(const TModel& model, TRow r, int parity = -1) {
    const int what = Int(1, 31);
    if (what & 1) {
      TRow fresh = Fresh(model, parity);
      r.id = fresh.id;
    }
    if (what & 2) {
      std::string code;
      do code = Code();
      while (model.codes.count(code) > 0);
      r.code = code;
    }
    if (what & 4) r.name = Name();
    if (what & 8) r.group = Group();
    if (what & 16) r.amount = Amount();
    return r;
  }
};

// One random change through the cursor, made to the model too. Occasionally
// a change that would repeat a unique key: it must fail with 9729 and
// change nothing. Returns a description of what went wrong, empty when
// nothing did.
std::string RandomChange(TDataCursor& cursor, TModel& model, TRowSource& source,
                         std::size_t targetSize) {
  const int roll = source.Int(0, 99);
  const bool grow = model.rows.size() < targetSize;
  auto anyRow = [&]() -> TRow {
    auto it = model.rows.begin();
    std::advance(it, source.Int(0, static_cast<std::int32_t>(model.rows.size()) - 1));
    return it->second;
  };
  // Positions the cursor on the row through the primary or the unique
  // secondary index, at random.
  auto locate = [&](const TRow& r) {
    if (source.Int(0, 1) == 0) return FindById(cursor, r.id);
    cursor.SetIndexByName("ByCode");
    std::vector<std::uint8_t> image = ImageOf(cursor, r);
    return cursor.FindKey(false, image.data(), nullptr, 0, false, 0);
  };

  if (model.rows.size() >= 2 && roll < 4) {
    // A unique key repeated, by an insert or by an update.
    const TRow victim = anyRow();
    TRow other = anyRow();
    while (other.recordId == victim.recordId) other = anyRow();
    const bool byId = source.Int(0, 1) == 0;
    const std::uint32_t before = cursor.TableRecordCount();
    int code = 0;
    if (roll < 2) {
      TRow r = source.Fresh(model);
      if (byId)
        r.id = other.id;
      else
        r.code = other.code;
      std::vector<std::uint8_t> image = ImageOf(cursor, r);
      code = EngineErrorOf([&] { cursor.InsertRecord(image); });
    } else {
      if (!locate(victim)) return "could not find [" + victim.Text() + "] to update";
      TRow r = victim;
      r.name = source.Name();
      if (byId)
        r.id = other.id;
      else
        r.code = other.code;
      std::vector<std::uint8_t> image = ImageOf(cursor, r);
      code = EngineErrorOf([&] { cursor.ModifyRecord(image); });
    }
    if (code != VOREZI_KEYVIOL) {
      return "a repeated " + std::string(byId ? "Id" : "Code") + " of [" + other.Text() +
             "] gave " + std::to_string(code);
    }
    if (cursor.TableRecordCount() != before) return "a refused change altered the record count";
    if (!FindById(cursor, victim.id) || Current(cursor) != victim) {
      return "a refused change altered [" + victim.Text() + "]";
    }
    return {};
  }
  // Growing: mostly inserts; else mostly deletes.
  if (model.rows.empty() || roll < (grow ? 85 : 20)) {
    const TRow r = source.Fresh(model);
    std::vector<std::uint8_t> image = ImageOf(cursor, r);
    cursor.InsertRecord(image);
    const TRow stored = RowOf(cursor.Table(), image.data());
    // The new record is the current one.
    if (Current(cursor) != stored)
      return "after inserting [" + stored.Text() + "] the cursor is elsewhere";
    model.Add(stored);
    return {};
  }
  const TRow target = anyRow();
  if (!locate(target)) return "could not find [" + target.Text() + "]";
  if (Current(cursor) != target)
    return "search for [" + target.Text() + "] landed on [" + Current(cursor).Text() + "]";
  if (roll < (grow ? 95 : 50)) {
    TRow changed = source.Changed(model, target);
    std::vector<std::uint8_t> image = ImageOf(cursor, changed);
    cursor.ModifyRecord(image);
    model.Remove(target);
    model.Add(changed);
    if (Current(cursor) != changed)
      return "after changing to [" + changed.Text() + "] the cursor is elsewhere";
  } else {
    cursor.DeleteRecord();
    model.Remove(target);
  }
  return {};
}

// ---- One program
// ---------------------------------------------------------------------------------

struct TModelRun {
  std::uint32_t seed;
  const char* password;
};

// How a run shows in the test listing.
void PrintTo(const TModelRun& run, std::ostream* out) {
  *out << "seed " << run.seed << (run.password[0] != '\0' ? ", encrypted" : "");
}

class CursorModel : public ::testing::TestWithParam<TModelRun> {};

TEST_P(CursorModel, EveryIndexFollowsTheRecordsThroughRandomChanges) {
  const TModelRun run = GetParam();
  TTableFolder f;
  std::string dataPath, indexPath;
  {
    TTableSession s(f.engine, f.dir.Path());
    if (run.password[0] != '\0') s.session.AddPassword(run.password);
    TDataTable& created = s.Create(kTable, ModelDefinition(run.password));
    dataPath = created.DataFileName();
    indexPath = created.IndexFileName();
    s.Close(created);

    TTableRequest request;
    request.name = kTable;
    TDataCursor cursor(*s.directory, request);
    std::mt19937 random(run.seed);
    TRowSource source{random, 'K'};
    TModel model;
    // Grow to about 1200 rows, shrink towards 300, grow again: splits and
    // merges at every level. Each phase is so many batches of 250 changes.
    const std::pair<std::size_t, int> phases[] = {{1200, 6}, {300, 4}, {900, 4}};
    int operation = 0;
    for (const auto& [target, batches] : phases) {
      for (int batch = 0; batch < batches; ++batch) {
        for (int i = 0; i < 250; ++i, ++operation) {
          const std::string fault = RandomChange(cursor, model, source, target);
          ASSERT_EQ(fault, "") << "operation " << operation << ", seed " << run.seed;
        }
        const std::string problems = Mismatches(cursor, model, random);
        ASSERT_EQ(problems, "") << "after operation " << operation << ", seed " << run.seed << ", "
                                << model.rows.size() << " rows";
      }
    }
  }
  {
    // The table's own verify, as the tool runs it, finds nothing.
    TTableSession s(f.engine, f.dir.Path());
    TDataTable& table = s.Open(kTable, true, run.password);
    InstallIndexCheck(table);
    std::vector<std::string> messages;
    TTableProgress progress;
    progress.message = [&](const std::string& m) { messages.push_back(m); };
    EXPECT_TRUE(table.VerifyTable(progress)) << ::testing::PrintToString(messages);
    s.Close(table);
  }
  // The files as a second reading of the formats sees them.
  const testing::TTableFormatReport report =
      testing::CheckTableFormat(dataPath, indexPath, run.password);
  EXPECT_TRUE(report.Sound()) << (report.faults.empty() ? "" : report.faults.front());
  // The run reached the depths it is meant to test.
  const testing::TIndexSlotFacts* byCode = report.Index(1);
  ASSERT_NE(byCode, nullptr);
  EXPECT_GE(byCode->levels, 3u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CursorModel,
                         ::testing::Values(TModelRun{1, ""}, TModelRun{2, ""},
                                           TModelRun{3, "secret"}),
                         [](const auto& info) {
                           return "seed" + std::to_string(info.param.seed) +
                                  (info.param.password[0] != '\0' ? "_encrypted" : "");
                         });

// ---- Two programs
// --------------------------------------------------------------------------------

// Errors that another program's hold on the table or a record explains:
// the change is tried again.
bool Contended(int code) {
  return code == VOREZI_RECLOCKFAILED || code == VOREZI_WRITELOCK || code == VOREZI_READLOCK ||
         code == VOREZI_TRANSLOCK;
}

// The machine's monotonic clock, which every program reads alike.
std::int64_t MonotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The other program. Arguments: folder, seed, parity (0 or 1), operations.
// It opens the table with strict change detection, answers "ready", waits
// for "go", then makes its changes (Ids of its parity, Codes beginning with
// its own letter) and answers "done <rows> <retries> <start> <end>" (the
// times of its first and last change) after writing the
// rows it kept to "<folder>/rows<parity>", one per line; "fail <what>" when
// a change fails for another reason than contention.
int RunModelHelper(const std::vector<std::string>& args) {
  const std::string folder = args.at(2);
  const auto seed = static_cast<std::uint32_t>(std::stoul(args.at(3)));
  const int parity = std::stoi(args.at(4));
  const int operations = std::stoi(args.at(5));
  TDataEngine engine;
  engine.SetTableReadLockRetryCount(2000);
  engine.SetTableWriteLockRetryCount(2000);
  engine.SetTableTransLockRetryCount(2000);
  engine.Start();
  TTableSession s(engine, folder);
  s.session.SetStrictChangeDetection(true);
  TTableRequest request;
  request.name = kTable;
  TDataCursor cursor(*s.directory, request);
  testing::ReplyToTest("ready");
  std::string line;
  if (!testing::NextCommand(line) || line != "go") return 2;

  std::mt19937 random(seed);
  TRowSource source{random, parity == 0 ? 'P' : 'Q'};
  TModel model;
  int retries = 0;
  const std::int64_t started = MonotonicMicroseconds();
  for (int i = 0; i < operations; ++i) {
    const int roll = source.Int(0, 99);
    // What to do is drawn once; the change itself is tried until it gets
    // through another program's locks.
    enum {
      kInsert,
      kUpdate,
      kDelete
    } kind = model.rows.empty() || roll < 50 ? kInsert : (roll < 80 ? kUpdate : kDelete);
    TRow target, changed;
    if (kind != kInsert) {
      auto it = model.rows.begin();
      std::advance(it, source.Int(0, static_cast<std::int32_t>(model.rows.size()) - 1));
      target = it->second;
    }
    changed = kind == kInsert ? source.Fresh(model, parity) : source.Changed(model, target, parity);
    for (int attempt = 0;; ++attempt) {
      try {
        if (kind == kInsert) {
          std::vector<std::uint8_t> image = ImageOf(cursor, changed);
          cursor.InsertRecord(image);
          model.Add(RowOf(cursor.Table(), image.data()));
        } else {
          if (!FindById(cursor, target.id) || Current(cursor) != target) {
            testing::ReplyToTest("fail lost [" + target.Text() + "] at " + Current(cursor).Text());
            return 1;
          }
          if (kind == kUpdate) {
            std::vector<std::uint8_t> image = ImageOf(cursor, changed);
            cursor.ModifyRecord(image);
            changed.recordId = target.recordId;
            model.Remove(target);
            model.Add(changed);
          } else {
            cursor.DeleteRecord();
            model.Remove(target);
          }
        }
        break;
      } catch (const EVOREZIEngineError& e) {
        if (!Contended(e.ErrorCode()) || attempt >= 200) {
          testing::ReplyToTest("fail error " + std::to_string(e.ErrorCode()) + " at operation " +
                               std::to_string(i));
          return 1;
        }
        ++retries;
        ::usleep(1000);
      }
    }
  }
  const std::int64_t ended = MonotonicMicroseconds();
  std::ofstream out(folder + "/rows" + std::to_string(parity));
  for (const auto& [rid, r] : model.rows) out << r.Text() << "\n";
  out.close();
  testing::ReplyToTest("done " + std::to_string(model.rows.size()) + " " + std::to_string(retries) +
                       " " + std::to_string(started) + " " + std::to_string(ended));
  return 0;
}

[[maybe_unused]] const bool kIsModelHelper =
    testing::RunAsHelper("--cursor-model-helper", 4, RunModelHelper);

class CursorModelPrograms : public ::testing::Test {
 protected:
  // Runs two programs against one new table and returns the model of the
  // rows they both kept; the table is left closed.
  TModel RunTwoPrograms(int operations, bool requireOverlap) {
    {
      TTableSession s(folder_.engine, folder_.dir.Path());
      s.Close(s.Create(kTable, ModelDefinition("")));
    }
    std::vector<std::unique_ptr<testing::TChildProcess>> programs;
    for (int parity = 0; parity < 2; ++parity) {
      programs.push_back(std::make_unique<testing::TChildProcess>(
          "--cursor-model-helper",
          std::vector<std::string>{folder_.dir.Path(), std::to_string(100 + parity),
                                   std::to_string(parity), std::to_string(operations)}));
    }
    for (auto& p : programs) EXPECT_EQ(p->ReadLine(), "ready");
    for (auto& p : programs) p->Send("go");
    TModel model;
    std::int64_t start[2] = {0, 0}, end[2] = {0, 0};
    for (int parity = 0; parity < 2; ++parity) {
      const std::string answer = programs[static_cast<std::size_t>(parity)]->ReadLine(240000);
      EXPECT_EQ(answer.substr(0, 5), "done ") << "program " << parity << ": " << answer;
      std::istringstream fields(answer.substr(std::min<std::size_t>(5, answer.size())));
      int rows = 0, retries = 0;
      fields >> rows >> retries >> start[parity] >> end[parity];
      std::ifstream in(folder_.Path("rows" + std::to_string(parity)));
      std::string line;
      while (std::getline(in, line)) model.Add(TRow::Parse(line));
    }
    // The programs' changes overlapped in time, or the run shows nothing
    // about changes made at once. (A short run may not overlap.)
    if (requireOverlap) {
      EXPECT_LT(start[0], end[1]);
      EXPECT_LT(start[1], end[0]);
    }
    return model;
  }
  TTableFolder folder_;
};

TEST_F(CursorModelPrograms, TwoProgramsChangingOneTableLeaveExactlyTheRecordsTheyKept) {
  const TModel model = RunTwoPrograms(1500, true);
  ASSERT_FALSE(model.rows.empty());
  TTableSession s(folder_.engine, folder_.dir.Path());
  TTableRequest request;
  request.name = kTable;
  TDataCursor cursor(*s.directory, request);
  std::mt19937 random(7);
  EXPECT_EQ(Mismatches(cursor, model, random), "");
  // The table's own verify, as the tool runs it, finds nothing.
  InstallIndexCheck(cursor.Table());
  std::vector<std::string> messages;
  TTableProgress progress;
  progress.message = [&](const std::string& m) { messages.push_back(m); };
  EXPECT_TRUE(cursor.Table().VerifyTable(progress)) << ::testing::PrintToString(messages);
}

TEST_F(CursorModelPrograms, TheComparisonFindsARecordThatNeitherProgramKept) {
  // Control: the same run, then one record more written past the cursor
  // (no keys). The comparison above must see it, or it proves nothing.
  const TModel model = RunTwoPrograms(150, false);
  TTableSession s(folder_.engine, folder_.dir.Path());
  TDataTable& table = s.Open(kTable);
  TDataFile& data = table.DataFile();
  std::vector<std::uint8_t> image = data.NewRecordImage();
  SetFieldValue(*table.FieldByNumber(kId), image.data(), TFieldValue::OfInteger(999999),
                table.LocaleID());
  table.WriteLock();
  data.InsertRecord(image);
  table.FlushTable({.dataHeader = true});
  table.WriteUnlock();
  s.Close(table);
  TTableRequest request;
  request.name = kTable;
  TDataCursor cursor(*s.directory, request);
  std::mt19937 random(7);
  const std::string problems = Mismatches(cursor, model, random);
  EXPECT_NE(problems.find("table record count"), std::string::npos) << problems;
  EXPECT_NE(problems.find("index check failed"), std::string::npos) << problems;
}

}  // namespace
}  // namespace vorezi
