/*
 * Tests TDataEngine's Compress and Decompress and the zlib helpers beneath them. It checks round
 * trips across sizes and levels 0 to 9, and that the output plain zlib accepts. Failures must
 * surface as engine errors with VOREZI_COMPRESS or VOREZI_UNCOMPRESS. A caller's size bound must
 * stop expansion early, and hooks must be able to take zlib's place. Each test builds its own
 * engine; SampleText and CodeOf are shared helpers.
 */
#include "engine/util/ZlibCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"

namespace vorezi {
namespace {

// Seed 1 makes the text identical on every run, and drawing from only twelve characters gives zlib
// repeats to shrink.
std::vector<std::uint8_t> SampleText(std::size_t n) {
  std::vector<std::uint8_t> data(n);
  std::mt19937 random(1);
  for (std::size_t i = 0; i < n; ++i) {
    // random() % 12 indexes the twelve visible characters of the literal and never reaches its
    // terminating zero.
    data[i] = static_cast<std::uint8_t>("abcde fghij\n"[random() % 12]);
  }
  return data;
}

// Returns the engine error code that f throws, or 0 when f returns normally. Any other exception
// escapes and fails the calling test.
std::uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVOREZIEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(EngineCompression, RoundTripsAtEveryLevel) {
  TDataEngine engine;
  // The sizes include the empty input, a single byte, and both sides of 256.
  for (std::size_t size : {0u, 1u, 255u, 256u, 70000u}) {
    const auto data = SampleText(size);
    for (int level = 0; level <= 9; ++level) {
      const auto packed = engine.Compress(data.data(), static_cast<std::int32_t>(size),
                                          static_cast<std::uint8_t>(level));
      // A complete zlib stream: zlib itself reads it back.
      std::vector<std::uint8_t> check(size + 1);
      // The buffer holds one byte more than expected. An output one byte too long then shows as a
      // checkLen mismatch rather than a buffer error.
      uLongf checkLen = check.size();
      ASSERT_EQ(uncompress(check.data(), &checkLen, packed.data(), packed.size()), Z_OK);
      ASSERT_EQ(checkLen, size);
      const auto unpacked =
          engine.Decompress(packed.data(), static_cast<std::int32_t>(packed.size()));
      EXPECT_EQ(unpacked, data) << size << " at level " << level;
    }
  }
}

TEST(EngineCompression, IncompressibleAndHighlyCompressibleData) {
  TDataEngine engine;
  std::vector<std::uint8_t> noise(100000);
  std::mt19937 random(3);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  // Level 0 stores without compressing and level 9 compresses hardest; noise must round trip at
  // both ends of the range.
  for (std::uint8_t level : {0, 9}) {
    auto packed = engine.Compress(noise.data(), static_cast<std::int32_t>(noise.size()), level);
    EXPECT_EQ(engine.Decompress(packed.data(), static_cast<std::int32_t>(packed.size())), noise);
  }
  // 8 MiB of zeros shrinks to a few KiB: far more than the first guesses.
  std::vector<std::uint8_t> zeros(8 << 20);
  // Eight MiB of zeros is 8,388,608 bytes, and the packed form must come in under 20,000 of them.
  auto packed = engine.Compress(zeros.data(), static_cast<std::int32_t>(zeros.size()), 9);
  EXPECT_LT(packed.size(), 20000u);
  EXPECT_EQ(engine.Decompress(packed.data(), static_cast<std::int32_t>(packed.size())), zeros);
}

TEST(EngineCompression, BadInputFailsWith15001Or15002) {
  TDataEngine engine;
  const auto data = SampleText(5000);
  auto packed = engine.Compress(data.data(), 5000, 6);
  const auto size = static_cast<std::int32_t>(packed.size());

  // Level 10 lies above zlib's 0 to 9 range and length -1 is negative; both are refused as
  // VOREZI_COMPRESS.
  EXPECT_EQ(CodeOf([&] { engine.Compress(data.data(), 10, 10); }), VOREZI_COMPRESS);
  EXPECT_EQ(CodeOf([&] { engine.Compress(data.data(), -1, 6); }), VOREZI_COMPRESS);

  auto damaged = packed;
  damaged[size / 2] ^= 0xFF;
  auto badChecksum = packed;
  // The last four bytes of a zlib stream are its Adler-32 checksum. Flipping one bit there leaves
  // the body readable, but the final check fails.
  badChecksum[size - 1] ^= 0x01;
  auto badHeader = packed;
  // A zero first byte does not name deflate as the method, so the header is rejected.
  badHeader[0] = 0x00;
  const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::function<void()> cases[] = {
      [&] { engine.Decompress(packed.data(), 0); },           // empty input
      [&] { engine.Decompress(packed.data(), -5); },          // negative length
      [&] { engine.Decompress(packed.data(), size - 1); },    // cut short
      [&] { engine.Decompress(packed.data(), 2); },           // header only
      [&] { engine.Decompress(damaged.data(), size); },       // damaged body
      [&] { engine.Decompress(badChecksum.data(), size); },   // wrong checksum
      [&] { engine.Decompress(badHeader.data(), size); },     // not a zlib stream
      [&] { engine.Decompress(garbage, sizeof garbage); },    // noise
      [&] { engine.Decompress(packed.data(), size, 4999); },  // over the caller's bound
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c), VOREZI_UNCOMPRESS);
  // The bound here equals the data's exact size of 5000 and is accepted, while 4999 above is
  // refused.
  EXPECT_EQ(engine.Decompress(packed.data(), size, 5000).size(), 5000u);
}

TEST(EngineCompression, ExpansionBeyondTheBoundStopsEarly) {
  // 64 MiB of zeros from about 64 KiB of input: refused at a 1 MiB bound
  // without producing the rest.
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> zeros(64 << 20);
  std::vector<std::uint8_t> packed;
  ASSERT_TRUE(ZlibCompress(zeros.data(), zeros.size(), 9, packed));
  // Frees the input's 64 MiB before decompressing.
  zeros = {};
  EXPECT_FALSE(ZlibDecompress(packed.data(), packed.size(), 1 << 20, out));
  // A refused decode leaves the output empty, so no partial result reaches the caller.
  EXPECT_TRUE(out.empty());
  // A zero bound refuses any non-empty output.
  EXPECT_FALSE(ZlibDecompress(packed.data(), packed.size(), 0, out));
}

TEST(EngineCompression, RandomDamageNeverCrashes) {
  TDataEngine engine;
  const auto data = SampleText(3000);
  const auto packed = engine.Compress(data.data(), 3000, 6);
  std::mt19937 random(11);
  // Makes 300 copies, each with three random bytes overwritten; seed 11 makes every run hit the
  // same damage.
  for (int i = 0; i < 300; ++i) {
    auto copy = packed;
    for (int k = 0; k < 3; ++k) copy[random() % copy.size()] = static_cast<std::uint8_t>(random());
    try {
      const auto out = engine.Decompress(copy.data(), static_cast<std::int32_t>(copy.size()));
      // A damaged stream that still decodes must stay within 1 MiB.
      EXPECT_LE(out.size(), 1u << 20);
    } catch (const EVOREZIEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VOREZI_UNCOMPRESS);
    }
  }
}

TEST(EngineCompression, HooksReplaceZlibAndTheirFailuresBecomeEngineErrors) {
  TDataEngine engine;
  engine.SetOnCompress([](TDataEngine&, const void* in, std::int32_t n, std::uint8_t level,
                          std::vector<std::uint8_t>& out) {
    if (level == 7) throw std::runtime_error("no");
    // The compress hook copies the input and appends the level, so {1, 2, 3} at level 5 packs to
    // {1, 2, 3, 5}. Level 7 makes it throw.
    out.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + n);
    out.push_back(level);
  });
  engine.SetOnDecompress([](TDataEngine&, const void* in, std::int32_t n,
                            std::vector<std::uint8_t>& out) {
    // The decompress hook drops the last byte, so a one-byte input leaves nothing and the hook
    // throws an int.
    out.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + n - 1);
    if (out.empty()) throw 42;
  });
  const std::uint8_t data[] = {1, 2, 3};
  const auto packed = engine.Compress(data, 3, 5);
  EXPECT_EQ(packed, (std::vector<std::uint8_t>{1, 2, 3, 5}));
  EXPECT_EQ(engine.Decompress(packed.data(), 4), (std::vector<std::uint8_t>{1, 2, 3}));
  // Neither the hook's runtime_error nor its thrown int escapes as itself; both come back as
  // engine errors.
  EXPECT_EQ(CodeOf([&] { engine.Compress(data, 3, 7); }), VOREZI_COMPRESS);
  EXPECT_EQ(CodeOf([&] { engine.Decompress(data, 1); }), VOREZI_UNCOMPRESS);
  // The caller's bound applies to hook output too: the three bytes produced exceed the bound of 2.
  EXPECT_EQ(CodeOf([&] { engine.Decompress(packed.data(), 4, 2); }), VOREZI_UNCOMPRESS);
}

}  // namespace
}  // namespace vorezi
