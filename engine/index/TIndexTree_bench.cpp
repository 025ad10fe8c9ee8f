// Inserts random integer keys into an encrypted index file with 4096-byte
// pages, then looks every key up in another random order. Run once with a
// cache that holds the whole tree and once with the site's default index
// cache settings (65536 bytes, 8192 pages).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

#include "engine/testing/IndexTestSupport.h"

namespace vorezi {
namespace {

void InsertAndLookUp(benchmark::State& state) {
  // range(0) is the number of random values drawn, and range(1) selects the large cache.
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const bool largeCache = state.range(1) != 0;
  TFieldList fields = {TFieldDescriptor::Make("Number", kFieldTypeInteger)};
  LayOutFields(fields);
  TIndexDefinition d;
  d.SetName("ByNumber");
  d.SetUnique(true);
  d.SetFields({1});
  // Five key bytes, the length keyOf writes.
  d.SetKeyLength(5);

  // A fixed seed gives the same keys and orders on every run.
  std::mt19937 random(42);
  std::vector<std::int32_t> values(count);
  std::iota(values.begin(), values.end(), 0);
  for (auto& v : values) v = static_cast<std::int32_t>(random());
  std::sort(values.begin(), values.end());
  // Duplicates are removed because the index is unique. values.size() can therefore be below
  // count, and it is what the counters divide by.
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::shuffle(values.begin(), values.end(), random);
  auto keyOf = [](std::int32_t v, std::uint8_t* key) {
    // Flipping the sign bit makes the big-endian bytes compare in signed order: -1 becomes
    // 0x7FFFFFFF and 0 becomes 0x80000000.
    const std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    key[0] = 1;
    for (int i = 0; i < 4; ++i) key[1 + i] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
  };

  for (auto _ : state) {
    // A new scratch file is made per iteration, so the tree starts empty each time.
    testing::TScratchIndexFile scratch(4096, &fields, true, [&](TDataEngine& engine) {
      if (largeCache) {
        engine.SetMaxTableIndexBufferSize(1 << 30);
        engine.SetMaxTableIndexBufferCount(1 << 20);
      } else {
        engine.SetMaxTableIndexBufferSize(65536);
        engine.SetMaxTableIndexBufferCount(8192);
      }
    });
    TDataEngine& engine = scratch.Engine();
    TIndexFile& file = scratch.File();
    file.AddSecondaryIndex(d);
    TIndexKey key(engine, file.IndexDefinition(1), fields);
    // The tree works on slot 1, the same slot whose definition the key is built from.
    TIndexTree tree(file, 1, key);
    std::uint8_t k[5];

    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < values.size(); ++i) {
      keyOf(values[i], k);
      tree.Insert(k, static_cast<std::uint32_t>(i + 1));
    }
    // The insert time includes flushing dirty pages and writing the header.
    file.FlushDirty(true);
    file.WriteHeader(false);
    const auto inserted = std::chrono::steady_clock::now();

    std::vector<std::int32_t> order = values;
    std::shuffle(order.begin(), order.end(), random);
    std::size_t found = 0;
    for (std::int32_t v : order) {
      keyOf(v, k);
      found += tree.KeyExists(k) ? 1 : 0;
    }
    const auto looked = std::chrono::steady_clock::now();
    // Every distinct value was inserted, so found must equal values.size().
    if (found != values.size()) state.SkipWithError("a key was not found");

    const double insertSeconds = std::chrono::duration<double>(inserted - start).count();
    const double lookupSeconds = std::chrono::duration<double>(looked - inserted).count();
    state.counters["inserts_per_s"] = static_cast<double>(values.size()) / insertSeconds;
    state.counters["lookups_per_s"] = static_cast<double>(values.size()) / lookupSeconds;
    // Page numbers start at 1, so NextPageNumber - 1 is how many pages the file has numbered.
    state.counters["pages"] = static_cast<double>(file.NextPageNumber() - 1);
    state.counters["cache_pages"] = static_cast<double>(file.Capacity());
    // The path of the last lookup gives the tree's depth.
    state.counters["depth"] = static_cast<double>(tree.Path().size());
  }
}

// One timed iteration per cache setting, reported in seconds.
BENCHMARK(InsertAndLookUp)
    ->ArgNames({"keys", "large_cache"})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vorezi
