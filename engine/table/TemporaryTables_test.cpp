// The place of temporary tables: the user's private folder (refused when it
// is not private), scratch tables encrypted and the user's alone, and the
// removal of the scratch tables that a program killed meanwhile left.
#include "engine/table/TemporaryTables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/TableFileNames.h"
#include "engine/locking/TDataDirectoryLocks.h"
#include "engine/testing/ChildProcessTestSupport.h"
#include "engine/testing/TableTestSupport.h"
#include "platform/EInOutError.h"
#include "platform/SystemServices.h"

namespace vorezi {
namespace {

using testing::PeopleDefinition;
using testing::TTableFolder;
using testing::TTableSession;

std::uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

// An engine that makes temporary tables in the table's own folder.
void InDatabaseFolder(TDataEngine& engine) {
  engine.Stop();
  engine.SetCreateTempTablesInDatabase(true);
  engine.Start();
}

// The other program of AKilledProgramsScratchTablesGoWithTheNextProgram:
// makes a scratch table in the place of the private folder it is given,
// answers its name, and keeps the place open until its input ends.
// With a second argument "database" its engine makes temporary tables in
// the table's folder.
const bool kScratchHelper =
    testing::RunAsHelper("--scratch-helper", 1, [](const std::vector<std::string>& args) {
      try {
        TTableFolder own;
        if (args.size() > 3 && args[3] == "database") InDatabaseFolder(own.engine);
        TTableSession s(own.engine, args[2]);
        s.session.SetPrivateDir(args[2]);
        TDataDirectory& place = OpenTemporaryTableFolder(s.session, *s.directory);
        testing::ReplyToTest(CreateScratchTableFiles(place, PeopleDefinition()).name);
        std::string line;
        while (testing::NextCommand(line)) {
        }
        CloseDirectory(s.session, &place);
        return 0;
      } catch (const std::exception& e) {
        testing::ReplyToTest(std::string("error: ") + e.what());
        return 1;
      }
    });

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A session whose private folder is the test's folder, with its temporary
// place open.
struct TPlaceUser {
  TTableSession session;
  TDataDirectory* place;
  TPlaceUser(TTableFolder& f) : session(f.engine, f.dir.Path()) {
    session.session.SetPrivateDir(f.dir.Path());
    place = &OpenTemporaryTableFolder(session.session, *session.directory);
  }
  ~TPlaceUser() {
    if (place != nullptr) CloseDirectory(session.session, place);
  }
  // Closes the place as a program does when it ends, whatever it left.
  void Leave() {
    CloseDirectory(session.session, place);
    place = nullptr;
  }
};

// The place is the user's own folder in the private folder, 0700, with its
// own lock file (0600); a scratch table made there is encrypted under the
// session's password and its files are 0600.
TEST(TemporaryTables, ScratchTablesAreEncryptedAndPrivate) {
  TTableFolder f;
  TPlaceUser user(f);
  const std::string place = user.place->Directory();
  EXPECT_EQ(place, f.dir / "vorezi-" + std::to_string(::geteuid()) + "/");
  EXPECT_EQ(ModeOf(place), 0700u);
  EXPECT_EQ(ModeOf(place + f.engine.LockFileName()), 0600u);

  TTableDefinition definition = PeopleDefinition("the caller's password");
  definition.fields.push_back(TFieldDescriptor::Make("Note", kFieldTypeBlob, kSubTypeMemo));
  const TTableRequest request = CreateScratchTableFiles(*user.place, definition);
  EXPECT_EQ(ScratchTableOwner(request.name), user.place->Locks()->ScratchOwner());
  EXPECT_TRUE(request.temporary && request.exclusive);
  std::size_t files = 0;
  for (const std::string& entry : plat::ListFolder(place)) {
    if (entry == f.engine.LockFileName()) continue;
    ++files;
    EXPECT_EQ(ModeOf(place + entry), 0600u) << entry;
  }
  EXPECT_EQ(files, 3u);  // data, index and BLOB file
  auto& table = static_cast<TDataTable&>(user.place->OpenTable(request));
  EXPECT_TRUE(table.Encrypted());
  EXPECT_TRUE(table.DataFile().TablePassword().Matches(user.session.session.ScratchPassword()));
  EXPECT_NE(user.session.session.ScratchPassword(), "the caller's password");
  user.place->CloseTable(table);
  EXPECT_EQ(plat::ListFolder(place),
            std::vector<std::string>{f.engine.LockFileName()});  // gone with its handle
}

// Whatever else is found where the place should be is refused and left
// alone: nothing is made in it or through it.
TEST(TemporaryTables, APlaceThatIsNotPrivateIsRefused) {
  struct TCase {
    const char* what;
    std::function<void(const std::string& entry, const std::string& elsewhere)> plant;
  };
  const std::vector<TCase> cases = {
      {"a link to a private folder",
       [](const std::string& entry, const std::string& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), entry.c_str()), 0);
       }},
      {"another user's folder",
       [](const std::string& entry, const std::string&) {
         ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0);
         ASSERT_EQ(::chown(entry.c_str(), ::geteuid() + 4321, ::getegid()), 0) << "needs root";
       }},
      {"a folder open to all",
       [](const std::string& entry, const std::string&) {
         ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(entry.c_str(), 0777), 0);
       }},
  };
  for (const TCase& c : cases) {
    TTableFolder f;
    const std::string entry = f.dir / "vorezi-" + std::to_string(::geteuid());
    const std::string elsewhere = f.dir / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    c.plant(entry, elsewhere);
    TTableSession s(f.engine, f.dir.Path());
    s.session.SetPrivateDir(f.dir.Path());
    EXPECT_THROW(OpenTemporaryTableFolder(s.session, *s.directory), plat::EInOutError) << c.what;
    EXPECT_TRUE(plat::ListFolder(elsewhere).empty()) << c.what;
    EXPECT_TRUE(plat::ListFolder(entry).empty()) << c.what;
  }
}

// The next user of the place removes the scratch tables whose owner holds
// no owner byte any more (a program that ended without removing them, and
// names of an owner nobody has), and keeps a living owner's tables and
// every file that is not a scratch table's.
TEST(TemporaryTables, TheNextUserRemovesTheScratchTablesOfOwnersThatAreGone) {
  TTableFolder f;
  TPlaceUser living(f);
  const std::string place = living.place->Directory();
  const std::string livingTable = CreateScratchTableFiles(*living.place, PeopleDefinition()).name;
  const std::string livingPrefix = ScratchTablePrefix(living.place->Locks()->ScratchOwner());

  TPlaceUser gone(f);
  const std::string goneTable = CreateScratchTableFiles(*gone.place, PeopleDefinition()).name;
  gone.Leave();
  const std::string nobody = ScratchTablePrefix(lock_layout::kMaxScratchOwners - 1);
  const std::vector<std::string> planted = {nobody + "0.dat",       nobody + "0.blb",
                                            livingPrefix + "9.dat", "keep.dat",
                                            "~scratch-1.dat",       "~scratch2x-0.dat"};
  for (const std::string& name : planted) testing::WriteBytes(place + name, "x");
  const std::string tableBase = livingTable.substr(0, livingTable.size() - 4);
  const std::string goneBase = goneTable.substr(0, goneTable.size() - 4);
  const std::vector<std::string> before = Sorted(plat::ListFolder(place));
  for (const std::string& name : {goneBase + ".dat", goneBase + ".idx", nobody + "0.dat"}) {
    ASSERT_NE(std::find(before.begin(), before.end(), name), before.end()) << name;
  }

  TPlaceUser next(f);
  EXPECT_EQ(Sorted(plat::ListFolder(place)),
            Sorted({f.engine.LockFileName(), tableBase + ".dat", tableBase + ".idx",
                    livingPrefix + "9.dat", "keep.dat", "~scratch-1.dat", "~scratch2x-0.dat"}));
}

// Across programs: the scratch tables of a program that runs are kept by
// another program's sweep; once it is killed, the next program that opens
// the place removes them, in the private place and, for an engine that makes
// temporary tables there, in the table's own folder.
TEST(TemporaryTables, AKilledProgramsScratchTablesGoWithTheNextProgram) {
  for (const bool inDatabase : {false, true}) {
    SCOPED_TRACE(inDatabase ? "in the table's folder" : "in the private place");
    TTableFolder f;
    if (inDatabase) InDatabaseFolder(f.engine);
    std::vector<std::string> args = {f.dir.Path()};
    if (inDatabase) args.push_back("database");
    testing::TChildProcess other("--scratch-helper", args);
    const std::string made = other.ReadLine();
    ASSERT_EQ(ScratchTableOwner(made), 1) << made;
    const std::string base = made.substr(0, made.size() - 4);
    const std::string place = inDatabase ? f.dir.Path() : plat::PrivateFolderIn(f.dir.Path());
    const auto hasTheirs = [&] {
      const std::vector<std::string> names = plat::ListFolder(place);
      return std::find(names.begin(), names.end(), base + ".dat") != names.end() &&
             std::find(names.begin(), names.end(), base + ".idx") != names.end();
    };
    {
      TPlaceUser whileItRuns(f);
      EXPECT_TRUE(hasTheirs());
      EXPECT_NE(whileItRuns.place->Locks()->ScratchOwner(), 1);
    }
    other.Kill();
    ASSERT_TRUE(hasTheirs());
    TPlaceUser next(f);
    EXPECT_FALSE(hasTheirs());
  }
}

}  // namespace
}  // namespace vorezi
