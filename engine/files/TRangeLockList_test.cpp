/*
 * Checks TRangeLockList's byte-range locks: Overlaps and Lock must agree on which ranges clash
 * with locks already held, only the holding handle can unlock a range and only with its exact
 * offset and length, ReleaseHandle frees one handle's ranges and leaves the others, and ValidRange
 * refuses ranges that are empty, negative or end past INT64_MAX.
 */
#include "engine/files/TRangeLockList.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorezi {
namespace {

// A range is offset..offset+length-1. With 100..109 and 200 held, {90,10} ends at 99 and is free,
// {90,11} reaches 100 and clashes, {110,90} ends at 199 and is free, and {110,91} reaches 200 and
// clashes.
TEST(RangeLockList, OverlapsAreRefusedAndNeighboursAllowed) {
  TRangeLockList list;
  ASSERT_TRUE(list.Lock(1, 100, 10));  // bytes 100..109
  ASSERT_TRUE(list.Lock(1, 200, 1));
  struct Case {
    std::int64_t offset, length;
    bool free;
  } cases[] = {
      {90, 10, true},   {90, 11, false},  {109, 1, false}, {110, 90, true},
      {110, 91, false}, {0, 1000, false}, {105, 1, false}, {201, 5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!list.Overlaps(c.offset, c.length), c.free) << c.offset << "+" << c.length;
    EXPECT_EQ(list.Lock(2, c.offset, c.length), c.free) << c.offset << "+" << c.length;
    // Each free range is unlocked again, so every case is checked against only the two locks held
    // by handle 1.
    if (c.free) list.Unlock(2, c.offset, c.length);
  }
}

TEST(RangeLockList, OnlyTheHoldingHandleReleasesTheExactRange) {
  TRangeLockList list;
  ASSERT_TRUE(list.Lock(1, 50, 10));
  EXPECT_FALSE(list.Unlock(2, 50, 10));
  EXPECT_FALSE(list.Unlock(1, 50, 9));
  EXPECT_FALSE(list.Unlock(1, 51, 9));
  EXPECT_TRUE(list.Unlock(1, 50, 10));
  EXPECT_FALSE(list.Unlock(1, 50, 10));
}

TEST(RangeLockList, ClosingAHandleReleasesOnlyItsRanges) {
  TRangeLockList list;
  ASSERT_TRUE(list.Lock(1, 0, 1));
  ASSERT_TRUE(list.Lock(2, 1, 1));
  ASSERT_TRUE(list.Lock(1, 2, 1));
  // Handle 1 holds bytes 0 and 2, so two ranges are released; byte 1 stays locked by handle 2.
  EXPECT_EQ(list.ReleaseHandle(1).size(), 2u);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_TRUE(list.Lock(3, 0, 1));
  EXPECT_FALSE(list.Lock(3, 1, 1));
}

TEST(RangeLockList, RangesMustEndAtOrBelowTheLargestOffset) {
  const std::int64_t top = INT64_MAX;  // 2^63 - 1
  EXPECT_TRUE(TRangeLockList::ValidRange(top - 1, 1));
  EXPECT_TRUE(TRangeLockList::ValidRange(0, top));
  EXPECT_FALSE(TRangeLockList::ValidRange(top, 1));
  EXPECT_FALSE(TRangeLockList::ValidRange(top - 1, 2));
  EXPECT_FALSE(TRangeLockList::ValidRange(10, 0));
  EXPECT_FALSE(TRangeLockList::ValidRange(-1, 1));
  TRangeLockList list;
  // This range covers top-65535..top-1, so it ends exactly at the largest offset; a one-byte lock
  // at top-1 falls inside it, and top-65536 lies just below it.
  EXPECT_TRUE(list.Lock(1, top - 65535, 65535));
  EXPECT_FALSE(list.Lock(1, top - 1, 1));
  EXPECT_TRUE(list.Lock(1, top - 65536, 1));
}

}  // namespace
}  // namespace vorezi
