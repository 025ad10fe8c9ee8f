// Power loss during changes: the file seam records every write, length
// change, sync, rename and deletion of a run of changes to a table (rows
// with memo values, updates and deletions, under a secondary index), and
// the test builds the states of the table's files that losing power at each
// point of the run could leave: what was synced stays, what came after it
// reached the disk whole, not at all, in part and in another order, or torn
// at a sector boundary. Every state must open, or be made sound by
// `vorezi repair`; no row that no unfinished change touched may read
// differently; and with ForceBufferFlush on, no change that had returned
// may be lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/TDataCursor.h"
#include "engine/sql/TSqlStatement.h"
#include "engine/files/FileJournal.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TableTestSupport.h"
#include "tools/vorezi/ToolTestSupport.h"

namespace vorezi::tool {
namespace {

using TFiles = std::map<std::string, std::string>;  // file name in the folder -> bytes
using TRows = std::map<int, std::pair<std::string, std::string>>;  // Id -> Name, Note

constexpr std::size_t kSector = 512;

TFiles ReadFolder(const std::string& folder) {
  TFiles files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = testing::ReadBytes(entry.path().string());
  }
  return files;
}

void WriteFolder(const std::string& folder, const TFiles& files) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove(entry.path());
  for (const auto& [name, bytes] : files) testing::WriteBytes(folder + "/" + name, bytes);
}

void Apply(std::string& content, const TFileChange& change, std::size_t keep = std::string::npos) {
  if (change.kind == TFileChange::TKind::Truncate) {
    content.resize(static_cast<std::size_t>(change.offset));
    return;
  }
  const std::size_t offset = static_cast<std::size_t>(change.offset);
  const std::size_t length = std::min(keep, change.bytes.size());
  if (content.size() < offset + length) content.resize(offset + length, '\0');
  std::copy_n(change.bytes.begin(), length, content.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The files as the disk holds them at a point of the journal: names as the
// last rename or deletion left them, each file's bytes as of its last sync,
// and the writes and truncations since then, which a power loss may or may
// not have let reach the disk.
class TDisk {
 public:
  explicit TDisk(const TFiles& start) {
    for (const auto& [name, bytes] : start) {
      names_[name] = files_.size();
      files_.push_back({bytes, {}});
    }
  }

  void Take(const TFileChange& change, std::size_t index, const std::string& name,
            const std::string& target) {
    switch (change.kind) {
      case TFileChange::TKind::Create:
        names_[name] = files_.size();
        files_.push_back({});
        break;
      case TFileChange::TKind::Write:
      case TFileChange::TKind::Truncate:
        files_[names_.at(name)].pending.push_back(index);
        break;
      case TFileChange::TKind::Sync: {
        TFile& file = files_[names_.at(name)];
        for (std::size_t p : file.pending) Apply(file.synced, (*journal_)[p]);
        file.pending.clear();
        break;
      }
      case TFileChange::TKind::Rename:
      case TFileChange::TKind::Replace:
        names_[target] = names_.at(name);
        names_.erase(name);
        break;
      case TFileChange::TKind::Delete:
        names_.erase(name);
        break;
    }
  }

  void SetJournal(const std::vector<TFileChange>* journal) { journal_ = journal; }

  // The changes not yet synced, in the order made.
  std::vector<std::size_t> Pending() const {
    std::vector<std::size_t> all;
    for (const auto& [name, file] : names_)
      all.insert(all.end(), files_[file].pending.begin(), files_[file].pending.end());
    std::sort(all.begin(), all.end());
    return all;
  }

  // The files when of the pending changes `reached` got to the disk, in
  // that order; `tornAt`, when given, is a change of which only the first
  // `tornBytes` bytes did.
  TFiles State(const std::vector<std::size_t>& reached, std::optional<std::size_t> tornAt = {},
               std::size_t tornBytes = 0) const {
    std::map<std::size_t, std::string> contents;
    for (const auto& [name, file] : names_) contents[file] = files_[file].synced;
    std::map<std::size_t, std::size_t> fileOf;
    for (const auto& [name, file] : names_) {
      for (std::size_t p : files_[file].pending) fileOf[p] = file;
    }
    for (std::size_t p : reached) {
      Apply(contents[fileOf.at(p)], (*journal_)[p], tornAt == p ? tornBytes : std::string::npos);
    }
    TFiles files;
    for (const auto& [name, file] : names_) files[name] = contents[file];
    return files;
  }

 private:
  struct TFile {
    std::string synced;
    std::vector<std::size_t> pending;
  };
  std::map<std::string, std::size_t> names_;
  std::vector<TFile> files_;
  const std::vector<TFileChange>* journal_ = nullptr;
};

struct TStep {
  std::string text;
  std::set<int> touched;  // the rows it inserts, changes or deletes
};

struct TRun {
  TFiles start;
  std::vector<TFileChange> journal;
  std::vector<std::size_t> returned;  // per step: journal entries when it had returned
  std::vector<TRows> after;           // per step: the rows once it had returned
  TRows before;
  std::vector<TStep> steps;
};

std::string Note(int id) {
  // Some memo values stay in the record, longer ones go to the BLOB file.
  return id % 3 == 0 ? std::string(700 + id * 37, static_cast<char>('a' + id % 26))
                     : "short note " + std::to_string(id);
}

// Makes the table, then runs the steps with the journal on.
TRun Record(const std::string& folder, bool forceFlush) {
  TRun run;
  testing::TTableFolder engineFolder;
  {
    testing::TTableSession session(engineFolder.engine, folder);
    for (const char* text :
         {"create table log (Id integer primary key, Name varchar(20), Note memo)",
          "create index ByName on log (Name)"}) {
      TSqlStatement(*session.directory, text).Execute();
    }
    for (int id = 1; id <= 6; ++id) {
      const std::string name = "start " + std::to_string(id);
      TSqlStatement(*session.directory, "insert into log values (" + std::to_string(id) + ", '" +
                                            name + "', '" + Note(id) + "')")
          .Execute();
      run.before[id] = {name, Note(id)};
    }
  }
  run.start = ReadFolder(folder);
  TRows rows = run.before;
  for (int id = 10; id < 30; ++id) {
    const std::string name = "n" + std::to_string((id * 7) % 23);
    run.steps.push_back(
        {"insert into log values (" + std::to_string(id) + ", '" + name + "', '" + Note(id) + "')",
         {id}});
    if (id % 4 == 0) {
      run.steps.push_back({"update log set Name = 'changed', Note = '" + Note(id + 1) +
                               "' where Id = " + std::to_string(id - 2),
                           {id - 2}});
    }
    if (id % 5 == 0)
      run.steps.push_back({"delete from log where Id = " + std::to_string(id - 7), {id - 7}});
  }
  run.steps.push_back({"update log set Name = 'early' where Id = 2", {2}});
  {
    testing::TTableSession session(engineFolder.engine, folder);
    session.session.SetForceBufferFlush(forceFlush);
    TFileJournal::Start();
    for (const TStep& step : run.steps) {
      TSqlStatement(*session.directory, step.text).Execute();
      const int id = *step.touched.begin();
      if (step.text.rfind("insert", 0) == 0) {
        const std::size_t quote = step.text.find('\'');
        rows[id] = {step.text.substr(quote + 1, step.text.find('\'', quote + 1) - quote - 1),
                    Note(id)};
      } else if (step.text.rfind("delete", 0) == 0) {
        rows.erase(id);
      } else if (rows.count(id) > 0) {
        const bool renamed = step.text.find("'changed'") != std::string::npos;
        rows[id] = renamed ? std::pair(std::string("changed"), Note(id + 3))
                           : std::pair(std::string("early"), rows[id].second);
      }
      run.returned.push_back(TFileJournal::Count());
      run.after.push_back(rows);
    }
  }
  run.journal = TFileJournal::Stop();
  return run;
}

TRows ReadRows(const std::string& table, std::string& why) {
  const Result dump = RunTool({"dump", table, "--format", "json"});
  TRows rows;
  if (dump.status != 0) {
    why = "dump: " + dump.err;
    return rows;
  }
  std::istringstream lines(dump.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json row = nlohmann::json::parse(line);
    // A record an unfinished insert had only begun to write (its key not
    // yet there) is kept by repair as the rest of it reads; it is none of
    // the rows compared.
    if (row.at("Id").is_null()) continue;
    rows[row.at("Id").get<int>()] = {
        row.at("Name").is_null() ? "" : row.at("Name").get<std::string>(),
        row.at("Note").is_null() ? "" : row.at("Note").get<std::string>()};
  }
  return rows;
}

struct TTally {
  int states = 0, sound = 0, repaired = 0;
  std::vector<std::string> faults;
};

// Checks one crash state: it opens sound or repair makes it so, and the
// rows `kept` (all but those unfinished changes touched) read as `expected`
// says.
void Check(const std::string& folder, const TFiles& files, const TRows& expected,
           const std::set<int>& unsettled, const std::string& label, TTally& tally) {
  ++tally.states;
  WriteFolder(folder, files);
  const std::string table = folder + "/log";
  const Result verify = RunTool({"verify", table});
  if (verify.status == 0) {
    ++tally.sound;
  } else {
    const Result repair = RunTool({"repair", table});
    const Result again = RunTool({"verify", table});
    if (again.status != 0) {
      tally.faults.push_back(label + ": not sound after repair (" + std::to_string(repair.status) +
                             "): " + repair.out + repair.err + again.out + again.err);
      return;
    }
    ++tally.repaired;
  }
  std::string why;
  const TRows rows = ReadRows(table, why);
  if (!why.empty()) {
    tally.faults.push_back(label + ": " + why);
    return;
  }
  std::set<int> ids;
  for (const auto& [id, row] : expected) ids.insert(id);
  for (const auto& [id, row] : rows) ids.insert(id);
  for (int id : ids) {
    if (unsettled.count(id) > 0) continue;
    const auto want = expected.find(id);
    const auto have = rows.find(id);
    if (want == expected.end() || have == rows.end() || want->second != have->second) {
      tally.faults.push_back(label + ": row " + std::to_string(id) +
                             (want == expected.end() ? " is back"
                              : have == rows.end()   ? " is lost"
                                                     : " reads differently"));
      return;
    }
  }
}

void Campaign(bool forceFlush) {
  testing::TTempDir runFolder, stateFolder;
  const TRun run = Record(runFolder.Path(), forceFlush);
  const std::string prefix = runFolder.Path() + "/";
  // Only changes to the table's folder count; names become the folder's.
  std::vector<TFileChange> journal;
  for (const TFileChange& c : run.journal) {
    if (c.name.rfind(prefix, 0) != 0) continue;
    TFileChange local = c;
    local.name = c.name.substr(prefix.size());
    if (!c.target.empty()) local.target = c.target.substr(prefix.size());
    journal.push_back(std::move(local));
  }
  std::vector<std::size_t> returned;  // mapped to the local journal
  {
    std::size_t local = 0, seen = 0;
    for (std::size_t r : run.returned) {
      for (; seen < r; ++seen) local += run.journal[seen].name.rfind(prefix, 0) == 0;
      returned.push_back(local);
    }
  }
  ASSERT_FALSE(journal.empty());
  const std::size_t syncs = static_cast<std::size_t>(
      std::count_if(journal.begin(), journal.end(),
                    [](const TFileChange& c) { return c.kind == TFileChange::TKind::Sync; }));
  if (forceFlush) {
    EXPECT_GE(syncs, run.steps.size()) << "every change syncs before it returns";
  }

  TDisk disk(run.start);
  disk.SetJournal(&journal);
  std::mt19937 random(20261213);
  TTally tally;
  for (std::size_t cut = 0; cut <= journal.size(); ++cut) {
    if (cut > 0)
      disk.Take(journal[cut - 1], cut - 1, journal[cut - 1].name, journal[cut - 1].target);
    // The steps that had returned by this point; with syncs on, their rows
    // are promised, else only the rows before the run that no step touched.
    std::size_t done = 0;
    while (done < returned.size() && returned[done] <= cut) ++done;
    const std::size_t promised = forceFlush ? done : 0;
    const TRows& expected = promised == 0 ? run.before : run.after[promised - 1];
    std::set<int> unsettled;
    for (std::size_t s = promised; s < run.steps.size(); ++s) {
      unsettled.insert(run.steps[s].touched.begin(), run.steps[s].touched.end());
    }
    const std::vector<std::size_t> pending = disk.Pending();
    const std::string at =
        (forceFlush ? "synced run, cut " : "unsynced run, cut ") + std::to_string(cut);
    Check(stateFolder.Path(), disk.State(pending), expected, unsettled, at + " all written", tally);
    if (pending.empty()) continue;
    Check(stateFolder.Path(), disk.State({}), expected, unsettled, at + " none written", tally);
    const TFileChange& last = journal[pending.back()];
    if (last.kind == TFileChange::TKind::Write && last.bytes.size() > kSector) {
      const std::size_t torn = kSector - static_cast<std::size_t>(last.offset) % kSector;
      Check(stateFolder.Path(), disk.State(pending, pending.back(), torn), expected, unsettled,
            at + " last write torn", tally);
    }
    std::vector<std::size_t> some;
    for (std::size_t p : pending) {
      if (random() % 2 == 0) some.push_back(p);
    }
    std::shuffle(some.begin(), some.end(), random);
    Check(stateFolder.Path(), disk.State(some), expected, unsettled,
          at + " some written, reordered", tally);
  }
  std::cout << (forceFlush ? "with" : "without") << " ForceBufferFlush: " << journal.size()
            << " file changes, " << tally.states << " crash states: " << tally.sound
            << " opened sound, " << tally.repaired << " sound after repair, " << tally.faults.size()
            << " faults\n";
  for (std::size_t i = 0; i < std::min<std::size_t>(tally.faults.size(), 10); ++i)
    ADD_FAILURE() << tally.faults[i];
}

TEST(PowerLossCampaign, WithForcedFlushesNoReturnedChangeIsLost) { Campaign(true); }

TEST(PowerLossCampaign, WithoutForcedFlushesEveryStateOpensOrIsRepaired) { Campaign(false); }

}  // namespace
}  // namespace vorezi::tool
