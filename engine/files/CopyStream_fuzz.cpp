// libFuzzer target over reading a copy stream (raw or compressed with its
// mark, level and length-prefixed chunks), as a restore does: damaged input
// must end in an engine error, never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/TDataEngine.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/EngineTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorezi;
  TDataEngine engine;
  TFileRegistry& registry = TFileRegistry::Of(engine);
  testing::MakeInMemoryFile(registry, "fuzz.stream", data, size);
  TEngineFile restored(registry);
  restored.SetName("fuzz.restored");
  restored.SetInMemory(true);
  try {
    restored.RestoreFromStream("fuzz.stream");
  } catch (const EVOREZIEngineError&) {
  }
  if (restored.IsOpen()) restored.Close();
  return 0;
}
