#include "engine/base/TSafeObject.h"

#include <mutex>
#include <unordered_set>

namespace vorezi {

namespace {

// The living objects. Never destroyed, so that objects that outlive static
// destruction (a handle freed at exit) still find it.
struct TLiveObjects {
  std::mutex guard;
  std::unordered_set<const void*> objects;
};

TLiveObjects& Live() {
  static TLiveObjects* live = new TLiveObjects;
  return *live;
}

}  // namespace

TSafeObject::TSafeObject() {
  TLiveObjects& live = Live();
  std::lock_guard<std::mutex> hold(live.guard);
  live.objects.insert(this);
}

TSafeObject::~TSafeObject() {
  TLiveObjects& live = Live();
  std::lock_guard<std::mutex> hold(live.guard);
  live.objects.erase(this);
}

bool TSafeObject::IsLive(const void* handle) {
  if (handle == nullptr) return false;
  TLiveObjects& live = Live();
  std::lock_guard<std::mutex> hold(live.guard);
  return live.objects.count(handle) > 0;
}

}  // namespace vorezi
