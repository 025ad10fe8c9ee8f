// Damaged copies of sound tables fed to every command of the tool: each
// command ends with its exit status and a message, never a crash, a hang, a
// sanitizer report or an exception that escapes. Each case is a fresh copy of
// a seed table (plain, encrypted, with memo and BLOB fields and their BLOB
// file, plain and encrypted, with a full-text index that stores its own word
// rules) with bytes flipped, the data, index or BLOB file cut short or
// extended, or a header field set to 0, -1, a huge or a random value. VMK_MUTATION_CASES sets the
// number of cases (300 by default, as CI runs it; a long campaign asks for 10,000 or more).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/testing/FileTestSupport.h"
#include "tools/vorezi/IndexedTableFixture.h"
#include "tools/vorezi/VoreziTool.h"

namespace vorezi::tool {
namespace {

using vorezi::testing::ReadBytes;
using vorezi::testing::WriteBytes;

struct TSeed {
  std::string name;
  std::string password;
  std::string data;
  std::string index;
  std::optional<std::string> blobs;  // the BLOB file, of a table with BLOB fields
};

TSeed MakeSeed(const std::string& name, const std::string& password) {
  TIndexedTable t;
  std::vector<std::string> people;
  for (int i = 0; i < 60; ++i) people.push_back("Person " + std::to_string(i * 7919 % 1000));
  t.Make(people, password);
  return {name, password, ReadBytes(t.dir / "people.dat"), ReadBytes(t.dir / "people.idx"),
          std::nullopt};
}

// A table made by the tool's create and import from a schema and JSON rows.
TSeed MakeToolSeed(const std::string& name, const std::string& password, const std::string& schema,
                   const std::string& rows) {
  vorezi::testing::TTempDir dir;
  WriteBytes(dir / "schema.json", schema);
  WriteBytes(dir / "rows.json", rows);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"create", dir / "people", "--schema", dir / "schema.json"},
        {"import", dir / "people", dir / "rows.json"}}) {
    if (!password.empty()) args.insert(args.end(), {"--password", password});
    TDataEngine engine;
    std::ostringstream out, err;
    EXPECT_EQ(RunVoreziTool(args, out, err, engine), 0) << args[0] << ": " << err.str();
  }
  TSeed seed{name, password, ReadBytes(dir / "people.dat"), ReadBytes(dir / "people.idx"),
             std::nullopt};
  if (std::filesystem::exists(dir / "people.blb")) seed.blobs = ReadBytes(dir / "people.blb");
  return seed;
}

// A table whose full-text index stores its own word rules (a chain of
// text-parameter pages).
TSeed MakeTextRulesSeed() {
  std::string rows;
  for (int i = 0; i < 40; ++i) {
    rows += R"({"Name": "Person )" + std::to_string(i) + R"(", "Notes": "the zebra#and a cat, )" +
            std::to_string(i * 31 % 97) + "\"}\n";
  }
  return MakeToolSeed("text rules", "",
                      R"({"indexPageSize": 1024,
                          "fields": [{"name": "Name", "type": "ftString", "size": 20},
                                     {"name": "Notes", "type": "ftString", "size": 60}],
                          "indexes": [{"name": "ByName", "fields": ["Name"]}],
                          "textIndex": ["Notes"],
                          "textParameters": {"stopWords": ["THE", "AND", "ZEBRA"], "spaceCharacters": " ,.;#"}})",
                      rows);
}

// A table with a compressed memo (full-text indexed) and a BLOB in small
// blocks, so that values span several blocks.
TSeed MakeBlobSeed(const std::string& name, const std::string& password) {
  std::string schema = R"({"blobBlockSize": 64, )";
  if (!password.empty()) schema += R"("password": ")" + password + R"(", )";
  schema +=
      R"("fields": [{"name": "ID", "type": "ftInteger"}, {"name": "Note", "type": "ftMemo", "compression": 6},
                          {"name": "Scan", "type": "ftBlob"}],
               "primary": {"fields": ["ID"]}, "textIndex": ["Note"]})";
  std::string rows;
  for (int i = 0; i < 30; ++i) {
    std::string scan;
    for (int k = 0; k < (i * 37) % 90; ++k) scan += "0123456789abcdef"[(i + k) % 16];
    if (scan.size() % 2 != 0) scan.pop_back();
    rows += "{\"ID\":" + std::to_string(i) + ",\"Note\":" +
            (i % 7 == 3 ? std::string("null")
                        : "\"note " + std::to_string(i) + " " +
                              std::string(i * 11 % 200, 'a' + i % 26) + "\"") +
            ",\"Scan\":\"" + scan + "\"}\n";
  }
  return MakeToolSeed(name, password, schema, rows);
}

// Writes a table's files into the folder as table "people".
void WriteTable(const vorezi::testing::TTempDir& dir, const TSeed& table) {
  WriteBytes(dir / "people.dat", table.data);
  WriteBytes(dir / "people.idx", table.index);
  if (table.blobs) WriteBytes(dir / "people.blb", *table.blobs);
}

// Runs one command of the tool on that table, with the seed's password.
int RunOnTable(const vorezi::testing::TTempDir& dir, const TSeed& table,
               std::vector<std::string> args, std::string& err) {
  if (!table.password.empty()) args.insert(args.end(), {"--password", table.password});
  args.push_back(dir / "people");
  TDataEngine engine;
  std::ostringstream out, errors;
  const int status = RunVoreziTool(args, out, errors, engine);
  err = errors.str();
  return status;
}

int CaseCount() {
  const char* text = std::getenv("VMK_MUTATION_CASES");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 300;
}

TEST(MutationCampaign, EveryCommandEndsCleanlyOnDamagedTables) {
  const std::vector<TSeed> seeds = {MakeSeed("plain", ""), MakeSeed("encrypted", "pw"),
                                    MakeBlobSeed("blobs", ""),
                                    MakeBlobSeed("encrypted blobs", "pw"), MakeTextRulesSeed()};
  // Header fields of the data file (offset, width) and of the index file.
  const std::vector<std::pair<std::size_t, int>> dataFields = {{25, 4},
                                                               {29, 4},
                                                               {33, 4},
                                                               {41, 4},
                                                               {45, 2},
                                                               {47, 2},
                                                               {49, 2},
                                                               {51, 4},
                                                               {59, 4},
                                                               {172, 1},
                                                               {189, 4},
                                                               {55, 4},
                                                               {512 + 0, 2},
                                                               {512 + 164, 1},
                                                               {512 + 166, 2},
                                                               {512 + 168, 2},
                                                               {512 + 172, 2},
                                                               {512 + 768 + 164, 1},
                                                               {512 + 768 + 172, 2},
                                                               {512 + 1536 + 164, 1},
                                                               {512 + 1536 + 172, 2}};
  const std::vector<std::pair<std::size_t, int>> indexFields = {{25, 4},
                                                                {29, 4},
                                                                {33, 1},
                                                                {34, 4},
                                                                {38, 4},
                                                                {162, 4},
                                                                {166, 4},
                                                                {286, 4},
                                                                {512 + 2, 1},
                                                                {512 + 61, 2},
                                                                {512 + 768 + 2, 1},
                                                                {512 + 768 + 61, 2},
                                                                {512 + 768 + 259, 2}};
  // Of the BLOB file: its header, and the block header of the first block.
  const std::vector<std::pair<std::size_t, int>> blobFields = {
      {0, 4},       {8, 1},       {25, 4},      {29, 4},       {33, 1},
      {512 + 0, 4}, {512 + 4, 4}, {512 + 8, 2}, {512 + 10, 4}, {512 + 14, 4}};
  const char* kClasses[] = {"flipped bytes", "cut short", "extended", "header field"};
  const char* kFiles[] = {" (data)", " (index)", " (BLOBs)"};

  // Each seed is sound before it is damaged: verify passes and dump reads
  // every record (BLOB values included).
  for (const TSeed& seed : seeds) {
    vorezi::testing::TTempDir dir;
    WriteTable(dir, seed);
    for (const char* command : {"verify", "dump"}) {
      std::string err;
      EXPECT_EQ(RunOnTable(dir, seed, {command}, err), 0)
          << seed.name << " " << command << ": " << err;
    }
  }

  std::mt19937 random(121226);
  std::map<std::string, int> casesByClass;
  std::map<int, int> statuses;
  const int cases = CaseCount();
  for (int n = 0; n < cases; ++n) {
    const TSeed& seed = seeds[random() % seeds.size()];
    TSeed damaged = seed;
    const int kind = static_cast<int>(random() % 4);
    const int file = static_cast<int>(random() % (seed.blobs ? 3 : 2));
    std::string& target = file == 0 ? damaged.data : file == 1 ? damaged.index : *damaged.blobs;
    std::string what = std::string(kClasses[kind]) + kFiles[file];
    switch (kind) {
      case 0:
        for (int k = 1 + static_cast<int>(random() % 8); k > 0; --k) {
          const std::size_t at = random() % target.size();
          target[at] = static_cast<char>(target[at] ^ (1 + random() % 255));
        }
        break;
      case 1:
        target.resize(random() % target.size());
        break;
      case 2:
        for (int k = 1 + static_cast<int>(random() % 2000); k > 0; --k)
          target.push_back(static_cast<char>(random()));
        break;
      default: {
        const auto& fields = file == 0 ? dataFields : file == 1 ? indexFields : blobFields;
        const auto& [offset, width] = fields[random() % fields.size()];
        const std::uint32_t values[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u,
                                        static_cast<std::uint32_t>(random())};
        vorezi::testing::StoreLE(target, offset, values[random() % 5], width);
        break;
      }
    }
    ++casesByClass[what];
    SCOPED_TRACE("case " + std::to_string(n) + ": " + seed.name + ", " + what);

    vorezi::testing::TTempDir dir;
    WriteTable(dir, damaged);
    // dump and count walk the primary index with the cursor, before and
    // after repair.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info"},
                                                 {"verify"},
                                                 {"records"},
                                                 {"records", "--format", "csv"},
                                                 {"keys", "--all"},
                                                 {"dump"},
                                                 {"count"},
                                                 {"repair"},
                                                 {"dump", "--format", "csv"}}) {
      std::string err;
      const int status = RunOnTable(dir, damaged, args, err);
      ++statuses[status];
      EXPECT_TRUE(status == 0 || status == 1 || status == 3) << args[0] << " ended with " << status;
      // A failure always says what failed.
      if (status == 3) {
        EXPECT_FALSE(err.empty()) << args[0];
      }
    }
  }
  std::cout << "mutation campaign: " << cases << " damaged tables;";
  for (const auto& [what, count] : casesByClass) std::cout << " " << what << " " << count << ";";
  std::cout << " exit statuses:";
  for (const auto& [status, count] : statuses) std::cout << " " << status << "=" << count;
  std::cout << "\n";
}

}  // namespace
}  // namespace vorezi::tool
