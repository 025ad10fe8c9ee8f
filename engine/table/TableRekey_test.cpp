// A change of a table's password: the independent format reader deciphers
// the result with the new password, the old one opens it no more, and the
// files an earlier change left decide whether a new one may run.
#include "engine/table/TableRekey.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/files/FileFaults.h"
#include "engine/testing/TableFormatCheck.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::FileExists;
using testing::PeopleDefinition;
using testing::PeopleNames;
using testing::ReadBytes;
using testing::TTableFolder;
using testing::TTableSession;
using testing::WriteBytes;

class TableRekeyTest : public ::testing::Test {
 protected:
  // 27 people with their keys in both indexes and three deleted slots
  // among them, encrypted with `password` ("" plain).
  void MakePeople(const std::string& password) {
    TTableSession s(f_.engine, folder_);
    TDataTable& t = s.Create("people", PeopleDefinition(password));
    for (int i = 1; i <= 30; ++i) {
      if (i % 10 == 0) {
        testing::DeletePerson(t, testing::InsertPerson(t, "gone", i));
      } else {
        testing::InsertIndexed(t, "P" + std::to_string(i), i);
      }
    }
    s.Close(t);
  }
  std::vector<std::string> Names(const std::string& password) {
    TTableSession s(f_.engine, folder_);
    if (!password.empty()) s.session.AddPassword(password);
    TDataTable& t = s.Open("people");
    std::vector<std::string> names = PeopleNames(t);
    s.Close(t);
    return names;
  }
  TRekeyOutcome Rekey(const std::string& oldPassword, const std::string& newPassword) {
    TTableSession s(f_.engine, folder_);
    if (!oldPassword.empty()) s.session.AddPassword(oldPassword);
    return RekeyTable(*s.directory, "people", newPassword);
  }
  std::string Path(const std::string& file) const { return folder_ + "/" + file; }
  testing::TTableFormatReport Format(const std::string& password) {
    return testing::CheckTableFormat(Path("people.dat"), Path("people.idx"), password);
  }

  TTableFolder f_;
  std::string folder_ = f_.dir.Path();
};

// Every combination of encrypted and plain, checked by the reader of the
// formats that deciphers on its own; the old password is refused after.
TEST_F(TableRekeyTest, TheFormatReaderReadsTheNewPassword) {
  const struct {
    const char* from;
    const char* to;
  } cases[] = {{"old key", "new key"}, {"old key", ""}, {"", "new key"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    folder_ = f_.dir / ("case" + std::to_string(++n));  // a fresh folder for each case
    std::filesystem::create_directory(folder_);
    MakePeople(c.from);
    const std::vector<std::string> names = Names(c.from);
    ASSERT_EQ(names.size(), 27u);
    EXPECT_EQ(Rekey(c.from, c.to), TRekeyOutcome::kRekeyed);
    const testing::TTableFormatReport report = Format(c.to);
    EXPECT_TRUE(report.Sound()) << report.AllFaults();
    EXPECT_EQ(report.encrypted, std::string(c.to) != "");
    EXPECT_EQ(report.liveRecords, 27u);
    ASSERT_NE(report.Index(1), nullptr);
    EXPECT_EQ(report.Index(1)->entries, 27u);
    EXPECT_EQ(Names(c.to), names);
    if (std::string(c.from) != "" && std::string(c.to) != "") {
      try {
        Names(c.from);
        ADD_FAILURE() << "the old password still opens the table";
      } catch (const EVOREZIEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), VOREZI_NOTSUFFTABLERIGHTS);
      }
    }
    // The same password again changes nothing.
    EXPECT_EQ(Rekey(c.to, c.to), TRekeyOutcome::kUnchanged);
  }
}

// A copy a killed change left is only a copy: it is deleted and the change
// runs. Files it set aside may be the table as it was: they stop it.
TEST_F(TableRekeyTest, LeftoversOfAKilledChange) {
  MakePeople("old key");
  const std::string data = ReadBytes(Path("people.dat"));
  WriteBytes(Path("people.rekey.dbk"), "half a copy");
  EXPECT_EQ(Rekey("old key", "new key"), TRekeyOutcome::kRekeyed);
  EXPECT_EQ(Names("new key").size(), 27u);
  EXPECT_FALSE(FileExists(Path("people.rekey.dbk")));

  WriteBytes(Path("people.rekey-old.ibk"), "the index as it was");
  const std::string before = ReadBytes(Path("people.dat"));
  try {
    Rekey("new key", "third key");
    ADD_FAILURE() << "changed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("people.rekey-old.ibk"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadBytes(Path("people.dat")), before);
  EXPECT_TRUE(FileExists(Path("people.rekey-old.ibk")));
  EXPECT_NE(before, data);  // the control: the first change did write the table anew
}

// A copy that does not verify never takes the table's place: the table
// stays on its old password and the copy is gone; the same change with a
// check that passes goes through.
TEST_F(TableRekeyTest, ACopyThatDoesNotVerifyIsNotPutInPlace) {
  MakePeople("old key");
  const std::string before = ReadBytes(Path("people.dat"));
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "sound" : "faulty");
    TTableSession s(f_.engine, folder_);
    s.session.AddPassword("old key");
    TRekeyOptions options;
    options.prepareCheck = [sound](TDataTable& copy) {
      copy.SetIndexCheck([sound](const TIndexCheckRun& run) {
        const TVerifyCallback& report = run.report;
        if (!sound) report("Index ByName does not match the records");
        return sound;
      });
    };
    try {
      EXPECT_EQ(RekeyTable(*s.directory, "people", "new key", options), TRekeyOutcome::kRekeyed);
      EXPECT_TRUE(sound);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(sound);
      EXPECT_NE(std::string(e.what()).find("Index ByName does not match the records"),
                std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(FileExists(Path("people.rekey.dbk")));
    EXPECT_EQ(ReadBytes(Path("people.dat")) == before, !sound);
  }
  EXPECT_EQ(Names("new key").size(), 27u);
}

// Whichever file operation of a change fails, the table afterwards opens
// whole with exactly one of the two passwords (the old one when the change
// failed), and nothing of the change is left beside it.
TEST_F(TableRekeyTest, AFailureAtAnyOperationLeavesTheTableWholeOnOnePassword) {
  MakePeople("key 0");
  const std::vector<std::string> names = Names("key 0");
  TFileFaults::Arm(UINT64_MAX, EIO);
  EXPECT_EQ(Rekey("key 0", "key 1"), TRekeyOutcome::kRekeyed);
  const std::uint64_t operations = TFileFaults::Counted();
  TFileFaults::Disarm();
  ASSERT_GT(operations, 10u);
  std::string current = "key 1";
  int failed = 0;
  for (std::uint64_t nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE("failing operation " + std::to_string(nth) + " of " + std::to_string(operations));
    const std::string next = "key " + std::to_string(nth + 1);
    TFileFaults::Arm(nth, EIO);
    bool changed = false;
    try {
      changed = Rekey(current, next) == TRekeyOutcome::kRekeyed;
    } catch (const std::exception&) {
      ++failed;
    }
    TFileFaults::Disarm();
    if (changed) current = next;
    const testing::TTableFormatReport report = Format(current);
    EXPECT_TRUE(report.Sound()) << report.AllFaults();
    EXPECT_EQ(Names(current), names);
    for (const char* leftover :
         {"people.rekey.dbk", "people.rekey.ibk", "people.rekey-old.dbk", "people.rekey-old.ibk"}) {
      EXPECT_FALSE(FileExists(Path(leftover))) << leftover;
    }
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace vorezi
