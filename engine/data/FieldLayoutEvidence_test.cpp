#include "engine/data/FieldLayoutEvidence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vorezi {
namespace {

// Name string(24) at 25 (physical size 25), Amount integer at 51 (4), Day
// date at 56 (4): record size 61 rounded to 64. Sizes and offsets written
// out from the format tables.
TFieldList Base() {
  TFieldList fields(3);
  auto set = [](TFieldDescriptor& f, int no, const char* name, std::uint8_t type,
                std::uint16_t size, std::uint16_t physical, std::uint16_t offset) {
    f.SetFieldNo(no);
    f.SetFieldName(name);
    f.SetFieldType(type);
    f.SetFieldSize(size);
    f.SetPhysicalSize(physical);
    f.SetFieldOffset(offset);
  };
  set(fields[0], 1, "Name", 1, 24, 25, 25);
  set(fields[1], 2, "Amount", 6, 0, 4, 51);
  set(fields[2], 3, "Day", 2, 0, 4, 56);
  return fields;
}

constexpr std::uint32_t kRecordSize = 64;
constexpr std::int64_t kRecordBytes = 3 * 64;

TEST(FieldLayoutEvidence, AValueTheOthersContradictIsSetBackElseTheLayoutIsInDoubt) {
  using What = TLayoutDoubt::What;
  const struct {
    const char* what;
    std::function<void(TFieldList&)> damage;
    std::uint32_t headerRecordSize;
    std::int64_t recordBytes;
    bool settled;
  } cases[] = {
      {"sound", [](TFieldList&) {}, kRecordSize, kRecordBytes, true},
      {"Name physical size 26", [](TFieldList& f) { f[0].SetPhysicalSize(26); }, kRecordSize,
       kRecordBytes, true},
      {"Name physical size 0", [](TFieldList& f) { f[0].SetPhysicalSize(0); }, kRecordSize,
       kRecordBytes, true},
      {"Name size 0", [](TFieldList& f) { f[0].SetFieldSize(0); }, kRecordSize, kRecordBytes, true},
      {"Name size 65535", [](TFieldList& f) { f[0].SetFieldSize(65535); }, kRecordSize,
       kRecordBytes, true},
      {"Name type unknown", [](TFieldList& f) { f[0].SetFieldType(0); }, kRecordSize, kRecordBytes,
       true},
      {"Amount offset 99", [](TFieldList& f) { f[1].SetFieldOffset(99); }, kRecordSize,
       kRecordBytes, true},
      {"Day physical size 5 (the last field)", [](TFieldList& f) { f[2].SetPhysicalSize(5); },
       kRecordSize, kRecordBytes, true},
      {"record size 65", [](TFieldList&) {}, 65, kRecordBytes, true},
      // Name of size 25 or a bytes field of 25: either explains its 25 bytes.
      {"Name size 25", [](TFieldList& f) { f[0].SetFieldSize(25); }, kRecordSize, kRecordBytes,
       false},
      // A float: date, integer and time all take its 4 bytes.
      {"Amount type float", [](TFieldList& f) { f[1].SetFieldType(7); }, kRecordSize, kRecordBytes,
       false},
      // Stored 26, type and size 25, and Amount's offset 52: three sizes.
      {"Name physical size 26 and Amount offset 53",
       [](TFieldList& f) {
         f[0].SetPhysicalSize(26);
         f[1].SetFieldOffset(53);
       },
       kRecordSize, kRecordBytes, false},
      // The records' bytes fit neither the header's record size nor the
      // descriptors'.
      {"record size 65, records of 63 bytes", [](TFieldList&) {}, 65, 3 * 63, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFieldList stored = Base();
    c.damage(stored);
    const TSettledLayout layout = SettleFieldLayout(stored, c.headerRecordSize, c.recordBytes);
    ASSERT_EQ(layout.Settled(), c.settled);
    const TFieldList& expected = c.settled ? Base() : stored;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(layout.fields[i].FieldType(), expected[i].FieldType()) << i;
      EXPECT_EQ(layout.fields[i].FieldSize(), expected[i].FieldSize()) << i;
      EXPECT_EQ(layout.fields[i].PhysicalSize(), expected[i].PhysicalSize()) << i;
      EXPECT_EQ(layout.fields[i].FieldOffset(), expected[i].FieldOffset()) << i;
    }
    EXPECT_EQ(layout.recordSize, c.settled ? kRecordSize : c.headerRecordSize);
  }
  // What the doubts name.
  TFieldList floatAmount = Base();
  floatAmount[1].SetFieldType(7);
  EXPECT_TRUE(
      SettleFieldLayout(floatAmount, kRecordSize, kRecordBytes).InDoubt(What::Declaration, 1));
  EXPECT_TRUE(SettleFieldLayout(Base(), 65, 3 * 63).InDoubt(What::RecordSize, 0));
}

TEST(FieldLayoutEvidence, TheFieldCountIsWhereTheRunOfDescriptorsEndsAndTheRecordsBegin) {
  // The three descriptors, then the first 768 bytes of records as the next
  // block; the file holds the records after a three-descriptor area.
  TFieldList blocks = Base();
  TFieldDescriptor record;
  record.SetFieldNo(256);  // status 0, the slot's own number 1
  blocks.push_back(record);
  const std::int64_t fileSize = 512 + 3 * 768 + kRecordBytes;
  EXPECT_EQ(DescriptorRunLength(blocks), 3u);
  EXPECT_TRUE(FieldCountFitsFile(blocks, 3, kRecordSize, fileSize));
  // Fewer: the next block carries on the run; more: a record read as a
  // descriptor, and the file too short.
  for (std::size_t count : {0u, 1u, 2u, 4u}) {
    EXPECT_FALSE(FieldCountFitsFile(blocks, count, kRecordSize, fileSize)) << count;
  }
  // A damaged third descriptor ends the run but not the descriptor area.
  blocks[2].SetPhysicalSize(9);
  EXPECT_EQ(DescriptorRunLength(blocks), 2u);
  EXPECT_FALSE(FieldCountFitsFile(blocks, 2, kRecordSize, fileSize));
}

}  // namespace
}  // namespace vorezi
