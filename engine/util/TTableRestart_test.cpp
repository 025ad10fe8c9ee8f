#include "engine/util/TTableRestart.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/util/Quietly.h"

namespace vorezi {
namespace {

// A restart thrown inside a clean-up step run Quietly and inside a block
// that handles ordinary errors still reaches the frame that restarts, while
// ordinary errors stop where they are caught.
TEST(TTableRestart, PassesThroughQuietlyAndCatchesOfOrdinaryErrors) {
  int ordinaryCaught = 0;
  const auto step = [&](bool restart) {
    try {
      Quietly([&] {
        if (restart) throw TTableRestart{};
        throw std::runtime_error("an ordinary error of a clean-up step");
      });
      throw std::runtime_error("an ordinary error");
    } catch (const std::exception&) {
      ++ordinaryCaught;
    }
  };
  EXPECT_NO_THROW(step(false));
  EXPECT_EQ(ordinaryCaught, 1);
  EXPECT_THROW(step(true), TTableRestart);
  EXPECT_EQ(ordinaryCaught, 1);
}

}  // namespace
}  // namespace vorezi
