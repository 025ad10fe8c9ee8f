// The tool's backup, backupinfo and restore commands: exit statuses, what
// they print, and a restore into a folder that does not exist yet.
#include "tools/vorezi/BackupCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/testing/TableTestSupport.h"
#include "platform/SystemServices.h"

namespace vorezi::tool {
namespace {

// The scratch folders, tables and readers of the table tests.
using namespace vorezi::testing;

// A folder with "people" (two records) and "staff" (encrypted, one record).
struct TToolFolder {
  // The backup file lies inside the same scratch folder as the tables it backs up.
  TTableFolder f;
  std::string backup = f.Path("db.vbk");
  TToolFolder() {
    // The session holds "pw" so that the encrypted "staff" table can be created and written.
    TTableSession s(f.engine, f.dir.Path());
    s.session.AddPassword("pw");
    TDataTable& people = s.Create("people", PeopleDefinition());
    InsertPerson(people, "Ada", 1);
    InsertPerson(people, "Bob", 2);
    s.Close(people);
    TDataTable& staff = s.Create("staff", PeopleDefinition("pw"));
    InsertPerson(staff, "Cy", 3);
    s.Close(staff);
  }
};

TEST(BackupCommands, BackupInfoAndRestoreIntoANewFolder) {
  TToolFolder t;
  std::ostringstream out, err;
  // Compression 6 with progress on, and the password, so that both tables back up.
  ASSERT_EQ(RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 6, true, out, err, {"pw"}), 0)
      << err.str();
  EXPECT_NE(out.str().find("Backup of table staff completed\n"), std::string::npos) << out.str();
  // One progress line per file, ended at 100.
  EXPECT_NE(err.str().find("\r" + t.f.Path("people.dat") + " 0%"), std::string::npos) << err.str();
  // The last file's progress ends at 100% followed by a newline, closing the progress line.
  EXPECT_NE(err.str().find("\r" + t.f.Path("staff.idx") + " 100%\n"), std::string::npos)
      << err.str();

  std::ostringstream info, infoErr;
  ASSERT_EQ(RunBackupInfo(t.f.engine, t.backup, info, infoErr), 0) << infoErr.str();
  const std::string text = info.str();
  // The info output must begin with the format line and then the time line.
  EXPECT_EQ(text.rfind("Format: 42200\nTime: ", 0), 0u) << text;
  // The description is empty because RunBackup passes an empty one. The tables are listed one per
  // line, indented by two spaces.
  EXPECT_NE(text.find("\nDescription: \nTables: 2\n  people\n  staff\n"), std::string::npos)
      << text;

  TTempDir parent;
  // Two folder levels are missing, so RunRestore must make both.
  const std::string folder = parent / "new/data";
  std::ostringstream rout, rerr;
  // No password is given to the restore. The byte comparison of staff.dat shows the encrypted
  // table is restored as it was stored.
  ASSERT_EQ(RunRestore(t.f.engine, t.backup, folder, false, rout, rerr), 0) << rerr.str();
  EXPECT_TRUE(rerr.str().empty()) << rerr.str();
  EXPECT_NE(rout.str().find("Restore of table people completed\n"), std::string::npos);
  EXPECT_TRUE(ReadBytes(folder + "/staff.dat") == ReadBytes(t.f.Path("staff.dat")));
  // Reopening the restored folder checks that "people" reads back with both records.
  TTableSession s(t.f.engine, folder);
  TDataTable& people = s.Open("people");
  EXPECT_EQ(PeopleNames(people), (std::vector<std::string>{"Ada", "Bob"}));
  s.Close(people);
}

TEST(BackupCommands, FailuresExitWithTheirStatusAndSayWhy) {
  TToolFolder t;
  TTempDir empty;
  struct TCase {
    const char* what;
    std::function<int(std::ostream&, std::ostream&)> run;
    int status;
    const char* errorStart;
  };
  // Each case must fail with its status, with err starting with the given text, and without
  // leaving a backup file.
  const std::vector<TCase> cases = {
      {"encrypted table without its password",
       [&](std::ostream& out, std::ostream& err) {
         // Without "pw" the encrypted staff table fails the backup, and the engine's "Error
         // during" line is routed to err.
         return RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 0, false, out, err);
       },
       3, "Error during backup of database "},
      {"compression level out of range",
       [&](std::ostream& out, std::ostream& err) {
         // The password is given, so only the level of 10 is at fault, giving status 2.
         return RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 10, false, out, err, {"pw"});
       },
       2, "The compression level"},
      {"missing folder",
       [&](std::ostream& out, std::ostream& err) {
         return RunBackup(t.f.engine, t.f.Path("nothing"), t.backup, 0, false, out, err);
       },
       3, "No such folder"},
      {"folder without a table",
       [&](std::ostream& out, std::ostream& err) {
         return RunBackup(t.f.engine, empty.Path(), t.backup, 0, false, out, err);
       },
       3, "Error during backup of database "},
      {"info of a missing backup",
       [&](std::ostream& out, std::ostream& err) {
         return RunBackupInfo(t.f.engine, t.f.Path("none.vbk"), out, err);
       },
       3, "Cannot read the backup file"},
      {"restore of a missing backup",
       [&](std::ostream& out, std::ostream& err) {
         // The restore makes the "to" folder and then fails to read the backup. The unreadable
         // backup also suppresses the --replace hint.
         return RunRestore(t.f.engine, t.f.Path("none.vbk"), t.f.Path("to"), false, out, err);
       },
       3, "Error during restore of database "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out, err;
    EXPECT_EQ(c.run(out, err), c.status);
    // Comparing rfind at position 0 with 0 checks that err begins with the text, so nothing was
    // printed before it.
    EXPECT_EQ(err.str().rfind(c.errorStart, 0), 0u) << err.str();
    // No case in this test ever backs up successfully, so the file must never appear.
    EXPECT_FALSE(FileExists(t.backup));
  }
}

TEST(BackupCommands, EmptyFolderSaysWhyInsteadOfACompletedBackup) {
  TToolFolder t;
  TTempDir empty;
  // Tables of other extensions are none to a backup without them.
  WriteBytes(empty / "people.qeldat", "");
  std::ostringstream out, err;
  EXPECT_EQ(RunBackup(t.f.engine, empty.Path(), t.backup, 0, false, out, err), 3);
  // Both the engine's reason and the tool's extensions hint must reach err.
  EXPECT_NE(err.str().find("holds no table to back up (no file named *.dat)"), std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("need --site or --extensions"), std::string::npos) << err.str();
  // The log must not report a completed backup.
  EXPECT_EQ(out.str().find(" completed at "), std::string::npos) << out.str();
}

TEST(BackupCommands, FailedBackupKeepsTheEarlierOne) {
  TToolFolder t;
  std::ostringstream out, err;
  ASSERT_EQ(RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 0, false, out, err, {"pw"}), 0)
      << err.str();
  // The first backup, made with the password, leaves a whole file to compare against.
  const std::string earlier = ReadBytes(t.backup);
  // Without the password the encrypted table fails the second backup.
  EXPECT_EQ(RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 0, false, out, err), 3);
  // A failed backup must leave an existing backup file byte for byte as it was.
  EXPECT_TRUE(ReadBytes(t.backup) == earlier);
}

TEST(BackupCommands, RestoreOverTablesNeedsReplace) {
  TToolFolder t;
  std::ostringstream out, err;
  ASSERT_EQ(RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 0, false, out, err, {"pw"}), 0)
      << err.str();
  TTempDir target;
  {
    // The target already holds a "people" table with different content, one of the backup's table
    // names.
    TTableSession s(t.f.engine, target.Path());
    TDataTable& people = s.Create("people", PeopleDefinition());
    InsertPerson(people, "Old", 9);
    s.Close(people);
  }
  const std::string before = ReadBytes(target / "people.dat");
  const std::vector<std::string> names = plat::ListFolder(target.Path());

  std::ostringstream rout, rerr;
  // Without replace the restore fails with status 3 and names the --replace option.
  EXPECT_EQ(RunRestore(t.f.engine, t.backup, target.Path(), false, rout, rerr), 3);
  EXPECT_NE(rerr.str().find("only with --replace"), std::string::npos) << rerr.str();
  EXPECT_TRUE(ReadBytes(target / "people.dat") == before);
  // The count of entries in the folder shows the failed restore added no files.
  EXPECT_EQ(plat::ListFolder(target.Path()).size(), names.size());

  std::ostringstream out2, err2;
  ASSERT_EQ(RunRestore(t.f.engine, t.backup, target.Path(), false, out2, err2, true), 0)
      << err2.str();
  EXPECT_TRUE(ReadBytes(target / "people.dat") == ReadBytes(t.f.Path("people.dat")));
  // The two tables' files and the lock file, no copies of the old ones.
  std::vector<std::string> after = plat::ListFolder(target.Path());
  std::sort(after.begin(), after.end());
  // The sorted listing must match exactly: both tables' data and index files plus the lock file,
  // with no leftover copies of the replaced table.
  EXPECT_EQ(after, (std::vector<std::string>{"people.dat", "people.idx", "staff.dat", "staff.idx",
                                             "vorezi.lck"}));
}

}  // namespace
}  // namespace vorezi::tool
