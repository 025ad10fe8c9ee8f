// The base of the engine objects that callers hold as handles (cursors, open
// BLOBs): a marker set while the object lives and cleared when it dies, so
// that a handle used after its object was freed, or one that never named
// such an object, is refused instead of followed.
#pragma once

#include <cstdint>

namespace vorezi {

// Thread contract: the marker is written only by the constructor and the
// destructor; reading it is safe from any thread that may use the object.
class TSafeObject {
 public:
  TSafeObject() = default;
  TSafeObject(const TSafeObject&) : TSafeObject() {}
  TSafeObject& operator=(const TSafeObject&) { return *this; }
  virtual ~TSafeObject() { marker_ = 0; }

  bool IsValid() const { return marker_ == kLiveMarker; }

 private:
  static constexpr std::uint32_t kLiveMarker = 0x56524B43;  // "VRKC"
  volatile std::uint32_t marker_ = kLiveMarker;
};

}  // namespace vorezi
