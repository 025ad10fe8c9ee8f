// Tables through their folder: create and reopen, the index file made anew,
// read-only files, transactions on disk and in the caches, the change
// counter that other sessions and programs watch, catalog changes, and the
// record locks of editing.
#include "engine/table/TDataTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/OtherUserTestSupport.h"
#include "engine/table/TemporaryTables.h"
#include "engine/testing/TableFormatCheck.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::DeletePerson;
using testing::EngineErrorOf;
using testing::FileExists;
using testing::InsertPerson;
using testing::PeopleDefinition;
using testing::PeopleNames;
using testing::ReadBytes;
using testing::TTableFolder;
using testing::TTableSession;

std::int32_t ChangeCountOnDisk(const std::string& dataPath) {
  const std::string bytes = ReadBytes(dataPath);
  std::int32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return v;
}

// Another program for the tests between programs: opens the folder's table
// "people" through its own engine and inserts a record on "insert NAME".
const bool kIsTableHelper =
    testing::RunAsHelper("--table-helper", 1, [](const std::vector<std::string>& args) {
      TDataEngine engine;
      engine.Start();
      TTableSession s(engine, args[2]);
      TDataTable& table = s.Open("people");
      testing::ReplyToTest("ready");
      std::string line;
      char c;
      while (::read(0, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        if (line.rfind("insert ", 0) == 0) {
          InsertPerson(table, line.substr(7), 1);
          testing::ReplyToTest("inserted");
        } else if (line == "count") {
          table.RefreshIfChanged();
          testing::ReplyToTest(std::to_string(table.LiveRecordCount()));
        }
        line.clear();
      }
      return 0;
    });

TEST(TDataTable, CreatedTableReopensWithItsStructure) {
  TTableFolder f;
  {
    TTableSession s(f.engine, f.dir.Path());
    TDataTable& t = s.Create("people", PeopleDefinition());
    EXPECT_TRUE(t.IsOpen());
    EXPECT_TRUE(t.Exclusive());
    InsertPerson(t, "Ada", 1);
    s.Close(t);
  }
  TTableSession s(f.engine, f.dir.Path());
  TDataTable& t = s.Open("people");
  EXPECT_EQ(t.FieldCount(), 2u);
  EXPECT_EQ(t.FieldByName("amount")->FieldNo(), 2);
  EXPECT_EQ(t.IndexCount(), 2);
  EXPECT_EQ(t.IndexDefinition(1).Name(), "ByName");
  EXPECT_EQ(t.Description(), "People of the site");
  EXPECT_EQ(t.Header().IndexPageSize(), 1024u);
  EXPECT_FALSE(t.IndexRebuilt());
  EXPECT_NE(t.LockEntry(), nullptr);
  EXPECT_EQ(PeopleNames(t), std::vector<std::string>{"Ada"});
}

// A full-text index made with its own word rules stores them in its chain
// (one the format's reader follows) and gives them back; without rules the
// file stores no chain and the defaults hold.
TEST(TDataTable, TheFullTextIndexKeepsTheWordRulesItWasMadeWith) {
  TTableFolder f;
  TTextParameters rules = TTextParameters::Defaults();
  rules.stopWords = {"CAT", std::string(200, 'W'),
                     "\xC4"
                     "RGER"};
  rules.spaceChars.set('#');
  rules.includeChars.reset('_');
  for (const bool withRules : {true, false}) {
    for (const std::string password : {"", "secret"}) {
      const std::string name =
          std::string(withRules ? "ruled" : "plain") + (password.empty() ? "" : "x");
      TTableDefinition d = PeopleDefinition(password);
      d.textIndexFields = {1};
      if (withRules) d.textParameters = rules;
      {
        TTableSession s(f.engine, f.dir.Path());
        if (!password.empty()) s.session.AddPassword(password);
        s.Close(s.Create(name, d));
      }
      TTableSession s(f.engine, f.dir.Path());
      if (!password.empty()) s.session.AddPassword(password);
      TDataTable& t = s.Open(name);
      EXPECT_TRUE(t.TextIndexParameters() == (withRules ? rules : TTextParameters::Defaults()))
          << name;
      s.Close(t);
      const testing::TTableFormatReport report =
          testing::CheckTableFormat(f.dir / (name + ".dat"), f.dir / (name + ".idx"), password);
      EXPECT_TRUE(report.Sound()) << name << ": "
                                  << (report.faults.empty() ? "" : report.faults.front());
    }
  }
  // Rules without a full-text index are refused.
  TTableDefinition d = PeopleDefinition();
  d.textParameters = rules;
  TTableSession s(f.engine, f.dir.Path());
  try {
    s.Create("orphan", d);
    ADD_FAILURE() << "made";
  } catch (const EVOREZIEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VOREZI_INVALIDIDXDESC);
  }
}

TEST(TDataTable, EncryptedTableOpensOnlyWithItsPassword) {
  TTableFolder f;
  {
    TTableSession s(f.engine, f.dir.Path());
    TDataTable& t = s.Create("people", PeopleDefinition("secret"));
    EXPECT_TRUE(t.Encrypted());
    InsertPerson(t, "Ada", 1);
    s.Close(t);
  }
  EXPECT_EQ(ReadBytes(f.Path("people.dat")).find("Ada"), std::string::npos);
  {
    TTableSession s(f.engine, f.dir.Path());
    EXPECT_EQ(EngineErrorOf([&] { s.Open("people"); }), VOREZI_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(s.directory->OpenTableCount(), 0u);  // the failed object is gone
  }
  TTableSession s(f.engine, f.dir.Path());
  s.session.AddPassword("secret");
  EXPECT_EQ(PeopleNames(s.Open("people")), std::vector<std::string>{"Ada"});
}

// A missing index file, or one too short to hold its header, is made anew
// and the table opens with the index-rebuilt flag.
TEST(TDataTable, MissingOrUnreadableIndexFileIsMadeAnew) {
  for (const bool truncate : {false, true}) {
    TTableFolder f;
    {
      TTableSession s(f.engine, f.dir.Path());
      s.Close(s.Create("people", PeopleDefinition()));
    }
    if (truncate) {
      testing::WriteBytes(f.Path("people.idx"), "short");
    } else {
      ASSERT_EQ(::unlink(f.Path("people.idx").c_str()), 0);
    }
    TTableSession s(f.engine, f.dir.Path());
    TDataTable& t = s.Open("people");
    EXPECT_TRUE(t.IndexRebuilt()) << truncate;
    EXPECT_TRUE(FileExists(f.Path("people.idx")));
    EXPECT_EQ(t.IndexCount(), 1);  // the secondary definitions went with the file
    EXPECT_TRUE(t.IndexDefinition(0).IsDefaultPrimary());
  }
}

TEST(TDataTable, DataFileWithoutWritePermissionOpensReadOnlyWithoutLocks) {
  TTableFolder f;
  {
    TTableSession s(f.engine, f.dir.Path());
    s.Close(s.Create("people", PeopleDefinition()));
  }
  ASSERT_EQ(::chmod(f.Path("people.dat").c_str(), 0444), 0);
  TTableSession s(f.engine, f.dir.Path());
  TDataTable& t = s.Open("people");
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_EQ(t.LockEntry(), nullptr);
  EXPECT_EQ(s.directory->Locks()->SlotCount(), 0u);  // never added to the lock file
  const std::string before = ReadBytes(f.Path("people.dat"));
  t.FlushTable({.trim = true, .dataHeader = true, .osFlush = true, .indexHeader = true});
  s.Close(t);
  EXPECT_EQ(ReadBytes(f.Path("people.dat")), before);
}

TEST(TDataTable, TableClosedInsideATransactionStaysOpenUntilItEnds) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  s.Close(s.Create("people", PeopleDefinition()));
  TDataTable& t = s.Open("people");
  s.directory->StartTransaction();
  s.Close(t);
  EXPECT_TRUE(t.IsOpen());
  EXPECT_EQ(s.directory->OpenTableCount(), 1u);
  s.directory->Commit();
  EXPECT_EQ(s.directory->OpenTableCount(), 0u);
}

// Inside a transaction the files do not change; a rollback brings back the
// records as they were, a commit writes them.
TEST(TDataTable, TransactionsChangeNothingOnDiskUntilCommit) {
  for (const bool restricted : {false, true}) {
    for (const bool commit : {false, true}) {
      TTableFolder f;
      TTableSession s(f.engine, f.dir.Path());
      s.Close(s.Create("people", PeopleDefinition()));
      TDataTable& t = s.Open("people");
      const std::uint32_t ada = InsertPerson(t, "Ada", 1);
      InsertPerson(t, "Bob", 2);
      const std::string data = ReadBytes(f.Path("people.dat"));
      const std::string index = ReadBytes(f.Path("people.idx"));

      s.directory->StartTransaction(restricted ? std::vector<std::string>{"people"}
                                               : std::vector<std::string>{});
      ASSERT_TRUE(t.InTransaction());
      EXPECT_NE(t.LockEntry()->Flags() & TDataTableLocks::kTransHeld, 0);
      InsertPerson(t, "Cy", 3);
      DeletePerson(t, ada);
      t.FlushTable({.trim = true, .dataHeader = true, .osFlush = true, .indexHeader = true});
      EXPECT_EQ(ReadBytes(f.Path("people.dat")), data);
      EXPECT_EQ(ReadBytes(f.Path("people.idx")), index);
      EXPECT_EQ(PeopleNames(t), (std::vector<std::string>{"Bob", "Cy"}));

      if (commit) {
        s.directory->Commit();
        EXPECT_EQ(PeopleNames(t), (std::vector<std::string>{"Bob", "Cy"}));
        EXPECT_NE(ReadBytes(f.Path("people.dat")), data);
      } else {
        s.directory->Rollback();
        EXPECT_EQ(PeopleNames(t), (std::vector<std::string>{"Ada", "Bob"}));
        EXPECT_EQ(t.LiveRecordCount(), 2u);
        EXPECT_EQ(ReadBytes(f.Path("people.dat")), data);
      }
      EXPECT_FALSE(t.InTransaction());
      EXPECT_EQ(t.LockEntry()->Flags() & TDataTableLocks::kTransHeld, 0) << restricted << commit;
    }
  }
}

TEST(TDataTable, ChangingOnlyTheIndexFileMovesTheDataChangeCounter) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  s.Close(s.Create("people", PeopleDefinition()));
  TDataTable& t = s.Open("people");
  const std::int32_t before = ChangeCountOnDisk(f.Path("people.dat"));
  const std::string data = ReadBytes(f.Path("people.dat"));
  t.WriteLock();
  t.IndexFile().RemoveIndex(1, true);
  t.FlushTable();
  t.WriteUnlock();
  EXPECT_NE(ChangeCountOnDisk(f.Path("people.dat")), before);
  // Only the header moved: the descriptors and records are as they were.
  EXPECT_EQ(ReadBytes(f.Path("people.dat")).substr(512), data.substr(512));
}

TEST(TDataTable, RefusedDefinitionsLeaveNoFiles) {
  struct TCase {
    const char* what;
    int blobFields;
    std::uint32_t blockSize;
    std::uint16_t code;
  };
  for (const TCase& c : {TCase{"129 BLOB fields", 129, 512, VOREZI_BLOBLIMIT},
                         TCase{"a block size of 63", 1, 63, VOREZI_BLOBLIMIT},
                         TCase{"a block size of 65537", 1, 65537, VOREZI_BLOBLIMIT}}) {
    TTableFolder f;
    TTableSession s(f.engine, f.dir.Path());
    TTableDefinition d = PeopleDefinition();
    d.properties.BlobBlockSize = c.blockSize;
    for (int i = 0; i < c.blobFields; ++i) {
      d.fields.push_back(
          TFieldDescriptor::Make("Memo" + std::to_string(i), kFieldTypeBlob, kSubTypeMemo));
    }
    EXPECT_EQ(EngineErrorOf([&] { s.Create("people", d); }), c.code) << c.what;
    EXPECT_FALSE(FileExists(f.Path("people.dat"))) << c.what;
    EXPECT_FALSE(FileExists(f.Path("people.idx"))) << c.what;
    EXPECT_FALSE(FileExists(f.Path("people.blb"))) << c.what;
    EXPECT_EQ(s.directory->OpenTableCount(), 0u) << c.what;
  }
}

TEST(TDataTable, ACreateThatFailsPartWayDeletesWhatItMade) {
  TTableFolder f;
  ASSERT_EQ(::mkdir(f.Path("people.idx").c_str(), 0755), 0);  // the index file cannot be made
  TTableSession s(f.engine, f.dir.Path());
  EXPECT_NE(EngineErrorOf([&] { s.Create("people", PeopleDefinition()); }), 0);
  EXPECT_FALSE(FileExists(f.Path("people.dat")));
  EXPECT_EQ(s.directory->OpenTableCount(), 0u);
}

// Names of a new table's files planted beforehand, as links to another
// user's file or to nowhere: the create fails as for any name that exists,
// writes nothing through them and leaves nothing of the table behind.
TEST(TDataTable, ANewTablesFilesAreNeverWrittenThroughPlantedLinks) {
  struct TCase {
    const char* planted;
    const char* target;
  };
  for (const TCase& c :
       {TCase{"people.dat", "victim"}, TCase{"people.idx", "victim"}, TCase{"people.blb", "victim"},
        TCase{"people.idx", "nowhere"}, TCase{"people.blb", "nowhere"}}) {
    SCOPED_TRACE(std::string(c.planted) + " -> " + c.target);
    TTableFolder f;
    testing::WriteBytes(f.Path("victim"), "another user's file");
    ASSERT_EQ(::symlink(f.Path(c.target).c_str(), f.Path(c.planted).c_str()), 0);
    TTableSession s(f.engine, f.dir.Path());
    TTableDefinition d = PeopleDefinition();
    d.fields.push_back(TFieldDescriptor::Make("Memo", kFieldTypeBlob, kSubTypeMemo));
    EXPECT_EQ(EngineErrorOf([&] { s.Create("people", d); }), VOREZI_OSEACCES);
    EXPECT_EQ(ReadBytes(f.Path("victim")), "another user's file");
    EXPECT_FALSE(FileExists(f.Path("nowhere")));
    for (const char* file : {"people.dat", "people.idx", "people.blb"}) {
      struct stat st;
      const bool present = ::lstat(f.Path(file).c_str(), &st) == 0;
      EXPECT_EQ(present, std::string(file) == c.planted) << file;
    }
    EXPECT_EQ(s.directory->OpenTableCount(), 0u);
  }
}

// A folder whose lock file cannot be used (a link, damaged beyond reading)
// runs without locks: its tables are read, but every change is refused with
// the reason, since another program may be writing them under locks that
// this one cannot see.
TEST(TDataTable, ATableWhoseFolderCannotLockIsReadButNotWritten) {
  for (const std::string damage : {"link", "damaged"}) {
    SCOPED_TRACE(damage);
    TTableFolder f;
    {
      TTableSession s(f.engine, f.dir.Path());
      TDataTable& t = s.Create("people", PeopleDefinition());
      InsertPerson(t, "Ada", 1);
      s.Close(t);
    }
    const std::string lockFile = f.Path("vorezi.lck");
    const std::string elsewhere = f.Path("elsewhere.lck");
    if (damage == "link") {
      ASSERT_EQ(::rename(lockFile.c_str(), elsewhere.c_str()), 0);
      ASSERT_EQ(::symlink(elsewhere.c_str(), lockFile.c_str()), 0);
    } else {
      testing::WriteBytes(lockFile,
                          std::string("\x01\0\0\0\xff\0\0\0", 8));  // names beyond the end
    }
    const std::string lockBefore = ReadBytes(lockFile);
    const std::string dataBefore = ReadBytes(f.Path("people.dat"));
    TTableSession s(f.engine, f.dir.Path());
    ASSERT_TRUE(s.directory->Locks()->LockFileUnusable());
    TDataTable& t = s.Open("people");
    EXPECT_EQ(PeopleNames(t), std::vector<std::string>{"Ada"});
    EXPECT_TRUE(t.ReadOnly());
    // The refusal a cursor raises for a write to a read-only table.
    EXPECT_EQ(EngineErrorOf([&] { t.RaiseError({.code = VOREZI_OSEACCES}); }),
              VOREZI_LOCKFILEUNUSABLE);
    EXPECT_EQ(EngineErrorOf([&] { t.EmptyTable(); }), VOREZI_LOCKFILEUNUSABLE);
    s.Close(t);
    try {
      s.Create("other", PeopleDefinition());
      ADD_FAILURE() << "a table was made without locks";
    } catch (const EVOREZIEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VOREZI_LOCKFILEUNUSABLE);
      EXPECT_NE(e.Message().find("the lock file of the database '" + f.dir.Path() +
                                 "' cannot be read or written"),
                std::string::npos)
          << e.Message();
    }
    EXPECT_EQ(ReadBytes(lockFile), lockBefore);
    EXPECT_EQ(ReadBytes(f.Path("people.dat")), dataBefore);
  }
}

// The same for a lock file that this user may not read, in a folder whose
// tables it may read and write: a second account finds the table readable,
// and its change refused with the reason.
TEST(TDataTable, ALockFileThisUserMayNotReadLeavesTheTableReadOnly) {
  TTableFolder f;
  ASSERT_EQ(::chmod(f.dir.Path().c_str(), 0755), 0);
  {
    TTableSession s(f.engine, f.dir.Path());
    TDataTable& t = s.Create("people", PeopleDefinition());
    InsertPerson(t, "Ada", 1);
    s.Close(t);
  }
  for (const char* file : {"people.dat", "people.idx"})
    ASSERT_EQ(::chmod(f.Path(file).c_str(), 0666), 0);
  ASSERT_EQ(::chmod(f.Path("vorezi.lck").c_str(), 0600), 0);
  const std::string dataBefore = ReadBytes(f.Path("people.dat"));
  const std::optional<std::string> report = testing::RunAsOtherUser([&] {
    TDataEngine engine;
    engine.Start();
    TTableSession s(engine, f.dir.Path());
    TDataTable& t = s.Open("people");
    const std::vector<std::string> names = PeopleNames(t);
    return (names.empty() ? std::string() : names.front()) + " " +
           std::to_string(EngineErrorOf([&] { t.EmptyTable(); }));
  });
  ASSERT_TRUE(report.has_value()) << "the child could not drop its privileges";
  EXPECT_EQ(*report, "Ada " + std::to_string(VOREZI_LOCKFILEUNUSABLE));
  EXPECT_EQ(ReadBytes(f.Path("people.dat")), dataBefore);
}

// Two sessions of one program have their own table objects and caches and
// see each other's changes through the data file's change counter.
TEST(TDataTable, SessionsSeeEachOthersChangesThroughTheChangeCounter) {
  TTableFolder f;
  TTableSession a(f.engine, f.dir.Path());
  a.Close(a.Create("people", PeopleDefinition()));
  TDataTable& ta = a.Open("people");
  TTableSession b(f.engine, f.dir.Path());
  TDataTable& tb = b.Open("people");
  EXPECT_TRUE(PeopleNames(tb).empty());
  InsertPerson(ta, "Ada", 1);
  EXPECT_TRUE(tb.RefreshIfChanged());
  EXPECT_FALSE(tb.RefreshIfChanged());
  EXPECT_EQ(PeopleNames(tb), std::vector<std::string>{"Ada"});
  InsertPerson(tb, "Bob", 2);
  EXPECT_EQ(PeopleNames(ta), (std::vector<std::string>{"Ada", "Bob"}));
  EXPECT_EQ(ta.LiveRecordCount(), 2u);
}

TEST(TDataTable, ProgramsSeeEachOthersChangesThroughTheChangeCounter) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  s.Close(s.Create("people", PeopleDefinition()));
  TDataTable& t = s.Open("people");
  testing::TChildProcess other("--table-helper", {f.dir.Path()});
  ASSERT_EQ(other.ReadLine(), "ready");
  ASSERT_EQ(other.Ask("insert Ada"), "inserted");
  EXPECT_TRUE(t.RefreshIfChanged());
  EXPECT_EQ(PeopleNames(t), std::vector<std::string>{"Ada"});
  InsertPerson(t, "Bob", 2);
  EXPECT_EQ(other.Ask("count"), "2");
  // Control: without the refresh the other program's record stays unseen.
  ASSERT_EQ(other.Ask("insert Cy"), "inserted");
  EXPECT_EQ(t.LiveRecordCount(), 2u);
  t.RefreshIfChanged();
  EXPECT_EQ(t.LiveRecordCount(), 3u);
}

TEST(TDataTable, CatalogChangesMoveAllFilesTogether) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path(), /*keepTablesOpen=*/true);
  s.Close(s.Create("people", PeopleDefinition()));
  s.Close(s.Create("others", PeopleDefinition()));
  TDataTable& kept = s.Open("people");
  InsertPerson(kept, "Ada", 1);
  s.Close(kept);
  EXPECT_TRUE(kept.IsOpen());  // kept for reuse

  // A rename onto an existing table is refused and changes nothing.
  EXPECT_NE(EngineErrorOf([&] { s.directory->RenameTable("people", "others"); }), 0);
  EXPECT_TRUE(FileExists(f.Path("people.dat")));
  EXPECT_TRUE(FileExists(f.Path("people.idx")));

  s.directory->RenameTable("people", "staff");
  EXPECT_FALSE(FileExists(f.Path("people.dat")));
  EXPECT_TRUE(FileExists(f.Path("staff.dat")));
  EXPECT_TRUE(FileExists(f.Path("staff.idx")));
  TDataTable& staff = s.Open("staff");
  EXPECT_EQ(PeopleNames(staff), std::vector<std::string>{"Ada"});
  s.Close(staff);
  // A kept table cannot be taken for exclusive use.
  EXPECT_EQ(EngineErrorOf([&] { s.Open("staff", /*exclusive=*/true); }), VOREZI_OSEACCES);

  TTableSession other(f.engine, f.dir.Path());
  s.directory->DeleteTable("staff");  // closes the kept object first
  EXPECT_FALSE(FileExists(f.Path("staff.dat")));
  TDataTable& emptied = other.Open("others", /*exclusive=*/true);
  InsertPerson(emptied, "Bob", 2);
  emptied.EmptyTable();
  EXPECT_EQ(emptied.LiveRecordCount(), 0u);
  EXPECT_TRUE(PeopleNames(emptied).empty());
  other.Close(emptied);
  EXPECT_EQ(ReadBytes(f.Path("others.dat")).size(), 512u + 2 * 768u);

  other.directory->DeleteTable("others");
  EXPECT_FALSE(FileExists(f.Path("others.dat")));
  EXPECT_FALSE(FileExists(f.Path("others.idx")));
  EXPECT_EQ(EngineErrorOf([&] { other.directory->DeleteTable("others"); }), VOREZI_OSENOENT);
}

TEST(TDataTable, IndexFileBackupAndRestore) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  TDataTable& t = s.Create("people", PeopleDefinition());
  t.BackupIndexFile();
  // A name of the build's own, not the one a repair keeps its copy under.
  EXPECT_EQ(t.IndexBuildCopyName(), f.Path("people.index-build.ibk"));
  EXPECT_FALSE(FileExists(f.Path("people.ibk")));
  EXPECT_EQ(ReadBytes(f.Path("people.index-build.ibk")), ReadBytes(f.Path("people.idx")));
  t.IndexFile().RemoveIndex(1, true);
  t.FlushTable();
  EXPECT_EQ(t.IndexCount(), 1);
  t.RestoreIndexFile();
  EXPECT_EQ(t.IndexCount(), 2);
  EXPECT_EQ(t.IndexDefinition(1).Name(), "ByName");
  // Put back, the copy has done its work.
  EXPECT_FALSE(FileExists(f.Path("people.index-build.ibk")));

  // A build that needed no putting back lets its copy go when the table
  // closes.
  t.BackupIndexFile();
  EXPECT_TRUE(FileExists(f.Path("people.index-build.ibk")));
  s.Close(t);
  EXPECT_FALSE(FileExists(f.Path("people.index-build.ibk")));
}

// Tables of the in-memory database and temporary tables: their files are
// the engine's in-memory files or go with their last handle.
TEST(TDataTable, MemoryAndTemporaryTables) {
  TTableFolder f;
  {
    TTableSession s(f.engine, "", false, "Memory");
    TDataTable& t = s.Create("scratch", PeopleDefinition());
    InsertPerson(t, "Ada", 1);
    s.Close(t);
    EXPECT_EQ(s.directory->GetTableNames(), std::vector<std::string>{"scratch"});
    EXPECT_EQ(PeopleNames(s.Open("scratch")), std::vector<std::string>{"Ada"});
  }
  TTableSession s(f.engine, f.dir.Path());
  const std::string first = s.directory->GetTempTableName();
  TDataTable& made = s.Create(first, PeopleDefinition(), /*temporary=*/true);
  s.Close(made);
  const std::string second = s.directory->GetTempTableName();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(0, first.size() - 5), second.substr(0, second.size() - 5));  // same stem
  TTableRequest request;
  request.name = first;
  request.temporary = true;
  request.exclusive = true;
  TDirectoryTable& opened = s.directory->OpenTable(request);
  const std::string path = static_cast<TDataTable&>(opened).DataFileName();
  EXPECT_TRUE(FileExists(path));
  s.directory->CloseTable(opened);
  EXPECT_FALSE(FileExists(path));  // gone with its last handle
}

// A temporary table's files are made new: an entry by the name of any of
// them (a planted link most of all) fails the creation, nothing is written
// through it, and the files already made are removed again.
TEST(TDataTable, TemporaryTablesAreNeverWrittenThroughAnEntryThatIsThere) {
  TTableFolder f;
  TTableSession s(f.engine, f.dir.Path());
  TTableDefinition definition = PeopleDefinition();
  definition.fields.push_back(TFieldDescriptor::Make("Note", kFieldTypeBlob, kSubTypeMemo));
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const std::string target =
        testing::TTempDir::ForProcess() / (std::string("target") + extension);
    testing::WriteBytes(target, "kept");
    ASSERT_EQ(::symlink(target.c_str(), f.Path(std::string("scratch") + extension).c_str()), 0);
    EXPECT_NE(EngineErrorOf([&] { s.Create("scratch", definition, /*temporary=*/true); }), 0)
        << extension;
    EXPECT_EQ(testing::ReadBytes(target), "kept") << extension;
    std::vector<std::string> left = plat::ListFolder(f.dir.Path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"scratch" + std::string(extension),
                                              f.engine.LockFileName()}))
        << extension;
    ASSERT_EQ(::unlink(f.Path(std::string("scratch") + extension).c_str()), 0);
  }
}

TEST(TDataTable, TemporaryTablesGoToTheFolderTheSettingsChoose) {
  TTableFolder f;
  testing::TTempDir privateFolder;
  TTableSession memory(f.engine, "", false, "Memory");
  TTableSession s(f.engine, f.dir.Path());
  s.session.SetPrivateDir(privateFolder.Path());
  memory.session.SetPrivateDir(privateFolder.Path());
  struct TCase {
    TTableSession* session;
    bool inDatabase;
    std::string expected;
  };
  const std::string place = privateFolder / "vorezi-" + std::to_string(::geteuid()) + "/";
  for (const TCase& c :
       {TCase{&s, false, place}, TCase{&s, true, f.dir.Path() + "/"}, TCase{&memory, false, ""}}) {
    f.engine.Stop();
    f.engine.SetCreateTempTablesInDatabase(c.inDatabase);
    f.engine.Start();
    TDataDirectory& folder = OpenTemporaryTableFolder(c.session->session, *c.session->directory);
    EXPECT_EQ(folder.Directory(), c.expected);
    EXPECT_EQ(folder.IsMemoryDatabase(), c.session == &memory);
    // A temporary table made there is found there, and the next name moves on.
    const std::string name = folder.GetTempTableName();
    TTableRequest request;
    request.name = name;
    request.temporary = true;
    folder.CloseTable(folder.CreateTable(request, [](TDirectoryTable& t) {
      static_cast<TDataTable&>(t).CreateFiles(PeopleDefinition());
    }));
    EXPECT_TRUE(folder.TableExists(name, false, true));
    EXPECT_NE(folder.GetTempTableName(), name);
    folder.DeleteTable(name);
    CloseDirectory(c.session->session, &folder);
  }
}

TEST(TDataTable, RecordAndTableLocksOfEditing) {
  TTableFolder f;
  TTableSession a(f.engine, f.dir.Path());
  a.Close(a.Create("people", PeopleDefinition()));
  TDataTable& ta = a.Open("people");
  TTableSession b(f.engine, f.dir.Path());
  b.session.SetLockRetryCount(1);
  b.session.SetLockWaitTime(1);
  TDataTable& tb = b.Open("people");

  EXPECT_EQ(EngineErrorOf([&] { ta.LockRecord(0); }), VOREZI_RECLOCKFAILED);
  ta.LockRecord(5);
  EXPECT_EQ(EngineErrorOf([&] { ta.LockRecord(5); }), VOREZI_RECLOCKFAILED);
  EXPECT_EQ(EngineErrorOf([&] { tb.LockRecord(5); }), VOREZI_RECLOCKFAILED);  // held by a
  tb.LockRecord(6);
  tb.ReadUnlock();                                                   // the end of b's operation
  EXPECT_EQ(EngineErrorOf([&] { ta.LockTable(); }), VOREZI_LOCKED);  // a holds a record
  EXPECT_EQ(EngineErrorOf([&] { tb.UnlockRecord(5); }), VOREZI_UNLOCKFAILED);

  // Inside a transaction the unlock waits for its end.
  a.directory->StartTransaction({"people"});
  ta.UnlockRecord(5);
  EXPECT_EQ(EngineErrorOf([&] { tb.LockRecord(5); }), VOREZI_RECLOCKFAILED);
  tb.ReadUnlock();
  a.directory->Commit();
  tb.LockRecord(5);
  tb.ReadUnlock();
  tb.ReleaseEditingLocks();
  ta.LockTable();
  EXPECT_EQ(EngineErrorOf([&] { tb.LockTable(); }), VOREZI_LOCKED);
  EXPECT_TRUE(tb.LockSemaphore(3));
  EXPECT_FALSE(ta.LockSemaphore(3));
  EXPECT_FALSE(ta.LockSemaphore(1025));
  a.Close(ta);  // closing drops the table lock
  tb.LockTable();
}

}  // namespace
}  // namespace vorezi
