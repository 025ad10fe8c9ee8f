/*
 * Checks TMD5 against the RFC 1321 test suite and the million-'a' vector, and checks that updates
 * split at many sizes give the same digest as a single call.
 */
#include "engine/crypto/TMD5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vorezi {
namespace {

std::string Hex(const TMD5Digest& d) {
  std::string s;
  // Room for two hex digits plus the terminating null that snprintf writes.
  char buf[3];
  for (std::uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

TEST(MD5, Rfc1321TestSuite) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(TMD5::Digest(std::string(c.input))), c.digest);
  // Eighty characters span more than one 64-byte block.
  std::string eighty;
  for (int i = 0; i < 8; ++i) eighty += "1234567890";
  EXPECT_EQ(Hex(TMD5::Digest(eighty)), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(MD5, PiecewiseUpdatesMatchOneShotAcrossBlockBoundaries) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  // The lengths sit around 56, where the bit length no longer fits in the block after the padding
  // byte, and around one and two blocks. Splits of 1 and 7 leave partial blocks pending across
  // many calls.
  for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    const TMD5Digest whole = TMD5::Digest(data.data(), length);
    for (std::size_t split : {1u, 7u, 63u, 64u}) {
      TMD5 md5;
      for (std::size_t at = 0; at < length; at += split) {
        md5.Update(data.data() + at, std::min(split, length - at));
      }
      EXPECT_EQ(md5.Final(), whole) << length << "/" << split;
    }
  }
  // A million 'a's (the long test vector of the published test suites).
  TMD5 md5;
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) md5.Update(chunk.data(), chunk.size());
  EXPECT_EQ(Hex(md5.Final()), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace vorezi
