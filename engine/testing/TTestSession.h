// A session for the tests of the layers below sessions: the password list
// of a real session and a flush setting the test sets.
#pragma once

#include "engine/data/TSessionPasswords.h"

namespace vorezi::testing {

class TTestSession : public TSessionPasswords {
 public:
  explicit TTestSession(TDataEngine& engine) : TSessionPasswords(engine) {}
  bool ForceBufferFlush() const override { return forceBufferFlush; }

  bool forceBufferFlush = false;
};

}  // namespace vorezi::testing
