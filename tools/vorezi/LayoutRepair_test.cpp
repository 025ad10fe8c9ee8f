// Repair of a damaged field layout: whichever one value that places fields
// in a record is damaged (the header's field count or record size, a
// descriptor's number, type, subtype, size, decimals, physical size or
// offset), `vorezi repair` either sets it back, so that every record reads
// value for value as before the damage, or leaves the data file byte for
// byte as it was and says that the fault cannot be fixed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/data/FieldCodec.h"
#include "engine/data/TDataFile.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/FileTestSupport.h"
#include "tools/vorezi/ToolTestSupport.h"
#include "tools/vorezi/VoreziTool.h"

namespace vorezi::tool {
namespace {

using vorezi::testing::ReadBytes;
using vorezi::testing::StoreLE;
using vorezi::testing::TTempDir;
using vorezi::testing::WriteBytes;

// Every value of every live record, by slot, as a reader that opens the
// data file (its field layout checked) reads them; none when it does not
// open.
using TTableValues = std::map<std::uint32_t, std::vector<TFieldValue>>;

std::optional<TTableValues> ReadValues(const std::string& path, const std::string& password = {}) {
  TDataEngine engine;
  TDataSession session(engine);
  if (!password.empty()) session.AddPassword(password);
  TPlainTableHooks hooks("people");
  TDataFile file(session, &hooks, TFileRegistry::Of(engine));
  file.SetName(path);
  file.SetReadOnly(true);
  try {
    file.OpenDataFile(true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  TTableValues values;
  for (std::uint32_t slot = 1; slot <= file.SlotsInFile(); ++slot) {
    std::vector<std::uint8_t> image;
    if (!file.ReadRecord(slot, image)) continue;
    for (const TFieldDescriptor& f : file.Fields())
      values[slot].push_back(GetFieldValue(f, image.data()));
  }
  file.Close();
  return values;
}

std::string Md5Of(const std::string& bytes) {
  unsigned char digest[16];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

// ---------------------------------------------------------------------------
// The reported case, on a table written by hand from the format tables:
// fields ID integer at 25, Name string(24) at 30 (physical size 25), Amount
// integer at 56; record size 64. Name's physical size is raised to 26.

constexpr std::size_t kHandRecordSize = 64;
constexpr std::size_t kHandRecords = 512 + 3 * 768;
constexpr std::size_t kNameDescriptor = 512 + 768;

void PutDescriptor(std::string& data, std::size_t n, const std::string& name, int type, int size,
                   int physical, int offset) {
  const std::size_t d = 512 + (n - 1) * 768;
  StoreLE(data, d, n, 2);
  data[d + 2] = static_cast<char>(name.size());
  data.replace(d + 3, name.size(), name);
  StoreLE(data, d + 164, static_cast<std::uint64_t>(type), 1);
  StoreLE(data, d + 166, static_cast<std::uint64_t>(size), 2);
  StoreLE(data, d + 169, static_cast<std::uint64_t>(physical), 2);
  StoreLE(data, d + 172, static_cast<std::uint64_t>(offset), 2);
}

std::string HandTable() {
  const std::int32_t amounts[] = {-3141, 27};
  const char* names[] = {"Ada", "Bea"};
  std::string data(kHandRecords + 2 * kHandRecordSize, '\0');
  StoreLE(data, 8, 6, 1);
  data.replace(9, 16, Md5Of("LORVEN_TAB"));
  StoreLE(data, 29, 3, 4);  // NextRecordNumber
  StoreLE(data, 33, 2, 4);  // LastRecordID
  StoreLE(data, 41, 2, 4);  // LiveRecordCount
  StoreLE(data, 45, kHandRecordSize, 2);
  StoreLE(data, 47, 3, 2);  // FieldCount
  StoreLE(data, 51, 512, 4);
  StoreLE(data, 59, 4096, 4);
  PutDescriptor(data, 1, "ID", 6, 0, 4, 25);
  PutDescriptor(data, 2, "Name", 1, 24, 25, 30);
  PutDescriptor(data, 3, "Amount", 6, 0, 4, 56);
  for (std::size_t n = 1; n <= 2; ++n) {
    const std::size_t r = kHandRecords + (n - 1) * kHandRecordSize;
    StoreLE(data, r + 1, n, 4);
    StoreLE(data, r + 5, n, 4);  // RecordID
    data[r + 25] = 1;
    StoreLE(data, r + 26, n, 4);
    data[r + 30] = 1;
    data.replace(r + 31, 3, names[n - 1]);
    data[r + 56] = 1;
    StoreLE(data, r + 57, static_cast<std::uint32_t>(amounts[n - 1]), 4);
    data.replace(r + 9, 16, Md5Of(data.substr(r + 25, kHandRecordSize - 25)));
  }
  return data;
}

// The values the undamaged hand table reads as.
std::optional<TTableValues> HandTableValues() {
  TTempDir dir;
  WriteBytes(dir / "people.dat", HandTable());
  return ReadValues(dir / "people.dat");
}

TEST(LayoutRepair, AStringFieldsPhysicalSizeRaisedByOneIsSetBackAndTheNextFieldStillReads) {
  const std::optional<TTableValues> sound = HandTableValues();
  ASSERT_TRUE(sound);
  ASSERT_EQ(sound->size(), 2u);
  ASSERT_EQ(sound->at(1)[2], TFieldValue::OfInteger(-3141));
  TTempDir dir;
  const std::string path = dir / "people.dat";
  std::string data = HandTable();

  StoreLE(data, kNameDescriptor + 169, 26, 2);
  WriteBytes(path, data);
  // The table has no index file yet: repair makes one with the primary index.
  const Result repair = RunTool({"repair", "--rebuild-index", dir / "people"});
  EXPECT_EQ(repair.status, 1) << repair.out;
  EXPECT_NE(
      repair.out.find("Invalid physical field length for field Name in table header, error fixed"),
      std::string::npos)
      << repair.out;
  const std::string repaired = ReadBytes(path);
  EXPECT_EQ(static_cast<std::uint8_t>(repaired[kNameDescriptor + 169]), 25);
  EXPECT_EQ(repaired.substr(512 + 2 * 768 + 172, 2),
            data.substr(512 + 2 * 768 + 172, 2));  // Amount's offset
  EXPECT_EQ(ReadValues(path), sound);

  const Result verify = RunTool({"verify", dir / "people"});
  EXPECT_EQ(verify.status, 0) << verify.out;
}

TEST(LayoutRepair, ALiveRecordWhoseStatusByteSaysDeletedIsLiveAgainAGenuineDeletionIsNot) {
  // Record 1 of the hand table marked deleted: by its status byte alone
  // (its link still its own number, the free chain empty), or as a deletion
  // leaves it (link 0, the head of the free chain, one record fewer).
  const struct {
    const char* what;
    bool genuine;
    std::size_t liveAfter;
  } cases[] = {{"status byte damaged", false, 2}, {"deleted", true, 1}};
  const std::optional<TTableValues> sound = HandTableValues();
  ASSERT_TRUE(sound);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const std::string path = dir / "people.dat";
    std::string data = HandTable();
    data[kHandRecords] = 1;
    if (c.genuine) {
      StoreLE(data, kHandRecords + 1, 0, 4);
      StoreLE(data, 25, 1, 4);  // FirstFreeRecord
      StoreLE(data, 41, 1, 4);  // LiveRecordCount
    }
    WriteBytes(path, data);
    const Result repair = RunTool({"repair", "--rebuild-index", dir / "people"});
    const std::optional<TTableValues> after = ReadValues(path);
    ASSERT_TRUE(after) << repair.out;
    EXPECT_EQ(after->size(), c.liveAfter) << repair.out;
    EXPECT_EQ(after->at(2), sound->at(2));
    const std::size_t flagFault = repair.out.find("Deleted flag for physical record # 1");
    if (c.genuine) {
      EXPECT_EQ(flagFault, std::string::npos) << repair.out;
    } else {
      EXPECT_EQ(after, sound);
      EXPECT_EQ(repair.out.find("Deleted flag for physical record # 1 (logical record ID of 1) is "
                                "invalid, error fixed"),
                flagFault)
          << repair.out;
      EXPECT_NE(flagFault, std::string::npos) << repair.out;
    }
    const Result verify = RunTool({"verify", dir / "people"});
    EXPECT_EQ(verify.status, 0) << verify.out;
  }
}

// ---------------------------------------------------------------------------
// Every layout value of a table with a field of every type, damaged one at a
// time with the edge values of its width.

std::string EveryTypeSchema(const std::string& password) {
  std::string schema = "{";
  if (!password.empty()) schema += R"("password": ")" + password + R"(", )";
  return schema + R"("fields": [
    {"name": "Name", "type": "ftString", "size": 24},
    {"name": "Code", "type": "ftFixedChar", "size": 6},
    {"name": "Wide", "type": "ftWideString", "size": 5},
    {"name": "Tag", "type": "ftGuid", "size": 38},
    {"name": "Born", "type": "ftDate"},
    {"name": "Scan", "type": "ftBlob"},
    {"name": "Note", "type": "ftMemo"},
    {"name": "Alive", "type": "ftBoolean"},
    {"name": "Small", "type": "ftSmallint"},
    {"name": "Amount", "type": "ftInteger"},
    {"name": "ID", "type": "ftAutoInc"},
    {"name": "Ratio", "type": "ftFloat"},
    {"name": "Price", "type": "ftCurrency"},
    {"name": "Wage", "type": "ftBCD", "size": 2},
    {"name": "Raw", "type": "ftBytes", "size": 6},
    {"name": "At", "type": "ftTime"},
    {"name": "Stamp", "type": "ftDateTime"},
    {"name": "Count", "type": "ftWord"},
    {"name": "Var", "type": "ftVarBytes", "size": 7},
    {"name": "Big", "type": "ftLargeint"}]})";
}
constexpr std::size_t kEveryTypeFields = 20;

std::string EveryTypeRows() {
  std::string rows;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    rows += R"({"Name": "Person )" + n + R"(", "Code": "C)" + n + R"(", "Wide": "w)" + n +
            R"(", "Tag": "{0000000)" + n + R"(-0000-0000-0000-000000000000}", "Born": "196)" + n +
            R"(-03-04", "Scan": "00ff1)" + n + R"(", "Note": "note )" + n + R"(", "Alive": )" +
            (i % 2 == 0 ? "true" : "false") + R"(, "Small": -314)" + n + R"(, "Amount": -3141)" +
            n + R"(, "Ratio": 2.5, "Price": 12.75, "Wage": "123)" + n +
            R"(.25", "Raw": "01020304050)" + n + R"(", "At": "12:34:5)" + n +
            R"(", "Stamp": "1999-12-31 23:59:5)" + n + R"(", "Count": 6500)" + n +
            R"(, "Var": "0a0b0)" + n + R"(", "Big": 123456789012)" + n + "}\n";
  }
  return rows;
}

struct TTable {
  std::map<std::string, std::string> files;  // by extension
};

TTable MakeEveryTypeTable(const std::string& password) {
  TTempDir dir;
  WriteBytes(dir / "schema.json", EveryTypeSchema(password));
  WriteBytes(dir / "rows.json", EveryTypeRows());
  for (std::vector<std::string> args :
       {std::vector<std::string>{"create", dir / "people", "--schema", dir / "schema.json"},
        {"import", dir / "people", dir / "rows.json"}}) {
    if (!password.empty()) args.insert(args.end(), {"--password", password});
    const Result run = RunTool(args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.out;
  }
  TTable table;
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    if (std::filesystem::exists(dir / ("people" + std::string(extension)))) {
      table.files[extension] = ReadBytes(dir / ("people" + std::string(extension)));
    }
  }
  return table;
}

struct TDamage {
  std::string what;
  std::size_t offset;
  int width;
  std::uint64_t value;
};

// Each value set to 0, 1, all ones (-1, the largest of its width) and one
// more and one less than it is; values equal to the sound one are left out.
void AddEdgeValues(std::vector<TDamage>& damages, const std::string& what, std::size_t offset,
                   int width, const std::string& sound) {
  std::uint64_t right = 0;
  for (int i = width - 1; i >= 0; --i)
    right = right << 8 | static_cast<std::uint8_t>(sound[offset + i]);
  const std::uint64_t largest = (std::uint64_t{1} << (8 * width)) - 1;
  std::set<std::uint64_t> values = {0, 1, largest, (right + 1) & largest, (right - 1) & largest};
  values.erase(right);
  for (std::uint64_t v : values)
    damages.push_back({what + " = " + std::to_string(v), offset, width, v});
}

// The header's layout values and those of the descriptors of `fields`
// (0-based).
std::vector<TDamage> LayoutDamages(const std::string& data,
                                   const std::vector<std::size_t>& fields) {
  std::vector<TDamage> damages;
  AddEdgeValues(damages, "record size", 45, 2, data);
  AddEdgeValues(damages, "field count", 47, 2, data);
  const struct {
    const char* name;
    std::size_t offset;
    int width;
  } attributes[] = {{"number", 0, 2},  {"type", 164, 1},     {"subtype", 165, 1},
                    {"size", 166, 2},  {"decimals", 168, 1}, {"physical size", 169, 2},
                    {"offset", 172, 2}};
  for (std::size_t field : fields) {
    for (const auto& a : attributes) {
      AddEdgeValues(damages, "field " + std::to_string(field + 1) + " " + a.name,
                    512 + 768 * field + a.offset, a.width, data);
    }
  }
  return damages;
}

// The damages the file holds no witness against: the boolean field Alive
// (field 8) given the smallint code and the smallint field Small (field 9)
// the boolean code. Both types take two bytes and declare no size or
// subtype, so layout, sizes and offsets agree either way; the records read
// as other value kinds, but nothing in the file tells which code was
// written.
bool Indistinguishable(const TDamage& damage) {
  return damage.what == "field 8 type = 5" || damage.what == "field 9 type = 4";
}

struct TCampaign {
  int damagedReadsDifferently = 0;  // the control: the comparison can fail
  int setBack = 0;
  int refused = 0;
  int indistinguishable = 0;
};

// Damages a copy of the table's files with each damage in turn, repairs it,
// and reads its records again: as before, or the data file as it was and a
// reason in the output.
TCampaign RunCampaign(const TTable& table, const std::vector<TDamage>& damages,
                      const std::string& password) {
  TCampaign campaign;
  const std::string& data = table.files.at(".dat");
  std::optional<TTableValues> sound;
  {
    TTempDir dir;
    WriteBytes(dir / "people.dat", data);
    sound = ReadValues(dir / "people.dat", password);
  }
  EXPECT_TRUE(sound);
  if (!sound) return campaign;
  EXPECT_EQ(sound->size(), 3u);
  EXPECT_EQ(sound->begin()->second.size(), kEveryTypeFields);

  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.what);
    TTempDir dir;
    for (const auto& [extension, bytes] : table.files)
      WriteBytes(dir / ("people" + extension), bytes);
    std::string damaged = data;
    StoreLE(damaged, damage.offset, damage.value, damage.width);
    WriteBytes(dir / "people.dat", damaged);
    if (ReadValues(dir / "people.dat", password) != sound) ++campaign.damagedReadsDifferently;

    std::vector<std::string> args = {"repair", dir / "people"};
    if (!password.empty()) args.insert(args.end(), {"--password", password});
    const Result repair = RunTool(args);
    if (ReadValues(dir / "people.dat", password) == sound) {
      ++campaign.setBack;
      continue;
    }
    // Not read as before: the data file must be as it was, and the output
    // must say why.
    EXPECT_EQ(ReadBytes(dir / "people.dat"), damaged) << repair.out;
    if (Indistinguishable(damage)) {
      // Nothing to go by: repair sees a sound table and leaves it alone.
      ++campaign.indistinguishable;
    } else if (repair.out.find("cannot be fixed") != std::string::npos) {
      ++campaign.refused;
    } else {
      ADD_FAILURE() << "records read differently and repair gave no reason\n" << repair.out;
    }
  }
  return campaign;
}

TEST(LayoutRepair, EveryDamagedLayoutValueIsSetBackOrLeftAsItWasWithAReason) {
  const TTable table = MakeEveryTypeTable("");
  ASSERT_EQ(table.files.count(".dat"), 1u);
  std::vector<std::size_t> every(kEveryTypeFields);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
  const TCampaign c = RunCampaign(table, LayoutDamages(table.files.at(".dat"), every), "");
  // Both outcomes occur: the campaign reaches the fixes and the refusals;
  // and the comparison tells damaged tables from sound ones.
  EXPECT_GT(c.damagedReadsDifferently, 100);
  EXPECT_GT(c.setBack, 100);
  EXPECT_GT(c.refused, 10);
  EXPECT_EQ(c.indistinguishable, 2);
  std::cout << "layout damages: " << c.damagedReadsDifferently
            << " read differently before repair; " << c.setBack << " set back, " << c.refused
            << " left as they were with a reason, " << c.indistinguishable
            << " indistinguishable\n";
}

TEST(LayoutRepair, AnEncryptedTablesFieldCountAndRecordSizeAreSetBackFromItsDecipheredDescriptors) {
  // The descriptor area is one enciphered buffer, so a count that reads more
  // or fewer descriptors than were written must still decipher them. (A
  // byte changed in the enciphered descriptors garbles the 16 bytes around
  // it, which is no longer one damaged value; the header is plain.)
  const TTable table = MakeEveryTypeTable("pw");
  ASSERT_EQ(table.files.count(".dat"), 1u);
  const std::vector<TDamage> damages = LayoutDamages(table.files.at(".dat"), {});
  const TCampaign c = RunCampaign(table, damages, "pw");
  EXPECT_EQ(c.setBack, static_cast<int>(damages.size()));
  EXPECT_GT(c.damagedReadsDifferently, 0);
}

}  // namespace
}  // namespace vorezi::tool
