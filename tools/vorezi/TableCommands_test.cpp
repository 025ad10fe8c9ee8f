// The tool's commands on whole tables: tables made from schemas pass the
// independent check of the file formats (with records and index entries
// added), info --schema gives back what makes an identical table, bad
// schemas and definitions are refused before any file is made, and the
// catalog commands and the whole-table check work through the tool.
#include "tools/vorezi/TableCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <sys/stat.h>

#include <sstream>
#include <cstdlib>
#include <optional>

#include "engine/base/TDataEngine.h"
#include "engine/data/FieldCodec.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"
#include "engine/testing/TableFormatCheck.h"
#include "engine/testing/TableTestSupport.h"
#include "tools/vorezi/ToolTestSupport.h"
#include "tools/vorezi/VoreziTool.h"

namespace vorezi::tool {
namespace {

using vorezi::testing::FileExists;
using vorezi::testing::ReadBytes;
using vorezi::testing::TTempDir;
using vorezi::testing::WriteBytes;

// A schema with every index compression, descending and case-insensitive
// key fields, and a unique index; the password makes it encrypted.
std::string Schema(const std::string& password) {
  // The schema is built as a raw JSON string; the "password" member is added only for a non-empty
  // password, so Schema("") describes a plain table.
  std::string s = R"({"description": "Members", "indexPageSize": 1024, )";
  if (!password.empty()) s += R"("password": ")" + password + R"(", )";
  // Fields are numbered 1 to 5 in this order, which AddMembers relies on through FieldByNumber;
  // Dues is never set there and keeps its default.
  s += R"("fields": [
      {"name": "Family", "type": "ftString", "size": 12, "required": true, "charCase": "upper"},
      {"name": "Given", "type": "ftString", "size": 16},
      {"name": "Member", "type": "ftInteger", "min": "1"},
      {"name": "Joined", "type": "ftDate"},
      {"name": "Dues", "type": "ftCurrency", "default": "10"}],
    "primary": {"fields": ["Family", "Member"], "descending": ["Member"], "compression": "icFull"},
    "indexes": [
      {"name": "ByGiven", "fields": ["Given"], "caseInsensitive": true, "compression": "icDuplicateByte"},
      {"name": "ByJoined", "fields": ["Joined", "Given"], "descending": true, "compression": "icTrailingByte"},
      {"name": "ByMember", "fields": ["Member"], "unique": true, "compression": "icNone"}]})";
  return s;
}

// Adds records with their keys in every index, as the cursor will.
void AddMembers(const std::string& folder, const std::string& password, int count) {
  // A separate engine is started here, independent of the one RunTool uses, and the table is
  // closed before it goes away.
  TDataEngine engine;
  engine.Start();
  vorezi::testing::TTableSession s(engine, folder);
  // The password is registered with the session before the open; an empty one serves the plain
  // table.
  s.session.AddPassword(password);
  TDataTable& t = s.Open("members", /*exclusive=*/true);
  TDataFile& data = t.DataFile();
  std::vector<std::unique_ptr<TIndexKey>> keys;
  // There is one TIndexKey per index slot, built from that slot's definition, the table's fields
  // and its locale; slot 0 is the primary, since reports list slots 0 to 3 with three secondaries.
  for (int slot = 0; slot < t.IndexCount(); ++slot) {
    keys.push_back(
        std::make_unique<TIndexKey>(engine, t.IndexDefinition(slot), data.Fields(), t.LocaleID()));
  }
  // Given names alternate in case to give the case-insensitive ByGiven index something to fold.
  const char* given[] = {"ann", "Bea", "carl", "Dora", "eve", "Finn"};
  // Family cycles through seven values, Member is i + 1 and so distinct as the unique ByMember
  // index needs, and Joined spans 40 days. For example, i = 8 gives fam1, carl, Member 9 and date
  // 730008.
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> image = data.NewRecordImage();
    SetFieldValue(*data.FieldByNumber(1), image.data(),
                  TFieldValue::OfText("fam" + std::to_string(i % 7)), 0);
    SetFieldValue(*data.FieldByNumber(2), image.data(), TFieldValue::OfText(given[i % 6]), 0);
    SetFieldValue(*data.FieldByNumber(3), image.data(), TFieldValue::OfInteger(i + 1), 0);
    SetFieldValue(*data.FieldByNumber(4), image.data(), TFieldValue::OfDate(730000 + i % 40), 0);
    // Keys are built from the record as read back from its slot, not from the image written, so
    // each index sees exactly what is stored.
    const std::uint32_t slot = data.InsertRecord(image);
    std::vector<std::uint8_t> stored;
    data.ReadRecord(slot, stored);
    for (int index = 0; index < t.IndexCount(); ++index) {
      std::vector<std::uint8_t> key(keys[static_cast<std::size_t>(index)]->KeyLength());
      keys[static_cast<std::size_t>(index)]->BuildKey(stored.data(), key.data());
      // A tree is constructed for each index of each record, and the key goes in with the record's
      // slot.
      TIndexTree tree(t.IndexFile(), index, *keys[static_cast<std::size_t>(index)]);
      tree.Insert(key.data(), slot);
    }
  }
  s.Close(t);
}

// The members table of Schema("") made by the tool, with `count` records.
bool MakeMembers(const TTempDir& dir, int count) {
  // MakeMembers returns false when create fails, so callers can ASSERT_TRUE on it.
  WriteBytes(dir / "members.json", Schema(""));
  if (RunTool({"create", dir / "members", "--schema", dir / "members.json"}).status != 0)
    return false;
  AddMembers(dir.Path(), "", count);
  return true;
}

TEST(TableCommands, CreatedTablesPassTheIndependentFormatCheck) {
  // The same checks run on a plain table and on an encrypted one.
  for (const std::string password : {"", "club secret"}) {
    TTempDir dir;
    WriteBytes(dir / "members.json", Schema(password));
    const Result made = RunTool({"create", dir / "members", "--schema", dir / "members.json"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "Created table members\n");
    // The format check runs first on the fresh empty files, then after 250 records are added to
    // the same table.
    for (const int records : {0, 250}) {
      if (records > 0) AddMembers(dir.Path(), password, records);
      const auto report = vorezi::testing::CheckTableFormat(
          dir / "members.dat", dir / "members.idx", password, "LORVEN_TAB");
      EXPECT_TRUE(report.Sound()) << password << " " << records << "\n" << report.AllFaults();
      EXPECT_EQ(report.encrypted, !password.empty());
      EXPECT_EQ(report.liveRecords, static_cast<std::size_t>(records));
      // The primary and each of the three secondaries hold one entry per live record, 0 and then
      // 250.
      ASSERT_EQ(report.secondaryIndexCount, 3u);
      for (unsigned slot = 0; slot <= 3; ++slot) {
        ASSERT_NE(report.Index(slot), nullptr) << slot;
        EXPECT_EQ(report.Index(slot)->entries, static_cast<std::size_t>(records)) << slot;
      }
    }
    std::vector<std::string> verify = {"verify", dir / "members"};
    // The password is passed to verify only when the table is encrypted.
    if (!password.empty()) verify.insert(verify.end(), {"--password", password});
    const Result checked = RunTool(verify);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }
}

TEST(TableCommands, PrintedSchemaMakesAnIdenticalTable) {
  TTempDir dir;
  WriteBytes(dir / "members.json", Schema("pw"));
  ASSERT_EQ(RunTool({"create", dir / "members", "--schema", dir / "members.json"}).status, 0);
  // The password is printed only when asked for.
  const Result plain = RunTool({"info", "--schema", dir / "members", "--password", "pw"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Without --with-password, the word "password" does not appear anywhere in the schema output.
  EXPECT_EQ(plain.out.find("password"), std::string::npos) << plain.out;
  const Result printed =
      RunTool({"info", "--schema", "--with-password", dir / "members", "--password", "pw"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_NE(printed.out.find("\"password\": \"pw\""), std::string::npos);
  WriteBytes(dir / "copy.json", printed.out);
  // The printed schema is used as input to create a second table; printing that table must give
  // the same text back.
  ASSERT_EQ(RunTool({"create", dir / "copy", "--schema", dir / "copy.json"}).status, 0);
  EXPECT_EQ(RunTool({"info", "--schema", "--with-password", dir / "copy", "--password", "pw"}).out,
            printed.out);
  // Same descriptors (after the header, with its counters and time) and the
  // same index definitions, byte for byte once deciphered: the check value
  // and the cipher are the same for the same password.
  EXPECT_EQ(ReadBytes(dir / "copy.dat").substr(512), ReadBytes(dir / "members.dat").substr(512));
  EXPECT_EQ(ReadBytes(dir / "copy.idx").substr(512), ReadBytes(dir / "members.idx").substr(512));
}

// A password reaches the tool from a file, the environment or a prompt as
// well as from the command line, where other users could see it.
TEST(TableCommands, PasswordsComeFromAFileTheEnvironmentOrAPrompt) {
  TTempDir dir;
  WriteBytes(dir / "members.json", Schema("club secret"));
  ASSERT_EQ(RunTool({"create", dir / "members", "--schema", dir / "members.json"}).status, 0);
  AddMembers(dir.Path(), "club secret", 3);
  const std::vector<std::string> count = {"count", dir / "members"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = count;
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  };
  // The file has a CRLF line, an empty line, then the right password; the lines are tried in turn,
  // and the wrong first one does not stop the count.
  WriteBytes(dir / "passwords", "wrong\r\n\nclub secret\n");
  Result r = with({"--password-file", dir / "passwords"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3\n");
  // A password file that cannot be read is a usage error, with status 2.
  r = with({"--password-file", dir / "nothing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot read the password file"), std::string::npos) << r.err;

  // The variable is unset right after the run, before any assertion, so no later call inherits it.
  ASSERT_EQ(::setenv("VOREZI_PASSWORD", "club secret", 1), 0);
  r = with({});
  ::unsetenv("VOREZI_PASSWORD");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(with({}).status, 0);  // the control: without any of them it is refused

  // A prompt is asked once, when no password fits; sql is never run twice.
  auto prompted = [&](const std::vector<std::string>& args, const std::string& answer, int& asked) {
    std::ostringstream out, err;
    TDataEngine engine;
    const int status = RunVoreziTool(args, out, err, engine, [&](const std::string&) {
      ++asked;
      return std::optional<std::string>(answer);
    });
    return Result{status, out.str(), err.str()};
  };
  int asked = 0;
  r = prompted(count, "club secret", asked);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3\n");
  EXPECT_EQ(asked, 1);
  asked = 0;
  // A wrong answer is asked for once, not again, and the command ends with 3.
  r = prompted(count, "not it", asked);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(asked, 1);
  asked = 0;
  // sql never prompts, even when the table is encrypted; it fails without asking.
  r = prompted({"sql", dir.Path(), "-c", "SELECT COUNT(*) FROM members;"}, "club secret", asked);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(asked, 0);
}

// A table whose index file is gone has lost its secondary indexes: reading
// it does not make a new index file in silence, verify calls it a fault,
// info says so, and --rebuild-index makes one when asked.
TEST(TableCommands, AMissingIndexFileIsReportedNotMadeAnew) {
  TTempDir dir;
  ASSERT_TRUE(MakeMembers(dir, 20));
  std::filesystem::remove(dir / "members.idx");
  // count, dump and info --schema each exit with 3, name the absent file and the --rebuild-index
  // option, and create no index file.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"count", dir / "members"},
                                             {"dump", dir / "members"},
                                             {"info", "--schema", dir / "members"}}) {
    const Result r = RunTool(args);
    EXPECT_EQ(r.status, 3) << args[0];
    EXPECT_NE(r.err.find("the index file " + dir / "members.idx" + " is missing"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--rebuild-index"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "members.idx")) << args[0];
  }
  // With no index file, CheckTable answers nothing, and verify reports the fault through the
  // file-by-file check, with status 1.
  const Result verified = RunTool({"verify", dir / "members"});
  EXPECT_EQ(verified.status, 1) << verified.out;
  EXPECT_NE(verified.out.find("is missing: the table's secondary indexes"), std::string::npos)
      << verified.out;
  EXPECT_EQ(verified.out.find("no faults found"), std::string::npos) << verified.out;
  // Plain info still succeeds and only reports the index state as unknown; it too leaves no index
  // file.
  const Result info = RunTool({"info", dir / "members"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("unknown: the index file"), std::string::npos) << info.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "members.idx"));

  // --rebuild-index is the one way shown to create the index file again, and all 20 records still
  // count.
  const Result rebuilt = RunTool({"count", "--rebuild-index", dir / "members"});
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(rebuilt.out, "20\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "members.idx"));
}

TEST(TableCommands, BadSchemasAndDefinitionsAreRefusedBeforeAnyFileIsMade) {
  struct TCase {
    const char* what;
    std::string schema;
    int status;
    const char* message;
  };
  // Errors found by the tool itself exit with 2. Errors the engine raises exit with 3, and their
  // code number must appear in err.
  const TCase cases[] = {
      {"malformed JSON", "{\"fields\": [", 2, "the schema"},
      {"unknown type", R"({"fields": [{"name": "A", "type": "ftNothing"}]})", 2, "ftNothing"},
      {"duplicate field name",
       R"({"fields": [{"name": "A", "type": "ftInteger"}, {"name": "a", "type": "ftDate"}]})", 3,
       "10038"},
      {"string of no size", R"({"fields": [{"name": "A", "type": "ftString", "size": 0}]})", 3,
       "10000"},
      {"a default that is no date",
       R"({"fields": [{"name": "A", "type": "ftDate", "default": "soon"}]})", 3, "10006"},
      {"index page size out of bounds",
       R"({"indexPageSize": 100, "fields": [{"name": "A", "type": "ftInteger"}]})", 3, "9487"},
      {"a BLOB block size out of bounds",
       R"({"blobBlockSize": 32, "fields": [{"name": "A", "type": "ftMemo"}]})", 3, "9498"},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    WriteBytes(dir / "t.json", c.schema);
    const Result r = RunTool({"create", dir / "t", "--schema", dir / "t.json"});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // Whatever the failure, neither table file exists afterwards.
    EXPECT_FALSE(FileExists(dir / "t.dat")) << c.what;
    EXPECT_FALSE(FileExists(dir / "t.idx")) << c.what;
  }
}

TEST(TableCommands, CatalogCommandsAndAnExistingTable) {
  TTempDir dir;
  ASSERT_TRUE(MakeMembers(dir, 20));
  const std::string before = ReadBytes(dir / "members.dat");
  // Creating over a table would empty it: refused, the file as it was.
  const Result again = RunTool({"create", dir / "members", "--schema", dir / "members.json"});
  EXPECT_EQ(again.status, 3);
  EXPECT_NE(again.err.find("13060"), std::string::npos) << again.err;
  EXPECT_EQ(ReadBytes(dir / "members.dat"), before);

  // rename moves both files: the old data file is gone and the new index file exists.
  EXPECT_EQ(RunTool({"rename", dir / "members", "club"}).out, "Renamed table members to club\n");
  EXPECT_FALSE(FileExists(dir / "members.dat"));
  EXPECT_TRUE(FileExists(dir / "club.idx"));
  // The 20 comes from the live count taken before emptying; the emptied files must still pass the
  // format check.
  EXPECT_EQ(RunTool({"empty", dir / "club"}).out, "Emptied table club (20 records removed)\n");
  const auto report = vorezi::testing::CheckTableFormat(dir / "club.dat", dir / "club.idx");
  EXPECT_TRUE(report.Sound()) << report.AllFaults();
  EXPECT_EQ(report.liveRecords, 0u);
  EXPECT_EQ(RunTool({"delete", dir / "club"}).status, 0);
  EXPECT_FALSE(FileExists(dir / "club.dat"));
  EXPECT_FALSE(FileExists(dir / "club.idx"));
  // Deleting a table already deleted is an engine error (3), while rename without a new name is a
  // usage error (2).
  EXPECT_EQ(RunTool({"delete", dir / "club"}).status, 3);
  EXPECT_EQ(RunTool({"rename", dir / "club"}).status, 2);  // no new name
}

TEST(TableCommands, BackupAndRestoreThroughTheTool) {
  TTempDir dir;
  // The table is made in a subfolder so backup and restore work on a whole folder.
  ASSERT_EQ(::mkdir((dir / "db").c_str(), 0755), 0);
  WriteBytes(dir / "members.json", Schema("pw"));
  ASSERT_EQ(RunTool({"create", dir / "db/members", "--schema", dir / "members.json"}).status, 0);
  AddMembers(dir / "db", "pw", 120);
  const Result backup =
      RunTool({"backup", dir / "db", dir / "club.vbk", "--compression", "6", "--password", "pw"});
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_NE(backup.out.find("Backing up table members (index) "), std::string::npos) << backup.out;
  const Result info = RunTool({"backup-info", dir / "club.vbk"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("members"), std::string::npos) << info.out;
  // restore creates the target folder, and the restored files are byte-identical to the originals.
  const Result restore = RunTool({"restore", dir / "club.vbk", dir / "copy"});  // made when missing
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(ReadBytes(dir / "copy/members.dat"), ReadBytes(dir / "db/members.dat"));
  EXPECT_EQ(ReadBytes(dir / "copy/members.idx"), ReadBytes(dir / "db/members.idx"));
  EXPECT_EQ(RunTool({"verify", dir / "copy/members", "--password", "pw"}).status, 0);
  EXPECT_EQ(RunTool({"backup", dir / "db", dir / "club.vbk", "--compression", "10"}).status, 2);
  const Result noFolder =
      RunTool({"create", dir / "nowhere/members", "--schema", dir / "members.json"});
  EXPECT_EQ(noFolder.status, 2);
  EXPECT_NE(noFolder.err.find("there is no folder"), std::string::npos) << noFolder.err;
}

TEST(TableCommands, VerifyAndRepairCheckEveryRecord) {
  TTempDir dir;
  ASSERT_TRUE(MakeMembers(dir, 3));
  std::string bytes = ReadBytes(dir / "members.dat");
  // With 3 records stored, the header now claims 9, which verify must report as a fault with
  // status 1.
  bytes[41] = 9;  // the live record count
  WriteBytes(dir / "members.dat", bytes);
  const Result verify = RunTool({"verify", dir / "members"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.out.find("Invalid total record count of 9\n"), std::string::npos) << verify.out;
  // Repair also exits with 1 because faults were found, sets the old file aside as members.dbk and
  // reports the count as mended.
  const Result repair = RunTool({"repair", dir / "members"});
  EXPECT_EQ(repair.status, 1);
  EXPECT_NE(repair.out.find("Kept the file as it was: " + dir.Path() + "/members.dbk"),
            std::string::npos);
  EXPECT_NE(repair.out.find("Invalid total record count of 9, error fixed\n"), std::string::npos)
      << repair.out;
  // After the repair, a fresh verify finds nothing.
  const Result after = RunTool({"verify", dir / "members"});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_NE(after.out.find("no faults found"), std::string::npos);
}

TEST(TableCommands, RepairOfASoundTableLeavesItsFilesAsTheyWere) {
  TTempDir dir;
  ASSERT_TRUE(MakeMembers(dir, 5));
  const std::string data = ReadBytes(dir / "members.dat");
  const std::string index = ReadBytes(dir / "members.idx");
  const Result repair = RunTool({"repair", dir / "members"});
  EXPECT_EQ(repair.status, 0) << repair.out;
  // The last 16 characters are "no faults found" and its newline.
  EXPECT_EQ(repair.out.substr(repair.out.size() - 16), "no faults found\n") << repair.out;
  // No change counter or time stamp moved: other programs see no change.
  EXPECT_TRUE(ReadBytes(dir / "members.dat") == data);
  EXPECT_TRUE(ReadBytes(dir / "members.idx") == index);
}

TEST(TableCommands, EveryCommandTakesTheTableWithOrWithoutItsExtension) {
  // The table is named by its base name, with the lowercase extension and with the uppercase one;
  // all three must reach the same files.
  for (const std::string form : {"members", "members.qeldat", "members.QELDAT"}) {
    TTempDir dir;
    WriteBytes(dir / "members.json", Schema(""));
    const std::string table = dir / form;
    auto run = [&](std::vector<std::string> args) {
      // --site is put right after the command name in every run, and every command must exit with
      // 0.
      args.insert(args.begin() + 1, "--site");
      const Result r = RunTool(args);
      EXPECT_EQ(r.status, 0) << args[0] << " " << form << ": " << r.err << r.out;
      return r;
    };
    run({"create", table, "--schema", dir / "members.json"});
    // With --site, the table files use the .qeldat and .qelidx extensions.
    EXPECT_TRUE(FileExists(dir / "members.qeldat")) << form;
    EXPECT_NE(run({"info", table}).out.find("members.qeldat\n"), std::string::npos) << form;
    EXPECT_NE(run({"info", "--schema", table}).out.find("\"Family\""), std::string::npos) << form;
    // empty runs last in the loop, so the ByGiven listing after it is empty.
    for (const char* command : {"verify", "repair", "records", "keys", "empty"})
      run({command, table});
    EXPECT_EQ(run({"keys", "--index", "ByGiven", table}).out, "");
    // The new name is given with its extension, and both files are renamed.
    run({"rename", table, "renamed.qeldat"});
    EXPECT_TRUE(FileExists(dir / "renamed.qeldat")) << form;
    EXPECT_TRUE(FileExists(dir / "renamed.qelidx")) << form;
    run({"delete", dir / "renamed.qeldat"});
    EXPECT_FALSE(FileExists(dir / "renamed.qeldat")) << form;
    // No file was ever looked for or made under the name with the extension
    // doubled.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      EXPECT_EQ(entry.path().filename().string().find(".qeldat."), std::string::npos)
          << entry.path();
    }
  }
}

TEST(TableCommands, InfoListsTheIndexesAndKeysNamesThePrimaryAsAllDoes) {
  TTempDir dir;
  ASSERT_TRUE(MakeMembers(dir, 6));
  const Result info = RunTool({"info", dir / "members"});
  ASSERT_EQ(info.status, 0) << info.err;
  // The listing is taken from the "Indexes:" heading; substr(9) then skips that heading and its
  // newline, leaving only the four index lines for the regex.
  const std::string list = info.out.substr(info.out.find("Indexes:\n"));
  // Key lengths are matched as any digits; names, field order, direction, flags and compression
  // must match exactly.
  const std::regex line(
      "  Primary: Family, Member descending; unique; key length [0-9]+, compression icFull\n"
      "  ByGiven: Given; case-insensitive; key length [0-9]+, compression icDuplicateByte\n"
      "  ByJoined: Joined descending, Given descending; descending; key length [0-9]+, compression "
      "icTrailingByte\n"
      "  ByMember: Member; unique; key length [0-9]+, compression icNone\n");
  EXPECT_TRUE(std::regex_match(list.substr(9), line)) << list;

  const Result all = RunTool({"keys", "--all", dir / "members"});
  const Result primary = RunTool({"keys", "--index", "Primary", dir / "members"});
  const Result byDefault = RunTool({"keys", dir / "members"});
  ASSERT_EQ(primary.status, 0) << primary.err;
  EXPECT_EQ(primary.out, byDefault.out);
  // --all heads the same listing with the same name.
  EXPECT_EQ(all.out.rfind("Primary\n" + primary.out, 0), 0u) << all.out;
}

// Letters with memo and BLOB values over several blocks and a secondary
// index, encrypted with `password`, made and filled through the tool.
void MakeLetters(const TTempDir& dir, const std::string& password) {
  // A 64-byte BLOB block forces values over several blocks: Note holds i * 13 characters (up to
  // 520) and Scan 2 to 18. For i = 5 that is 65 'f' and twelve '5'.
  const std::string schema =
      R"({"blobBlockSize": 64, "indexPageSize": 1024, "password": ")" + password + R"(",
      "fields": [{"name": "ID", "type": "ftInteger"}, {"name": "Name", "type": "ftString", "size": 20},
                 {"name": "Note", "type": "ftMemo", "compression": 6}, {"name": "Scan", "type": "ftBlob"}],
      "primary": {"fields": ["ID"]},
      "indexes": [{"name": "ByName", "fields": ["Name"], "caseInsensitive": true}]})";
  WriteBytes(dir / "letters.json", schema);
  ASSERT_EQ(RunTool({"create", dir / "letters", "--schema", dir / "letters.json"}).status, 0);
  std::string rows;
  for (int i = 1; i <= 40; ++i) {
    // Since 7 and 40 share no factor, (i * 7) % 40 for i = 1 to 40 gives each name number 0 to 39
    // once.
    rows += "{\"ID\":" + std::to_string(i) + ",\"Name\":\"name " + std::to_string((i * 7) % 40) +
            "\",\"Note\":\"" +
            std::string(static_cast<std::size_t>(i * 13), static_cast<char>('a' + i % 26)) +
            "\",\"Scan\":\"" +
            std::string(static_cast<std::size_t>(2 * (i % 9 + 1)), "0123456789abcdef"[i % 16]) +
            "\"}\n";
  }
  WriteBytes(dir / "rows.json", rows);
  const Result r = RunTool({"import", dir / "letters", dir / "rows.json", "--password", password});
  ASSERT_EQ(r.status, 0) << r.err;
}

// The names in a folder that a password change may leave: its copies and
// the files it set aside.
std::vector<std::string> RekeyLeftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Any name containing ".rekey" counts, whether it is a copy or a file set aside.
    if (entry.path().filename().string().find(".rekey") != std::string::npos) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

// rekey writes every file anew: the records, the memo and BLOB values and
// both indexes read the same with the new password, verify finds nothing,
// and the old password no longer opens the table. The same copy takes the
// encryption off and puts it on again.
TEST(TableCommands, RekeyChangesThePasswordOfTheWholeTable) {
  TTempDir dir;
  MakeLetters(dir, "old key");
  const std::string table = dir / "letters";
  const auto dump = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"dump", table};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  };
  const Result byId = dump({"--password", "old key"});
  const Result byName = dump({"--password", "old key", "--index", "ByName"});
  ASSERT_EQ(byId.status, 0) << byId.err;
  ASSERT_EQ(byName.status, 0) << byName.err;
  // This guards the later ByName comparison: if both orders matched, it would prove nothing about
  // the second index.
  ASSERT_NE(byId.out, byName.out);  // the second index orders otherwise

  // The trailing newline is not part of the password: the table then opens with "new key".
  WriteBytes(dir / "new-password", "new key\n");
  Result r = RunTool(
      {"rekey", table, "--password", "old key", "--new-password-file", dir / "new-password"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("now uses the new password"), std::string::npos) << r.out;
  // Dumps in both orders with the new password must equal the dumps taken with the old one.
  EXPECT_EQ(dump({"--password", "new key"}).out, byId.out);
  EXPECT_EQ(dump({"--password", "new key", "--index", "ByName"}).out, byName.out);
  r = RunTool({"verify", table, "--password", "new key"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("no faults found"), std::string::npos) << r.out;
  r = dump({"--password", "old key"});
  // The old password now fails with status 3, and no working files are left in the folder.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("no password given fits"), std::string::npos) << r.err;
  EXPECT_EQ(RekeyLeftovers(dir.Path()), std::vector<std::string>{});
  // The format checker, which deciphers on its own, reads the new password.
  const auto report = vorezi::testing::CheckTableFormat(dir / "letters.dat", dir / "letters.idx",
                                                        "new key", "LORVEN_TAB");
  EXPECT_TRUE(report.Sound()) << report.AllFaults();
  EXPECT_EQ(report.liveRecords, 40u);
  ASSERT_NE(report.Index(1), nullptr);
  EXPECT_EQ(report.Index(1)->entries, 40u);

  // Again with the same password: nothing to do.
  r = RunTool({"rekey", table, "--password", "new key", "--new-password", "new key"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("uses that password already"), std::string::npos) << r.out;

  // Off and on again (the new password from the environment).
  r = RunTool({"rekey", table, "--password", "new key", "--plain"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump({}).out, byId.out);
  // With no new-password option given, VOREZI_NEW_PASSWORD supplies it; no old password is needed
  // since the table is plain by now.
  ASSERT_EQ(::setenv("VOREZI_NEW_PASSWORD", "third key", 1), 0);
  r = RunTool({"rekey", table});
  ::unsetenv("VOREZI_NEW_PASSWORD");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump({"--password", "third key", "--index", "ByName"}).out, byName.out);
  EXPECT_EQ(RunTool({"verify", table, "--password", "third key"}).status, 0);
  EXPECT_EQ(dump({}).status, 3);  // the control: encrypted again
}

TEST(TableCommands, RekeyNeedsOneNewPassword) {
  TTempDir dir;
  // The file holds two lines, so it gives two passwords where rekey accepts exactly one.
  WriteBytes(dir / "two", "one\ntwo\n");
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"rekey", dir / "t"}, "rekey needs the new password"},
      {{"rekey", dir / "t", "--new-password-file", dir / "two"}, "holds 2 passwords"},
      {{"rekey", dir / "t", "--new-password", "x", "--plain"}, "not both"},
      {{"dump", dir / "t", "--plain"}, "options of rekey"},
  };
  for (const auto& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // A prompt asks twice; answers that differ give no password.
  std::ostringstream out, err;
  TDataEngine engine;
  int asked = 0;
  // The first answer is "one" and the second "other", so the two entries differ and no password
  // results.
  const int status = RunVoreziTool({"rekey", dir / "t"}, out, err, engine, [&](const std::string&) {
    return std::optional<std::string>(++asked == 1 ? "one" : "other");
  });
  EXPECT_EQ(status, 2);
  EXPECT_EQ(asked, 2);
  EXPECT_NE(err.str().find("the two entries of the new password differ"), std::string::npos)
      << err.str();
}

// A table that another session has open is refused, and stays as it was.
TEST(TableCommands, RekeyRefusesATableInUse) {
  TTempDir dir;
  MakeLetters(dir, "old key");
  const std::string table = dir / "letters";
  const std::string before = ReadBytes(table + ".dat");
  {
    TDataEngine engine;
    engine.Start();
    vorezi::testing::TTableSession other(engine, dir.Path());
    other.session.AddPassword("old key");
    other.Open("letters");
    const Result r =
        RunTool({"rekey", table, "--password", "old key", "--new-password", "new key"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("open in another program or session"), std::string::npos) << r.err;
  }
  // The refused rekey left the data file untouched and no working files behind.
  EXPECT_EQ(ReadBytes(table + ".dat"), before);
  EXPECT_EQ(RekeyLeftovers(dir.Path()), std::vector<std::string>{});
  // The control: once the other session is gone the change is made.
  EXPECT_EQ(RunTool({"rekey", table, "--password", "old key", "--new-password", "new key"}).status,
            0);
  EXPECT_NE(ReadBytes(table + ".dat"), before);
}

}  // namespace
}  // namespace vorezi::tool
