// libFuzzer target over what the tool does with a data file it is given:
// open it (version, signature, field count, password, descriptors, layout),
// run the header check, read every record slot and decode every field.
// Damaged input must end in an engine error, never in a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/data/FieldCodec.h"
#include "engine/data/FieldText.h"
#include "engine/base/TDataEngine.h"
#include "engine/data/TDataFile.h"
#include "engine/database/TDataSession.h"
#include "engine/testing/EngineTestSupport.h"
#include "engine/files/TFileRegistry.h"
#include "engine/cache/TPlainTableHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorezi;
  // An engine of its own each run, so that no in-memory file outlives it.
  TDataEngine engine;
  TFileRegistry& registry = TFileRegistry::Of(engine);
  testing::MakeInMemoryFile(registry, "fuzz.dat", data, size);
  TDataSession session(engine);
  session.AddPassword("pw");
  TPlainTableHooks hooks("fuzz");
  TDataFile file(session, &hooks, registry);
  file.SetName("fuzz.dat");
  file.SetInMemory(true);
  try {
    file.OpenDataFile();
    file.VerifyDataFile([](const std::string&) {}, true);
    std::vector<std::uint8_t> image;
    const std::uint32_t slots = std::min<std::uint32_t>(file.PageSlots(), 4096);
    for (std::uint32_t slot = 1; slot <= slots; ++slot) {
      file.ReadRecord(slot, image);
      for (const TFieldDescriptor& f : file.Fields())
        FormatFieldText(GetFieldValue(f, image.data()));
    }
  } catch (const EVOREZIEngineError&) {
  }
  file.Close();
  return 0;
}
