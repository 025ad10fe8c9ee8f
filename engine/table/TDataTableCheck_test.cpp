// Verify, repair and upgrade of whole tables: each damage of records and
// counters found with its message, mended by repair, and found no more
// afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/table/TDataTable.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::DeletePerson;
using testing::EngineErrorOf;
using testing::InsertPerson;
using testing::PeopleDefinition;
using testing::PeopleNames;
using testing::ReadBytes;
using testing::StoreLE;
using testing::TTableFolder;
using testing::TTableSession;
using testing::WriteBytes;

struct TRun {
  bool clean = false;
  std::vector<std::string> messages;  // without the started/completed lines
  std::vector<std::string> steps;
};

TRun Check(TTableFolder& f, bool repair) {
  TTableSession s(f.engine, f.dir.Path());
  TTableRequest request;
  request.name = "people";
  request.exclusive = repair;
  request.checkHeaders = false;
  TDataTable& t = static_cast<TDataTable&>(s.directory->OpenTable(request));
  TRun run;
  TTableProgress progress;
  std::vector<std::string> all;
  progress.message = [&](const std::string& m) { all.push_back(m); };
  progress.step = [&](const std::string& step, int percent) {
    if (percent == 0) run.steps.push_back(step);
  };
  run.clean = repair ? t.RepairTable(progress) : t.VerifyTable(progress);
  s.Close(t);
  EXPECT_GE(all.size(), 2u);
  const std::string what = repair ? "Repair" : "Verification";
  EXPECT_EQ(all.front().rfind(what + " of table people started at ", 0), 0u) << all.front();
  EXPECT_EQ(all.back().rfind(what + " of table people completed at ", 0), 0u) << all.back();
  run.messages.assign(all.begin() + 1, all.end() - 1);
  return run;
}

// A table of four people (record IDs 1..4), then damaged in its file.
void MakeTable(TTableFolder& f) {
  TTableSession s(f.engine, f.dir.Path());
  TDataTable& t = s.Create("people", PeopleDefinition());
  for (const char* name : {"Ada", "Bob", "Cy", "Dee"}) InsertPerson(t, name, 1);
  s.Close(t);
}

TEST(TDataTableCheck, RecordAndCounterFaultsAreFoundAndRepaired) {
  TTableFolder f;
  MakeTable(f);
  const std::string path = f.Path("people.dat");
  std::string bytes = ReadBytes(path);
  const std::size_t recordSize =
      static_cast<std::uint8_t>(bytes[45]) | static_cast<std::uint8_t>(bytes[46]) << 8;
  const std::size_t first = 512 + 2 * 768;
  auto record = [&](int slot) { return first + static_cast<std::size_t>(slot - 1) * recordSize; };
  bytes[record(2) + 27] ^= 0x20;        // a letter of Bob's name: the hash no longer fits
  StoreLE(bytes, record(3) + 5, 1, 4);  // Cy takes Ada's record ID
  StoreLE(bytes, 33, 2, 4);             // LastRecordID below the largest
  StoreLE(bytes, 41, 7, 4);             // LiveRecordCount
  WriteBytes(path, bytes);

  const TRun verify = Check(f, false);
  EXPECT_FALSE(verify.clean);
  EXPECT_EQ(verify.messages,
            (std::vector<std::string>{"Checksum for physical record # 2 (logical record ID of 2) "
                                      "is invalid and the data is most likely corrupted",
                                      "Record ID 1 for physical record # 3 is invalid",
                                      "The indexes were not compared with the record data",
                                      "Invalid next available record ID of 2",
                                      "Invalid total record count of 7"}));
  EXPECT_EQ(verify.steps,
            (std::vector<std::string>{"Verifying headers", "Verifying record, index, and BLOB data",
                                      "Verifying index data"}));
  EXPECT_EQ(ReadBytes(path), bytes);  // verify changes nothing

  const TRun repair = Check(f, true);
  EXPECT_FALSE(repair.clean);
  EXPECT_EQ(repair.messages, (std::vector<std::string>{
                                 "Checksum for physical record # 2 (logical record ID of 2) is "
                                 "invalid and the data is most likely corrupted, error fixed",
                                 "Record ID 1 for physical record # 3 is invalid, error fixed",
                                 "The indexes were not compared with the record data",
                                 "Invalid next available record ID of 2, error fixed",
                                 "Invalid total record count of 7, error fixed"}));
  EXPECT_EQ(repair.steps,
            (std::vector<std::string>{"Repairing headers", "Repairing record, index, and BLOB data",
                                      "Repairing index data"}));

  const TRun again = Check(f, false);
  EXPECT_EQ(again.messages,
            std::vector<std::string>{"The indexes were not compared with the record data"});
  TTableSession s(f.engine, f.dir.Path());
  TDataTable& t = s.Open("people");
  EXPECT_EQ(t.LiveRecordCount(), 4u);
  // Cy's new ID comes after every ID the table held, not from the damaged
  // counter (which would have handed out Dee's).
  EXPECT_EQ(t.Header().LastRecordID(), 5);
  EXPECT_EQ(PeopleNames(t), (std::vector<std::string>{"Ada", "BOb", "Cy", "Dee"}));  // nothing lost
}

// The offset of the first byte where two files differ, npos when they are
// the same (a whole dump of a table says less).
std::size_t FirstDifference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return at.first == a.end() && at.second == b.end()
             ? std::string::npos
             : static_cast<std::size_t>(at.first - a.begin());
}

// Four people, Bob and Dee deleted in that order and then Ada: the free
// chain runs Ada, Dee, Bob, not in slot order.
void MakeTableWithDeletions(TTableFolder& f) {
  MakeTable(f);
  TTableSession s(f.engine, f.dir.Path());
  TDataTable& t = s.Open("people", true);
  for (std::uint32_t slot : {2u, 4u, 1u}) DeletePerson(t, slot);
  s.Close(t);
}

TEST(TDataTableCheck, RepairOfASoundTableWritesNothing) {
  TTableFolder f;
  MakeTableWithDeletions(f);
  const std::string data = ReadBytes(f.Path("people.dat"));
  const std::string index = ReadBytes(f.Path("people.idx"));
  ASSERT_EQ(static_cast<std::uint8_t>(data[25]), 1);  // the chain starts at Ada

  const TRun repair = Check(f, true);
  EXPECT_TRUE(repair.clean);
  // Neither the change counter nor the time stamp moves, and the free chain
  // keeps its order.
  EXPECT_EQ(FirstDifference(ReadBytes(f.Path("people.dat")), data), std::string::npos);
  EXPECT_EQ(FirstDifference(ReadBytes(f.Path("people.idx")), index), std::string::npos);
}

TEST(TDataTableCheck, RepairRelinksABrokenFreeChain) {
  TTableFolder f;
  MakeTableWithDeletions(f);
  const std::string path = f.Path("people.dat");
  std::string bytes = ReadBytes(path);
  StoreLE(bytes, 25, 3, 4);  // the chain starts at Cy, who is live
  WriteBytes(path, bytes);

  EXPECT_EQ(Check(f, false).messages,
            (std::vector<std::string>{"Invalid free record chain",
                                      "The indexes were not compared with the record data"}));
  const TRun repair = Check(f, true);
  EXPECT_FALSE(repair.clean);
  EXPECT_EQ(repair.messages.front(), "Invalid free record chain, error fixed");
  EXPECT_TRUE(Check(f, false).clean);
  TTableSession s(f.engine, f.dir.Path());
  TDataTable& t = s.Open("people");
  EXPECT_EQ(t.Header().FirstFreeRecord(), 4u);  // Dee, then Bob, then Ada
  EXPECT_EQ(PeopleNames(t), std::vector<std::string>{"Cy"});
  s.Close(t);
  // The next two inserts take the freed slots.
  TDataTable& w = s.Open("people", true);
  EXPECT_EQ(InsertPerson(w, "Eve", 1), 4u);
  EXPECT_EQ(InsertPerson(w, "Fay", 1), 2u);
  s.Close(w);
}

// A header that claims two billion record slots for a file of four: the
// scan visits the slots the file holds, once each, and says the rest.
TEST(TDataTableCheck, ASlotCountBeyondTheFileIsReportedNotScanned) {
  TTableFolder f;
  MakeTable(f);
  std::string bytes = ReadBytes(f.Path("people.dat"));
  StoreLE(bytes, 29, 0x7FFFFFFF, 4);  // NextRecordNumber
  WriteBytes(f.Path("people.dat"), bytes);
  const TRun verify = Check(f, false);
  EXPECT_FALSE(verify.clean);
  EXPECT_EQ(verify.messages,
            (std::vector<std::string>{"Physical record count not correct",
                                      "The indexes were not compared with the record data"}));
  const TRun repair = Check(f, true);
  EXPECT_EQ(repair.messages.front(), "Physical record count not correct, error fixed");
  EXPECT_TRUE(Check(f, false).messages.size() == 1);  // only the note on the indexes
  TTableSession s(f.engine, f.dir.Path());
  EXPECT_EQ(PeopleNames(s.Open("people")), (std::vector<std::string>{"Ada", "Bob", "Cy", "Dee"}));
}

// A writer that ended between writing an appended record and writing the
// data header leaves the file a slot longer than the header counts: the
// table opens and reads the records the header counts, and the next insert
// takes that slot again; verify reports the slot, and repair counts it in.
TEST(TDataTableCheck, ASlotAppendedWithoutItsHeaderOpensAndRepairCountsItIn) {
  TTableFolder f;
  MakeTable(f);
  std::string bytes = ReadBytes(f.Path("people.dat"));
  StoreLE(bytes, 29, 4, 4);  // NextRecordNumber: three slots
  StoreLE(bytes, 41, 3, 4);  // LiveRecordCount
  WriteBytes(f.Path("people.dat"), bytes);
  {
    TTableSession s(f.engine, f.dir.Path());
    TDataTable& t = s.Open("people", true);
    EXPECT_EQ(PeopleNames(t), (std::vector<std::string>{"Ada", "Bob", "Cy"}));
    EXPECT_EQ(InsertPerson(t, "Eve", 1), 4u);
    EXPECT_EQ(PeopleNames(t), (std::vector<std::string>{"Ada", "Bob", "Cy", "Eve"}));
    s.Close(t);
  }
  EXPECT_EQ(Check(f, false).messages.size(), 1u);  // only the note on the indexes

  WriteBytes(f.Path("people.dat"), bytes);
  const TRun verify = Check(f, false);
  EXPECT_FALSE(verify.clean);
  EXPECT_EQ(verify.messages.front(), "Physical record count not correct");
  const TRun repair = Check(f, true);
  EXPECT_EQ(repair.messages.front(), "Physical record count not correct, error fixed");
  EXPECT_TRUE(Check(f, false).messages.size() == 1);
  TTableSession s(f.engine, f.dir.Path());
  EXPECT_EQ(PeopleNames(s.Open("people")), (std::vector<std::string>{"Ada", "Bob", "Cy", "Dee"}));
}

// A check that fails in one of its phases lets go of the table's read lock:
// a writer in another session is not shut out by it afterwards.
TEST(TDataTableCheck, APhaseThatFailsReleasesTheReadLock) {
  TTableFolder f;
  MakeTable(f);
  TTableSession checker(f.engine, f.dir.Path());
  TDataTable& checked = checker.Open("people");
  checked.SetIndexCheck(
      [](const TIndexCheckRun&) -> bool { throw std::runtime_error("the index phase failed"); });
  EXPECT_THROW(checked.VerifyTable({}), std::runtime_error);

  TTableSession writer(f.engine, f.dir.Path());
  writer.session.SetLockRetryCount(1);
  writer.session.SetLockWaitTime(1);
  TDataTable& written = writer.Open("people");
  EXPECT_EQ(EngineErrorOf([&] { written.WriteLock(); }), 0);
  written.WriteUnlock();
  writer.Close(written);
  checker.Close(checked);
}

TEST(TDataTableCheck, RepairNeedsTheTableForItself) {
  TTableFolder f;
  MakeTable(f);
  TTableSession s(f.engine, f.dir.Path());
  TDataTable& t = s.Open("people");
  EXPECT_EQ(EngineErrorOf([&] { t.RepairTable({}); }), VOREZI_NEEDEXCLACCESS);
}

TEST(TDataTableCheck, UpgradeReportsTheVersionOrRefusesEarlierFormats) {
  struct TCase {
    std::uint8_t version;
    std::string message;  // empty: refused with 12035
  };
  for (const TCase& c :
       {TCase{6, "people is already at the highest table version of 4.00, upgrade aborted"},
        TCase{7,
              "people is already at a higher table version then the current engine version, "
              "upgrade aborted"},
        TCase{5, ""}}) {
    TTableFolder f;
    MakeTable(f);
    std::string bytes = ReadBytes(f.Path("people.dat"));
    bytes[8] = static_cast<char>(c.version);
    WriteBytes(f.Path("people.dat"), bytes);
    TTableSession s(f.engine, f.dir.Path());
    TTableRequest request;
    request.name = "people";
    TDataTable table(*s.directory, request);
    std::vector<std::string> messages;
    TTableProgress progress;
    progress.message = [&](const std::string& m) { messages.push_back(m); };
    if (c.message.empty()) {
      EXPECT_EQ(EngineErrorOf([&] { table.UpgradeTable(progress); }), VOREZI_OLDVERSION);
    } else {
      EXPECT_FALSE(table.UpgradeTable(progress));
      EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
    EXPECT_EQ(ReadBytes(f.Path("people.dat")), bytes);
  }
}

}  // namespace
}  // namespace vorezi
