// Cost of the locks on the paths every cursor operation and every change
// takes: a table read lock and its release, a write lock with the
// transaction byte and its release, finding a table's slot, and a record
// lock in the data file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/locking/TDataDirectoryLocks.h"
#include "engine/base/TDataEngine.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/locking/TDataFileLocks.h"
#include "engine/files/TEngineFile.h"

namespace vorezi {
namespace {

// A scratch folder with a lock file that has a slot for "people".
class TBenchFolder {
 public:
  TBenchFolder() : path_(folder_.Path()) {
    engine_.Start();
    locks_ = std::make_unique<TDataDirectoryLocks>(path_ + "/", false, path_, engine_);
    locks_->Open(nullptr);
    locks_->FindOrAddTable("people");
  }
  ~TBenchFolder() { locks_.reset(); }
  TDataDirectoryLocks& Locks() { return *locks_; }
  TDataEngine& Engine() { return engine_; }
  const std::string& Path() const { return path_; }

 private:
  testing::TTempDir folder_;
  std::string path_;
  TDataEngine engine_;
  std::unique_ptr<TDataDirectoryLocks> locks_;
};

void BM_TableReadLockAndUnlock(benchmark::State& state) {
  TBenchFolder folder;
  TDataTableLocks& slot = folder.Locks().FindOrAddTable("people");
  for (auto _ : state) {
    slot.TableReadLock();
    slot.TableReadUnlock();
  }
}
BENCHMARK(BM_TableReadLockAndUnlock);

void BM_TableWriteLockWithTransactionByte(benchmark::State& state) {
  TBenchFolder folder;
  TDataTableLocks& slot = folder.Locks().FindOrAddTable("people");
  for (auto _ : state) {
    slot.TableWriteLock(true);
    slot.TableWriteUnlock(true);
  }
}
BENCHMARK(BM_TableWriteLockWithTransactionByte);

void BM_FindOrAddKnownTable(benchmark::State& state) {
  TBenchFolder folder;
  for (int i = 0; i < 200; ++i) folder.Locks().FindOrAddTable("table" + std::to_string(i));
  for (auto _ : state) benchmark::DoNotOptimize(&folder.Locks().FindOrAddTable("PEOPLE"));
}
BENCHMARK(BM_FindOrAddKnownTable);

void BM_RecordLockAndUnlock(benchmark::State& state) {
  TBenchFolder folder;
  const std::string path = folder.Path() + "/people.dat";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("x", f);
  std::fclose(f);
  TDataEngine engine;
  TEngineFile file{TFileRegistry::Of(engine)};
  file.SetName(path);
  file.Open();
  TDataFileLocks locks(file, folder.Engine());
  std::uint32_t record = 1;
  for (auto _ : state) {
    locks.LockRecord(record);
    locks.UnlockRecord(record);
    record = record % 1000 + 1;
  }
}
BENCHMARK(BM_RecordLockAndUnlock);

}  // namespace
}  // namespace vorezi
