// Blowfish (16 rounds, standard initial values, big-endian block halves) in
// the CBC form the engine encrypts table buffers with: the cipher context, its
// key schedule, the block routines and the buffer routines that start a fresh
// chain for every buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorezi {

// The built-in cipher context, 4184 bytes in this order: initial vector,
// chaining value, the four S-boxes and the P-array.
struct TBlowfishContext {
  std::uint8_t InitialVector[8];
  std::uint8_t Chain[8];
  std::uint32_t S[4][256];
  std::uint32_t P[18];
};
static_assert(sizeof(TBlowfishContext) == 4184, "the context layout is fixed");

// Thread contract: stateless functions; thread-safe as long as no two threads
// use one context at once.
class TBlowfish {
 public:
  // Zeroes the initial vector and the chain, loads the standard initial
  // values and runs the key schedule (a key of 0 bytes leaves the initial
  // P-array as it is).
  static void Init(TBlowfishContext& ctx, const void* key, std::size_t keyLength);

  // The plain Blowfish block function on two big-endian halves.
  static void EncryptHalves(const TBlowfishContext& ctx, std::uint32_t& left, std::uint32_t& right);
  static void DecryptHalves(const TBlowfishContext& ctx, std::uint32_t& left, std::uint32_t& right);

  // One 8-byte block in CBC mode, in place, advancing the chain.
  static void EncryptBlock(TBlowfishContext& ctx, std::uint8_t* block);
  static void DecryptBlock(TBlowfishContext& ctx, std::uint8_t* block);

  // The chain back to the initial vector.
  static void Reset(TBlowfishContext& ctx);

  // The whole 8-byte blocks of a buffer in CBC mode, in place; the bytes
  // after the last whole block stay as they are and the chain is reset at
  // the end. Decryption runs several blocks through the rounds side by side:
  // each plain block depends only on its own and the previous cipher block.
  static void EncryptBuffer(TBlowfishContext& ctx, void* buffer, std::size_t length);
  static void DecryptBuffer(TBlowfishContext& ctx, void* buffer, std::size_t length);
};

}  // namespace vorezi
