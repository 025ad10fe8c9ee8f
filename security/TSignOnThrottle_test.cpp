#include "security/TSignOnThrottle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/TTempFolder.h"

namespace qel {
namespace {

using std::chrono::seconds;

// Each refusal in a row doubles the wait of the next attempt, up to the
// limit; an accepted sign-on clears it.
TEST(SignOnThrottleTest, WaitsLongerAfterEachRefusalUntilAnAcceptedOne) {
  plat::TTempFolder dir;
  std::vector<long long> waits;
  TSignOnThrottle throttle(dir / "count", [&](seconds wait) { waits.push_back(wait.count()); });
  std::vector<long long> expected;
  for (int attempt = 0; attempt < 9; ++attempt) {
    const seconds wait = throttle.WaitBeforeAttempt();
    expected.push_back(wait.count());
    throttle.Record(false);
  }
  EXPECT_EQ(expected, (std::vector<long long>{0, 1, 2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(waits, (std::vector<long long>{1, 2, 4, 8, 16, 32, 60, 60}));  // no sleep for no wait
  // Another process of the account sees the same count.
  EXPECT_EQ(TSignOnThrottle(dir / "count", [](seconds) {}).Refusals(), 9);
  throttle.Record(true);
  EXPECT_EQ(throttle.WaitBeforeAttempt(), seconds{0});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "count").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A link in the count file's place is neither followed nor written through.
TEST(SignOnThrottleTest, ALinkInTheCountsPlaceIsNotFollowed) {
  plat::TTempFolder dir;
  const std::string victim = dir.Write("victim", "keep");
  std::filesystem::create_symlink(victim, dir / "count");
  TSignOnThrottle throttle(dir / "count", [](seconds) {});
  throttle.Record(false);
  EXPECT_EQ(throttle.Refusals(), 0);
  EXPECT_EQ(plat::ReadWholeFile(victim), "keep");
}

}  // namespace
}  // namespace qel
