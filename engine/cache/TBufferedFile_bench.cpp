// Reading a 100 MB file of 512-byte pages forward through the page cache, with
// the read-ahead a cursor asks for, against plain pread of the same bytes. The
// file is made once in $TMPDIR and removed at exit; after it is written it
// sits in the system's page cache, so both sides measure the cost of the
// calls and copies rather than of the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/cache/TBufferedFile.h"
#include "platform/SystemServices.h"
#include "engine/testing/EngineTestSupport.h"
#include "engine/testing/TFakePagedFile.h"

namespace vorezi {
namespace {

constexpr std::int64_t kPageBytes = 512;
constexpr std::int64_t kHeaderBytes = 512;
constexpr std::uint32_t kPages = 100 * 1024 * 1024 / kPageBytes;

class TBenchFile {
 public:
  TBenchFile() {
    path_ = plat::TempFolder() + "vz_cache_bench." + std::to_string(::getpid()) + ".dat";
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    std::int64_t total = kHeaderBytes + static_cast<std::int64_t>(kPages) * kPageBytes;
    for (std::int64_t done = 0; done < total;) {
      std::int64_t n =
          std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), total - done);
      if (::write(fd, block.data(), static_cast<std::size_t>(n)) != n) std::abort();
      done += n;
    }
    ::close(fd);
  }
  ~TBenchFile() { ::unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const TBenchFile& BenchFile() {
  static TBenchFile file;
  return file;
}

// A data file as the site configures it: 32768 bytes of cache for 512-byte
// records (59 entries), read-ahead of half the cache, as a cursor walking
// physically consecutive records asks for.
struct TDataPages : testing::TFakePagedFile {
  explicit TDataPages(TFileRegistry& registry) : TFakePagedFile(nullptr, registry) {
    limit = ComputeCacheLimit(32768, 8192, kPageBytes, 36);
    request = 0;
    pageBytes = kPageBytes;
    firstPageOffset = kHeaderBytes;
    slots = kPages;
    growthStep = 64;
  }
};

void BM_CacheForward(benchmark::State& state) {
  testing::TTestEngine engine;
  TDataPages file(engine.registry);
  file.SetName(BenchFile().Path());
  file.Open();
  file.BeginUse();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::uint32_t p = 1; p <= kPages; ++p) {
      TBuffer* page = file.GetPage(nullptr, TReadAhead::Forward, true, p);
      sum += page->Data()[p % kPageBytes];
      file.ReleasePage(page);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * kPageBytes);
  state.counters["reads/pass"] = static_cast<double>(file.Statistics().readOperations) /
                                 static_cast<double>(state.iterations());
}

// pread of one page at a time into one buffer: the plain way to read the
// same bytes.
void BM_PreadPages(benchmark::State& state) {
  int fd = ::open(BenchFile().Path().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> page(kPageBytes);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::uint32_t p = 1; p <= kPages; ++p) {
      if (::pread(fd, page.data(), kPageBytes, kHeaderBytes + (p - 1) * kPageBytes) != kPageBytes) {
        std::abort();
      }
      sum += page[p % kPageBytes];
    }
  }
  ::close(fd);
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * kPageBytes);
}

// pread in the same runs as the cache's read-ahead (29 pages), without the
// cache: what the cache adds beyond its system calls.
void BM_PreadRuns(benchmark::State& state) {
  int fd = ::open(BenchFile().Path().c_str(), O_RDONLY | O_CLOEXEC);
  const std::uint32_t run = 29;
  std::vector<std::uint8_t> buffer(run * kPageBytes);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::uint32_t p = 1; p <= kPages; p += run) {
      std::uint32_t n = std::min(run, kPages - p + 1);
      if (::pread(fd, buffer.data(), n * kPageBytes, kHeaderBytes + (p - 1) * kPageBytes) !=
          static_cast<ssize_t>(n * kPageBytes)) {
        std::abort();
      }
      for (std::uint32_t i = 0; i < n; ++i) sum += buffer[i * kPageBytes + (p + i) % kPageBytes];
    }
  }
  ::close(fd);
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * kPageBytes);
}

BENCHMARK(BM_PreadPages)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CacheForward)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PreadRuns)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace vorezi
