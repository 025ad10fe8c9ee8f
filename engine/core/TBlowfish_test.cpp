/*
 * Tests the engine's Blowfish code at two levels: the TBlowfish routines directly, against
 * published single-block vectors and an OpenSSL CBC reference, and the TDataEngine crypto calls,
 * which turn a key into a context and run buffers as 8-byte blocks chained from zero, leaving any
 * tail plain. Hook tests swap in a toy cipher through the engine's setters. They show that the
 * block-then-reset scheme belongs to the engine and not to the cipher, that the reset still runs
 * when a block routine throws, and that hooks cannot be set after Start.
 */
#include "engine/core/TBlowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/core/OpenSSLBlowfish.h"
#include "engine/core/TDataEngine.h"
#include "engine/core/TMD5.h"

namespace vorezi {
namespace {

// Reads two hex digits per byte, so "4E" becomes 78; a trailing odd digit is dropped, and
// std::stoi throws on a non-hex pair.
std::vector<std::uint8_t> FromHex(const char* hex) {
  std::vector<std::uint8_t> out;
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
    // Reset returns the chain to its starting state, so decryption works from the same zero chain
    // that the encryption used.
    TBlowfish::Reset(ctx);
    TBlowfish::DecryptBlock(ctx, block.data());
    EXPECT_EQ(block, FromHex(c.plain)) << c.key;
  }
}

// The engine's buffer routines agree with OpenSSL's CBC from a zero initial
// vector for random keys and every length from 0 to 8 blocks plus a tail.
TEST(Blowfish, BuffersMatchAnIndependentCbc) {
  // A fixed seed makes every run use the same keys and data, so a failing length can be
  // reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::uint8_t key[16];
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    TBlowfishContext ctx;
    TBlowfish::Init(ctx, key, sizeof key);
    reference::OpenSSLBlowfish encrypt("BF-CBC", key, 16, true);
    reference::OpenSSLBlowfish decrypt("BF-CBC", key, 16, false);
    for (int blocks : {0, 1, 2, 3, 4, 5, 7, 8, 9, 33}) {
      // Each length has a 5-byte tail, but OpenSSL is given only blocks * 8 bytes. Equal vectors
      // therefore also prove that the engine leaves the tail plain: for 33 blocks, 264 of the 269
      // bytes are enciphered.
      std::vector<std::uint8_t> plain(blocks * 8 + 5);
      for (auto& b : plain) b = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> ours = plain, theirs = plain;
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
  // Filling the context with 0xAB first means the zero checks below prove that Init clears both
  // vectors, not that they happened to be zero.
  std::memset(&ctx, 0xAB, sizeof ctx);
  const auto key = TMD5::Digest(std::string("secret"));
  TBlowfish::Init(ctx, key.data(), key.size());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ctx.InitialVector[i], 0);
    EXPECT_EQ(ctx.Chain[i], 0);
  }
  // S sits right after the two 8-byte vectors, and P after S's 4096 bytes; code that treats the
  // context as raw bytes relies on these offsets.
  EXPECT_EQ(offsetof(TBlowfishContext, S), 16u);
  EXPECT_EQ(offsetof(TBlowfishContext, P), 16u + 4096u);
  // Keys that differ in one bit give different schedules.
  TBlowfishContext other;
  auto key2 = key;
  key2[15] ^= 1;
  TBlowfish::Init(other, key2.data(), key2.size());
  EXPECT_NE(std::memcmp(ctx.P, other.P, sizeof ctx.P), 0);
}

// context_ is declared after engine_ and key_, so both are already built when CryptoInit runs in
// its initializer.
class EngineCrypto : public ::testing::Test {
 protected:
  TDataEngine engine_;
  TMD5Digest key_ = TMD5::Digest(std::string("people"));
  TCryptoContext context_ = engine_.CryptoInit(key_.data(), 16);
};

TEST_F(EngineCrypto, BuiltInContextIs4184Bytes) {
  EXPECT_EQ(context_.Bytes(), 4184);
  // The context also converts to true once CryptoInit has filled it.
  ASSERT_TRUE(context_);
}

TEST_F(EngineCrypto, BufferScheme) {
  // Seven bytes: no whole block, nothing changes.
  std::vector<std::uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  engine_.EncryptBuffer(context_.Data(), seven.data(), 7);
  EXPECT_EQ(seven, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));

  // Twenty bytes: two blocks enciphered, four bytes left plain.
  std::vector<std::uint8_t> plain(20);
  for (int i = 0; i < 20; ++i) plain[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> first = plain;
  engine_.EncryptBuffer(context_.Data(), first.data(), 20);
  // Both whole blocks must differ from the plain text, while the 4-byte tail stays as it was.
  EXPECT_NE(std::memcmp(first.data(), plain.data(), 8), 0);
  EXPECT_NE(std::memcmp(first.data() + 8, plain.data() + 8, 8), 0);
  EXPECT_EQ(std::memcmp(first.data() + 16, plain.data() + 16, 4), 0);

  // Equal buffers give equal cipher text: every buffer starts a new chain.
  std::vector<std::uint8_t> second = plain;
  engine_.EncryptBuffer(context_.Data(), second.data(), 20);
  EXPECT_EQ(first, second);

  // The first block equals a lone block from the zero chain; the second is
  // chained to it (two equal plain blocks encrypt differently).
  std::vector<std::uint8_t> twice(16, 0x5A);
  engine_.EncryptBuffer(context_.Data(), twice.data(), 16);
  EXPECT_NE(std::memcmp(twice.data(), twice.data() + 8, 8), 0);

  engine_.DecryptBuffer(context_.Data(), first.data(), 20);
  EXPECT_EQ(first, plain);

  // A short buffer still resets a chain that single blocks left behind.
  std::vector<std::uint8_t> cipher = second;
  std::uint8_t block[8] = {};
  engine_.EncryptBlock(context_.Data(), block);
  engine_.EncryptBuffer(context_.Data(), seven.data(), 7);
  std::vector<std::uint8_t> again = plain;
  engine_.EncryptBuffer(context_.Data(), again.data(), 20);
  EXPECT_EQ(again, cipher);

  // Negative lengths touch nothing.
  engine_.EncryptBuffer(context_.Data(), seven.data(), -8);
  EXPECT_EQ(seven, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

// The check is the key digest enciphered with its own context. Only the context made from the same
// digest deciphers it back, which is how a password can be checked without storing it.
TEST_F(EngineCrypto, PasswordCheckDecryptsToTheDigest) {
  std::array<std::uint8_t, 16> check = key_;
  engine_.EncryptBuffer(context_.Data(), check.data(), 16);
  EXPECT_NE(check, key_);
  // Another password's context (case differs only) does not give the digest back.
  const auto otherKey = TMD5::Digest(std::string("People"));
  TCryptoContext other = engine_.CryptoInit(otherKey.data(), 16);
  auto wrong = check;
  engine_.DecryptBuffer(other.Data(), wrong.data(), 16);
  EXPECT_NE(wrong, otherKey);
  engine_.DecryptBuffer(context_.Data(), check.data(), 16);
  EXPECT_EQ(check, key_);
}

// A replacement cipher: adds the context's one byte to every byte of a block,
// chained by the previous block's first byte.
struct ToyCipher {
  std::vector<std::string> calls;
  void Install(TDataEngine& engine) {
    engine.SetOnCryptoInit(
        [this](TDataEngine&, const void* key, std::int32_t, void*& out, std::int32_t& bytes) {
          calls.push_back("init");
          auto* ctx = static_cast<std::uint8_t*>(std::malloc(2));
          ctx[0] = *static_cast<const std::uint8_t*>(key);
          ctx[1] = 0;
          out = ctx;
          bytes = 2;
        });
    engine.SetOnEncryptBlock([this](TDataEngine&, void* data, void* block) {
      calls.push_back("enc");
      auto* ctx = static_cast<std::uint8_t*>(data);
      auto* b = static_cast<std::uint8_t*>(block);
      for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(b[i] + ctx[0] + ctx[1]);
      // The chain byte becomes the first byte of the cipher block, and the next block adds it.
      ctx[1] = b[0];
    });
    engine.SetOnDecryptBlock([this](TDataEngine&, void* data, void* block) {
      calls.push_back("dec");
      auto* ctx = static_cast<std::uint8_t*>(data);
      auto* b = static_cast<std::uint8_t*>(block);
      // Decryption saves the incoming cipher byte before changing the block, so that the chain
      // matches what encryption stored.
      const std::uint8_t next = b[0];
      for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(b[i] - ctx[0] - ctx[1]);
      ctx[1] = next;
    });
    engine.SetOnCryptoReset([this](TDataEngine&, void* data) {
      calls.push_back("reset");
      static_cast<std::uint8_t*>(data)[1] = 0;
    });
  }
};

TEST(EngineCryptoHooks, ReplaceTheBuiltInRoutinesAndKeepTheBufferScheme) {
  TDataEngine engine;
  ToyCipher toy;
  toy.Install(engine);
  const std::uint8_t key = 3;
  TCryptoContext ctx = engine.CryptoInit(&key, 1);
  EXPECT_EQ(ctx.Bytes(), 2);

  std::vector<std::uint8_t> buffer(20, 1);
  engine.EncryptBuffer(ctx.Data(), buffer.data(), 20);
  EXPECT_EQ(toy.calls, (std::vector<std::string>{"init", "enc", "enc", "reset"}));
  // Trace with key 3: the first block is 1 + 3 + 0 = 4 and sets the chain to 4; the second is 1 +
  // 3 + 4 = 8; bytes 16 to 19 stay 1.
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[8], 1 + 3 + 4);
  EXPECT_EQ(buffer[16], 1);
  engine.DecryptBuffer(ctx.Data(), buffer.data(), 20);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(20, 1));

  toy.calls.clear();
  engine.EncryptBuffer(ctx.Data(), buffer.data(), 5);
  // Five bytes hold no whole block, so no enc call is made, yet the engine still resets the chain.
  EXPECT_EQ(toy.calls, (std::vector<std::string>{"reset"}));
}

TEST(EngineCryptoHooks, ChainIsResetWhenABlockRoutineThrows) {
  TDataEngine engine;
  int resets = 0, blocks = 0;
  engine.SetOnEncryptBlock([&](TDataEngine&, void*, void*) {
    if (++blocks == 2) throw std::runtime_error("cipher failed");
  });
  engine.SetOnCryptoReset([&](TDataEngine&, void*) { ++resets; });
  std::uint8_t context[4] = {}, buffer[32] = {};
  // The second block throws, so the exception leaves EncryptBuffer, but the one reset must still
  // have run.
  EXPECT_THROW(engine.EncryptBuffer(context, buffer, 32), std::runtime_error);
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(resets, 1);
}

TEST(EngineCryptoHooks, HooksAreSettings) {
  TDataEngine engine;
  engine.Start();
  // After Start, setting a hook raises an engine error and leaves the hook unset.
  EXPECT_THROW(engine.SetOnEncryptBlock([](TDataEngine&, void*, void*) {}), plat::EDatabaseError);
  EXPECT_FALSE(engine.OnEncryptBlock());
}

}  // namespace
}  // namespace vorezi
