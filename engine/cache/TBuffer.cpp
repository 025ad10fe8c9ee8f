/*
 * The plain page copies its image both ways unchanged, taking the shorter of the two lengths.
 */
#include "engine/cache/TBuffer.h"

#include <algorithm>
#include <cstring>

namespace vorezi {

TBuffer::TBuffer(TBufferedFile& owner, std::size_t bytesInMemory)
    : owner_(owner), data_(bytesInMemory) {}

TBuffer::~TBuffer() = default;

void TBuffer::LoadImage(const std::uint8_t* disk, std::size_t diskBytes) {
  std::size_t n = std::min(diskBytes, data_.size());
  std::memcpy(data_.data(), disk, n);
  // A short image leaves the rest of the page zero.
  std::fill(data_.begin() + static_cast<std::ptrdiff_t>(n), data_.end(), 0);
  dirty_ = false;
}

void TBuffer::StoreImage(std::uint8_t* target, std::size_t diskBytes) {
  std::size_t n = std::min(diskBytes, data_.size());
  std::memcpy(target, data_.data(), n);
  // Bytes beyond the page reach disk as zeros.
  std::memset(target + n, 0, diskBytes - n);
}

void TBuffer::Clear() {
  std::fill(data_.begin(), data_.end(), 0);
  dirty_ = false;
}

}  // namespace vorezi
