// MD5 message digest (RFC 1321): the key of a table password and the digest of
// the engine signature stamped into every table file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorezi {

using TMD5Digest = std::array<std::uint8_t, 16>;

// Thread contract: one object is used by one thread at a time; the static
// Digest functions are thread-safe.
class TMD5 {
 public:
  TMD5() { Reset(); }

  void Reset();
  void Update(const void* data, std::size_t length);
  // Finishes the message and returns its digest; the object starts over.
  TMD5Digest Final();

  static TMD5Digest Digest(const void* data, std::size_t length);
  static TMD5Digest Digest(std::string_view bytes) { return Digest(bytes.data(), bytes.size()); }

 private:
  void Transform(const std::uint8_t* blocks, std::size_t count);

  std::uint32_t state_[4];
  std::uint64_t length_;  // bytes seen so far
  std::uint8_t pending_[64];
  std::size_t pendingBytes_;
};

}  // namespace vorezi
