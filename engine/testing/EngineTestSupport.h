// An engine of a test's own with its file registry and a session stand-in,
// so that tests build every engine object on it and never see or change the
// process's engine.
#pragma once

#include "engine/base/TDataEngine.h"
#include "engine/files/TFileRegistry.h"

namespace vorezi::testing {

struct TTestEngine {
  TDataEngine engine;
  TFileRegistry& registry = TFileRegistry::Of(engine);
};

}  // namespace vorezi::testing
