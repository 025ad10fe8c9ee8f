// One bit per record number: the records a table object holds locked, the
// records a filter or range accepts, the records a scan without an index
// still has to visit. Record n is bit (n - 1) mod 32 of 32-bit word
// (n - 1) div 32; numbers outside 1..Size() are never set.
#pragma once

#include <cstdint>
#include <vector>

namespace vorezi {

// Thread contract: a plain value; one object is used by one thread at a time.
class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  explicit TRecordsBitmap(std::uint32_t size) { SetSize(size); }

  std::uint32_t Size() const { return size_; }
  // Bits beyond a shrunken size are cleared; a grown bitmap's new bits are clear.
  void SetSize(std::uint32_t size);

  bool Test(std::uint32_t record) const;
  // Numbers outside 1..Size() are ignored.
  void Set(std::uint32_t record);
  void Clear(std::uint32_t record);
  void ClearAll();
  void SetAll();
  void Invert();
  std::uint32_t Count() const;
  bool Empty() const { return Count() == 0; }

  // The k-th set bit (k >= 1) after `record` (0 starts before the first),
  // or 0 when there are fewer.
  std::uint32_t FindNext(std::uint32_t record, std::uint32_t k = 1) const;
  // The k-th set bit before `record` (Size() + 1 starts after the last), or 0.
  std::uint32_t FindPrior(std::uint32_t record, std::uint32_t k = 1) const;

  // Bitwise with another bitmap over the common size; the size stays.
  void And(const TRecordsBitmap& other);
  void Or(const TRecordsBitmap& other);
  void Assign(const TRecordsBitmap& other) { *this = other; }

  friend bool operator==(const TRecordsBitmap&, const TRecordsBitmap&) = default;

 private:
  void ClearTail();

  std::uint32_t size_ = 0;
  std::vector<std::uint32_t> words_;
};

}  // namespace vorezi
