// The tool's commands through the table cursor: tables filled by import pass
// the independent check of the file formats, dump then import into an empty
// copy gives records with the same field bytes, a failed import changes
// nothing and names its row, find, count and ranges land where the key order
// says, and indexes are added (refused or with the offenders deleted on a
// duplicate key) and dropped.
#include "tools/vorezi/CursorCommands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/base/TDataEngine.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/data/TDataFile.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TableFormatCheck.h"
#include "platform/SystemServices.h"
#include "tools/vorezi/RecordWriter.h"
#include "tools/vorezi/ToolTestSupport.h"

namespace vorezi::tool {
namespace {

using vorezi::testing::CheckTableFormat;
using vorezi::testing::ReadBytes;
using vorezi::testing::TTempDir;
using vorezi::testing::WriteBytes;

// Runs the tool with the table's password, if it has one.
Result Tool(std::vector<std::string> args, const std::string& password = {}) {
  if (!password.empty()) args.insert(args.end(), {"--password", password});
  return RunTool(args);
}

// A table with a field of every type but BLOB and an index of every
// compression: ascending, descending, case-insensitive, unique and of two
// fields.
std::string EveryTypeSchema(const std::string& password) {
  std::string s = R"({"indexPageSize": 1024, )";
  if (!password.empty()) s += R"("password": ")" + password + R"(", )";
  return s + R"("fields": [
      {"name": "ID", "type": "ftAutoInc"},
      {"name": "Name", "type": "ftString", "size": 20},
      {"name": "Code", "type": "ftFixedChar", "size": 4},
      {"name": "Wide", "type": "ftWideString", "size": 6},
      {"name": "Key", "type": "ftGuid", "size": 38},
      {"name": "Small", "type": "ftSmallint"},
      {"name": "Number", "type": "ftInteger"},
      {"name": "Count", "type": "ftWord"},
      {"name": "Large", "type": "ftLargeint"},
      {"name": "Amount", "type": "ftFloat"},
      {"name": "Price", "type": "ftCurrency"},
      {"name": "Exact", "type": "ftBCD", "size": 4},
      {"name": "Active", "type": "ftBoolean"},
      {"name": "Day", "type": "ftDate"},
      {"name": "At", "type": "ftTime"},
      {"name": "Stamp", "type": "ftDateTime"},
      {"name": "Raw", "type": "ftBytes", "size": 3},
      {"name": "Var", "type": "ftVarBytes", "size": 5}],
    "primary": {"fields": ["ID"], "compression": "icFull"},
    "indexes": [
      {"name": "ByName", "fields": ["Name"], "caseInsensitive": true, "compression": "icDuplicateByte"},
      {"name": "ByAmount", "fields": ["Amount"], "descending": true, "compression": "icTrailingByte"},
      {"name": "ByDay", "fields": ["Day", "Name"], "compression": "icNone"},
      {"name": "ByNumber", "fields": ["Number"], "unique": true, "compression": "icFull"}]})";
}

// Rows for the every-type table, as JSON Lines: enough to fill several index
// pages, with NULLs, extremes, negative zero, infinities, text that CSV must
// quote and text beyond ASCII.
std::string EveryTypeRows(int count) {
  const double amounts[] = {0.1, -0.0, 1e300, 5e-324, -2.5, 1.0 / 3, 123456789012345678.0};
  const char* names[] = {"Ann", "bob, \"the\" builder", "M\xC3\xBCller", "two\nlines", "Zoe"};
  std::string rows;
  for (int i = 0; i < count; ++i) {
    nlohmann::ordered_json row;
    if (i == 7) row["ID"] = 1000;  // a given value is kept, and the counter moves past it
    row["Name"] = i % 11 == 5 ? nlohmann::ordered_json()
                              : nlohmann::ordered_json(names[i % 5] + std::to_string(i));
    row["Code"] = i % 2 == 0 ? "ab  " : "XYZW";
    row["Wide"] = "w" + std::to_string(i);
    if (i % 3 == 0)
      row["Key"] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1" + std::to_string(10 + i % 90) + "}";
    row["Small"] = i % 2 == 0 ? -32768 + i : 32767 - i;
    row["Number"] = i * 3 - 50;
    row["Count"] = 65535 - i;
    row["Large"] = i == 1 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max() - i;
    if (i % 13 != 4) row["Amount"] = amounts[i % 7] * (i + 1);
    if (i % 17 == 3) row["Amount"] = i % 2 == 0 ? "inf" : "-inf";
    row["Price"] = -1234.5678 + i;
    row["Exact"] = std::to_string(i) + "1234567890123.0125";
    row["Active"] = i % 3 == 1;
    row["Day"] = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
    row["At"] = "23:59:5" + std::to_string(i % 10) + ".999";
    row["Stamp"] = "1999-12-31T00:00:0" + std::to_string(i % 10) + ".00" + std::to_string(i % 10);
    row["Raw"] = i % 4 == 0 ? "00ff10" : "abcdef";
    row["Var"] = "01000002" + std::string(i % 2 == 0 ? "00" : "ff");
    rows += row.dump() + "\n";
  }
  return rows;
}

// The user field bytes of every live record, read through the data file,
// in record order.
std::vector<std::vector<std::uint8_t>> FieldBytes(const std::string& dataPath,
                                                  const std::string& password) {
  TDataEngine engine;
  engine.Start();
  TDataSession session(engine);
  if (!password.empty()) session.AddPassword(password);
  TPlainTableHooks hooks("records");
  TDataFile file(session, &hooks, TFileRegistry::Of(engine));
  file.SetName(dataPath);
  file.SetReadOnly(true);
  file.OpenDataFile(true);
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<std::uint8_t> image;
  for (std::uint32_t slot = 1; slot <= file.PageSlots(); ++slot) {
    if (file.ReadRecord(slot, image)) records.emplace_back(image.begin() + 25, image.end());
  }
  file.Close();
  return records;
}

// Makes a table from a schema text; empty when it was made.
std::string Create(const TTempDir& dir, const std::string& name, const std::string& schema) {
  WriteBytes(dir / (name + ".json"), schema);
  const Result r = RunTool({"create", dir / name, "--schema", dir / (name + ".json")});
  return r.status == 0 ? std::string() : r.err;
}

// The names in a folder, sorted.
std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names = plat::ListFolder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectSoundWithEntries(const TTempDir& dir, const std::string& name,
                            const std::string& password, std::size_t records,
                            unsigned secondaries) {
  const auto report = CheckTableFormat(dir / (name + ".dat"), dir / (name + ".idx"), password);
  EXPECT_TRUE(report.Sound()) << name << "\n" << report.AllFaults();
  EXPECT_EQ(report.encrypted, !password.empty());
  EXPECT_EQ(report.liveRecords, records);
  ASSERT_EQ(report.secondaryIndexCount, secondaries);
  for (unsigned slot = 0; slot <= secondaries; ++slot) {
    ASSERT_NE(report.Index(slot), nullptr) << slot;
    EXPECT_EQ(report.Index(slot)->entries, records) << name << " index " << slot;
  }
}

TEST(CursorCommands, ImportedTablesPassTheFormatCheckAndDumpThenImportKeepsEveryFieldByte) {
  constexpr int kRows = 90;
  for (const std::string password : {"", "vault key"}) {
    TTempDir dir;
    ASSERT_EQ(Create(dir, "every", EveryTypeSchema(password)), "");
    WriteBytes(dir / "rows.json", EveryTypeRows(kRows));
    const Result imported = Tool({"import", dir / "every", dir / "rows.json"}, password);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "Imported 90 records into table every\n");
    ExpectSoundWithEntries(dir, "every", password, kRows, 4);
    EXPECT_EQ(Tool({"verify", dir / "every"}, password).status, 0);
    const auto original = FieldBytes(dir / "every.dat", password);
    ASSERT_EQ(original.size(), static_cast<std::size_t>(kRows));

    for (const std::string format : {"json", "csv"}) {
      SCOPED_TRACE(format + " " + password);
      const Result dumped = Tool({"dump", dir / "every", "--format", format}, password);
      ASSERT_EQ(dumped.status, 0) << dumped.err;
      WriteBytes(dir / ("dump." + format), dumped.out);
      const std::string copy = "copy_" + format;
      ASSERT_EQ(Create(dir, copy, EveryTypeSchema(password)), "");
      const Result again =
          Tool({"import", dir / copy, dir / ("dump." + format), "--format", format}, password);
      ASSERT_EQ(again.status, 0) << again.err;
      ExpectSoundWithEntries(dir, copy, password, kRows, 4);
      // The dump is in primary (ID) order, which is the order the rows were
      // inserted in: the copy holds the same records in the same order.
      EXPECT_EQ(FieldBytes(dir / (copy + ".dat"), password), original);
      EXPECT_EQ(Tool({"dump", dir / copy, "--format", format}, password).out, dumped.out);
    }
  }
}

// BLOB fields in the tool's text: a memo as text (decoded from the table's
// code page), a BLOB in lower-case hex, or, with --blobs, files whose paths
// the output gives; import reads each form back, and records (the data and
// BLOB files read on their own) gives what dump gives.
TEST(CursorCommands, BlobValuesGoOutAndComeBackAsTextOrFiles) {
  for (const std::string password : {"", "vault key"}) {
    SCOPED_TRACE(password);
    TTempDir dir;
    std::string schema = R"({"blobBlockSize": 64, )";
    if (!password.empty()) schema += R"("password": ")" + password + R"(", )";
    schema +=
        R"("fields": [{"name": "ID", "type": "ftInteger"}, {"name": "Note", "type": "ftMemo", "compression": 6},
                            {"name": "Scan", "type": "ftBlob"}], "primary": {"fields": ["ID"]}})";
    ASSERT_EQ(Create(dir, "letters", schema), "");
    const std::string longNote(500, 'q');
    const std::string rows =
        "{\"ID\":1,\"Note\":\"Gr\u00fc\u00dfe, \\\"Ann\\\"\\nline two\",\"Scan\":\"00ff10\"}\n"
        "{\"ID\":2,\"Note\":null,\"Scan\":null}\n"
        "{\"ID\":3,\"Note\":\"" +
        longNote + "\",\"Scan\":\"\"}\n";
    WriteBytes(dir / "rows.json", rows);
    Result r = Tool({"import", dir / "letters", dir / "rows.json"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Tool({"dump", dir / "letters"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty BLOB is NULL: the record holds no chain for it.
    const std::string expected =
        "{\"ID\":1,\"Note\":\"Gr\xC3\xBC\xC3\x9F"
        "e, \\\"Ann\\\"\\nline two\",\"Scan\":\"00ff10\"}\n"
        "{\"ID\":2,\"Note\":null,\"Scan\":null}\n"
        "{\"ID\":3,\"Note\":\"" +
        longNote + "\",\"Scan\":null}\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(Tool({"records", dir / "letters"}, password).out, expected);
    EXPECT_EQ(Tool({"verify", dir / "letters"}, password).status, 0);
    r = Tool({"info", dir / "letters"}, password);
    EXPECT_NE(r.out.find("  Free chain:       0 blocks"), std::string::npos) << r.out;

    // Through files: one per value, read back by import into a copy.
    for (const std::string format : {"json", "csv"}) {
      SCOPED_TRACE(format);
      const std::string folder = dir / ("values_" + format);
      r = Tool({"dump", dir / "letters", "--format", format, "--blobs", folder}, password);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(folder + "/1-2-Note.txt"), std::string::npos) << r.out;
      EXPECT_EQ(ReadBytes(folder + "/1-3-Scan.bin"), std::string("\x00\xff\x10", 3));
      EXPECT_EQ(ReadBytes(folder + "/3-2-Note.txt"), longNote);
      WriteBytes(dir / ("dump." + format), r.out);
      const std::string copy = "copy_" + format;
      ASSERT_EQ(Create(dir, copy, schema), "");
      r = Tool(
          {"import", dir / copy, dir / ("dump." + format), "--format", format, "--blobs", folder},
          password);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Tool({"dump", dir / copy}, password).out, expected);
    }

    // Deleting the long value frees its blocks, which info counts.
    r = Tool({"empty", dir / "letters"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Tool({"info", dir / "letters"}, password);
    EXPECT_NE(r.out.find("  Blocks:           0 of 64 bytes"), std::string::npos) << r.out;
    // A value that is no hexadecimal is refused with its field.
    WriteBytes(dir / "bad.json", "{\"ID\":4,\"Scan\":\"xyz\"}\n");
    r = Tool({"import", dir / "letters", dir / "bad.json"}, password);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\"Scan\": \"xyz\" is not hexadecimal"), std::string::npos) << r.err;
  }
}

// Two memo fields whose names differ only where a file name cannot tell
// them apart, and a record of each, dumped into a folder of value files.
struct TwoNotes : ::testing::Test {
  TTempDir dir;
  std::string table, folder;
  void SetUp() override {
    table = dir / "notes";
    folder = dir / "values";
    ASSERT_EQ(Create(dir, "notes", R"({"fields": [{"name": "ID", "type": "ftInteger"},
        {"name": "No-te", "type": "ftMemo"}, {"name": "No_te", "type": "ftMemo"}],
        "primary": {"fields": ["ID"]}})"),
              "");
    WriteBytes(dir / "rows.json", "{\"ID\":1,\"No-te\":\"dash\",\"No_te\":\"underline\"}\n");
    ASSERT_EQ(Tool({"import", table, dir / "rows.json"}).status, 0);
  }
  Result Import(const std::string& rows) {
    WriteBytes(dir / "in.json", rows);
    return Tool({"import", table, dir / "in.json", "--blobs-from", folder});
  }
};

TEST_F(TwoNotes, EachFieldHasAFileOfItsOwnAndComesBack) {
  Result r = Tool({"dump", table, "--blobs", folder});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"ID\":1,\"No-te\":" + JsonString(folder + "/1-2-No_te.txt") +
                       ",\"No_te\":" + JsonString(folder + "/1-3-No_te.txt") + "}\n");
  EXPECT_EQ(ReadBytes(folder + "/1-2-No_te.txt"), "dash");
  EXPECT_EQ(ReadBytes(folder + "/1-3-No_te.txt"), "underline");
  // Imported again, the second record holds what the first does.
  ASSERT_EQ(Import(std::string(r.out).replace(6, 1, "2")).status, 0);
  r = Tool({"dump", table});
  EXPECT_EQ(r.out,
            "{\"ID\":1,\"No-te\":\"dash\",\"No_te\":\"underline\"}\n"
            "{\"ID\":2,\"No-te\":\"dash\",\"No_te\":\"underline\"}\n");
}

TEST_F(TwoNotes, DumpWritesNewFilesAndRefusesALinkInTheirPlace) {
  TTempDir elsewhere;
  WriteBytes(elsewhere / "victim", "kept");
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink(elsewhere / "victim", folder + "/1-2-No_te.txt");
  // A link where a value file goes is refused, as every file written whole
  // refuses a target that is not a regular file, and left as it is.
  const Result r = Tool({"dump", table, "--blobs", folder});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find(folder + "/1-2-No_te.txt: it is a symbolic link, not a regular file"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadBytes(elsewhere / "victim"), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/1-2-No_te.txt"));
  // No temporary file stays.
  EXPECT_EQ(SortedNames(folder), (std::vector<std::string>{"1-2-No_te.txt"}));
  // Without the link the dump writes both files anew.
  std::filesystem::remove(folder + "/1-2-No_te.txt");
  ASSERT_EQ(Tool({"dump", table, "--blobs", folder}).status, 0);
  EXPECT_EQ(ReadBytes(folder + "/1-2-No_te.txt"), "dash");
  EXPECT_EQ(SortedNames(folder), (std::vector<std::string>{"1-2-No_te.txt", "1-3-No_te.txt"}));
}

TEST_F(TwoNotes, ImportReadsOnlyRegularFilesOfItsFolder) {
  TTempDir elsewhere;
  WriteBytes(elsewhere / "secret", "not for the table");
  std::filesystem::create_directory(folder);
  WriteBytes(folder + "/ok.txt", "fine");
  std::filesystem::create_symlink(elsewhere / "secret", folder + "/link.txt");
  ASSERT_EQ(::mkfifo((folder + "/pipe.txt").c_str(), 0600), 0);
  std::filesystem::create_directory(folder + "/sub");
  {
    // Sparse: one byte over the limit costs no disk.
    std::ofstream big(folder + "/big.txt");
  }
  std::filesystem::resize_file(folder + "/big.txt",
                               static_cast<std::uintmax_t>(TBlobFolder::kMaxFileBytes) + 1);
  struct TCase {
    std::string value;
    std::string why;
  };
  const std::vector<TCase> cases = {
      {elsewhere / "secret", "not a file of the folder " + folder},
      {folder + "/../rows.json", "not a file of the folder"},
      {folder + "/link.txt", "a link, which is not followed"},
      {folder + "/pipe.txt", "not a regular file"},
      {folder + "/sub", "not a regular file"},
      {"..", "not a file name"},
      {folder + "/big.txt", "larger than 256 MiB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value);
    const Result r = Import("{\"ID\":2,\"No-te\":" + JsonString(c.value) + "}\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("field \"No-te\": cannot read " + c.value + ": " + c.why),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(Tool({"count", table}).out, "1\n");
  // The same folder under another spelling, and a plain name, are its own.
  ASSERT_EQ(Import("{\"ID\":2,\"No-te\":" + JsonString(folder + "/../values/ok.txt") +
                   ",\"No_te\":\"ok.txt\"}\n")
                .status,
            0);
  EXPECT_EQ(Tool({"find", table, "--index", "Primary", "2"}).out.substr(0, 6), "found\n");
}

// A small table whose key order the cases below can be read from: ByDay
// holds Dan (no day: NULL given over the field's default), Ann, Bob, Cid,
// ann; ByNumber 10..50; the primary index is the record identifier, 1..5 in
// the order of the rows.
constexpr const char* kPeopleSchema = R"({"fields": [
    {"name": "Name", "type": "ftString", "size": 12},
    {"name": "Day", "type": "ftDate", "default": "2000-01-01"},
    {"name": "Number", "type": "ftInteger"}],
  "indexes": [
    {"name": "ByDay", "fields": ["Day", "Name"]},
    {"name": "ByNumber", "fields": ["Number"], "unique": true}]})";

constexpr const char* kPeopleRows =
    "{\"Name\":\"Ann\",\"Day\":\"2024-01-02\",\"Number\":10}\n"
    "{\"Name\":\"Bob\",\"Day\":\"2024-01-02\",\"Number\":20}\n"
    "{\"Name\":\"Cid\",\"Day\":\"2024-01-05\",\"Number\":30}\n"
    "{\"Name\":\"ann\",\"Day\":\"2024-01-07\",\"Number\":40}\n"
    "{\"Name\":\"Dan\",\"Day\":null,\"Number\":50}\n";

const std::string kAnn = "{\"Name\":\"Ann\",\"Day\":\"2024-01-02\",\"Number\":10}\n";
const std::string kBob = "{\"Name\":\"Bob\",\"Day\":\"2024-01-02\",\"Number\":20}\n";
const std::string kCid = "{\"Name\":\"Cid\",\"Day\":\"2024-01-05\",\"Number\":30}\n";
const std::string kAnnLower = "{\"Name\":\"ann\",\"Day\":\"2024-01-07\",\"Number\":40}\n";
const std::string kDan = "{\"Name\":\"Dan\",\"Day\":null,\"Number\":50}\n";

struct PeopleTable : ::testing::Test {
  TTempDir dir;
  std::string table;
  void SetUp() override {
    table = dir / "people";
    ASSERT_EQ(Create(dir, "people", kPeopleSchema), "");
    WriteBytes(dir / "people.rows", kPeopleRows);
    const Result r = RunTool({"import", table, dir / "people.rows"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(PeopleTable, FindLandsOnTheFirstRecordAtOrAfterTheKey) {
  struct TCase {
    std::vector<std::string> args;
    std::string out;
  };
  const TCase cases[] = {
      {{"--index", "ByDay", "2024-01-02"}, "found\n" + kAnn},  // a partial key: the first of two
      {{"--index", "ByDay", "2024-01-02", "Bob"}, "found\n" + kBob},
      {{"--index", "ByDay", "2024-01-02", "Bea"},
       "not found; the next record in key order:\n" + kBob},
      {{"--index", "ByDay", "2024-01-03"}, "not found; the next record in key order:\n" + kCid},
      {{"--index", "ByDay", "2025-01-01"}, "not found; no record follows the key\n"},
      {{"--index", "ByNumber", "40"}, "found\n" + kAnnLower},
      {{"--index", "ByNumber", "-7"}, "not found; the next record in key order:\n" + kAnn},
      {{"--index", "Primary", "3"}, "found\n" + kCid},  // the record identifier
      {{"--index", "ByNumber", "--format", "csv", "50"}, "found\nName,Day,Number\r\nDan,,50\r\n"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"find", table};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << args[3] << " " << args.back();
  }
  ASSERT_EQ(RunTool({"empty", table}).status, 0);
  const Result empty = RunTool({"find", table, "--index", "ByDay", "2024-01-02"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "not found (the table is empty)\n");
}

TEST_F(PeopleTable, CountAndDumpKeepToTheIndexAndItsRange) {
  struct TCase {
    std::vector<std::string> args;
    std::string count;
    std::string dump;
  };
  const TCase cases[] = {
      {{}, "5\n", kAnn + kBob + kCid + kAnnLower + kDan},
      {{"--index", "ByDay"}, "5\n", kDan + kAnn + kBob + kCid + kAnnLower},
      {{"--index", "ByNumber", "--range", "20", "40"}, "3\n", kBob + kCid + kAnnLower},
      {{"--index", "ByNumber", "--range", "21", "39"}, "1\n", kCid},
      {{"--index", "ByNumber", "--range", "60", "70"}, "0\n", ""},
      {{"--index", "ByDay", "--range", "2024-01-02", "2024-01-05"}, "3\n", kAnn + kBob + kCid},
      {{"--range", "2", "4"}, "3\n", kBob + kCid + kAnnLower},
      {{"--filter", "Number > 15 AND Number < 45"}, "3\n", kBob + kCid + kAnnLower},
      {{"--filter", "Name = 'ann'"}, "1\n", kAnnLower},
      {{"--filter", "Name = 'ann'", "--case-insensitive", "--index", "ByDay"},
       "2\n",
       kAnn + kAnnLower},
      {{"--filter", "Name = 'A*'"}, "1\n", kAnn},
      {{"--filter", "Name = 'A*'", "--no-partial"}, "0\n", ""},
      {{"--filter", "Day IS NULL OR Day > '2024-01-04'", "--index", "ByNumber", "--range", "30",
        "50"},
       "3\n",
       kCid + kAnnLower + kDan},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"count", table};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.count) << ::testing::PrintToString(c.args);
    args[0] = "dump";
    r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.dump) << ::testing::PrintToString(c.args);
  }
  const Result csv =
      RunTool({"dump", table, "--index", "ByNumber", "--range", "40", "50", "--format", "csv"});
  EXPECT_EQ(csv.out, "Name,Day,Number\r\nann,2024-01-07,40\r\nDan,,50\r\n");
}

TEST_F(PeopleTable, AFaultyFilterShowsTheEnginesMessageWithItsPlace) {
  const Result r = RunTool({"count", table, "--filter", "Number >\n  AND Name = 'Ann'"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("VOREZI Engine Error # 10051"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_EQ(RunTool({"count", table, "--filter", "Nope = 1"}).status, 3);
}

TEST_F(PeopleTable, AFailedImportChangesNothingAndNamesItsRow) {
  const std::string before = RunTool({"dump", table}).out;
  struct TCase {
    std::string format;
    std::string rows;
    std::string error;  // the first line of the error output
  };
  const TCase cases[] = {
      {"json",
       "{\"Name\":\"Eve\",\"Number\":60}\n\n{\"Name\":\"Fay\",\"Number\":70}\n{\"Name\":\"Gus\","
       "\"Number\":10}\n",
       "vorezi: line 4: VOREZI Engine Error # 9729 Duplicate key found in the index 'ByNumber' of "
       "the table "
       "'people'"},
      {"json", "{\"Name\":\"Eve\",\"Number\":60}\n{\"Name\":\"Fay\",\"Number\":\"x\"}\n",
       "vorezi: line 2: field \"Number\": \"x\" is not a value of the field's type"},
      {"json", "{\"Name\":\"Eve\",\"Number\":60}\n{\"Name\":\"a name of 13 c\"}\n",
       "vorezi: line 2: field \"Name\": \"a name of 13 c\" is longer than the 12 characters the "
       "field holds"},
      // A quoted field over two lines: the failing row starts on line 4.
      {"csv", "Name,Number\r\n\"Eve\r\n\",60\r\nFay,20\r\n",
       "vorezi: line 4: VOREZI Engine Error # 9729 Duplicate key found in the index 'ByNumber' of "
       "the table "
       "'people'"},
      {"csv", "Name,Number\r\nEve,60\r\nFay\r\n",
       "vorezi: line 3: 1 fields where the header has 2"},
  };
  for (const TCase& c : cases) {
    WriteBytes(dir / "bad.rows", c.rows);
    const Result r = RunTool({"import", table, dir / "bad.rows", "--format", c.format});
    EXPECT_EQ(r.status, 1) << c.rows;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "\nvorezi: nothing was imported\n") << c.rows;
    EXPECT_EQ(RunTool({"dump", table}).out, before) << c.rows;
    ExpectSoundWithEntries(dir, "people", "", 5, 2);
  }
  // The table takes rows again after a failed import; a field the row
  // leaves out gets its default.
  WriteBytes(dir / "good.rows", "{\"Name\":\"Eve\",\"Number\":60}\n");
  EXPECT_EQ(RunTool({"import", table, dir / "good.rows"}).status, 0);
  EXPECT_EQ(RunTool({"count", table}).out, "6\n");
  EXPECT_EQ(RunTool({"find", table, "--index", "ByNumber", "60"}).out,
            "found\n{\"Name\":\"Eve\",\"Day\":\"2000-01-01\",\"Number\":60}\n");
}

TEST_F(PeopleTable, AddIndexRefusesADuplicateKeyOrDeletesTheOffender) {
  // Ann and ann are one key without regard to case.
  Result r = RunTool({"add-index", table, "ByName", "Name", "--unique", "--case-insensitive"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("VOREZI Engine Error # 9729"), std::string::npos) << r.err;
  ExpectSoundWithEntries(dir, "people", "", 5, 2);

  // Without regard to case, descending: the index is made and ordered so.
  r = RunTool({"add-index", table, "ByNameDown", "Name,Number", "--descending", "Name"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added index ByNameDown to table people (5 records)\n");
  ExpectSoundWithEntries(dir, "people", "", 5, 3);
  EXPECT_EQ(RunTool({"dump", table, "--index", "ByNameDown"}).out,
            kAnnLower + kDan + kCid + kBob + kAnn);
  // A range runs in the index's order: down from its first value.
  EXPECT_EQ(RunTool({"dump", table, "--index", "ByNameDown", "--range", "Dan", "Bob"}).out,
            kDan + kCid + kBob);

  r = RunTool({"add-index", table, "ByName", "Name", "--unique", "--case-insensitive",
               "--delete-violations"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Added index ByName to table people (4 records; 1 records with duplicate keys deleted)\n");
  ExpectSoundWithEntries(dir, "people", "", 4, 4);
  // The earlier record keeps its key; the later one goes.
  EXPECT_EQ(RunTool({"dump", table, "--index", "ByName"}).out, kAnn + kBob + kCid + kDan);

  r = RunTool({"drop-index", table, "ByNameDown"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Dropped index ByNameDown from table people\n");
  ExpectSoundWithEntries(dir, "people", "", 4, 3);
  r = RunTool({"count", table, "--index", "ByNameDown"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("10022"), std::string::npos) << r.err;
  EXPECT_EQ(RunTool({"verify", table}).status, 0);
}

TEST_F(PeopleTable, IndexJobsLeaveNoCopyThatBlocksARepair) {
  const std::vector<std::string> before = SortedNames(dir.Path());
  // One that succeeds, one refused on a duplicate key, one drop.
  ASSERT_EQ(
      RunTool({"add-index", table, "ByNameDown", "Name,Number", "--descending", "Name"}).status, 0);
  ASSERT_EQ(
      RunTool({"add-index", table, "ByName", "Name", "--unique", "--case-insensitive"}).status, 3);
  ASSERT_EQ(RunTool({"drop-index", table, "ByNameDown"}).status, 0);
  EXPECT_EQ(SortedNames(dir.Path()), before);
  const Result r = RunTool({"repair", table});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Kept the file as it was: " + dir / "people.ibk"), std::string::npos)
      << r.out;
}

TEST_F(PeopleTable, UsageErrorsAreOneLineAndExitWithTwo) {
  struct TCase {
    std::vector<std::string> args;
    std::string message;
  };
  const TCase cases[] = {
      {{"find", table, "2024-01-02"}, "find needs --index NAME"},
      {{"find", table, "--index", "ByDay"}, "find needs a table and at least one key value"},
      {{"find", table, "--index", "ByDay", "2024-01-02", "Ann", "extra"},
       "the index has 2 key fields, 3 values were given"},
      {{"find", table, "--index", "ByDay", "tomorrow"},
       "key field \"Day\": \"tomorrow\" is not a value of the field's type"},
      {{"count", table, "--range", "1"}, "--range needs two values: FROM TO"},
      {{"records", table, "--range", "1", "2"}, "--range is an option of dump and count"},
      {{"count", table, "--index", "ByNumber", "--range", "a", "b"},
       "key field \"Number\": \"a\" is not a value of the field's type"},
      {{"import", table}, "import needs a table and the file to import"},
      {{"import", table, dir / "missing.rows"}, "cannot read the file " + dir / "missing.rows"},
      {{"add-index", table, "ByName"}, "add-index needs a table, the index name and its fields"},
      {{"add-index", table, "ByName", "Name,"}, "the field list has an empty field name"},
      {{"add-index", table, "ByName", "Name", "--delete-violations"},
       "--delete-violations needs --unique"},
      {{"add-index", table, "ByName", "Name", "--descending", "Day"},
       "--descending names \"Day\", which is not a key field"},
      {{"add-index", table, "ByName", "Nope"}, "the table has no field \"Nope\""},
      {{"dump", table, "--unique"},
       "--unique, --case-insensitive and --delete-violations are options of add-index"},
      {{"records", table, "--filter", "Number > 1"},
       "--filter and --no-partial are options of dump and count"},
      {{"count", table, "--no-partial"}, "--no-partial needs --filter"},
      {{"count", table, "--case-insensitive"}, "--case-insensitive needs --filter"},
      {{"drop-index", table}, "drop-index needs a table and the index name"},
  };
  for (const TCase& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "vorezi: " + c.message)
        << ::testing::PrintToString(c.args);
  }
  ExpectSoundWithEntries(dir, "people", "", 5, 2);
}

}  // namespace
}  // namespace vorezi::tool
