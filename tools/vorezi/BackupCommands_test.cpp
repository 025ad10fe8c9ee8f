// The tool's backup, backupinfo and restore commands: exit statuses, what
// they print, and a restore into a folder that does not exist yet.
#include "tools/vorezi/BackupCommands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/testing/TableTestSupport.h"

namespace vorezi::tool {
namespace {

// The scratch folders, tables and readers of the table tests.
using namespace vorezi::testing;

// A folder with "people" (two records) and "staff" (encrypted, one record).
struct TToolFolder {
  TTableFolder f;
  std::string backup = f.Path("db.vbk");
  TToolFolder() {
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
  ASSERT_EQ(RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 6, true, out, err, {"pw"}), 0) << err.str();
  EXPECT_NE(out.str().find("Backup of table staff completed\n"), std::string::npos) << out.str();
  // One progress line per file, ended at 100.
  EXPECT_NE(err.str().find("\r" + t.f.Path("people.dat") + " 0%"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("\r" + t.f.Path("staff.idx") + " 100%\n"), std::string::npos) << err.str();

  std::ostringstream info, infoErr;
  ASSERT_EQ(RunBackupInfo(t.f.engine, t.backup, info, infoErr), 0) << infoErr.str();
  const std::string text = info.str();
  EXPECT_EQ(text.rfind("Format: 42200\nTime: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nDescription: \nTables: 2\n  people\n  staff\n"), std::string::npos) << text;

  TTempDir parent;
  const std::string folder = parent / "new/data";
  std::ostringstream rout, rerr;
  ASSERT_EQ(RunRestore(t.f.engine, t.backup, folder, false, rout, rerr), 0) << rerr.str();
  EXPECT_TRUE(rerr.str().empty()) << rerr.str();
  EXPECT_NE(rout.str().find("Restore of table people completed\n"), std::string::npos);
  EXPECT_TRUE(ReadBytes(folder + "/staff.dat") == ReadBytes(t.f.Path("staff.dat")));
  TTableSession s(t.f.engine, folder);
  TDataTable& people = s.Open("people");
  EXPECT_EQ(PeopleNames(people), (std::vector<std::string>{"Ada", "Bob"}));
  s.Close(people);
}

TEST(BackupCommands, FailuresExitWithOneAndSayWhy) {
  TToolFolder t;
  struct TCase {
    const char* what;
    std::function<int(std::ostream&, std::ostream&)> run;
    const char* errorStart;
  };
  const std::vector<TCase> cases = {
      {"encrypted table without its password",
       [&](std::ostream& out, std::ostream& err) { return RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 0, false, out, err); },
       "Error during backup of database "},
      {"compression level out of range",
       [&](std::ostream& out, std::ostream& err) { return RunBackup(t.f.engine, t.f.dir.Path(), t.backup, 10, false, out, err, {"pw"}); },
       "The compression level"},
      {"missing folder",
       [&](std::ostream& out, std::ostream& err) { return RunBackup(t.f.engine, t.f.Path("nothing"), t.backup, 0, false, out, err); },
       "No such folder"},
      {"info of a missing backup",
       [&](std::ostream& out, std::ostream& err) { return RunBackupInfo(t.f.engine, t.f.Path("none.vbk"), out, err); },
       "Cannot read the backup file"},
      {"restore of a missing backup",
       [&](std::ostream& out, std::ostream& err) { return RunRestore(t.f.engine, t.f.Path("none.vbk"), t.f.Path("to"), false, out, err); },
       "Error during restore of database "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out, err;
    EXPECT_EQ(c.run(out, err), 1);
    EXPECT_EQ(err.str().rfind(c.errorStart, 0), 0u) << err.str();
    EXPECT_FALSE(FileExists(t.backup));
  }
}

}  // namespace
}  // namespace vorezi::tool
