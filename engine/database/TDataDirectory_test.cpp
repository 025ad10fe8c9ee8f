// Database directories: folder rules and sharing within a session, the
// catalog, the bookkeeping of table objects, and transactions on the lock
// side. Table objects here are a small stand-in that keeps the counts and
// takes its slot and transaction byte as a real table does.
#include "engine/database/TDataDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/base/TDataEngine.h"
#include "engine/base/TableFileNames.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TFileRegistry.h"
#include "engine/database/TSessionDirectories.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::TTempDir;

// What the stand-in tables did, in order ("open people", "commit phones"...).
struct TTableLog {
  // Every TStandInTable appends one entry here per real open, rename, delete, begin, commit,
  // rollback and final close, so tests compare the exact sequence through TakeCalls.
  std::vector<std::string> calls;
  std::set<std::string> failOpen;   // names whose files cannot be opened
  std::set<std::string> failBegin;  // names that cannot join a transaction
};

// TStandInTable writes no table files, but on open it takes a slot in the folder's lock file, and
// it takes and gives back its transaction byte as the tests below check.
class TStandInTable final : public TDirectoryTable {
 public:
  TStandInTable(TDataDirectory& directory, const TTableRequest& request, TTableLog& log)
      : directory_(directory), name_(request.name), log_(log) {}

  const std::string& TableName() const override { return name_; }
  int OpenCount() const override { return openCount_; }
  bool Exclusive() const override { return exclusive_; }
  void SetExclusive(bool e) override { exclusive_ = e; }
  bool Temporary() const override { return temporary_; }
  void SetTemporary(bool t) override { temporary_ = t; }
  bool InTransaction() const override { return inTransaction_; }
  TDataTableLocks* LockEntry() const override { return entry_; }
  bool FilesOpen() const { return open_; }

  // The count rises before the early return, so a second user of an open table only counts. A
  // failing open lowers it again before raising, so the directory sees an unchanged count.
  // Exclusive tables and folders without locks get no lock entry. FindOrAddTable gives a table a
  // slot if it has none, as omega gets in the restricted test.
  void OpenFiles() override {
    ++openCount_;
    if (open_) return;
    if (log_.failOpen.count(name_) > 0) {
      --openCount_;
      directory_.Engine().RaiseError({.code = VOREZI_OSENOENT, .tableName = name_});
    }
    open_ = true;
    if (!exclusive_ && !directory_.LockingDisabled()) {
      entry_ = &directory_.Locks()->FindOrAddTable(name_);
    }
    log_.calls.push_back("open " + name_);
  }
  // skipCount closes without lowering the count. Files stay open while the table is in a
  // transaction or has users. With KeepTablesOpen an ordinary counted close keeps them open too,
  // but an exclusive table or an uncounted close shuts them.
  void CloseFiles(bool, bool skipCount) override {
    if (!open_) return;
    if (!skipCount) --openCount_;
    if (inTransaction_ || openCount_ > 0) return;
    if (directory_.KeepTablesOpen() && !skipCount && !exclusive_) return;
    Shut();
  }
  // Used when the table must go whatever its users: an active transaction is rolled back before
  // the files shut, which gives the "rollback people", "close people" sequence at session end.
  void CloseCompletely(bool) override {
    openCount_ = 0;
    if (inTransaction_) RollbackTable();
    if (open_) Shut();
  }
  // Only the name changes here; the renamed table moving after "mid" in the test shows the
  // directory reorders its list.
  void RenameFiles(const std::string& newName) override {
    log_.calls.push_back("rename " + name_ + " " + newName);
    name_ = newName;
  }
  void DeleteFiles() override { log_.calls.push_back("delete " + name_); }
  // A restricted transaction takes this table's own transaction byte through its lock entry; a
  // whole-database one takes none here, yet the tests expect other sessions refused even on tables
  // never opened. Raising before any state changes leaves the table outside the transaction.
  void BeginTableTransaction(bool restricted) override {
    if (log_.failBegin.count(name_) > 0) {
      directory_.Engine().RaiseError(
          {.code = VOREZI_TRANSLOCK, .databaseName = directory_.GetDatabaseName()});
    }
    if (restricted && entry_ != nullptr) entry_->TableTransLock();
    restricted_ = restricted;
    inTransaction_ = true;
    log_.calls.push_back("begin " + name_);
  }
  // With end false the commit is only logged and the table stays in the transaction; only an
  // ending commit gives back a restricted byte.
  void CommitTable(bool end, bool) override {
    log_.calls.push_back("commit " + name_);
    if (!end) return;
    inTransaction_ = false;
    if (restricted_ && entry_ != nullptr) entry_->TableTransUnlock();
  }
  void RollbackTable() override {
    log_.calls.push_back("rollback " + name_);
    inTransaction_ = false;
    if (restricted_ && entry_ != nullptr) entry_->TableTransUnlock();
  }

 private:
  // Clearing entry_ makes LockEntry null after a close; the log entry is what tests see as "close
  // name".
  void Shut() {
    open_ = false;
    entry_ = nullptr;
    log_.calls.push_back("close " + name_);
  }

  TDataDirectory& directory_;
  std::string name_;
  TTableLog& log_;
  int openCount_ = 0;
  bool open_ = false;
  bool exclusive_ = false;
  bool temporary_ = false;
  bool inTransaction_ = false;
  bool restricted_ = false;
  TDataTableLocks* entry_ = nullptr;
};

class Directories : public ::testing::Test {
 protected:
  // One retry and the shortest wait make each refused lock in these tests fail at once with its
  // error instead of waiting.
  void SetUp() override {
    engine_.SetTableWriteLockRetryCount(1);
    engine_.SetTableWriteLockWaitTime(1);
    engine_.SetTableTransLockRetryCount(1);
    engine_.SetTableTransLockWaitTime(1);
    engine_.SetTableReadLockRetryCount(1);
    engine_.SetTableReadLockWaitTime(1);
    engine_.Start();
    // The factory captures log_ by reference, so every table made by a directory of this engine
    // writes into the fixture's log.
    engine_.SetTableFactory([this](TDataDirectory& d, const TTableRequest& r) {
      return std::make_unique<TStandInTable>(d, r, log_);
    });
  }

  std::string Folder(const std::string& name) {
    // mkdir's result is ignored, so asking for the same folder twice is harmless.
    const std::string path = dir_ / name;
    ::mkdir(path.c_str(), 0755);
    return path;
  }
  TDataDirectory& Open(TDataSession& session, const std::string& path, bool keep = false) {
    return OpenDirectory(session, "db", path, false, keep);
  }
  // The cast holds because the fixture's factory makes only TStandInTable objects.
  TStandInTable& OpenTable(TDataDirectory& d, const std::string& name, bool exclusive = false) {
    TTableRequest request;
    request.name = name;
    request.exclusive = exclusive;
    return static_cast<TStandInTable&>(d.OpenTable(request));
  }
  std::vector<std::string> OpenNames(const TDataDirectory& d) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < d.OpenTableCount(); ++i)
      names.push_back(d.OpenTableAt(i).TableName());
    return names;
  }
  // A moved-from vector is valid but unspecified, so the clear makes the log certainly empty for
  // the next step.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls = std::move(log_.calls);
    log_.calls.clear();
    return calls;
  }

  TDataEngine engine_;
  TTempDir dir_;
  TTableLog log_;
  // Declared last so it is destroyed first, while engine_ and log_ still exist for the tables it
  // closes at teardown.
  TDataSession session_{engine_};
};

TEST(DirectoryPath, TrimsSeparatesAndFallsBackToTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Worked cases: "  /data/qel  " is trimmed and gets a trailing slash; backslashes become
  // slashes; an empty or blank folder becomes the current folder; the in-memory name with no
  // folder stays empty, and with " mem " it becomes the relative "mem/" with no current folder in
  // front.
  struct TCase {
    const char* name;
    const char* directory;
    std::string want;
  } cases[] = {
      {"db", "  /data/qel  ", "/data/qel/"}, {"db", "/data/qel/", "/data/qel/"},
      {"db", "\\data\\qel", "/data/qel/"},   {"db", "", std::string(cwd) + "/"},
      {"db", "   ", std::string(cwd) + "/"}, {"Memory", "", ""},
      {"MEMORY", " mem ", "mem/"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TSessionDirectories::DirectoryPath(c.name, c.directory), c.want)
        << c.name << " '" << c.directory << "'";
  }
}

// Each engine makes its tables through the factory installed in it: another
// engine of the same program, with none installed, makes none.
TEST_F(Directories, TablesAreMadeByTheFactoryOfTheDirectorysEngine) {
  TDataDirectory& d = Open(session_, Folder("a"));
  EXPECT_EQ(OpenTable(d, "people").TableName(), "people");
  TDataEngine other;
  other.Start();
  TDataSession otherSession(other);
  TDataDirectory& elsewhere = Open(otherSession, Folder("b"));
  TTableRequest request;
  request.name = "people";
  // other has no factory installed, so its directory cannot make a table and the open throws
  // std::logic_error rather than using this fixture's factory.
  EXPECT_THROW(elsewhere.OpenTable(request), std::logic_error);
  CloseDirectory(otherSession, &elsewhere);
}

TEST_F(Directories, OneObjectPerFolderWhateverItsSpelling) {
  const std::string data = Folder("Data");
  // The first open fixes the database name and the kept-tables setting; the later opens with other
  // names, blanks, another case and backslashes reach the same object and only raise its count.
  TDataDirectory& first = OpenDirectory(session_, "people", data, false, true);
  TDataDirectory& second =
      OpenDirectory(session_, "other", "  " + dir_.Path() + "/data/ ", false, false);
  TDataDirectory& third = OpenDirectory(session_, "third", dir_.Path() + "\\DATA\\", false, false);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(&first, &third);
  EXPECT_EQ(first.OpenCount(), 3);
  EXPECT_EQ(first.DatabaseName(), "people");
  EXPECT_TRUE(first.KeepTablesOpen());
  EXPECT_EQ(session_.Directories().Count(), 1u);

  // Each close lowers the count; the directory leaves the session only when the last of the three
  // opens is closed.
  CloseDirectory(session_, &second);
  CloseDirectory(session_, &third);
  EXPECT_EQ(first.OpenCount(), 1);
  EXPECT_EQ(session_.Directories().Count(), 1u);
  CloseDirectory(session_, &first);
  EXPECT_EQ(session_.Directories().Count(), 0u);
  CloseDirectory(session_, &first);  // no longer known: left alone
}

TEST_F(Directories, FoldersThatReallyDifferInCaseAreTwoDatabases) {
  // On a folder system that tells case apart these are two folders, so they get two directories,
  // each with a lock file of its own.
  const std::string upper = Folder("Db");
  const std::string lower = Folder("db");
  TDataDirectory& a = Open(session_, upper);
  TDataDirectory& b = Open(session_, lower);
  EXPECT_NE(&a, &b);
  EXPECT_EQ(a.OpenCount(), 1);
  EXPECT_EQ(b.OpenCount(), 1);
  EXPECT_EQ(a.Directory(), upper + "/");
  EXPECT_EQ(b.Directory(), lower + "/");
  // Each folder has a lock file of its own and really locks.
  for (TDataDirectory* d : {&a, &b}) {
    ASSERT_NE(d->Locks(), nullptr);
    EXPECT_FALSE(d->Locks()->LockingDisabled()) << d->Directory();
    EXPECT_TRUE(testing::FileExists(d->Directory() + "vorezi.lck")) << d->Directory();
  }
  // Another spelling of the lower-case folder reaches b and raises only its count.
  EXPECT_EQ(&Open(session_, dir_.Path() + "/db/"), &b);
  EXPECT_EQ(a.OpenCount(), 1);
  EXPECT_EQ(b.OpenCount(), 2);
}

TEST_F(Directories, RemoteSessionsShareDirectoriesByNameAndLockNothingHere) {
  TDataSession remote(engine_);
  remote.SetRemote(true);
  // In a remote session directories match by database name without regard to case, even across
  // folders, no lock file is made, and the error name keeps the first spelling.
  TDataDirectory& a = OpenDirectory(remote, "People", Folder("one"));
  TDataDirectory& b = OpenDirectory(remote, "PEOPLE", Folder("two"));
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.Locks(), nullptr);
  EXPECT_FALSE(testing::FileExists(dir_ / "one/vorezi.lck"));
  EXPECT_EQ(a.GetDatabaseName(), "People");
}

TEST_F(Directories, NamesAndTheEmptyFolder) {
  const std::string data = Folder("data");
  // The 70-byte name is cut to kMaxDatabaseName, 60 bytes, while the error name comes from the
  // folder without its trailing slash.
  TDataDirectory& d = OpenDirectory(session_, std::string(70, 'n'), data + "/");
  EXPECT_EQ(d.DatabaseName(), std::string(60, 'n'));
  EXPECT_EQ(d.Directory(), data + "/");
  EXPECT_EQ(d.GetDatabaseName(), data);
  EXPECT_FALSE(d.IsMemoryDatabase());

  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  // An empty folder is taken as the current folder at open time; after changing back, opening by
  // the absolute path finds the same object, so the stored folder does not follow later changes of
  // the working folder.
  ASSERT_EQ(::chdir(data.c_str()), 0);
  TDataSession other(engine_);
  TDataDirectory& here = OpenDirectory(other, "here", "");
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(&OpenDirectory(other, "again", data), &here);
  EXPECT_EQ(here.OpenCount(), 2);
}

TEST_F(Directories, TheInMemoryDatabaseLocksInMemory) {
  // Letter case does not matter for the in-memory name; its folder is empty and its lock file
  // lives in the engine's in-memory files, so locking stays on.
  TDataDirectory& d = OpenDirectory(session_, "mEmOrY", "");
  EXPECT_TRUE(d.IsMemoryDatabase());
  EXPECT_EQ(d.Directory(), "");
  EXPECT_FALSE(d.LockingDisabled());
  EXPECT_TRUE(TFileRegistry::Of(engine_).InMemoryFileExists("vorezi.lck"));
  EXPECT_NE(&OpenDirectory(session_, "db", "mem"), &OpenDirectory(session_, "Memory", "mem"))
      << "an in-memory folder is not the disk folder of that name";

  TDataSession other(engine_);
  // A second session gets its own in-memory directory object but the same in-memory lock file: a
  // write lock taken through one refuses a read lock through the other, and "scratch" and
  // "SCRATCH" name one table there.
  TDataDirectory& theirs = OpenDirectory(other, "Memory", "");
  EXPECT_NE(&theirs, &d);
  EXPECT_TRUE(d.Locks()->FindOrAddTable("scratch").TableWriteLock(true));
  EXPECT_EQ(EngineErrorOf([&] { theirs.Locks()->FindOrAddTable("SCRATCH").TableReadLock(); }),
            VOREZI_READLOCK);
  d.Locks()->FindOrAddTable("scratch").TableWriteUnlock(true);
}

TEST_F(Directories, CatalogListsDataFilesAndFindsFreeTemporaryNames) {
  const std::string data = Folder("data");
  // Only the .dat extension, in any case, makes a table: notes.txt is left out, and old.people.dat
  // becomes old.people since only the last extension is taken off.
  for (const char* f : {"people.dat", "Addresses.DAT", "notes.txt", "zeta.dat", "old.people.dat"}) {
    testing::WriteBytes(data + "/" + f, "x");
  }
  TDataDirectory& d = Open(session_, data);
  const std::vector<std::string> names = d.GetTableNames();
  // Sorted without regard to case, so "Addresses" comes first and "old.people" comes before
  // "people".
  EXPECT_EQ(names, (std::vector<std::string>{"Addresses", "old.people", "people", "zeta"}));
  // The new lock file has a slot for each, in the same order.
  ASSERT_EQ(d.Locks()->SlotCount(), 4u);
  EXPECT_EQ(d.Locks()->SlotAt(1).TableName(), "old.people");

  // TableExists ignores case and a trailing table extension; with openOnly true it looks only at
  // open tables, and zeta was never opened.
  EXPECT_TRUE(d.TableExists("ZETA", false, false));
  EXPECT_TRUE(d.TableExists("zeta.dat", false, false));
  EXPECT_FALSE(d.TableExists("zeta", true, false));
  EXPECT_FALSE(d.TableExists("nobody", false, false));

  // Temporary names carry the directory's scratch owner; a name is taken
  // by any of the table's three files, or a link by such a name, or an open
  // table.
  const std::int32_t owner = d.Locks()->ScratchOwner();
  ASSERT_GE(owner, 1);
  const std::string stem = ScratchTablePrefix(owner);
  // Worked sequence: counter 0 is taken by a data file, 1 by a link named like an index file
  // although its target is missing, 2 by a .blb file, and 3 by an open table with no files, so
  // each call moves one number on.
  EXPECT_EQ(d.GetTempTableName(), stem + "0.dat");
  testing::WriteBytes(data + "/" + stem + "0.dat", "x");
  EXPECT_EQ(d.GetTempTableName(), stem + "1.dat");
  ASSERT_EQ(::symlink((data + "/nowhere").c_str(), (data + "/" + stem + "1.idx").c_str()), 0);
  EXPECT_EQ(d.GetTempTableName(), stem + "2.dat");
  testing::WriteBytes(data + "/" + stem + "2.blb", "x");
  EXPECT_EQ(d.GetTempTableName(), stem + "3.dat");
  OpenTable(d, stem + "3");
  EXPECT_TRUE(d.TableExists(stem + "3", true, false));
  EXPECT_EQ(d.GetTempTableName(), stem + "4.dat");
  // Another user of the folder owns other names.
  TDataSession other(engine_);
  // A second session has its own scratch owner, and ScratchTableOwner reads that owner back from
  // the name it generates.
  TDataDirectory& theirs = OpenDirectory(other, "", data);
  EXPECT_NE(theirs.Locks()->ScratchOwner(), owner);
  EXPECT_EQ(ScratchTableOwner(theirs.GetTempTableName()), theirs.Locks()->ScratchOwner());
  CloseDirectory(other, &theirs);
}

TEST_F(Directories, TableObjectsAreSharedAndKeptSorted) {
  TDataDirectory& d = Open(session_, Folder("data"));
  TStandInTable& people = OpenTable(d, "people");
  // Matching ignores case and the .dat extension, so the second open reuses the object and raises
  // its count to 2.
  EXPECT_EQ(&OpenTable(d, "PEOPLE.dat"), &people);
  EXPECT_EQ(people.OpenCount(), 2);
  OpenTable(d, "zeta");
  OpenTable(d, "Addresses");
  OpenTable(d, "alpha");
  EXPECT_EQ(OpenNames(d), (std::vector<std::string>{"Addresses", "alpha", "people", "zeta"}));
  // index starts at 99 to show that a miss still writes the insertion point: "beta" would go
  // between "alpha" and "people", at 2.
  std::size_t index = 99;
  EXPECT_FALSE(d.FindOpenTable("beta", index));
  EXPECT_EQ(index, 2u);

  // An exclusive open is refused for a table in use, and an ordinary open for a table held
  // exclusively; both raise VOREZI_OSEACCES.
  EXPECT_EQ(EngineErrorOf([&] { OpenTable(d, "people", true); }), VOREZI_OSEACCES);
  TStandInTable& solo = OpenTable(d, "solo", true);
  EXPECT_EQ(solo.LockEntry(), nullptr) << "an exclusive table takes no slot";
  EXPECT_EQ(EngineErrorOf([&] { OpenTable(d, "solo"); }), VOREZI_OSEACCES);

  // The first close only lowers the count; the second leaves the table idle, and without kept
  // tables it leaves the list.
  d.CloseTable(people);
  EXPECT_EQ(people.OpenCount(), 1);
  d.CloseTable(people);
  EXPECT_FALSE(d.TableExists("people", true, false)) << "an idle table is freed";

  TDataDirectory& elsewhere = Open(session_, Folder("other"));
  TStandInTable& stranger = OpenTable(elsewhere, "stranger");
  // A table of another directory is unknown here, so closing it raises VOREZI_OSENOENT.
  EXPECT_EQ(EngineErrorOf([&] { d.CloseTable(stranger); }), VOREZI_OSENOENT);

  log_.failOpen.insert("broken");
  EXPECT_EQ(EngineErrorOf([&] { OpenTable(d, "broken"); }), VOREZI_OSENOENT);
  EXPECT_FALSE(d.TableExists("broken", true, false));
}

TEST_F(Directories, KeptTablesStayOpenAndCanStillBeRenamedOrDeleted) {
  TDataDirectory& d = Open(session_, Folder("data"), /*keep=*/true);
  TStandInTable& people = OpenTable(d, "people");
  // With kept tables a close to zero users leaves the files open, and the next open gets the same
  // object back.
  d.CloseTable(people);
  EXPECT_TRUE(people.FilesOpen());
  EXPECT_EQ(people.OpenCount(), 0);
  EXPECT_EQ(&OpenTable(d, "people"), &people) << "reused";
  d.CloseTable(people);
  TakeCalls();

  // Renaming a kept idle table first closes its files, then renames; the table stays in the list
  // at its new sorted place after "mid".
  d.RenameTable("people", "zz_people");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"close people", "rename people zz_people"}));
  OpenTable(d, "mid");
  EXPECT_EQ(OpenNames(d), (std::vector<std::string>{"mid", "zz_people"}));
  EXPECT_TRUE(d.KeepTablesOpen());

  // Deleting drops a kept table from the list; renaming a table in use is refused; deleting a
  // table never opened still reaches DeleteFiles with no open or close logged.
  d.DeleteTable("zz_people");
  EXPECT_EQ(OpenNames(d), (std::vector<std::string>{"mid"}));
  EXPECT_EQ(EngineErrorOf([&] { d.RenameTable("mid", "other"); }), VOREZI_OSEACCES) << "in use";
  TakeCalls();
  d.DeleteTable("closed_table");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"delete closed_table"}));
}

TEST_F(Directories, CreateUsesAnExclusiveObjectAndRefusesOneInUse) {
  TDataDirectory& d = Open(session_, Folder("data"));
  bool sawExclusive = false;
  TTableRequest request;
  request.name = "fresh";
  // The callback runs on an object marked exclusive, and afterwards the table counts as open.
  d.CreateTable(request, [&](TDirectoryTable& t) { sawExclusive = t.Exclusive(); });
  EXPECT_TRUE(sawExclusive);
  EXPECT_TRUE(d.TableExists("fresh", true, false));

  OpenTable(d, "busy");
  request.name = "busy";
  // A table already open cannot be created over; an exception from the callback comes out
  // unchanged and leaves no table behind.
  EXPECT_EQ(EngineErrorOf([&] { d.CreateTable(request, [](TDirectoryTable&) {}); }),
            VOREZI_OSEACCES);
  request.name = "failing";
  EXPECT_THROW(d.CreateTable(request, [](TDirectoryTable&) { throw std::runtime_error("disk"); }),
               std::runtime_error);
  EXPECT_FALSE(d.TableExists("failing", true, false));
}

TEST_F(Directories, ReadOnlyLockFileMakesTheFolderReadOnly) {
  const std::string data = Folder("data");
  testing::WriteBytes(data + "/vorezi.lck", std::string("\x01\0\0\0\x04\0\0\0", 8));
  // A lock file that allows reading only makes the folder run without locks and refuse changes
  // with VOREZI_OSEACCES.
  ASSERT_EQ(::chmod((data + "/vorezi.lck").c_str(), 0444), 0);
  TDataDirectory& d = Open(session_, data);
  EXPECT_TRUE(d.LockingDisabled());
  try {
    d.CheckWritable("people");
    ADD_FAILURE();
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VOREZI_OSEACCES);
    EXPECT_EQ(e.ErrorTableName(), "people");
    EXPECT_EQ(e.ErrorDatabaseName(), data);
  }
  TTableRequest request;
  request.name = "people";
  EXPECT_EQ(EngineErrorOf([&] { d.CreateTable(request, [](TDirectoryTable&) {}); }),
            VOREZI_OSEACCES);
  EXPECT_EQ(EngineErrorOf([&] { d.DeleteTable("people"); }), VOREZI_OSEACCES);
  // Reading still works: the table opens without a lock entry, and StartTransaction does nothing.
  TStandInTable& people = OpenTable(d, "people");
  EXPECT_EQ(people.LockEntry(), nullptr);
  d.StartTransaction();
  EXPECT_FALSE(d.InTransaction()) << "no transactions without locks";
}

// A lock file that cannot be used, whatever the reason, leaves the folder
// readable without locks but refuses every change with the reason; unlike
// read-only media (above), another program may be writing there. A link is
// never followed: the file it leads to gets no lock data.
TEST_F(Directories, ALockFileThatCannotBeUsedRefusesChangesAndSaysWhy) {
  const std::string image("\x01\0\0\0\x04\0\0\0", 8);  // a sound, empty lock file
  struct TCase {
    const char* what;
    std::function<void(const std::string& lockFile)> plant;
  };
  // Links planted as the lock file point at victim, outside the folders; after each open it must
  // exist exactly as before with the same bytes, which shows the link was not followed.
  const std::string victim = dir_ / "victim.lck";
  const TCase cases[] = {
      {"a link to a lock file elsewhere",
       [&](const std::string& lockFile) {
         testing::WriteBytes(victim, image);
         ASSERT_EQ(::symlink(victim.c_str(), lockFile.c_str()), 0);
       }},
      {"a link to nothing",
       [&](const std::string& lockFile) {
         ASSERT_EQ(::symlink(victim.c_str(), lockFile.c_str()), 0);
       }},
      {"names beyond its end",
       [&](const std::string& lockFile) {
         testing::WriteBytes(lockFile, std::string("\x01\0\0\0\xff\0\0\0", 8));
       }},
      {"a folder",
       [&](const std::string& lockFile) { ASSERT_EQ(::mkdir(lockFile.c_str(), 0755), 0); }},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(victim.c_str());
    // Each case gets a folder and a session of its own, so no directory or lock file is shared
    // between cases.
    const std::string data = Folder("data" + std::to_string(++n));
    c.plant(data + "/vorezi.lck");
    // Taken after planting and before the open, since only some cases create the victim.
    const bool victimBefore = testing::FileExists(victim);
    TDataSession session(engine_);
    TDataDirectory& d = Open(session, data);
    EXPECT_TRUE(d.LockingDisabled());
    EXPECT_TRUE(d.Locks()->LockFileUnusable());
    try {
      d.CheckWritable("people");
      ADD_FAILURE();
    } catch (const EVOREZIEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VOREZI_LOCKFILEUNUSABLE);
      EXPECT_EQ(e.ErrorTableName(), "people");
      EXPECT_EQ(e.ErrorDatabaseName(), data);
    }
    TTableRequest request;
    request.name = "people";
    EXPECT_EQ(EngineErrorOf([&] { d.CreateTable(request, [](TDirectoryTable&) {}); }),
              VOREZI_LOCKFILEUNUSABLE);
    // Refused changes do not stop reading: the table opens, only without a lock entry.
    EXPECT_EQ(OpenTable(d, "people").LockEntry(), nullptr);  // reading goes on without locks
    EXPECT_EQ(testing::FileExists(victim), victimBefore);
    if (victimBefore) {
      EXPECT_EQ(testing::ReadBytes(victim), image);
    }
  }
}

TEST_F(Directories, WholeDatabaseTransactionHoldsEveryTransactionByte) {
  const std::string data = Folder("data");
  TDataDirectory& d = Open(session_, data);
  TStandInTable& a = OpenTable(d, "a");
  OpenTable(d, "b");
  TDataSession other(engine_);
  TDataDirectory& theirs = Open(other, data);
  TakeCalls();

  // The whole-database transaction begins each open table in the list's sorted order, a then b.
  d.StartTransaction();
  EXPECT_TRUE(d.InTransaction());
  EXPECT_FALSE(d.RestrictedTransaction());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"begin a", "begin b"}));
  // Another session is refused a write lock on an open table, on one not open, and a transaction
  // of its own.
  EXPECT_EQ(EngineErrorOf([&] { theirs.Locks()->FindOrAddTable("a").TableWriteLock(true); }),
            VOREZI_WRITELOCK);
  EXPECT_EQ(EngineErrorOf([&] { theirs.Locks()->FindOrAddTable("new").TableWriteLock(true); }),
            VOREZI_WRITELOCK)
      << "the transaction covers tables that were not open when it began";
  EXPECT_EQ(EngineErrorOf([&] { theirs.StartTransaction(); }), VOREZI_TRANSLOCK);

  TStandInTable& c = OpenTable(d, "c");  // joins
  EXPECT_TRUE(c.InTransaction());
  // a is idle but held by the transaction, so it stays in the list until the transaction ends.
  d.CloseTable(a);  // idle, but in the transaction: it stays
  EXPECT_TRUE(d.TableExists("a", true, false));
  TakeCalls();

  // Commit goes through the tables in the reverse of list order, c, b, a, and only then closes the
  // idle a.
  d.Commit();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"commit c", "commit b", "commit a", "close a"}));
  EXPECT_FALSE(d.InTransaction());
  EXPECT_FALSE(d.TableExists("a", true, false));
  EXPECT_TRUE(theirs.Locks()->FindOrAddTable("b").TableWriteLock(true));
  theirs.Locks()->FindOrAddTable("b").TableWriteUnlock(true);

  d.StartTransaction();
  EXPECT_EQ(EngineErrorOf([&] { theirs.Locks()->FindOrAddTable("b").TableWriteLock(true); }),
            VOREZI_WRITELOCK);
  TakeCalls();
  // a was freed at the last commit, so the rollback reaches only c and b, again in reverse order.
  d.Rollback();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"rollback c", "rollback b"}));
  EXPECT_TRUE(theirs.Locks()->FindOrAddTable("b").TableWriteLock(true));
}

TEST_F(Directories, FailingTableLeavesNoWholeDatabaseTransactionBehind) {
  const std::string data = Folder("data");
  TDataDirectory& d = Open(session_, data);
  OpenTable(d, "a");
  OpenTable(d, "b");
  OpenTable(d, "c");
  log_.failBegin.insert("c");
  TakeCalls();
  // c fails on joining, so those already joined are rolled back in reverse order and no
  // transaction remains.
  EXPECT_EQ(EngineErrorOf([&] { d.StartTransaction(); }), VOREZI_TRANSLOCK);
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"begin a", "begin b", "rollback b", "rollback a"}));
  EXPECT_FALSE(d.InTransaction());
  TDataSession other(engine_);
  EXPECT_NO_THROW(Open(other, data).StartTransaction()) << "the transaction bytes were given back";
}

TEST_F(Directories, RestrictedTransactionTakesItsTablesInSlotOrder) {
  const std::string data = Folder("data");
  TDataDirectory& d = Open(session_, data);
  OpenTable(d, "zeta");   // slot 1
  OpenTable(d, "alpha");  // slot 2
  TDataSession other(engine_);
  TDataDirectory& theirs = Open(other, data);
  TakeCalls();

  // ZETA.dat matches zeta. omega is not open, so it is opened first and takes the next slot; then
  // all three begin in slot order, zeta, alpha, omega, not in list or name order.
  d.StartTransaction({"alpha", "omega", "ZETA.dat"});
  EXPECT_TRUE(d.RestrictedTransaction());
  EXPECT_EQ(d.TransactionTableCount(), 3u);
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"open omega", "begin zeta", "begin alpha", "begin omega"}));
  EXPECT_EQ(EngineErrorOf([&] { theirs.Locks()->FindOrAddTable("omega").TableWriteLock(true); }),
            VOREZI_WRITELOCK);
  EXPECT_TRUE(theirs.Locks()->FindOrAddTable("other").TableWriteLock(true)) << "not in the list";

  // Commit runs in reverse slot order and then closes omega, which only the transaction had
  // opened.
  d.Commit();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"commit omega", "commit alpha", "commit zeta",
                                                   "close omega"}));
  EXPECT_FALSE(d.TableExists("omega", true, false)) << "opened for the transaction only";
  EXPECT_TRUE(theirs.Locks()->FindOrAddTable("omega").TableWriteLock(true));

  // When the first table in slot order cannot join, nothing has begun and no transaction remains.
  log_.failBegin.insert("zeta");
  EXPECT_EQ(EngineErrorOf([&] { d.StartTransaction({"zeta", "alpha"}); }), VOREZI_TRANSLOCK);
  EXPECT_FALSE(d.InTransaction());
  // Assigning replaces the set, so zeta can join again and only alpha fails.
  log_.failBegin = {"alpha"};
  TakeCalls();
  EXPECT_EQ(EngineErrorOf([&] { d.StartTransaction({"zeta", "alpha"}); }), VOREZI_TRANSLOCK);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"begin zeta", "rollback zeta"}));
  EXPECT_TRUE(theirs.Locks()->FindOrAddTable("zeta").TableWriteLock(true))
      << "the byte of the table that joined was given back";
}

TEST_F(Directories, SessionEndClosesItsDirectoriesAndTheirLockFiles) {
  const std::string data = Folder("data");
  TFileRegistry& registry = TFileRegistry::Of(engine_);
  // Taken before the session opens; the only change expected is the folder's lock file, since
  // these tables open no files.
  const std::size_t before = registry.PhysicalCount();
  {
    TDataSession session(engine_);
    TDataDirectory& d = Open(session, data);
    OpenTable(d, "people");
    d.StartTransaction();
    EXPECT_EQ(registry.PhysicalCount(), before + 1);
    TakeCalls();
  }
  // Ending the session rolls back the open transaction before the table closes and releases the
  // lock file, so the count returns to its earlier value.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"rollback people", "close people"}));
  EXPECT_EQ(registry.PhysicalCount(), before);
  TDataSession later(engine_);
  // A later session can take a transaction, so the ended session's transaction lock went with it.
  EXPECT_NO_THROW(Open(later, data).StartTransaction());
}

}  // namespace
}  // namespace vorezi
