// Failing input and output under record writes (memos among them) and index
// builds: the Nth file operation of a run of changes fails (EIO, ENOSPC), for
// every N in turn. Each failure ends in an engine error; the cursor goes on or refuses
// cleanly; after reopening, the table opens, verify passes or repair makes
// it pass, every change that returned is there and the one that failed is
// there whole or not at all.
#include "engine/files/FileFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/table/TDatabaseBackup.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/MemoTestSupport.h"
#include "engine/testing/RecoveryTestSupport.h"
#include "engine/testing/TableTestSupport.h"

namespace vorezi {
namespace {

using testing::TTableFolder;
using testing::TTableSession;
using TModel = std::map<std::int64_t, std::string>;

TTableDefinition CodesDefinition() {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.password = "io";
  d.fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
              TFieldDescriptor::Make("Code", kFieldTypeInteger)};
  d.secondaries = {IndexDefinitionOn("ByCode", {2}, true), IndexDefinitionOn("ByName", {1})};
  return d;
}

TTableRequest Request(bool exclusive) {
  TTableRequest request;
  request.name = "codes";
  request.password = "io";
  request.exclusive = exclusive;
  return request;
}

void Put(TDataCursor& cursor, std::vector<std::uint8_t>& image, const std::string& name,
         std::int64_t code) {
  SetFieldValue(*cursor.Table().FieldByNumber(1), image.data(), TFieldValue::OfText(name), 0);
  SetFieldValue(*cursor.Table().FieldByNumber(2), image.data(), TFieldValue::OfInteger(code), 0);
}

TModel ReadAll(TTableSession& s) {
  TDataCursor cursor(*s.directory, Request(false));
  return testing::ReadCodeNames(cursor);
}

bool VerifyOrRepair(TTableSession& s, const std::string& name = "codes") {
  return testing::VerifyOrRepair(s, name, "io");
}

struct TFaultRun {
  TTableFolder folder;
  std::string data, index;
  TModel start;

  TFaultRun() {
    TTableSession s(folder.engine, folder.dir.Path());
    s.Close(s.Create("codes", CodesDefinition()));
    TDataCursor cursor(*s.directory, Request(false));
    for (int i = 1; i <= 60; ++i) {
      std::vector<std::uint8_t> image = cursor.NewRecord();
      Put(cursor, image, "P" + std::to_string(i % 7), i);
      cursor.InsertRecord(image);
      start[i] = "P" + std::to_string(i % 7);
    }
  }
  void Restore() {
    testing::WriteBytes(folder.Path("codes.dat"), data);
    testing::WriteBytes(folder.Path("codes.idx"), index);
  }
  void Keep() {
    data = testing::ReadBytes(folder.Path("codes.dat"));
    index = testing::ReadBytes(folder.Path("codes.idx"));
  }
};

TEST(FileFaults, EveryFailingCallOfARunOfRecordWritesEndsCleanly) {
  TFaultRun run;
  run.Keep();
  int failures = 0, repaired = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    run.Restore();
    TModel model = run.start;
    // The table as it is once the change under way has been made.
    std::optional<TModel> pending;
    int failed = 0;
    {
      TTableSession s(run.folder.engine, run.folder.dir.Path());
      TDataCursor cursor(*s.directory, Request(false));
      cursor.SetIndexByName("ByCode");
      std::vector<std::uint8_t> image(cursor.Table().RecordSize());
      TFileFaults::Arm(n, n % 2 == 1 ? EIO : ENOSPC);
      try {
        for (int i = 0; i < 8; ++i) {
          image = cursor.NewRecord();
          Put(cursor, image, "New" + std::to_string(i), 1000 + i);
          pending = model;
          (*pending)[1000 + i] = "New" + std::to_string(i);
          cursor.InsertRecord(image);
          model = *pending;
          pending.reset();
          if (i % 3 == 1) {
            cursor.SetRecordNumber(static_cast<std::uint32_t>(5 + i));
            ASSERT_EQ(cursor.GetCurrentRecord(image.data(), true), 0);
            const std::int64_t old =
                GetFieldValue(*cursor.Table().FieldByNumber(2), image.data()).integer;
            Put(cursor, image, "Changed" + std::to_string(i), 2000 + i);
            pending = model;
            pending->erase(old);
            (*pending)[2000 + i] = "Changed" + std::to_string(i);
            cursor.ModifyRecord(image);
            model = *pending;
            pending.reset();
          }
          if (i % 4 == 2) {
            cursor.SetRecordNumber(static_cast<std::uint32_t>(3 + i));
            ASSERT_EQ(cursor.GetCurrentRecord(image.data(), true), 0);
            const std::int64_t old =
                GetFieldValue(*cursor.Table().FieldByNumber(2), image.data()).integer;
            pending = model;
            pending->erase(old);
            cursor.DeleteRecord();
            model = *pending;
            pending.reset();
          }
        }
      } catch (const EVOREZIEngineError&) {
        failed = 1;
        cursor.CancelEdit();
      }
      TFileFaults::Disarm();
      // The cursor goes on, or refuses with an engine error.
      try {
        cursor.RecordCount();
        cursor.First();
        cursor.GetNextRecord(image.data());
      } catch (const EVOREZIEngineError&) {
      }
    }
    const bool fired = TFileFaults::Fired();
    failures += failed;

    TTableSession s(run.folder.engine, run.folder.dir.Path());
    if (VerifyOrRepair(s)) ++repaired;
    const TModel found = ReadAll(s);
    if (found != model) {
      ASSERT_TRUE(pending.has_value()) << "a change that returned is missing";
      ASSERT_EQ(found, *pending) << "the failed change is there in part";
    }
    if (!fired) break;
  }
  // Most operations of the run, when they fail, fail the change.
  EXPECT_GT(failures, 50);
  std::printf("changes failed by an operation: %d, repaired afterwards: %d\n", failures, repaired);
}

// Code -> the memo's version.
using TVersions = std::map<std::int64_t, std::int64_t>;

TTableRequest MemosRequest() {
  TTableRequest request;
  request.name = "memos";
  request.password = "io";
  return request;
}

// Memo inserts, rewrites (growing, shrinking, the same size, emptied) and
// deletes with each file operation failing in turn: besides what holds for
// every change, each record's memo is afterwards the whole value of the
// version the record names, never a mixture or another record's blocks.
// Every other time the program gives up at the failure, as one that ends
// there would: what its caches still hold is dropped, not written, and the
// files are left as the failed change left them.
TEST(FileFaults, EveryFailingCallOfARunOfMemoWritesLeavesEveryValueWhole) {
  TTableFolder folder;
  TVersions start;
  {
    TTableSession s(folder.engine, folder.dir.Path());
    s.Close(s.Create("memos", testing::MemosDefinition("io")));
    TDataCursor cursor(*s.directory, MemosRequest());
    for (std::int64_t code = 1; code <= 12; ++code) {
      std::vector<std::uint8_t> image = cursor.NewRecord();
      testing::SetMemoRecord(cursor, image, code, code % 6);
      cursor.InsertRecord(image);
      testing::CloseMemo(cursor, image);
      start[code] = code % 6;
    }
  }
  const std::vector<std::string> files = {"memos.dat", "memos.idx", "memos.blb"};
  std::vector<std::string> kept;
  for (const std::string& f : files) kept.push_back(testing::ReadBytes(folder.Path(f)));
  int failures = 0, repaired = 0, torn = 0, abandoned = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    for (std::size_t i = 0; i < files.size(); ++i)
      testing::WriteBytes(folder.Path(files[i]), kept[i]);
    TVersions model = start;
    std::optional<TVersions> pending;
    {
      TTableSession s(folder.engine, folder.dir.Path());
      TDataCursor cursor(*s.directory, MemosRequest());
      cursor.SetIndexByName("ByCode");
      std::vector<std::uint8_t> image(cursor.Table().RecordSize());
      // Rewrites the memo of the record at `position` in code order.
      auto rewrite = [&](std::uint32_t position) {
        cursor.SetRecordNumber(position);
        ASSERT_EQ(cursor.GetCurrentRecord(image.data(), true), 0);
        const std::int64_t code = testing::MemoField(cursor, image, testing::kMemoCode);
        const std::int64_t version = testing::MemoField(cursor, image, testing::kMemoVersion);
        testing::SetMemoRecord(cursor, image, code, version + 1);
        pending = model;
        (*pending)[code] = version + 1;
        cursor.ModifyRecord(image);
        testing::CloseMemo(cursor, image);
        model = *pending;
        pending.reset();
      };
      TFileFaults::Arm(n, n % 2 == 1 ? EIO : ENOSPC);
      try {
        for (std::uint32_t i = 0; i < 4; ++i) {
          std::vector<std::uint8_t> fresh = cursor.NewRecord();
          testing::SetMemoRecord(cursor, fresh, 100 + i, i);
          pending = model;
          (*pending)[100 + i] = i;
          cursor.InsertRecord(fresh);
          testing::CloseMemo(cursor, fresh);
          model = *pending;
          pending.reset();
          rewrite(1 + 2 * i);
          rewrite(1 + 2 * i);
          if (i % 2 == 1) {
            cursor.SetRecordNumber(2 + i);
            ASSERT_EQ(cursor.GetCurrentRecord(image.data(), true), 0);
            pending = model;
            pending->erase(testing::MemoField(cursor, image, testing::kMemoCode));
            cursor.DeleteRecord();
            model = *pending;
            pending.reset();
          }
        }
      } catch (const EVOREZIEngineError&) {
        ++failures;
        cursor.CancelEdit();
        if ((n / 2) % 2 == 1) {
          ++abandoned;
          cursor.Table().DiscardCaches(false, true, true);
        }
      }
      TFileFaults::Disarm();
      // The cursor goes on, or refuses with an engine error.
      try {
        cursor.RecordCount();
        cursor.First();
        if (cursor.GetNextRecord(image.data()) == 0)
          cursor.BlobContents(testing::kMemoNotes, image.data());
      } catch (const EVOREZIEngineError&) {
      }
    }
    const bool fired = TFileFaults::Fired();

    TTableSession s(folder.engine, folder.dir.Path());
    if (VerifyOrRepair(s, "memos")) ++repaired;
    TVersions found;
    {
      TDataCursor cursor(*s.directory, MemosRequest());
      found = testing::ReadMemoVersions(cursor, [&](std::int64_t code, std::int64_t version) {
        ++torn;
        ADD_FAILURE() << "the memo of record " << code << " is not whole version " << version;
      });
    }
    testing::ExpectReturnedChangesAndWholeOrNone(model, found, pending, "the one that failed");
    if (::testing::Test::HasFailure()) return;
    if (!fired) break;
  }
  EXPECT_GT(failures, 50);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(abandoned, 20);
  std::printf(
      "memo changes failed by an operation: %d (%d of them given up at once), repaired afterwards: "
      "%d\n",
      failures, abandoned, repaired);
}

TEST(FileFaults, EveryFailingCallOfAnIndexBuildLeavesTheIndexWholeOrAbsent) {
  TFaultRun run;
  run.Keep();
  int failures = 0, built = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    run.Restore();
    {
      TTableSession s(run.folder.engine, run.folder.dir.Path());
      TDataCursor cursor(*s.directory, Request(true));
      TFileFaults::Arm(n, n % 2 == 1 ? EIO : ENOSPC);
      try {
        cursor.AddIndex(IndexDefinitionOn("ByNameCode", {1, 2}, true), false);
        // The exclusive table writes what its caches hold as it closes.
        cursor.Close();
      } catch (const EVOREZIEngineError&) {
        ++failures;
      }
      TFileFaults::Disarm();
    }
    const bool fired = TFileFaults::Fired();
    TTableSession s(run.folder.engine, run.folder.dir.Path());
    VerifyOrRepair(s);
    EXPECT_EQ(ReadAll(s), run.start);
    {
      TDataTable& table = s.Open("codes", false, "io");
      if (table.IndexFile().FindIndex("ByNameCode") > 0) ++built;
      auto report = [](const std::string& m) { ADD_FAILURE() << m; };
      EXPECT_TRUE(CheckTableIndexes(table, report, false));
      s.Close(table);
    }
    if (!fired) break;
  }
  EXPECT_GE(failures, 5);
  EXPECT_GT(built, 0);
  std::printf("index builds failed by an operation: %d, index there afterwards: %d\n", failures,
              built);
}

// Backup and restore with every operation failing in turn: a failed backup
// leaves no backup file and the tables as they were; a restore leaves each
// table as the backup has it or as it was, never a mixture, and never a
// table that does not open.
TEST(FileFaults, EveryFailingCallOfABackupOrRestoreLeavesWholeTables) {
  TFaultRun run;
  const std::string backup = run.folder.Path("codes.vbk");
  {
    TTableSession s(run.folder.engine, run.folder.dir.Path());
    s.session.AddPassword("io");
    std::string last;
    TBackupCallbacks log;
    log.log = [&](const std::string& line) { last = line; };
    ASSERT_TRUE(BackupDatabase(*s.directory, backup, {}, "before", 6, log)) << last;
    // The tables then move on from what the backup holds.
    TDataCursor cursor(*s.directory, Request(false));
    std::vector<std::uint8_t> image = cursor.NewRecord();
    Put(cursor, image, "After", 5000);
    cursor.InsertRecord(image);
  }
  run.Keep();
  TModel after = run.start;
  after[5000] = "After";
  const std::string kept = testing::ReadBytes(backup);
  int backupFailures = 0, restoreFailures = 0, restored = 0;
  for (int restore = 0; restore <= 1; ++restore) {
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE((restore ? "restore, fault at operation " : "backup, fault at operation ") +
                   std::to_string(n));
      run.Restore();
      testing::WriteBytes(backup, kept);
      const std::string second = run.folder.Path("second.vbk");
      std::remove(second.c_str());
      bool ok = false;
      {
        TTableSession s(run.folder.engine, run.folder.dir.Path());
        s.session.AddPassword("io");
        TFileFaults::Arm(n, n % 2 == 1 ? EIO : ENOSPC);
        ok = restore ? RestoreDatabase(*s.directory, backup, {}, {})
                     : BackupDatabase(*s.directory, second, {}, "again", 6, {});
        TFileFaults::Disarm();
      }
      const bool fired = TFileFaults::Fired();
      if (!ok) ++(restore ? restoreFailures : backupFailures);
      TTableSession s(run.folder.engine, run.folder.dir.Path());
      VerifyOrRepair(s);
      const TModel found = ReadAll(s);
      if (restore) {
        if (found == run.start) ++restored;
        EXPECT_TRUE(found == run.start || found == after);
        EXPECT_EQ(ok, found == run.start);
      } else {
        EXPECT_EQ(found, after);
        // A backup that failed leaves no file; one that worked restores.
        EXPECT_EQ(ok, testing::FileExists(second));
      }
      if (!fired) break;
    }
  }
  EXPECT_GT(backupFailures, 5);
  EXPECT_GT(restoreFailures, 5);
  EXPECT_GT(restored, 0);
  std::printf("backups failed by an operation: %d, restores: %d\n", backupFailures,
              restoreFailures);
}

}  // namespace
}  // namespace vorezi
