// Backup and restore of a folder: tables come back equal to the originals,
// raw and compressed, plain and encrypted; the header reads back; damaged
// backups, tables in use and a restoring program that is killed leave no
// table behind that does not open.
#include "engine/table/TDatabaseBackup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/data/FieldDateTime.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/TableFormatCheck.h"
#include "engine/testing/TableTestSupport.h"
#include "platform/SystemServices.h"

namespace vorezi {
namespace {

using testing::FileExists;
using testing::InsertIndexed;
using testing::PeopleDefinition;
using testing::PeopleNames;
using testing::ReadBytes;
using testing::TTableFolder;
using testing::TTableSession;
using testing::TTempDir;
using testing::WriteBytes;

// A table of `count` people named prefix + number, in reverse name order so
// that the indexes differ from the slot order.
void MakeTable(TTableSession& s, const std::string& name, int count,
               const std::string& prefix = "P", const std::string& password = {}) {
  TDataTable& t = s.Create(name, PeopleDefinition(password));
  for (int i = count; i > 0; --i) InsertIndexed(t, prefix + std::to_string(i), i);
  s.Close(t);
}

std::vector<std::string> NamesOf(TTableSession& s, const std::string& table) {
  TDataTable& t = s.Open(table);
  std::vector<std::string> names = PeopleNames(t);
  s.Close(t);
  return names;
}

struct TLog {
  std::vector<std::string> lines;
  TBackupCallbacks callbacks;
  TLog() {
    callbacks.log = [this](const std::string& line) { lines.push_back(line); };
  }
  const std::string& Last() const { return lines.back(); }
};

// Log lines without the times that end the first and the last line.
std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    const std::size_t at = line.find(" at ");
    if (at != std::string::npos) line.erase(at);
  }
  return lines;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Files of the folder with one of the table extensions or the restore
// suffix.
std::vector<std::string> TableFiles(const std::string& folder) {
  std::vector<std::string> found;
  TTableFolder probe;
  for (const std::string& name :
       TFileRegistry::Of(probe.engine).ListFiles(folder + "/*", false, true)) {
    for (const char* ending : {".dat", ".idx", ".blb", kRestoreSuffix}) {
      const std::string e = ending;
      if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
        found.push_back(name);
    }
  }
  return found;
}

// Every table that the folder lists opens and passes the format checker.
void ExpectEveryListedTableSound(TDataEngine& engine, const std::string& folder,
                                 const std::string& password = {}) {
  TTableSession s(engine, folder);
  if (!password.empty()) s.session.AddPassword(password);
  for (const std::string& name : s.directory->GetTableNames()) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(s.Close(s.Open(name)));
    const testing::TTableFormatReport report = testing::CheckTableFormat(
        folder + "/" + name + ".dat", folder + "/" + name + ".idx", password);
    EXPECT_TRUE(report.Sound()) << (report.faults.empty() ? "" : report.faults.front());
  }
}

// The log lines of a backup or restore of "people" and "staff" from the
// folder of f, without times.
std::vector<std::string> ExpectedLog(const TTableFolder& f, const std::string& noun,
                                     const std::string& verb, const std::string& index,
                                     const std::string& backup, const std::string& fileDone,
                                     const std::string& database = {}) {
  const std::string db = database.empty() ? f.dir.Path() : database;
  std::vector<std::string> lines = {noun + " of database " + db + " started",
                                    "Backup file " + backup + fileDone};
  for (const std::string table : {"people", "staff"}) {
    lines.push_back("Starting " + Lowered(noun) + " of table " + table);
    lines.push_back(verb + " table " + table + " (data) " +
                    std::to_string(ReadBytes(f.Path(table + ".dat")).size()) + " bytes");
    lines.push_back(verb + " table " + table + " (" + index + ") " +
                    std::to_string(ReadBytes(f.Path(table + ".idx")).size()) + " bytes");
    lines.push_back(noun + " of table " + table + " completed");
  }
  lines.push_back(noun + " of database " + db + " completed");
  return lines;
}

struct TRoundTripCase {
  const char* label;
  std::string password;
  int level;
};

class BackupRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(BackupRoundTrip, RestoredTablesEqualTheOriginals) {
  const TRoundTripCase& c = GetParam();
  TTableFolder f;
  TTempDir target;
  {
    TTableSession s(f.engine, f.dir.Path());
    if (!c.password.empty()) s.session.AddPassword(c.password);
    // More than one copy chunk, so that a compressed stream has several.
    MakeTable(s, "people", 3000, "P", c.password);
    MakeTable(s, "staff", 3, "S", c.password);
  }
  {
    // The target holds an older "people" that the restore replaces.
    TTableSession t(f.engine, target.Path());
    if (!c.password.empty()) t.session.AddPassword(c.password);
    MakeTable(t, "people", 2, "Old", c.password);
  }
  const std::string backup = f.Path("db.vbk");
  TLog log;
  {
    TTableSession s(f.engine, f.dir.Path());
    if (!c.password.empty()) s.session.AddPassword(c.password);
    ASSERT_TRUE(BackupDatabase(*s.directory, backup, {}, "nightly", c.level, log.callbacks))
        << log.Last();
  }
  EXPECT_EQ(WithoutTimes(log.lines),
            ExpectedLog(f, "Backup", "Backing up", "index", backup, " created"));
  if (c.level > 0 && c.password.empty()) {
    EXPECT_LT(ReadBytes(backup).size(), ReadBytes(f.Path("people.dat")).size());
  }

  TLog restoreLog;
  TTableSession t(f.engine, target.Path());
  if (!c.password.empty()) t.session.AddPassword(c.password);
  ASSERT_TRUE(RestoreDatabase(*t.directory, backup, {}, restoreLog.callbacks)) << restoreLog.Last();
  EXPECT_EQ(WithoutTimes(restoreLog.lines),
            ExpectedLog(f, "Restore", "Restoring", "indexes", backup, " read", target.Path()));
  for (const char* file : {"people.dat", "people.idx", "staff.dat", "staff.idx"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(ReadBytes(f.Path(file)) == ReadBytes(target / file));
  }
  TTableSession s(f.engine, f.dir.Path());
  if (!c.password.empty()) s.session.AddPassword(c.password);
  for (const char* table : {"people", "staff"}) {
    EXPECT_EQ(NamesOf(t, table), NamesOf(s, table));
  }
  EXPECT_EQ(NamesOf(t, "people").size(), 3000u);
  ExpectEveryListedTableSound(f.engine, target.Path(), c.password);
  const testing::TTableFormatReport report =
      testing::CheckTableFormat(target / "people.dat", target / "people.idx", c.password);
  EXPECT_EQ(report.liveRecords, 3000u);
  ASSERT_NE(report.Index(1), nullptr);
  EXPECT_TRUE(TableFiles(target.Path()) ==
              (std::vector<std::string>{"people.dat", "people.idx", "staff.dat", "staff.idx"}));
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, BackupRoundTrip,
                         ::testing::Values(TRoundTripCase{"PlainRaw", "", 0},
                                           TRoundTripCase{"PlainCompressed", "", 6},
                                           TRoundTripCase{"EncryptedRaw", "secret", 0},
                                           TRoundTripCase{"EncryptedCompressed", "secret", 6}),
                         [](const ::testing::TestParamInfo<TRoundTripCase>& info) {
                           return info.param.label;
                         });

// A backup of "people" (3000 records) and "staff" (3) in a scratch folder.
struct TBackedUp {
  TTableFolder f;
  std::string backup = f.Path("db.vbk");
  explicit TBackedUp(int level = 6) {
    TTableSession s(f.engine, f.dir.Path());
    MakeTable(s, "people", 3000);
    MakeTable(s, "staff", 3, "S");
    TLog log;
    if (!BackupDatabase(*s.directory, backup, {}, "weekly", level, log.callbacks)) {
      throw std::runtime_error(log.Last());
    }
  }
};

TEST(BackupInfo, ReadsWhatTheBackupWroteAndRefusesAForeignSignature) {
  TBackedUp b;
  TBackupInfo info;
  ASSERT_TRUE(ReadBackupInfo(b.f.engine, b.backup, info));
  EXPECT_EQ(info.formatNumber, kBackupFormatNumber);
  EXPECT_EQ(info.description, "weekly");
  EXPECT_EQ(info.tables, (std::vector<std::string>{"people", "staff"}));
  // The time is the plain local date-time: days since 1899-12-30, at byte
  // 24 after the signature digest and the format number.
  const TLocalNow now = LocalNow();
  const double plainNow = static_cast<double>(now.day - 693594) + now.msec / 86400000.0;
  EXPECT_NEAR(info.backupTime, plainNow, 1.0 / 24);
  const std::string today =
      FormatTimestampText(static_cast<double>(now.day) * kMillisecondsPerDay + now.msec)
          .substr(0, 10);
  EXPECT_EQ(BackupTimeText(info.backupTime).substr(0, 10), today);
  std::string bytes = ReadBytes(b.backup);
  double stored = 0;
  std::memcpy(&stored, bytes.data() + 24, 8);
  EXPECT_NEAR(stored, plainNow, 1.0 / 24);
  // A time written with the data header's LastUpdated bias reads as the
  // date-time it stands for.
  const double biased = stored - 693594.0;
  std::memcpy(bytes.data() + 24, &biased, 8);
  WriteBytes(b.backup, bytes);
  TBackupInfo old;
  ASSERT_TRUE(ReadBackupInfo(b.f.engine, b.backup, old));
  EXPECT_DOUBLE_EQ(old.backupTime, stored);
  EXPECT_EQ(BackupTimeText(old.backupTime).substr(0, 10), today);

  // An engine under another signature still reads backups made under the
  // default one, but not those of a third.
  TDataEngine site;
  site.SetSignature("site signature");
  site.Start();
  EXPECT_TRUE(ReadBackupInfo(site, b.backup, info));
  TTableFolder other;
  {
    TDataEngine third;
    third.SetSignature("third");
    third.Start();
    TTableSession s(third, other.dir.Path());
    MakeTable(s, "people", 1);
    TLog log;
    ASSERT_TRUE(BackupDatabase(*s.directory, other.Path("third.vbk"), {}, "", 0, log.callbacks));
  }
  EXPECT_FALSE(ReadBackupInfo(site, other.Path("third.vbk"), info));
  TTempDir target;
  TTableSession t(site, target.Path());
  TLog log;
  EXPECT_FALSE(RestoreDatabase(*t.directory, other.Path("third.vbk"), {}, log.callbacks));
  EXPECT_NE(log.Last().find("12036"), std::string::npos) << log.Last();
  EXPECT_FALSE(ReadBackupInfo(site, other.Path("missing.vbk"), info));
}

// Offsets in the backup of TBackedUp: the header, then people's data file
// name, BLOB count and size.
struct TLayout {
  std::size_t header = 16 + 8 + 8 + 1 + 6 + 4 + (1 + 6) + (1 + 5);
  std::size_t peopleDataSize = header + 1 + 10 + 4;
  std::size_t peopleDataStream = peopleDataSize + 8;
};

void PutInt64(std::string& bytes, std::size_t at, std::int64_t value) {
  for (int i = 0; i < 8; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

TEST(RestoreDatabase, DamagedBackupFailsCleanlyAndLeavesNoTableFile) {
  TBackedUp b;
  const std::string good = ReadBytes(b.backup);
  const TLayout at;
  ASSERT_EQ(good.substr(at.header + 1, 10), "people.dat");
  struct TDamage {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  const std::vector<TDamage> damages = {
      {"cut inside the digest", [](std::string& s) { s.resize(10); }},
      {"cut inside the table names", [&](std::string& s) { s.resize(at.header - 3); }},
      {"cut inside the data stream", [&](std::string& s) { s.resize(at.peopleDataStream + 40); }},
      {"cut inside the last table's index stream", [](std::string& s) { s.resize(s.size() - 5); }},
      {"flipped byte in a compressed chunk",
       [&](std::string& s) { s[at.peopleDataStream + 17 + 4 + 300] ^= 0x5A; }},
      {"huge data size",
       [&](std::string& s) { PutInt64(s, at.peopleDataSize, std::int64_t{1} << 61); }},
      {"size larger than the stream holds",
       [&](std::string& s) { PutInt64(s, at.peopleDataSize, 10 * std::int64_t{65528}); }},
      {"huge table count", [&](std::string& s) { s[at.header - 14] = '\x7f'; }},
      {"negative table count", [&](std::string& s) { s[at.header - 14] = '\x80'; }},
      {"table name with a folder", [&](std::string& s) { s[at.header - 13 + 2] = '/'; }},
  };
  for (const TDamage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bytes = good;
    d.apply(bytes);
    WriteBytes(b.backup, bytes);
    TTempDir target;
    TTableSession t(b.f.engine, target.Path());
    TLog log;
    EXPECT_FALSE(RestoreDatabase(*t.directory, b.backup, {}, log.callbacks));
    EXPECT_EQ(log.Last().rfind("Error during restore of database " + target.Path() + " - ", 0), 0u)
        << log.Last();
    EXPECT_TRUE(TableFiles(target.Path()).empty());
  }
}

TEST(RestoreDatabase, TableOpenElsewhereFailsWith11013AndChangesNothing) {
  TBackedUp b;
  TTempDir target;
  {
    TTableSession t(b.f.engine, target.Path());
    MakeTable(t, "staff", 2, "Old");
  }
  const std::string before = ReadBytes(target / "staff.dat");
  TTableSession other(b.f.engine, target.Path());
  TDataTable& held = other.Open("staff");
  TTableSession t(b.f.engine, target.Path());
  TLog log;
  EXPECT_FALSE(RestoreDatabase(*t.directory, b.backup, {}, log.callbacks));
  EXPECT_NE(log.Last().find("11013"), std::string::npos) << log.Last();
  // "people" comes first in the backup and was free: it is not restored
  // either.
  EXPECT_TRUE(TableFiles(target.Path()) == (std::vector<std::string>{"staff.dat", "staff.idx"}));
  EXPECT_TRUE(ReadBytes(target / "staff.dat") == before);
  other.Close(held);
  // Only the tables asked for.
  ASSERT_TRUE(RestoreDatabase(*t.directory, b.backup, {"STAFF"}, log.callbacks)) << log.Last();
  EXPECT_EQ(NamesOf(t, "staff"), (std::vector<std::string>{"S3", "S2", "S1"}));
  EXPECT_FALSE(FileExists(target / "people.dat"));
  EXPECT_FALSE(RestoreDatabase(*t.directory, b.backup, {"nobody"}, log.callbacks));
}

// Another program: "hold BACKUP FOLDER" keeps the folder's "staff" open;
// "restore BACKUP FOLDER" restores the backup into the folder, reporting
// each progress step and waiting for a line before it goes on.
const bool kIsBackupHelper =
    testing::RunAsHelper("--backup-helper", 3, [](const std::vector<std::string>& args) {
      TDataEngine engine;
      engine.Start();
      TTableSession s(engine, args[4]);
      auto waitLine = [] {
        char c;
        while (::read(0, &c, 1) == 1) {
          if (c == '\n') return true;
        }
        return false;
      };
      if (args[2] == "hold") {
        TDataTable& table = s.Open("staff");
        testing::ReplyToTest("holding");
        waitLine();
        s.Close(table);
        return 0;
      }
      TBackupCallbacks callbacks;
      callbacks.progressStep = 1;
      callbacks.progress = [&](const std::string& file, int percent) {
        testing::ReplyToTest("progress " + file + " " + std::to_string(percent));
        waitLine();
      };
      testing::ReplyToTest(RestoreDatabase(*s.directory, args[3], {}, callbacks) ? "done"
                                                                                 : "failed");
      return 0;
    });

TEST(RestoreDatabase, TableOpenInAnotherProgramFailsWith11013) {
  TBackedUp b;
  TTempDir target;
  {
    TTableSession t(b.f.engine, target.Path());
    MakeTable(t, "staff", 2, "Old");
  }
  testing::TChildProcess other("--backup-helper", {"hold", b.backup, target.Path()});
  ASSERT_EQ(other.ReadLine(), "holding");
  TTableSession t(b.f.engine, target.Path());
  TLog log;
  EXPECT_FALSE(RestoreDatabase(*t.directory, b.backup, {}, log.callbacks));
  EXPECT_NE(log.Last().find("11013"), std::string::npos) << log.Last();
  EXPECT_EQ(NamesOf(t, "staff"), (std::vector<std::string>{"Old2", "Old1"}));
  other.Send("");
  other.Finish();
  EXPECT_TRUE(RestoreDatabase(*t.directory, b.backup, {}, log.callbacks)) << log.Last();
}

TEST(RestoreDatabase, KilledRestoreLeavesOnlyTablesThatOpen) {
  TBackedUp b(0);
  struct TKillPoint {
    const char* file;
    int percent;
  };
  // The tables move into place only once every file is whole: a kill at
  // any of these points leaves the old "staff" and nothing else.
  const std::vector<TKillPoint> points = {
      {"people.dat", 0}, {"people.dat", 50}, {"people.idx", 1},
      {"staff.dat", 0},  {"staff.idx", 100},
  };
  for (const TKillPoint& p : points) {
    SCOPED_TRACE(std::string(p.file) + " " + std::to_string(p.percent));
    TTempDir target;
    {
      TTableSession t(b.f.engine, target.Path());
      MakeTable(t, "staff", 2, "Old");
    }
    testing::TChildProcess child("--backup-helper", {"restore", b.backup, target.Path()});
    const std::string prefix = "progress " + (target / p.file) + " ";
    bool killed = false;
    for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine()) {
      if (line.rfind(prefix, 0) == 0 && std::stoi(line.substr(prefix.size())) >= p.percent) {
        child.Kill();
        killed = true;
        break;
      }
      child.Send("");
    }
    ASSERT_TRUE(killed);
    ExpectEveryListedTableSound(b.f.engine, target.Path());
    {
      TTableSession t(b.f.engine, target.Path());
      EXPECT_EQ(t.directory->GetTableNames(), std::vector<std::string>{"staff"});
      EXPECT_EQ(NamesOf(t, "staff"), (std::vector<std::string>{"Old2", "Old1"}));
      // A later restore finishes the job and clears what was left.
      TLog log;
      ASSERT_TRUE(RestoreDatabase(*t.directory, b.backup, {}, log.callbacks)) << log.Last();
      EXPECT_EQ(NamesOf(t, "staff"), (std::vector<std::string>{"S3", "S2", "S1"}));
    }
    EXPECT_TRUE(TableFiles(target.Path()) ==
                (std::vector<std::string>{"people.dat", "people.idx", "staff.dat", "staff.idx"}));
  }
}

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names = plat::ListFolder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupDatabase, FailureKeepsAnEarlierBackupAndLeavesNoNewFile) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  MakeTable(s, "people", 3);
  TLog log;
  EXPECT_FALSE(
      BackupDatabase(*s.directory, f.Path("db.vbk"), {"people", "absent"}, "", 0, log.callbacks));
  EXPECT_FALSE(FileExists(f.Path("db.vbk")));
  EXPECT_EQ(log.Last().rfind("Error during backup of database " + f.dir.Path() + " - ", 0), 0u)
      << log.Last();
  // The lock was let go: a second backup gets it.
  EXPECT_TRUE(BackupDatabase(*s.directory, f.Path("db.vbk"), {"people"}, "", 0, log.callbacks))
      << log.Last();
  const std::vector<std::string> files = FolderNames(f.dir.Path());
  const std::string earlier = ReadBytes(f.Path("db.vbk"));
  // A failing backup under the same name leaves the earlier one whole and
  // no file of its own.
  EXPECT_FALSE(
      BackupDatabase(*s.directory, f.Path("db.vbk"), {"people", "absent"}, "", 0, log.callbacks));
  EXPECT_TRUE(ReadBytes(f.Path("db.vbk")) == earlier);
  EXPECT_EQ(FolderNames(f.dir.Path()), files);
  // One that succeeds replaces it.
  EXPECT_TRUE(
      BackupDatabase(*s.directory, f.Path("db.vbk"), {"people"}, "second", 0, log.callbacks))
      << log.Last();
  TBackupInfo info;
  ASSERT_TRUE(ReadBackupInfo(f.engine, f.Path("db.vbk"), info));
  EXPECT_EQ(info.description, "second");
  EXPECT_EQ(FolderNames(f.dir.Path()), files);
}

// A writer that ended between writing records and the header leaves whole
// record slots beyond the header's count. The backup takes the table its
// header describes and the other tables whole, names the table and the
// slots it left out, and leaves them in the live table for repair; a file
// that ends within a slot is damage, and the backup refuses it.
TEST(BackupDatabase, RecordSlotsBeyondTheHeaderStayOutAndAreNamed) {
  TTableFolder f;
  std::int64_t recordSize = 0;
  {
    TTableSession s(f.engine, f.dir.Path());
    MakeTable(s, "people", 3);
    MakeTable(s, "staff", 2, "S");
    TDataTable& t = s.Open("people");
    recordSize = t.RecordSize();
    s.Close(t);
  }
  const std::string data = f.Path("people.dat");
  const std::string sound = ReadBytes(data);
  // Two slots: copies of the last record's slot.
  const std::string lastSlot = sound.substr(sound.size() - static_cast<std::size_t>(recordSize));
  WriteBytes(data, sound + lastSlot + lastSlot);

  TLog log;
  {
    TTableSession s(f.engine, f.dir.Path());
    ASSERT_TRUE(BackupDatabase(*s.directory, f.Path("db.vbk"), {}, "", 6, log.callbacks))
        << log.Last();
  }
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                      "Table people holds 2 record slots beyond the count in its header, left "
                      "out of the backup; repair the table to count them in"),
            log.lines.end());
  EXPECT_EQ(ReadBytes(data).size(), sound.size() + 2 * lastSlot.size());
  TTempDir target;
  TTableSession t(f.engine, target.Path());
  TLog restoreLog;
  ASSERT_TRUE(RestoreDatabase(*t.directory, f.Path("db.vbk"), {}, restoreLog.callbacks))
      << restoreLog.Last();
  EXPECT_TRUE(ReadBytes(target / "people.dat") == sound);
  EXPECT_EQ(NamesOf(t, "people").size(), 3u);
  EXPECT_EQ(NamesOf(t, "staff").size(), 2u);

  // Half a slot more: refused, naming the database's error, no backup made.
  WriteBytes(data, sound + lastSlot.substr(0, lastSlot.size() / 2));
  TTableSession s(f.engine, f.dir.Path());
  EXPECT_FALSE(BackupDatabase(*s.directory, f.Path("again.vbk"), {}, "", 6, log.callbacks));
  EXPECT_FALSE(FileExists(f.Path("again.vbk")));
  EXPECT_NE(log.Last().find("people"), std::string::npos) << log.Last();
}

// A backup stopped by the user (SIGINT in the middle of a table's copy)
// leaves neither its new file nor a changed earlier backup.
TEST(BackupDatabase, AStoppedBackupLeavesNoFileOfItsOwn) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  MakeTable(s, "people", 3);
  ASSERT_TRUE(BackupDatabase(*s.directory, f.Path("db.vbk"), {"people"}, "earlier", 0, {}));
  const std::vector<std::string> files = FolderNames(f.dir.Path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TBackupCallbacks stop;
    stop.progress = [](const std::string&, int percent) {
      if (percent > 0) ::raise(SIGINT);
    };
    BackupDatabase(*s.directory, f.Path("db.vbk"), {"people"}, "stopped", 0, stop);
    ::_exit(0);  // not reached: the signal ends the backup
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(FolderNames(f.dir.Path()), files);
  TBackupInfo info;
  ASSERT_TRUE(ReadBackupInfo(f.engine, f.Path("db.vbk"), info));
  EXPECT_EQ(info.description, "earlier");
}

// A restore stopped by the user in the middle of extracting a table leaves
// none of its half-extracted files in the folder.
TEST(BackupDatabase, AStoppedRestoreLeavesNoFileOfItsOwn) {
  TTableFolder f;
  testing::TTempDir target;
  {
    TTableSession s(f.engine, f.dir.Path());
    MakeTable(s, "people", 40);
    ASSERT_TRUE(BackupDatabase(*s.directory, f.Path("db.vbk"), {"people"}, "full", 0, {}));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TTableSession t(f.engine, target.Path());
    TBackupCallbacks stop;
    stop.progressStep = 1;
    stop.progress = [](const std::string&, int percent) {
      if (percent > 0) ::raise(SIGTERM);
    };
    RestoreDatabase(*t.directory, f.Path("db.vbk"), {}, stop);
    ::_exit(0);  // not reached: the signal ends the restore
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  for (const std::string& name : FolderNames(target.Path())) {
    EXPECT_EQ(name.find("restore"), std::string::npos) << name;
    EXPECT_EQ(name.find("people"), std::string::npos) << name;
  }
}

TEST(BackupDatabase, TargetThatIsNotARegularFileIsRefusedAndLeftAlone) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  MakeTable(s, "people", 3);
  TTempDir other;
  WriteBytes(other / "victim", "not to be touched");
  struct TCase {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* said;
  };
  const std::vector<TCase> cases = {
      {"link to a file",
       [&](const std::string& p) { std::filesystem::create_symlink(other / "victim", p); },
       "a symbolic link"},
      {"link to nothing",
       [&](const std::string& p) { std::filesystem::create_symlink(other / "new", p); },
       "a symbolic link"},
      {"named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "a named pipe"},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "a folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir place;
    const std::string target = place / "db.vbk";
    c.make(target);
    const std::vector<std::string> before = FolderNames(place.Path());
    const auto type = std::filesystem::symlink_status(target).type();
    TLog log;
    EXPECT_FALSE(BackupDatabase(*s.directory, target, {}, "", 0, log.callbacks));
    EXPECT_NE(log.Last().find(std::string("is ") + c.said + ", not a regular file"),
              std::string::npos)
        << log.Last();
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), type);
    EXPECT_EQ(FolderNames(place.Path()), before);
  }
  EXPECT_EQ(ReadBytes(other / "victim"), "not to be touched");
  EXPECT_FALSE(FileExists(other / "new"));
}

TEST(BackupDatabase, FolderWithoutATableIsAnErrorThatSaysSo) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  WriteBytes(f.Path("notes.txt"), "not a table");
  WriteBytes(f.Path("db.vbk"), "an earlier backup");
  const std::vector<std::string> before = FolderNames(f.dir.Path());
  TLog log;
  EXPECT_FALSE(BackupDatabase(*s.directory, f.Path("db.vbk"), {}, "", 0, log.callbacks));
  EXPECT_NE(log.Last().find("holds no table to back up (no file named *.dat)"), std::string::npos)
      << log.Last();
  EXPECT_EQ(ReadBytes(f.Path("db.vbk")), "an earlier backup");
  EXPECT_EQ(FolderNames(f.dir.Path()), before);
}

TEST(RestoreDatabase, ReplacesTablesOnlyWhenAskedAndLeavesNoCopyBehind) {
  TBackedUp b;
  TTempDir target;
  {
    TTableSession t(b.f.engine, target.Path());
    MakeTable(t, "staff", 2, "Old");
  }
  const std::vector<std::string> before = FolderNames(target.Path());
  const std::string data = ReadBytes(target / "staff.dat");
  TTableSession t(b.f.engine, target.Path());
  TLog log;
  TRestoreOptions keep;
  keep.replaceExisting = false;
  EXPECT_FALSE(RestoreDatabase(*t.directory, b.backup, {}, log.callbacks, keep));
  EXPECT_NE(log.Last().find("13060"), std::string::npos) << log.Last();
  EXPECT_EQ(FolderNames(target.Path()), before);
  EXPECT_TRUE(ReadBytes(target / "staff.dat") == data);
  // A table the folder lacks is restored without being asked.
  ASSERT_TRUE(RestoreDatabase(*t.directory, b.backup, {"people"}, log.callbacks, keep))
      << log.Last();

  const std::vector<std::string> restored = FolderNames(target.Path());
  EXPECT_TRUE(std::find(restored.begin(), restored.end(), "people.dat") != restored.end());

  // Replacing "staff" leaves none of its old files under any name.
  ASSERT_TRUE(RestoreDatabase(*t.directory, b.backup, {}, log.callbacks)) << log.Last();
  EXPECT_EQ(NamesOf(t, "staff"), (std::vector<std::string>{"S3", "S2", "S1"}));
  EXPECT_EQ(FolderNames(target.Path()), restored);
}

}  // namespace
}  // namespace vorezi
