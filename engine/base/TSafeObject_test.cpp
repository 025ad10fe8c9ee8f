#include "engine/base/TSafeObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace vorezi {
namespace {

struct THandle : TSafeObject {
  int value = 7;
};

// A handle is live from its object's construction to its destruction; a
// freed one is refused without its memory being read (AddressSanitizer
// builds would stop at such a read), and so are handles that never named an
// object.
TEST(TSafeObject, FreedAndMadeUpHandlesAreRefusedWithoutBeingFollowed) {
  auto object = std::make_unique<THandle>();
  const void* handle = object.get();
  EXPECT_TRUE(TSafeObject::IsLive(handle));
  EXPECT_TRUE(object->IsValid());
  const THandle copy = *object;  // a copy is an object of its own
  EXPECT_TRUE(TSafeObject::IsLive(&copy));
  object.reset();
  EXPECT_FALSE(TSafeObject::IsLive(handle));
  EXPECT_TRUE(TSafeObject::IsLive(&copy));
  int notAnObject = 0;
  EXPECT_FALSE(TSafeObject::IsLive(&notAnObject));
  EXPECT_FALSE(TSafeObject::IsLive(nullptr));
}

TEST(TSafeObject, ObjectsMadeAndFreedOnManyThreadsLeaveNoneLive) {
  std::vector<const void*> seen(4 * 1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 1000; ++i) {
        auto object = std::make_unique<THandle>();
        seen[static_cast<std::size_t>(t * 1000 + i)] = object.get();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const void* handle : seen) EXPECT_FALSE(TSafeObject::IsLive(handle));
}

}  // namespace
}  // namespace vorezi
