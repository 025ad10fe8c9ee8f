/*
 * Keeps one bit per record number in a vector of 32-bit words. Record n sits at bit (n - 1) % 32
 * of word (n - 1) / 32. Every operation that could leave bits set past Size() in the last word
 * ends with ClearTail: resizing, SetAll, Invert and Or. Because of that, Count, FindNext and
 * FindPrior can scan whole words without checking the size. Single-record calls ignore numbers
 * outside 1..Size(). The searches use popcount to skip whole words, then strip bits one at a time
 * to reach the k-th set bit inside the word that holds it.
 */
#include "engine/table/TRecordsBitmap.h"

#include <algorithm>
#include <bit>

namespace vorezi {

namespace {
constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;
}

void TRecordsBitmap::SetSize(std::uint32_t size) {
  size_ = size;
  // Rounds up to whole words, so 70 records need (70 + 31) / 32 = 3 words. Added words start at
  // zero, and the old last word's bits past the old size were already clear, so grown records read
  // clear.
  words_.resize((static_cast<std::size_t>(size) + 31) / 32, 0);
  ClearTail();
}

void TRecordsBitmap::ClearTail() {
  const std::uint32_t used = size_ % 32;
  // Keeps only the low `used` bits of the last word; size 70 gives used = 6 and mask 0x3F. When
  // the size is a multiple of 32 the whole last word is in use and nothing is masked.
  if (used != 0 && !words_.empty()) words_.back() &= (1u << used) - 1;
}

bool TRecordsBitmap::Test(std::uint32_t record) const {
  if (record == 0 || record > size_) return false;
  return (words_[(record - 1) / 32] >> ((record - 1) % 32)) & 1u;
}

void TRecordsBitmap::Set(std::uint32_t record) {
  if (record == 0 || record > size_) return;
  words_[(record - 1) / 32] |= 1u << ((record - 1) % 32);
}

void TRecordsBitmap::Clear(std::uint32_t record) {
  if (record == 0 || record > size_) return;
  words_[(record - 1) / 32] &= ~(1u << ((record - 1) % 32));
}

void TRecordsBitmap::ClearAll() { std::fill(words_.begin(), words_.end(), 0); }

void TRecordsBitmap::SetAll() {
  std::fill(words_.begin(), words_.end(), kAllBits);
  ClearTail();
}

void TRecordsBitmap::Invert() {
  for (std::uint32_t& w : words_) w = ~w;
  ClearTail();
}

std::uint32_t TRecordsBitmap::Count() const {
  std::uint32_t n = 0;
  for (std::uint32_t w : words_) n += static_cast<std::uint32_t>(std::popcount(w));
  return n;
}

std::uint32_t TRecordsBitmap::FindNext(std::uint32_t record, std::uint32_t k) const {
  if (k == 0 || record >= size_) return 0;
  // Bit index of the first candidate (record + 1), 0-based.
  std::size_t bit = record;
  std::size_t word = bit / 32;
  // Hides the bits below the start bit in the first word: record 33 gives bit 33, which is word 1,
  // and the shift by 1 drops record 33 itself.
  std::uint32_t current = words_[word] & (kAllBits << (bit % 32));
  while (true) {
    const auto here = static_cast<std::uint32_t>(std::popcount(current));
    if (here >= k) {
      // Each `current &= current - 1` removes the lowest set bit, so after k - 1 removals the
      // lowest bit left is the k-th. With records 34 and 40 set, FindNext(33, 2) sees bits 1 and 7
      // of word 1, removes bit 1, and returns 32 + 7 + 1 = 40.
      for (std::uint32_t skip = 1; skip < k; ++skip) current &= current - 1;
      return static_cast<std::uint32_t>(word * 32 +
                                        static_cast<std::size_t>(std::countr_zero(current)) + 1);
    }
    // This word had too few set bits, so they count toward k and the search goes on in the next
    // word, which is read unmasked.
    k -= here;
    if (++word >= words_.size()) return 0;
    current = words_[word];
  }
}

std::uint32_t TRecordsBitmap::FindPrior(std::uint32_t record, std::uint32_t k) const {
  if (k == 0 || record <= 1 || size_ == 0) return 0;
  // Bit index of the last candidate (record - 1), 0-based.
  std::size_t bit = std::min<std::size_t>(record - 1, size_) - 1;
  std::size_t word = bit / 32;
  // Keeps bits 0..bit % 32 of the first word, so bit 69 (word 2, bit 5) gives mask 0x3F. Position
  // 31 takes the full mask because shifting 1u by 32 is undefined.
  const std::uint32_t keep = bit % 32 == 31 ? kAllBits : (1u << (bit % 32 + 1)) - 1;
  std::uint32_t current = words_[word] & keep;
  while (true) {
    const auto here = static_cast<std::uint32_t>(std::popcount(current));
    if (here >= k) {
      for (std::uint32_t skip = 1; skip < k; ++skip) {
        // Removes the highest set bit, located with countl_zero; after k - 1 removals the highest
        // bit left is the k-th one going backwards.
        current &= ~(1u << (31 - std::countl_zero(current)));
      }
      return static_cast<std::uint32_t>(
          word * 32 + static_cast<std::size_t>(31 - std::countl_zero(current)) + 1);
    }
    k -= here;
    if (word == 0) return 0;
    current = words_[--word];
  }
}

void TRecordsBitmap::And(const TRecordsBitmap& other) {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    // Words beyond the other bitmap's length are cleared, so records past its size drop out. This
    // bitmap's size and word count stay the same.
    words_[i] &= i < other.words_.size() ? other.words_[i] : 0;
  }
}

void TRecordsBitmap::Or(const TRecordsBitmap& other) {
  const std::size_t n = std::min(words_.size(), other.words_.size());
  for (std::size_t i = 0; i < n; ++i) words_[i] |= other.words_[i];
  // The other bitmap may be larger and carry records past this size in the shared last word, and
  // ClearTail removes them. Words beyond the other's length are left unchanged.
  ClearTail();
}

}  // namespace vorezi
