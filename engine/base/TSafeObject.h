// The base of the engine objects that callers hold as handles (cursors, open
// BLOBs): each such object is known to a process-wide list of the living
// ones from its construction to its destruction, so that a handle used after
// its object was freed, or one that never named such an object, is refused
// by looking the handle up in that list, without reading the memory it
// points at.
#pragma once

namespace vorezi {

// Thread contract: thread-safe; the list is guarded by a mutex of its own.
class TSafeObject {
 public:
  TSafeObject();
  TSafeObject(const TSafeObject&) : TSafeObject() {}
  TSafeObject& operator=(const TSafeObject&) { return *this; }
  virtual ~TSafeObject();

  // Whether `handle`, the address of an object's TSafeObject part (the
  // object's own address when TSafeObject is its first base), names a
  // living object. Only the handle's value is used: a freed or made-up
  // handle is never followed. A new object may take a freed one's address,
  // and its handle is then live again.
  static bool IsLive(const void* handle);
  bool IsValid() const { return IsLive(this); }
};

}  // namespace vorezi
