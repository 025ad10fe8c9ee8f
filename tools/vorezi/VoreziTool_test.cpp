/*
 * Tests of the vorezi tool, mostly run in-process through RunTool against tables that MakeTable
 * writes into temporary folders; a few fork a child or run the built program through bash to see
 * real exit statuses, signals and permissions. Each check compares the exit status and the exact
 * text on standard output and standard error, engine error numbers included. Damage is made by
 * reading a data file's bytes, patching them and writing them back before running verify, repair
 * or records. The command-table tests walk VoreziCommands and VoreziOptions, so every command and
 * option is held against the help text, the bash completion and the usage rules.
 */
#include "tools/vorezi/ToolTestSupport.h"
#include "tools/vorezi/VoreziTool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string_view>

#include <sstream>

#include "engine/data/FieldDateTime.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/base/TDataEngine.h"
#include "engine/data/TDataFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/database/TDataSession.h"
#include "engine/cache/TPlainTableHooks.h"
#include "tools/vorezi/CompletionTestSupport.h"
#include "tools/vorezi/IndexCommands.h"
#include "tools/vorezi/RecordWriter.h"
#include "tools/vorezi/ToolOutput.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {
namespace {

using vorezi::testing::ReadBytes;
using vorezi::testing::TTempDir;
using vorezi::testing::WriteBytes;

// Split into several literals because a hex escape runs on over every hex digit that follows it:
// written as one literal, "\xB6" followed by "9" would read as a single escape. Its bytes above
// 0x7F are single windows-1252 bytes, which the UTF-8 spelling used later in the tests must be
// converted back to.
constexpr std::string_view kSiteSignature =
    "%\xB6"
    "9k4t8w6\xA7"
    "mj}(2b7e5ud1x";

// The last lines of a check of files that do not open as a table: what was
// not looked at.
const std::string kRecordsNotChecked =
    "The record identifiers, checksums and counters were not checked: the files do not open as a "
    "table\n";
// The line a repair ends with when it could only go file by file, in place of kRecordsNotChecked.
const std::string kRepairedFileByFile =
    "The records and indexes were not checked: the files do not open as a table\n";

// The fault of a table made here, which has a data file only.
std::string NoIndexFile(const TTempDir& dir) {
  // The fault verify reports first for every table MakeTable writes, since no index file is ever
  // created; kLostIndexFileAdvice supplies the advice text.
  return "The index file " + dir / "people.idx" + " is missing: " + kLostIndexFileAdvice + "\n";
}

// Creates a table of every exported type under the given signature and
// password (empty: not encrypted) with two live records and a deleted one.
void MakeTable(const std::string& path, std::string_view signature, std::string_view password) {
  // A separate engine so that the signature set for making the table does not touch the engine
  // that RunTool gives the tool.
  TDataEngine engine;
  engine.SetSignature(signature);
  TDataSession session(engine);
  TPlainTableHooks hooks("people");
  TDataFile file(session, &hooks, TFileRegistry::Of(engine));
  file.SetName(path);
  file.CreateDataFile();
  TTableProperties p;
  // An empty password leaves the table unencrypted; otherwise the stored password check is what a
  // password given to the tool is later tested against.
  if (!password.empty()) {
    p.Encrypted = true;
    p.PasswordCheck = file.ComputePasswordCheck(password);
  }
  file.SetTableProperties(p);
  file.SetFieldDescriptors({
      TFieldDescriptor::Make("ID", kFieldTypeInteger, kSubTypeAutoInc),
      TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
      TFieldDescriptor::Make("Born", kFieldTypeDate),
      TFieldDescriptor::Make("Alive", kFieldTypeBoolean),
      TFieldDescriptor::Make("Wage", kFieldTypeBcd, 0, 0, 2),
      TFieldDescriptor::Make("Rate", kFieldTypeFloat),
      TFieldDescriptor::Make("At", kFieldTypeTime),
      TFieldDescriptor::Make("Seen", kFieldTypeTimestamp),
      TFieldDescriptor::Make("Code", kFieldTypeBytes, 0, 2),
      TFieldDescriptor::Make("Photo", kFieldTypeBlob, kSubTypeGraphic),
  });
  // With full false only Name is set, so the other fields are null in the output, as the second
  // expected record shows. ID is auto-increment, so the three inserts get IDs 1, 2 and 3.
  auto add = [&](const std::string& name, bool full) {
    std::vector<std::uint8_t> image = file.NewRecordImage();
    auto set = [&](const char* field, const TFieldValue& v) {
      SetFieldValue(*file.FieldByName(field), image.data(), v, 0);
    };
    set("Name", TFieldValue::OfText(name));
    if (full) {
      set("Born", TFieldValue::OfDate(DayNumberOf(1950, 7, 4)));
      set("Alive", TFieldValue::OfBoolean(true));
      set("Wage", TFieldValue::OfBcd("-1234.5"));
      set("Rate", TFieldValue::OfFloat(0.25));
      set("At", TFieldValue::OfTime(((8 * 60 + 30) * 60 + 1) * 1000 + 20));
      set("Seen", TFieldValue::OfTimestamp(DayNumberOf(2024, 1, 2) * 86400000.0 + 3723004));
      set("Code", TFieldValue::OfBytes("\xAB\x01"));
    }
    file.InsertRecord(image);
  };
  // The name holds the windows-1252 byte \xFC, a comma and double quotes, so the tests see its
  // conversion to UTF-8 (\xC3\xBC) and the JSON and CSV quoting.
  add("M\xFCller, \"Ann\"", true);
  add("gone", false);
  add("Bob", false);
  // Deletes "gone", record 2, which leaves IDs 1 and 3 live and makes 2 the first free record that
  // info reports.
  file.DeleteRecord(2);
  // Records, then header, then descriptors are written before closing, so the tool finds a
  // complete file on disk.
  file.FlushDirty(true);
  file.WriteHeader(true);
  file.WriteDescriptors();
  file.Close();
  engine.SetSignature(kDefaultEngineSignature);
}

TEST(VoreziTool, EncryptedTableReadWithTheRightPasswordOnly) {
  TTempDir dir;
  MakeTable(dir / "people.dat", kDefaultEngineSignature, "s3cret");
  // The wrong password comes first: the tool tries each one given in turn and succeeds with the
  // second. It prints one JSON object per live record, in record order.
  Result r = RunTool({"records", "--password", "other", "--password", "s3cret", dir / "people"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\"ID\":1,\"Name\":\"M\xC3\xBCller, \\\"Ann\\\"\",\"Born\":\"1950-07-04\",\"Alive\":true,"
      "\"Wage\":\"-1234.50\",\"Rate\":0.25,\"At\":\"08:30:01.020\","
      "\"Seen\":\"2024-01-02T01:02:03.004\",\"Code\":\"ab01\",\"Photo\":null}\n"
      "{\"ID\":3,\"Name\":\"Bob\",\"Born\":null,\"Alive\":null,\"Wage\":null,\"Rate\":null,"
      "\"At\":null,\"Seen\":null,\"Code\":null,\"Photo\":null}\n");

  // Passwords are matched exactly, so a difference of case fails; the engine's error is followed
  // by the tool's count of passwords tried.
  r = RunTool({"records", "--password", "S3cret", dir / "people.dat"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "VOREZI Engine Error # 10498 Insufficient rights to the table 'people', a password "
            "is required\n"
            "vorezi: no password given fits the table (1 password tried)\n");
  // With no password at all the message names the three places one can come from, in place of the
  // count.
  r = RunTool({"records", dir / "people.dat"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err,
            "VOREZI Engine Error # 10498 Insufficient rights to the table 'people', a password "
            "is required\n"
            "vorezi: the table is encrypted and no password was given (--password-file, "
            "VOREZI_PASSWORD or "
            "--password)\n");
}

TEST(VoreziTool, CsvFollowsRfc4180) {
  TTempDir dir;
  MakeTable(dir / "people.dat", kDefaultEngineSignature, "");
  // CSV ends each line with CRLF, doubles quotes inside a quoted field and leaves null fields
  // empty.
  Result r = RunTool({"records", "--format", "csv", dir / "people.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID,Name,Born,Alive,Wage,Rate,At,Seen,Code,Photo\r\n"
            "1,\"M\xC3\xBCller, \"\"Ann\"\"\",1950-07-04,true,-1234.50,0.25,08:30:01.020,"
            "2024-01-02T01:02:03.004,ab01,\r\n"
            "3,Bob,,,,,,,,\r\n");
}

TEST(VoreziTool, SiteSignatureExtensionsAndTerminalText) {
  TTempDir dir;
  // A password with a character beyond ASCII: the terminal gives UTF-8, the
  // table was made with the windows-1252 byte.
  MakeTable(dir / "people.qeldat", kSiteSignature, "p\xB6");
  // --site alone must find people.qeldat and supply the site signature; the password typed in
  // UTF-8 must match the windows-1252 byte the table was made with.
  Result r = RunTool({"records", "--site", "--password", "p\xC2\xB6", dir / "people"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"Bob\""), std::string::npos);
  // The hex form gives the raw bytes, here 'p' and \xB6, written with upper-case digits.
  r = RunTool({"records", "--site", "--password-hex", "70B6", dir / "people"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The same table reached with explicit extensions and the signature given as hex, with
  // lower-case digits this time.
  r = RunTool({"records", "--extensions", ".qeldat,.qelidx,.qelblb", "--signature-hex",
               BytesToHex(kSiteSignature), "--password-hex", "70b6", dir / "people"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The signature typed in UTF-8 is converted before its digest is taken.
  r = RunTool({"records", "--extensions=.qeldat,.qelidx,.qelblb",
               "--signature=%\xC2\xB6"
               "9k4t8w6\xC2\xA7"
               "mj}(2b7e5ud1x",
               "--password=p\xC2\xB6", dir / "people"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without the site signature the table is not valid.
  r = RunTool({"records", "--extensions", ".qeldat,.qelidx,.qelblb", "--password-hex", "70b6",
               dir / "people"});
  // Only the signature is left out, so this failure shows the signature alone decides whether the
  // file is valid.
  EXPECT_EQ(r.err, "VOREZI Engine Error # 12036 The table or backup file 'people' is not valid\n");
}

TEST(VoreziTool, InfoAndVerify) {
  TTempDir dir;
  MakeTable(dir / "people.dat", kDefaultEngineSignature, "pw");
  Result r = RunTool({"info", "--password", "pw", dir / "people"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("File version:       6 (4.00)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Encrypted:          yes"), std::string::npos);
  EXPECT_NE(r.out.find("Live records:       2"), std::string::npos);
  // Record 2 was deleted by MakeTable, so it heads the free chain.
  EXPECT_NE(r.out.find("First free record:  2"), std::string::npos);
  EXPECT_NE(r.out.find("   5  Wage: BCD scale 2"), std::string::npos);
  EXPECT_NE(r.out.find("  10  Photo: graphic"), std::string::npos);

  // The table is only encrypted and unharmed, yet the status is 1, because the missing index file
  // counts as a fault.
  r = RunTool({"verify", "--password", "pw", dir / "people"});
  // Checked file by file: the last line says what was not checked. Without
  // its index file the table has lost its indexes: a fault.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, NoIndexFile(dir) + kRecordsNotChecked);

  std::string bytes = ReadBytes(dir / "people.dat");
  // Five zero bytes at the end mean the file no longer ends on a record boundary.
  bytes.append(5, '\0');
  WriteBytes(dir / "people.dat", bytes);
  r = RunTool({"verify", "--password", "pw", dir / "people"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Physical records not aligned on even record size boundaries\n" +
                       NoIndexFile(dir) + kRecordsNotChecked);
  // The bytes before repair, which the backup must hold unchanged.
  const std::string before = ReadBytes(dir / "people.dat");
  // Status 1 even after a fix: faults were found, and the missing index file is still one of them.
  r = RunTool({"repair", "--password", "pw", dir / "people"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Kept the file as it was: " + dir / "people.dbk" +
                "\n"
                "Physical records not aligned on even record size boundaries, error fixed\n" +
                kRepairedFileByFile);
  EXPECT_EQ(ReadBytes(dir / "people.dbk"), before);
  // A second repair never overwrites the first one's backup.
  r = RunTool({"repair", "--password", "pw", dir / "people"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("a backup from an earlier repair is in the way"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadBytes(dir / "people.dbk"), before);
  r = RunTool({"verify", "--password", "pw", dir / "people"});
  EXPECT_EQ(r.out, NoIndexFile(dir) + kRecordsNotChecked);  // the one fault left
  // The free chain was rebuilt: record 2 is still free, the others live.
  r = RunTool({"info", "--password", "pw", dir / "people"});
  EXPECT_NE(r.out.find("First free record:  2"), std::string::npos) << r.out;
  r = RunTool({"records", "--password", "pw", dir / "people"});
  // One output line per live record: two, as before the damage.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST(VoreziTool, RepairFileByFileOfASoundFileWritesNothingAndSaysWhatItSkipped) {
  TTempDir dir;
  MakeTable(dir / "people.dat", kDefaultEngineSignature, "");  // BLOB fields: not opened as a table
  const std::string before = ReadBytes(dir / "people.dat");
  // Status 0: nothing was wrong in what could be checked. The "Kept" line still names a backup,
  // but the data file's bytes must come out unchanged.
  const Result r = RunTool({"repair", dir / "people"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Kept the file as it was: " + dir / "people.dbk" + "\n" + kRepairedFileByFile +
                       "no faults found in what was checked\n");
  EXPECT_TRUE(ReadBytes(dir / "people.dat") == before);
}

TEST(VoreziTool, HeaderCommandsWorkOnADamagedLayout) {
  TTempDir dir;
  MakeTable(dir / "people.dat", kDefaultEngineSignature, "");
  std::string bytes = ReadBytes(dir / "people.dat");
  bytes[512 + 768 + 172] = 0x7F;  // field 2's offset far beyond the record
  WriteBytes(dir / "people.dat", bytes);
  // Reading records needs a sound layout and fails with engine error 8961, while verify and repair
  // read the header on their own and can name the field.
  Result r = RunTool({"records", dir / "people"});
  EXPECT_EQ(r.err, "VOREZI Engine Error # 8961 Header information corrupt in the table 'people'\n");
  r = RunTool({"verify", dir / "people"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Invalid field offset for field Name in table header\n" + NoIndexFile(dir) +
                       kRecordsNotChecked);
  r = RunTool({"repair", dir / "people"});
  EXPECT_EQ(r.out, "Kept the file as it was: " + dir / "people.dbk" +
                       "\n"
                       "Invalid field offset for field Name in table header, error fixed\n" +
                       kRepairedFileByFile);
  // After the repair records can be read again, and Bob is still record 3.
  r = RunTool({"records", "--format", "csv", dir / "people"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("3,Bob,"), std::string::npos) << r.out;
}

TEST(VoreziTool, ADescriptorNeverDescribesASystemField) {
  // Field 2's number (the first two bytes of its descriptor) at 0x8000 or
  // above reads as a negative number, the mark of the system fields, whose
  // values have no null flag: its values would be read a byte early.
  for (const std::uint16_t number : {0x8000, 0xFFFF, 0xFFFE, 0}) {
    SCOPED_TRACE(number);
    TTempDir dir;
    MakeTable(dir / "people.dat", kDefaultEngineSignature, "");
    std::string bytes = ReadBytes(dir / "people.dat");
    // The field number is stored low byte first.
    bytes[512 + 768] = static_cast<char>(number & 0xFF);
    bytes[512 + 768 + 1] = static_cast<char>(number >> 8);
    WriteBytes(dir / "people.dat", bytes);
    Result r = RunTool({"records", dir / "people"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.err,
              "VOREZI Engine Error # 8961 Header information corrupt in the table 'people'\n");
    r = RunTool({"verify", dir / "people"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Invalid field number for field Name in table header"), std::string::npos)
        << r.out;
    // info still succeeds on these descriptors, unlike records.
    EXPECT_EQ(RunTool({"info", dir / "people"}).status, 0);
  }
}

TEST(VoreziTool, UsageErrorsNameWhatWasWrongAndPointToHelp) {
  struct TCase {
    std::vector<std::string> args;
    std::string message;
  };
  // Every case must end with status 2, an empty standard output and the message followed by the
  // pointer to the help.
  const TCase cases[] = {
      {{}, "a command is needed"},
      {{"records"}, "a command and a table are needed"},
      {{"frobnicate", "t"}, "unknown command frobnicate"},
      {{"records", "--format", "xml", "t"}, "--format is json or csv"},
      {{"records", "--password"}, "--password needs a value"},
      {{"records", "--password-hex", "zz", "t"}, "the password is not hexadecimal"},
      {{"records", "--extensions", ".a,.b", "t"},
       "--extensions takes three extensions: data,index,blob"},
      {{"records", "--password", "\xE2\x82", "t"},
       "the password cannot be written in windows-1252; use the -hex form"},
      {{"records", "--bogus", "t"}, "unknown option --bogus"},
      {{"rename", "t"}, "rename needs a table and its new name"},
  };
  for (const TCase& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, "vorezi: " + c.message + "\nsee vorezi --help\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(VoreziTool, HelpAndVersionGoToStandardOutput) {
  // The help wins over everything else on the line, even a command with a table after it, as in
  // "-h verify t".
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"-h"},
                                               {"help"},
                                               {"records", "--help"},
                                               {"-h", "verify", "t"}}) {
    const Result r = RunTool(args);
    EXPECT_EQ(r.status, 0) << args[0];
    // rfind at position 0 returns 0 only when the text starts with the given prefix.
    EXPECT_EQ(r.out.rfind("usage: vorezi COMMAND", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("exit status: 0 done, 1 faults found"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  const Result r = RunTool({"--version"});
  EXPECT_EQ(r.status, 0);
  // The whole output must be "vorezi", a major.minor number and a newline.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("vorezi [0-9]+\\.[0-9]+\n"))) << r.out;
}

TEST(VoreziTool, EngineErrorsKeepTheirTextAndAddTheCause) {
  TTempDir dir;
  std::filesystem::create_directory(dir / "folder.dat");
  struct TCase {
    std::string table;
    std::string cause;
  };
  // For a missing table the cause names the path with .dat added; a folder named like a data file
  // and a plain folder each get their own cause.
  const TCase cases[] = {
      {dir / "missing", "vorezi: " + dir / "missing.dat" + ": No such file or directory"},
      {dir / "folder.dat",
       "vorezi: " + dir / "folder.dat" + " is a folder, not a table's data file"},
      {dir.Path(), "vorezi: " + dir.Path() + " is a folder, not a table"},
  };
  for (const TCase& c : cases) {
    // Each of these commands must give the same engine error number and add the same cause on the
    // following line.
    for (const char* command : {"info", "records", "keys", "verify"}) {
      const Result r = RunTool({command, c.table});
      EXPECT_EQ(r.status, 3) << command << " " << c.table;
      EXPECT_EQ(r.err.rfind("VOREZI Engine Error # 11010", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("\n" + c.cause + "\n"), std::string::npos) << command << ": " << r.err;
    }
  }
}

// Root reads every file: the tool runs as another user in a child. A file
// it may not read, and a file in a folder it may not search, are both
// permission errors, never "does not exist".
TEST(VoreziTool, AnUnreadableTableIsAPermissionError) {
  struct TCase {
    const char* what;
    mode_t fileMode, folderMode;
  };
  // One case denies reading the file itself, the other denies searching the folder that holds it.
  for (const TCase& c :
       {TCase{"unreadable file", 0, 0755}, TCase{"folder that cannot be searched", 0644, 0700}}) {
    TTempDir dir;
    MakeTable(dir / "people.dat", kDefaultEngineSignature, "");
    ::chmod((dir / "people.dat").c_str(), c.fileMode);
    ::chmod(dir.Path().c_str(), c.folderMode);
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // A child, because giving up root cannot be undone in the test process; its result comes back
    // through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(channel[0]);
      // Only when running as root: setgid comes before setuid, since after setuid the process may
      // no longer change its group. Exit code 99 marks a failed drop, which the parent's assertion
      // reports.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
      const Result r = RunTool({"info", dir / "people"});
      // The status on its own first line, then standard error, so the parent can check both with
      // one prefix match.
      const std::string report = std::to_string(r.status) + "\n" + r.err;
      ssize_t ignored = ::write(channel[1], report.data(), report.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    // Reads until end of file, which arrives once the child has exited and its end of the pipe is
    // closed.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
      report.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(dir.Path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child could not drop its privileges";
    // Both cases must read as access denied (11013), never as a missing file.
    EXPECT_EQ(report.rfind("3\nVOREZI Engine Error # 11013 Access denied", 0), 0u)
        << c.what << ": " << report;
    EXPECT_NE(report.find("Permission denied\n"), std::string::npos) << c.what << ": " << report;
  }
}

// Runs the tool with its standard output on `fd`.
Result RunToolInto(int fd, const std::vector<std::string>& args) {
  // Standard output goes straight to the descriptor, so the Result's out is always empty and only
  // the status and err tell what happened.
  TDescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  std::ostringstream err;
  TDataEngine engine;
  const int status = RunVoreziTool(args, out, err, engine);
  return {status, "", err.str()};
}

TEST(VoreziTool, AFailedWriteOfTheOutputIsAnError) {
  TTempDir dir;
  MakeTable(dir / "people.dat", kDefaultEngineSignature, "");
  // Every write to /dev/full fails with ENOSPC.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // Even the help, which uses no table, must report the failed write and end with status 3.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"records", dir / "people"},
                                               {"info", dir / "people"},
                                               {"--help"}}) {
    const Result r = RunToolInto(full, args);
    EXPECT_EQ(r.status, 3) << args[0];
    EXPECT_EQ(r.err, "vorezi: the output could not be written: No space left on device\n");
  }
  ::close(full);

  // A pipe whose reader has gone, where SIGPIPE is ignored: the write fails
  // with EPIPE, which is reported as any other failed write.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  ::close(channel[0]);
  // With SIGPIPE ignored the write returns EPIPE instead of killing the test process; the old
  // handler is put back afterwards.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  const Result r = RunToolInto(channel[1], {"records", dir / "people"});
  ::signal(SIGPIPE, previous);
  ::close(channel[1]);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vorezi: the output could not be written: Broken pipe\n");
}

// The program itself, through a shell: its exit status and standard error.
Result RunProgram(const std::string& commandLine) {
  TTempDir dir;
  // The program's standard error goes to a file, and PIPESTATUS[0] echoes the exit status of the
  // first command of the pipeline, the program itself, even when it is piped into another command.
  const std::string command =
      "bash -c 'exec 2>" + dir / "err" + "; " + commandLine + "; echo ${PIPESTATUS[0]}'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  // -1 when the shell printed no status line.
  return {read ? std::atoi(line) : -1, "", ReadBytes(dir / "err")};
}

TEST(VoreziTool, TheProgramReportsAFullDiskAndStaysQuietForAReaderThatStopsEarly) {
  TTempDir dir;
  MakeTable(dir / "people.dat", kDefaultEngineSignature, "");
  const std::string program = VOREZI_PATH;
  Result r = RunProgram(program + " records " + dir / "people" + " >/dev/full");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vorezi: the output could not be written: No space left on device\n");
  // A reader that has gone before the program writes (as head does once it
  // has its lines): SIGPIPE ends the program without a word, and with a
  // status that is not success.
  r = RunProgram("{ sleep 0.3; " + program + " records " + dir / "people" + "; } | true");
  // bash reports a death by signal as 128 plus the signal number.
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.err, "");
}

TEST(ToolOutput, AProgressLineAlwaysEndsOnALineOfItsOwn) {
  struct TCase {
    const char* what;
    std::vector<std::pair<std::string, int>> steps;
    std::string shown;
  };
  // Each step starts with a carriage return; a line ends with a newline at 100% or when the
  // progress line is destroyed part way, and nothing is written when no step was shown.
  const TCase cases[] = {
      {"steps that reach 100%",
       {{"Copying", 0}, {"Copying", 100}, {"Checking", 100}},
       "\rCopying 0%\rCopying 100%\n\rChecking 100%\n"},
      {"work that stops part way",
       {{"Copying", 0}, {"Copying", 40}},
       "\rCopying 0%\rCopying 40%\n"},
      {"a shorter text over a longer one",
       {{"Repairing index data", 5}, {"Short", 6}},
       "\rRepairing index data 5%\rShort 6%               \n"},
      {"no progress at all", {}, ""},
  };
  for (const TCase& c : cases) {
    std::ostringstream out;
    {
      TProgressLine line(out);
      for (const auto& step : c.steps) line.Show(step.first, step.second);
    }
    EXPECT_EQ(out.str(), c.shown) << c.what;
  }
}

TEST(ToolText, ConversionsAtTheEdge) {
  EXPECT_EQ(Utf8ToWindows1252("\xC2\xB6\xC2\xA7\xE2\x82\xAC"), std::string("\xB6\xA7\x80"));
  // A character outside the code page gives no result, not a guess.
  EXPECT_FALSE(Utf8ToWindows1252("\xE4\xB8\xAD"));  // not in the code page
  EXPECT_EQ(AnsiToUtf8("\x80\xFC", 1252), "\xE2\x82\xAC\xC3\xBC");
  EXPECT_EQ(AnsiToUtf8("\xC0", AnsiCodePageOfLocale(0x0419)), "\xD0\x90");  // Russian
  EXPECT_EQ(AnsiCodePageOfLocale(0), 1252);
  EXPECT_EQ(HexToBytes("aBff"), std::string("\xAB\xFF"));
  // An odd count of hex digits is refused.
  EXPECT_FALSE(HexToBytes("abc"));
  EXPECT_EQ(CsvField("a\nb"), "\"a\nb\"");
  EXPECT_EQ(JsonString(std::string("\x01", 1)), "\"\\u0001\"");
}

// The commands the help lists: the first word of each line of its commands
// section.
std::set<std::string> HelpCommands(const std::string& help) {
  std::set<std::string> commands;
  // Starts at the commands heading. The first getline reads the empty text before it, the second
  // the heading itself. Help without that heading makes substr throw.
  std::istringstream in(help.substr(help.find("\ncommands:\n")));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  for (; std::getline(in, line) && line != "options:";) {
    // Command lines are indented by exactly two spaces; lines indented deeper continue a
    // description and are skipped.
    if (line.rfind("  ", 0) == 0 && line[2] != ' ')
      commands.insert(line.substr(2, line.find(' ', 2) - 2));
  }
  return commands;
}

// The help names an option where it stands as a word of its own.
bool NamesOption(const std::string& help, std::string_view spelling) {
  // The spelling must not sit next to a hyphen or word character, so "--password" is not found
  // inside "--password-file".
  return std::regex_search(help, std::regex("(^|[^-\\w])" + std::string(spelling) + "($|[^-\\w])"));
}

// Each command of the table is one the help lists and the bash completion
// offers, and so is each of its options; neither lists a command the table
// lacks.
TEST(VoreziCommandTable, TheHelpAndTheCompletionOfferEveryCommandWithItsOptions) {
  const std::string help = RunTool({"--help"}).out;
  const std::string completion = ReadBytes(VOREZI_COMPLETION_PATH);
  const std::set<std::string> offeredCommands = CompletionList(completion, "commands");
  const std::set<std::string> offeredOptions = CompletionList(completion, "options");
  ASSERT_FALSE(offeredCommands.empty());
  ASSERT_FALSE(offeredOptions.empty());
  std::set<std::string> names;
  for (const TVoreziCommand& c : VoreziCommands()) names.emplace(c.name);
  EXPECT_EQ(HelpCommands(help), names);
  EXPECT_EQ(offeredCommands, names);
  for (const TVoreziOption& option : VoreziOptions()) {
    // An option is in use if every command takes it or at least one command lists it.
    const bool taken =
        option.scope == TOptionScope::kEveryCommand ||
        std::any_of(VoreziCommands().begin(), VoreziCommands().end(),
                    [&](const TVoreziCommand& c) { return ListsOption(c, option.spelling); });
    EXPECT_TRUE(taken) << option.spelling << " is an option of no command";
    EXPECT_TRUE(NamesOption(help, option.spelling)) << option.spelling;
    // The completion offers the options spelt with "--" (a short one, -c,
    // is typed whole).
    if (option.spelling.rfind("--", 0) == 0) {
      EXPECT_EQ(offeredOptions.count(std::string(option.spelling)), 1u) << option.spelling;
    }
  }
  for (const TVoreziCommand& c : VoreziCommands()) {
    // Every option a command lists must exist in the option table.
    for (std::string_view option : c.options)
      EXPECT_NE(FindOption(VoreziOptions(), option), nullptr) << c.name << " " << option;
  }
}

// For every command: too few or too many arguments, an unknown option and
// each option of other commands only are usage errors, said in one line
// before the pointer to the help, and nothing runs. The table does not
// exist, so a command that ran would fail otherwise.
TEST(VoreziCommandTable, EveryCommandRefusesWhatItDoesNotTake) {
  TTempDir dir;
  const std::string table = dir / "missing";
  // A value the options take: a file of one line for a password file, else
  // a number.
  WriteBytes(dir / "one-line", "1\n");
  auto value = [&](std::string_view spelling) {
    // Options ending in -file get a path to a file of one line, any other option the number 1.
    return spelling.ends_with("-file") ? dir / "one-line" : std::string("1");
  };
  for (const TVoreziCommand& c : VoreziCommands()) {
    SCOPED_TRACE(std::string(c.name));
    std::vector<std::string> base = {std::string(c.name)};
    // Each option a command requires is given, with the value "x", so that only the fault under
    // test is wrong.
    for (std::string_view required : c.required)
      base.insert(base.end(), {std::string(required), "x"});
    auto usageError = [&](std::vector<std::string> args) {
      const Result r = RunTool(args);
      EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
      EXPECT_EQ(r.err.rfind("vorezi: ", 0), 0u) << r.err;
      EXPECT_TRUE(r.err.ends_with("\nsee vorezi --help\n")) << r.err;
      // The message is the text between "vorezi: " (8 characters) and the first newline.
      return r.err.substr(8, r.err.find('\n') - 8);
    };
    std::vector<std::string> tooFew = base;
    // One argument short: the command name and least minus one tables.
    for (std::size_t i = 1; i < c.least; ++i) tooFew.push_back(table);
    const std::string countError = usageError(tooFew);
    // A most of 100 or more is taken as no upper limit, so no too-many case is built for it.
    if (c.most < 100) {
      std::vector<std::string> tooMany = base;
      // most plus one tables, one more than allowed, which must give the same message as too few.
      for (std::size_t i = 0; i <= c.most; ++i) tooMany.push_back(table);
      EXPECT_EQ(usageError(tooMany), countError);
    }
    std::vector<std::string> fits = base;
    for (std::size_t i = 0; i < c.least; ++i) fits.push_back(table);
    std::vector<std::string> unknown = fits;
    unknown.push_back("--no-such-option");
    EXPECT_EQ(usageError(unknown), "unknown option --no-such-option");
    for (const TVoreziOption& option : VoreziOptions()) {
      // Only options that belong to some commands, and are not listed by this one, are tried here.
      if (option.scope != TOptionScope::kItsCommands || ListsOption(c, option.spelling)) continue;
      std::vector<std::string> args = fits;
      args.emplace_back(option.spelling);
      for (std::size_t i = 0; i < ValueCount(option.value); ++i)
        args.push_back(value(option.spelling));
      const std::string message = usageError(args);
      EXPECT_TRUE(NamesOption(message, option.spelling)) << message;
      // The message must say whose option it is, with " of " in its text.
      EXPECT_NE(message.find(" of "), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace vorezi::tool
