// String keys of a table with a locale: comparisons and index inserts with the
// measured Windows order (English, United States) beside the same with an ICU
// collator, in one run; each benchmark prints the ratio.
//
// The ICU side is what the engine compared with before it had the measured
// tables: the locale's collator at primary strength with the case level on,
// over the text turned into UTF-16 through the code page. The index inserts
// take it through a table locale that still compares with ICU (Japanese, whose
// collator orders Latin letters with the root rules).
#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

#include "engine/locale/TCodePage.h"
#include "engine/locale/TLocaleText.h"
#include "engine/testing/IndexTestSupport.h"
#include "engine/testing/WindowsOrderData.h"

namespace vorezi {
namespace {

constexpr std::uint32_t kEnglishUS = 0x0409;
constexpr std::uint32_t kJapanese = 0x0411;

// Names as they stand in people tables: the corpus's strings of letters,
// spaces, hyphens and apostrophes, shuffled.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const std::string& s : testing::ReadCorpus(1252)) {
    if (s.size() >= 3) names.push_back(s);
  }
  std::shuffle(names.begin(), names.end(), std::mt19937(7));
  return names;
}

class TIcuComparison {
 public:
  TIcuComparison() : page_(*TCodePage::Find(1252)) {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale("en_US"), status));
    collator_->setStrength(icu::Collator::PRIMARY);
    collator_->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, status);
  }
  int Compare(const std::string& a, const std::string& b) const {
    char16_t ua[64], ub[64];
    const std::size_t la = std::min<std::size_t>(a.size(), 64),
                      lb = std::min<std::size_t>(b.size(), 64);
    for (std::size_t i = 0; i < la; ++i) ua[i] = page_.ToUnicode(static_cast<std::uint8_t>(a[i]));
    for (std::size_t i = 0; i < lb; ++i) ub[i] = page_.ToUnicode(static_cast<std::uint8_t>(b[i]));
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compare(ua, static_cast<int32_t>(la), ub, static_cast<int32_t>(lb), status);
  }

 private:
  const TCodePage& page_;
  std::unique_ptr<icu::Collator> collator_;
};

// Seconds for `rounds` passes of comparing each name with the next.
template <typename Compare>
double TimeComparisons(const std::vector<std::string>& names, int rounds, Compare compare,
                       long& sink) {
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 1; i < names.size(); ++i) sink += compare(names[i - 1], names[i]);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void KeyComparisons(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  const TLocaleText& measured = *TLocaleText::Find(kEnglishUS);
  const TIcuComparison icu;
  const int rounds = 50;
  long sink = 0;
  for (auto _ : state) {
    // The best of three turns each, taken in turn, so that neither side pays
    // alone for a cold cache or a busy moment of the machine.
    double tables = 1e9, collator = 1e9;
    for (int turn = 0; turn < 3; ++turn) {
      tables = std::min(
          tables,
          TimeComparisons(
              names, rounds, [&](auto& a, auto& b) { return measured.Compare(a, b); }, sink));
      collator = std::min(
          collator, TimeComparisons(
                        names, rounds, [&](auto& a, auto& b) { return icu.Compare(a, b); }, sink));
    }
    const double count = static_cast<double>(rounds) * static_cast<double>(names.size() - 1);
    state.counters["tables_per_s"] = count / tables;
    state.counters["icu_per_s"] = count / collator;
    state.counters["ratio_icu_time_over_tables"] = collator / tables;
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(KeyComparisons)->Iterations(1)->Unit(benchmark::kMillisecond);

// Seconds to insert every name (each with its record number) into a new index
// over a 40-character string field of a table in `locale`.
double TimeInserts(const std::vector<std::string>& names, std::uint32_t locale, int copies) {
  TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 40)};
  LayOutFields(fields);
  TIndexDefinition d;
  d.SetName("ByName");
  d.SetFields({1});
  d.SetKeyLength(static_cast<std::uint16_t>(TIndexKey::SegmentsLength(d, fields) + 4));
  testing::TScratchIndexFile scratch(4096, &fields, false, [](TDataEngine& engine) {
    engine.SetMaxTableIndexBufferSize(1 << 30);
    engine.SetMaxTableIndexBufferCount(1 << 20);
  });
  TIndexFile& file = scratch.File();
  file.AddSecondaryIndex(d);
  TIndexKey key(scratch.Engine(), file.IndexDefinition(1), fields, locale);
  TIndexTree tree(file, 1, key);
  std::vector<std::uint8_t> record(fields[0].FieldOffset() + 64, 0), k(key.KeyLength());
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t number = 0;
  for (int c = 0; c < copies; ++c) {
    for (const std::string& name : names) {
      SetFieldValue(fields[0], record.data(), TFieldValue::OfText(name), locale);
      key.BuildKey(record.data(), k.data());
      // The record identifier, after the field segment, keeps keys apart.
      const std::uint32_t id = ++number;
      for (int i = 0; i < 4; ++i)
        k[k.size() - 4 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(id >> (24 - 8 * i));
      tree.Insert(k.data(), id);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void IndexInserts(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  const int copies = 20;
  for (auto _ : state) {
    double tables = 1e9, collator = 1e9;
    for (int turn = 0; turn < 3; ++turn) {
      tables = std::min(tables, TimeInserts(names, kEnglishUS, copies));
      collator = std::min(collator, TimeInserts(names, kJapanese, copies));
    }
    const double count = static_cast<double>(copies) * static_cast<double>(names.size());
    state.counters["tables_inserts_per_s"] = count / tables;
    state.counters["icu_inserts_per_s"] = count / collator;
    state.counters["ratio_icu_time_over_tables"] = collator / tables;
  }
}
BENCHMARK(IndexInserts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorezi
