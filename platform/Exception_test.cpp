/*
 * Checks that a derived exception caught through its base still gives its own message, help
 * context and most-derived class name through virtual dispatch.
 */
#include "platform/EDatabaseError.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(ExceptionTest, CarriesMessageAndReportsMostDerivedClassName) {
  try {
    throw EDatabaseError("Table is busy", 7);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Table is busy");
    EXPECT_STREQ(e.what(), "Table is busy");
    EXPECT_EQ(e.HelpContext(), 7);
    EXPECT_STREQ(e.ClassName(), "EDatabaseError");
  }
  EXPECT_STREQ(Exception("x").ClassName(), "Exception");
}

}  // namespace
}  // namespace plat
