#include "engine/util/TDecimalSum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorezi {
namespace {

TEST(TDecimalSumTest, AddsExactlyAndRoundsOnceHalfToEven) {
  struct TCase {
    std::vector<std::string> values;
    std::uint8_t places;
    std::string total;
  };
  const TCase cases[] = {
      // Cents that binary floating point cannot hold sum to the cent.
      {{"123867426.13", "123867426.14"}, 2, "247734852.27"},
      {{"0.1", "0.2"}, 1, "0.3"},
      {{"1.25", "-3.5"}, 2, "-2.25"},
      {{"-1.5", "1.5"}, 2, "0.00"},  // zero has no sign
      {{"0.125"}, 2, "0.12"},        // a tie goes to the even digit
      {{"0.135"}, 2, "0.14"},
      {{"-0.125"}, 2, "-0.12"},
      {{"-0.004"}, 2, "0.00"},
      {{"9.995"}, 2, "10.00"},  // rounding carries into the integer part
      {{"99999999999999999999999999999999", "1"}, 0, "100000000000000000000000000000000"},
      {{"0.00000000000000000000000000000001", "0.00000000000000000000000000000001"},
       32,
       "0.00000000000000000000000000000002"},
      {{}, 2, "0.00"},
  };
  for (const TCase& c : cases) {
    TDecimalSum sum;
    for (const std::string& v : c.values) ASSERT_TRUE(sum.Add(v)) << v;
    EXPECT_EQ(sum.Total(c.places), c.total)
        << c.values.size() << " values, last " << (c.values.empty() ? "" : c.values.back());
  }
}

TEST(TDecimalSumTest, MeanRoundsTheExactQuotient) {
  TDecimalSum sum;
  for (const char* v : {"1.00", "2.00", "2.00"}) ASSERT_TRUE(sum.Add(v));
  EXPECT_EQ(sum.Mean(3, 4), "1.6667");
  EXPECT_EQ(sum.Mean(4, 1), "1.2");  // 1.25 is a tie: to even
  // Digits cut below the finest scale make a seeming tie round away from zero.
  TDecimalSum third;
  ASSERT_TRUE(third.Add("0.05"));
  ASSERT_TRUE(third.Add("0.000000000000000000000000000001"));
  EXPECT_EQ(third.Mean(1, 1), "0.1");
  EXPECT_EQ(third.Mean(3, 3), "0.017");
  EXPECT_EQ(TDecimalSum{}.Mean(0, 2), "0.00");
}

TEST(TDecimalSumTest, RefusesWhatIsNotADecimal) {
  TDecimalSum sum;
  for (const char* bad :
       {"", "-", ".", "1e5", "1.2.3", "abc", "0.000000000000000000000000000000001"}) {
    EXPECT_FALSE(sum.Add(bad)) << bad;
  }
  EXPECT_EQ(sum.Total(2), "0.00");
}

}  // namespace
}  // namespace vorezi
