// Repair on damaged tables: whatever the damage, every record that read back
// correctly before `vorezi repair` reads back the same after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/data/FieldCodec.h"
#include "engine/data/FieldDateTime.h"
#include "engine/data/TDataFile.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/FileTestSupport.h"
#include "tools/vorezi/VoreziTool.h"

namespace vorezi::tool {
namespace {

using vorezi::testing::ReadBytes;
using vorezi::testing::StoreLE;
using vorezi::testing::TTempDir;
using vorezi::testing::WriteBytes;

constexpr int kRecords = 40;

// A table of kRecords people, three of them deleted again; encrypted with
// `password` when one is given.
std::string MakePeople(const std::string& path, const std::string& password = {}) {
  TDataEngine engine;
  TDataSession session(engine);
  TPlainTableHooks hooks("people");
  TDataFile file(session, &hooks, TFileRegistry::Of(engine));
  file.SetName(path);
  file.CreateDataFile();
  TTableProperties properties;
  if (!password.empty()) {
    properties.Encrypted = true;
    properties.PasswordCheck = file.ComputePasswordCheck(password);
  }
  file.SetTableProperties(properties);
  file.SetFieldDescriptors({
      TFieldDescriptor::Make("ID", kFieldTypeInteger, kSubTypeAutoInc),
      TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
      TFieldDescriptor::Make("Born", kFieldTypeDate),
      TFieldDescriptor::Make("Wage", kFieldTypeBcd, 0, 0, 2),
      TFieldDescriptor::Make("Alive", kFieldTypeBoolean),
      TFieldDescriptor::Make("Notes", kFieldTypeString, 0, 40),
  });
  for (int i = 0; i < kRecords; ++i) {
    std::vector<std::uint8_t> image = file.NewRecordImage();
    auto set = [&](const char* field, const TFieldValue& v) {
      ASSERT_TRUE(SetFieldValue(*file.FieldByName(field), image.data(), v, 0));
    };
    set("Name", TFieldValue::OfText("Person " + std::to_string(i)));
    set("Born", TFieldValue::OfDate(DayNumberOf(1900 + i, 1 + i % 12, 1 + i % 28)));
    set("Wage", TFieldValue::OfBcd(std::to_string(1000 + 37 * i) + ".25"));
    set("Alive", TFieldValue::OfBoolean(i % 3 != 0));
    set("Notes", TFieldValue::OfText(std::string(i % 40, static_cast<char>('a' + i % 26))));
    file.InsertRecord(image);
  }
  for (std::uint32_t slot : {5u, 17u, 33u}) file.DeleteRecord(slot);
  file.FlushDirty(true);
  file.WriteHeader(true);
  file.WriteDescriptors();
  file.Close();
  return ReadBytes(path);
}

// The live records that the table gives as a reader opens it (field layout
// checked), by slot; empty when it does not open.
std::map<std::uint32_t, std::vector<std::uint8_t>> LiveRecords(const std::string& path,
                                                               const std::string& password = {}) {
  std::map<std::uint32_t, std::vector<std::uint8_t>> records;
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
    return records;
  }
  for (std::uint32_t slot = 1; slot <= file.PageSlots(); ++slot) {
    try {
      std::vector<std::uint8_t> image;
      if (file.ReadRecord(slot, image)) records[slot] = std::move(image);
    } catch (const std::exception&) {
      break;  // the slots beyond the file's end
    }
  }
  file.Close();
  return records;
}

struct TDamage {
  std::string what;
  std::function<void(std::string&)> apply;
};

std::vector<TDamage> Damages(std::size_t fileSize, std::size_t firstRecord) {
  std::vector<TDamage> damages;
  // Header fields at 0, -1 and values far too large; the encrypted flag set
  // on a plain table; each field's number, type, offset and sizes.
  const struct {
    std::size_t offset;
    int width;
  } fields[] = {{25, 4}, {29, 4}, {41, 4}, {45, 2}, {47, 2}, {49, 2}, {51, 4}, {59, 4}, {172, 1}};
  for (const auto& f : fields) {
    for (std::uint64_t value :
         {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{0x7FFF}, std::uint64_t{3}}) {
      damages.push_back({"header " + std::to_string(f.offset) + " = " + std::to_string(value),
                         [=](std::string& b) { StoreLE(b, f.offset, value, f.width); }});
    }
  }
  for (std::size_t field = 0; field < 6; ++field) {
    const std::size_t at = 512 + 768 * field;
    for (const auto& item : std::vector<std::pair<std::size_t, int>>{
             {0, 2}, {164, 1}, {165, 1}, {166, 2}, {168, 2}, {172, 2}}) {
      const std::size_t offset = item.first;
      const int width = item.second;
      for (std::uint64_t value :
           {std::uint64_t{0}, std::uint64_t{0xFFFF}, std::uint64_t{0x8000}, std::uint64_t{9}}) {
        damages.push_back({"field " + std::to_string(field + 1) + " byte " +
                               std::to_string(offset) + " = " + std::to_string(value),
                           [=](std::string& b) { StoreLE(b, at + offset, value, width); }});
      }
    }
  }
  // Bytes flipped anywhere in the header and descriptors, and the file cut
  // short or extended by a few bytes.
  std::mt19937 random(20261212);
  for (int i = 0; i < 150; ++i) {
    const int flips = 1 + static_cast<int>(random() % 4);
    std::vector<std::size_t> at;
    for (int k = 0; k < flips; ++k) at.push_back(random() % firstRecord);
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (random() % 8));
    damages.push_back({"flips #" + std::to_string(i), [=](std::string& b) {
                         for (std::size_t a : at) b[a] = static_cast<char>(b[a] ^ mask);
                       }});
  }
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{1000}}) {
    damages.push_back(
        {"cut by " + std::to_string(cut), [=](std::string& b) { b.resize(fileSize - cut); }});
    damages.push_back(
        {"extended by " + std::to_string(cut), [=](std::string& b) { b.append(cut, '\x5A'); }});
  }
  return damages;
}

TEST(RepairCampaign, RepairKeepsEveryRecordThatReadCorrectly) {
  TTempDir dir;
  const std::string original = MakePeople(dir / "original.dat");
  const auto sound = LiveRecords(dir / "original.dat");
  ASSERT_EQ(sound.size(), static_cast<std::size_t>(kRecords - 3));
  const std::size_t firstRecord = 512 + 768 * 6;

  int correctBefore = 0, repairsThatChangedTheFile = 0, layoutsRefused = 0;
  for (const TDamage& damage : Damages(original.size(), firstRecord)) {
    SCOPED_TRACE(damage.what);
    TTempDir caseDir;
    const std::string path = caseDir / "people.dat";
    std::string bytes = original;
    damage.apply(bytes);
    WriteBytes(path, bytes);

    std::map<std::uint32_t, std::vector<std::uint8_t>> correct;
    for (auto& [slot, image] : LiveRecords(path)) {
      auto it = sound.find(slot);
      if (it != sound.end() && it->second == image) correct[slot] = image;
    }
    correctBefore += static_cast<int>(correct.size());

    TDataEngine engine;
    std::ostringstream out, err;
    RunVoreziTool({"repair", path}, out, err, engine);
    if (ReadBytes(path) != bytes) ++repairsThatChangedTheFile;
    if (out.str().find("cannot be fixed") != std::string::npos) ++layoutsRefused;

    const auto after = LiveRecords(path);
    for (const auto& [slot, image] : correct) {
      auto it = after.find(slot);
      ASSERT_NE(it, after.end()) << "record " << slot << " lost\n" << out.str() << err.str();
      EXPECT_EQ(it->second, image) << "record " << slot << " changed\n" << out.str();
    }
  }
  // The campaign really exercises repair: records read correctly before it,
  // repairs changed files, and some faults were left as they were.
  EXPECT_GT(correctBefore, 1000);
  EXPECT_GT(repairsThatChangedTheFile, 100);
  EXPECT_GT(layoutsRefused, 10);
}

TEST(RepairCampaign, AnEncryptedTableWhoseFlagWasClearedKeepsItsRecords) {
  // Read as plain, the encrypted descriptors are nonsense, so no layout they
  // give may cut or relink the records: once the flag is set back, every
  // record reads again.
  TTempDir dir;
  const std::string path = dir / "people.dat";
  const std::string original = MakePeople(path, "s3cret");
  const auto sound = LiveRecords(path, "s3cret");
  ASSERT_EQ(sound.size(), static_cast<std::size_t>(kRecords - 3));
  std::string bytes = original;
  bytes[172] = 0;
  WriteBytes(path, bytes);

  TDataEngine engine;
  std::ostringstream out, err;
  EXPECT_EQ(RunVoreziTool({"repair", path}, out, err, engine), 1) << err.str();
  std::string repaired = ReadBytes(path);
  ASSERT_EQ(repaired.size(), original.size()) << out.str();
  // Everything after the descriptors is as it was.
  const std::size_t firstRecord = 512 + 768 * 6;
  EXPECT_EQ(repaired.substr(firstRecord), original.substr(firstRecord)) << out.str();
  // The kept copy brings the descriptors back too.
  EXPECT_EQ(ReadBytes(dir / "people.dbk"), bytes);
  WriteBytes(path, ReadBytes(dir / "people.dbk"));
  std::string restored = ReadBytes(path);
  restored[172] = 1;
  WriteBytes(path, restored);
  EXPECT_EQ(LiveRecords(path, "s3cret"), sound);
}

}  // namespace
}  // namespace vorezi::tool
