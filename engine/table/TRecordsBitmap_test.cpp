// The bitmap against a plain reference: random sets, clears, resizes and
// combinations, then every search from every starting point.
#include "engine/table/TRecordsBitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vorezi {
namespace {

// Indexed directly by record number, with slots 0 and Size() + 1 included. Test returns false for
// both, so the reference searches need no bounds cases at either sentinel start.
std::vector<bool> Reference(const TRecordsBitmap& b) {
  std::vector<bool> bits(b.Size() + 2, false);
  for (std::uint32_t r = 0; r <= b.Size() + 1; ++r) bits[r] = b.Test(r);
  return bits;
}

std::uint32_t ReferenceNext(const std::vector<bool>& bits, std::uint32_t from, std::uint32_t k) {
  // k counts down only on set records, and the record that brings it to zero is returned.
  for (std::uint32_t r = from + 1; r < bits.size(); ++r) {
    if (bits[r] && --k == 0) return r;
  }
  return 0;
}

// Starts at from, clamped to Size() + 2, and decrements before testing, so the first record
// checked is from - 1 and record 0 is never checked.
std::uint32_t ReferencePrior(const std::vector<bool>& bits, std::uint32_t from, std::uint32_t k) {
  for (std::uint32_t r = std::min<std::uint32_t>(from, static_cast<std::uint32_t>(bits.size()));
       r-- > 1;) {
    if (bits[r] && --k == 0) return r;
  }
  return 0;
}

TEST(TRecordsBitmap, BitPlacementFollowsTheRecordNumber) {
  // 70 records span three words, so records 1, 33 and 70 land in words 0, 1 and 2.
  TRecordsBitmap b(70);
  b.Set(1);
  b.Set(33);
  b.Set(70);
  b.Set(0);   // ignored
  b.Set(71);  // ignored
  EXPECT_EQ(b.Count(), 3u);
  EXPECT_TRUE(b.Test(33));
  EXPECT_FALSE(b.Test(0));
  EXPECT_FALSE(b.Test(71));
  // Size 40 needs only two words, so the word holding record 70 is dropped, and growing back to 70
  // adds it as zero.
  b.SetSize(40);  // drops record 70
  EXPECT_EQ(b.Count(), 2u);
  b.SetSize(70);  // grows clear
  EXPECT_FALSE(b.Test(70));
  b.SetAll();
  EXPECT_EQ(b.Count(), 70u);
  b.Invert();
  EXPECT_TRUE(b.Empty());
}

TEST(TRecordsBitmap, SearchesAndCombinationsMatchAPlainReference) {
  std::mt19937 random(7);
  // These sizes sit on and around word boundaries and include an empty bitmap; the fixed seed
  // makes every run set the same bits.
  for (std::uint32_t size : {0u, 1u, 31u, 32u, 33u, 64u, 100u, 257u}) {
    TRecordsBitmap a(size), b(size);
    for (std::uint32_t r = 1; r <= size; ++r) {
      if (random() % 3 == 0) a.Set(r);
      if (random() % 2 == 0) b.Set(r);
    }
    const std::vector<bool> bits = Reference(a);
    // Starts run from 0 to Size() + 1, covering both sentinel starts and every record between
    // them.
    for (std::uint32_t from = 0; from <= size + 1; ++from) {
      for (std::uint32_t k : {1u, 2u, 5u}) {
        EXPECT_EQ(a.FindNext(from, k), ReferenceNext(bits, from, k))
            << size << " " << from << " " << k;
        EXPECT_EQ(a.FindPrior(from, k), ReferencePrior(bits, from, k))
            << size << " " << from << " " << k;
      }
    }
    TRecordsBitmap both = a, either = a;
    both.And(b);
    either.Or(b);
    for (std::uint32_t r = 1; r <= size; ++r) {
      EXPECT_EQ(both.Test(r), a.Test(r) && b.Test(r));
      EXPECT_EQ(either.Test(r), a.Test(r) || b.Test(r));
    }
    TRecordsBitmap inverted = a;
    inverted.Invert();
    // This holds only if Invert clears the bits past Size() in the last word.
    EXPECT_EQ(inverted.Count() + a.Count(), size);
  }
}

}  // namespace
}  // namespace vorezi
