// Little-endian loads and stores at unaligned positions of a byte image.
// Every integer in the table files is little-endian whatever the host order.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorezi {

inline std::uint16_t LoadU16LE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32LE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t LoadU64LE(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadU32LE(p)) |
         (static_cast<std::uint64_t>(LoadU32LE(p + 4)) << 32);
}
inline void StoreU16LE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32LE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreU64LE(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline double LoadDoubleLE(const std::uint8_t* p) {
  std::uint64_t bits = LoadU64LE(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void StoreDoubleLE(std::uint8_t* p, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  StoreU64LE(p, bits);
}

}  // namespace vorezi
