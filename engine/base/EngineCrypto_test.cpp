// The engine's cipher services: built-in Blowfish-CBC buffers, the password
// check, and the hooks that replace the built-in routines.
#include "engine/base/TDataEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/crypto/TMD5.h"

namespace vorezi {
namespace {

class EngineCrypto : public ::testing::Test {
 protected:
  TDataEngine engine_;
  TMD5Digest key_ = TMD5::Digest(std::string("people"));
  TCryptoContext context_ = engine_.CryptoInit(key_.data(), 16);
};

TEST_F(EngineCrypto, BuiltInContextIs4184Bytes) {
  EXPECT_EQ(context_.Bytes(), 4184);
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
      ctx[1] = b[0];
    });
    engine.SetOnDecryptBlock([this](TDataEngine&, void* data, void* block) {
      calls.push_back("dec");
      auto* ctx = static_cast<std::uint8_t*>(data);
      auto* b = static_cast<std::uint8_t*>(block);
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
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[8], 1 + 3 + 4);
  EXPECT_EQ(buffer[16], 1);
  engine.DecryptBuffer(ctx.Data(), buffer.data(), 20);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(20, 1));

  toy.calls.clear();
  engine.EncryptBuffer(ctx.Data(), buffer.data(), 5);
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
  EXPECT_THROW(engine.EncryptBuffer(context, buffer, 32), std::runtime_error);
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(resets, 1);
}

TEST(EngineCryptoHooks, HooksAreSettings) {
  TDataEngine engine;
  engine.Start();
  EXPECT_THROW(engine.SetOnEncryptBlock([](TDataEngine&, void*, void*) {}), plat::EDatabaseError);
  EXPECT_FALSE(engine.OnEncryptBlock());
}

}  // namespace
}  // namespace vorezi
