// An engine of a test's own with its file registry and a session stand-in,
// so that tests build every engine object on it and never see or change the
// process's engine.
#pragma once

#include <string>
#include <string_view>

#include "engine/base/TDataEngine.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"

namespace vorezi::testing {

// Makes the in-memory file `name` of `registry` hold `size` bytes (fuzz
// targets give the engine their input this way, without touching the disk).
inline void MakeInMemoryFile(TFileRegistry& registry, const std::string& name, const void* bytes,
                             std::size_t size) {
  TEngineFile file(registry);
  file.SetName(name);
  file.SetInMemory(true);
  file.Create();
  if (size > 0) file.Write(bytes, static_cast<std::int64_t>(size));
  file.Close();
}

struct TTestEngine {
  TDataEngine engine;
  TFileRegistry& registry = TFileRegistry::Of(engine);
};

// Puts an engine under a signature for a scope and gives it back the one it
// had on every way out, a failed assertion or an exception included. The
// signature can change only while the engine is inactive, so the scope stops
// it on the way in and out.
class TSignatureScope {
 public:
  TSignatureScope(TDataEngine& engine, std::string_view signature)
      : engine_(engine), saved_(engine.EngineSignature()) {
    Set(signature);
  }
  ~TSignatureScope() { Set(saved_); }
  TSignatureScope(const TSignatureScope&) = delete;
  TSignatureScope& operator=(const TSignatureScope&) = delete;

 private:
  void Set(std::string_view signature) {
    if (engine_.IsActive()) engine_.Stop();
    engine_.SetSignature(signature);
  }

  TDataEngine& engine_;
  std::string saved_;
};

}  // namespace vorezi::testing
