// Reading a table's records through the page cache, plain and encrypted, and
// the cost of decoding their fields.
#include <benchmark/benchmark.h>

#include "engine/data/FieldCodec.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/data/TDataFile.h"
#include "engine/testing/EngineTestSupport.h"
#include "engine/testing/TTestSession.h"
#include "engine/cache/TPlainTableHooks.h"

namespace vorezi {
namespace {

// Each benchmark table holds this many records, all inserted into a freshly created file.
constexpr int kRecords = 20000;

// A people-like table of kRecords records.
void MakeTable(const std::string& path, const char* password) {
  // The table is built under its own engine and session, then flushed and closed, so the timed
  // scan opens a finished file through a separate session.
  testing::TTestEngine engine;
  testing::TTestSession session(engine.engine);
  TPlainTableHooks hooks("bench");
  TDataFile file(session, &hooks, engine.registry);
  file.SetName(path);
  file.CreateDataFile();
  TTableProperties p;
  // ComputePasswordCheck adds the password to this session and takes its entry as the table's, so
  // the check must be in the properties before SetTableProperties writes them.
  if (password != nullptr) {
    p.Encrypted = true;
    p.PasswordCheck = file.ComputePasswordCheck(password);
  }
  file.SetTableProperties(p);
  // ID is an auto-increment field left NULL in each image, so InsertRecord fills it in; Phone
  // keeps its default.
  file.SetFieldDescriptors({TFieldDescriptor::Make("ID", kFieldTypeInteger, kSubTypeAutoInc),
                            TFieldDescriptor::Make("Last", kFieldTypeString, 0, 30),
                            TFieldDescriptor::Make("First", kFieldTypeString, 0, 30),
                            TFieldDescriptor::Make("Born", kFieldTypeDate),
                            TFieldDescriptor::Make("Wage", kFieldTypeBcd, 0, 0, 2),
                            TFieldDescriptor::Make("Phone", kFieldTypeString, 0, 20)});
  for (int i = 0; i < kRecords; ++i) {
    std::vector<std::uint8_t> image = file.NewRecordImage();
    SetFieldValue(file.Fields()[1], image.data(),
                  TFieldValue::OfText("Surname" + std::to_string(i)), 0);
    SetFieldValue(file.Fields()[2], image.data(), TFieldValue::OfText("Given"), 0);
    SetFieldValue(file.Fields()[3], image.data(), TFieldValue::OfDate(720000 + i), 0);
    SetFieldValue(file.Fields()[4], image.data(), TFieldValue::OfBcd("1234.56"), 0);
    file.InsertRecord(image);
  }
  // Header and descriptors live in memory while the file is open, so besides the dirty record
  // pages they are written explicitly before Close.
  file.FlushDirty(true);
  file.WriteHeader(true);
  file.WriteDescriptors();
  file.Close();
}

void ScanTable(benchmark::State& state, const char* password, bool decode) {
  testing::TTempDir dir;
  const std::string path = dir / "people.dat";
  MakeTable(path, password);
  testing::TTestEngine engine;
  testing::TTestSession session(engine.engine);
  // Opening an encrypted table needs a session password that fits the header's check, else 10498
  // VOREZI_NOTSUFFTABLERIGHTS.
  if (password != nullptr) session.AddPassword(password);
  std::int64_t records = 0;
  // Every iteration opens the file anew, so the measured time includes the header check and
  // descriptor read done by OpenDataFile.
  for (auto _ : state) {
    TPlainTableHooks hooks("bench");
    TDataFile file(session, &hooks, engine.registry);
    file.SetName(path);
    file.OpenDataFile();
    std::vector<std::uint8_t> image;
    // Slots are numbered from 1.
    for (std::uint32_t slot = 1; slot <= file.PageSlots(); ++slot) {
      file.ReadRecord(slot, image);
      if (decode) {
        for (const TFieldDescriptor& f : file.Fields()) {
          benchmark::DoNotOptimize(GetFieldValue(f, image.data()));
        }
      }
      ++records;
    }
    file.Close();
  }
  // The count spans all iterations, so the rate is records per second.
  state.SetItemsProcessed(records);
}

void BM_ScanPlain(benchmark::State& state) { ScanTable(state, nullptr, false); }
void BM_ScanEncrypted(benchmark::State& state) { ScanTable(state, "pw", false); }
void BM_ScanEncryptedAndDecode(benchmark::State& state) { ScanTable(state, "pw", true); }
BENCHMARK(BM_ScanPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEncryptedAndDecode)->Unit(benchmark::kMillisecond);

void BM_EncodeBcd(benchmark::State& state) {
  TFieldList fields = {TFieldDescriptor::Make("Wage", kFieldTypeBcd, 0, 0, 2)};
  // The field is laid out first, so its descriptor has an offset before SetFieldValue writes into
  // the image.
  std::vector<std::uint8_t> image(LayOutFields(fields));
  for (auto _ : state) {
    // Only encoding is timed: the same image is overwritten each iteration.
    benchmark::DoNotOptimize(
        SetFieldValue(fields[0], image.data(), TFieldValue::OfBcd("-98765.4321"), 0));
  }
}
BENCHMARK(BM_EncodeBcd);

}  // namespace
}  // namespace vorezi
