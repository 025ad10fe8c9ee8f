// Holds an object's guard for a scope: the object's enter member on the way
// in, its leave member on every way out, exceptions included.
//
// Thread contract: belongs to the thread that made it.
#pragma once

namespace vorezi {

template <typename T, void (T::*EnterMember)(), void (T::*LeaveMember)()>
class TScopedGuard {
 public:
  explicit TScopedGuard(T& object) : object_(object) { (object_.*EnterMember)(); }
  ~TScopedGuard() { (object_.*LeaveMember)(); }
  TScopedGuard(const TScopedGuard&) = delete;
  TScopedGuard& operator=(const TScopedGuard&) = delete;

 private:
  T& object_;
};

}  // namespace vorezi
