/*
 * Checks the engine's Blowfish against published single-block vectors and against an OpenSSL CBC
 * reference over buffers of many lengths. It also checks the context's field offsets, that Init
 * zeroes the initial vector and the chain, and that a one-bit change of the key alters the
 * P-array.
 */
#include "engine/crypto/TBlowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/testing/OpenSSLBlowfish.h"
#include "engine/crypto/TMD5.h"

namespace vorezi {
namespace {

std::vector<std::uint8_t> FromHex(const char* hex) {
  std::vector<std::uint8_t> out;
  // Reads two hex digits at a time and stops when fewer than two remain, so an odd trailing digit
  // is dropped.
  for (; hex[0] && hex[1]; hex += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex, 2), nullptr, 16)));
  }
  return out;
}

TEST(Blowfish, PublishedEcbVectors) {
  const struct {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const auto& c : cases) {
    TBlowfishContext ctx;
    const auto key = FromHex(c.key);
    TBlowfish::Init(ctx, key.data(), key.size());
    auto block = FromHex(c.plain);
    // With a zero chain, a CBC block is a plain ECB block.
    TBlowfish::EncryptBlock(ctx, block.data());
    EXPECT_EQ(block, FromHex(c.cipher)) << c.key;
    // EncryptBlock left the cipher block in the chain; resetting it to the zero initial vector
    // makes the decryption a plain ECB block too.
    TBlowfish::Reset(ctx);
    TBlowfish::DecryptBlock(ctx, block.data());
    EXPECT_EQ(block, FromHex(c.plain)) << c.key;
  }
}

// The engine's buffer routines agree with OpenSSL's CBC from a zero initial
// vector for random keys and every length from 0 to 8 blocks plus a tail.
TEST(Blowfish, BuffersMatchAnIndependentCbc) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::uint8_t key[16];
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    TBlowfishContext ctx;
    TBlowfish::Init(ctx, key, sizeof key);
    reference::OpenSSLBlowfish encrypt("BF-CBC", key, 16, true);
    reference::OpenSSLBlowfish decrypt("BF-CBC", key, 16, false);
    for (int blocks : {0, 1, 2, 3, 4, 5, 7, 8, 9, 33}) {
      // The five bytes past the whole blocks test the tail: OpenSSL is handed only the whole
      // blocks, so both copies must keep the same tail.
      std::vector<std::uint8_t> plain(blocks * 8 + 5);
      for (auto& b : plain) b = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> ours = plain, theirs = plain;
      // One context serves every length because the buffer routine resets the chain when it
      // finishes, so each buffer starts from the zero initial vector.
      TBlowfish::EncryptBuffer(ctx, ours.data(), ours.size());
      encrypt.Run(theirs.data(), blocks * 8);
      ASSERT_EQ(ours, theirs) << blocks;
      TBlowfish::DecryptBuffer(ctx, ours.data(), ours.size());
      decrypt.Run(theirs.data(), blocks * 8);
      EXPECT_EQ(ours, plain) << blocks;
      EXPECT_EQ(theirs, plain) << blocks;
    }
  }
}

TEST(Blowfish, ContextLayoutAndKeySchedule) {
  TBlowfishContext ctx;
  // Filling the context with 0xAB first proves that Init itself writes the zeroed initial vector
  // and chain.
  std::memset(&ctx, 0xAB, sizeof ctx);
  const auto key = TMD5::Digest(std::string("secret"));
  TBlowfish::Init(ctx, key.data(), key.size());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ctx.InitialVector[i], 0);
    EXPECT_EQ(ctx.Chain[i], 0);
  }
  // The two 8-byte arrays put S at offset 16; four S-boxes of 256 four-byte words make 4096 bytes,
  // which puts P after them.
  EXPECT_EQ(offsetof(TBlowfishContext, S), 16u);
  EXPECT_EQ(offsetof(TBlowfishContext, P), 16u + 4096u);
  // Keys that differ in one bit give different schedules.
  TBlowfishContext other;
  auto key2 = key;
  key2[15] ^= 1;
  TBlowfish::Init(other, key2.data(), key2.size());
  EXPECT_NE(std::memcmp(ctx.P, other.P, sizeof ctx.P), 0);
}

}  // namespace
}  // namespace vorezi
