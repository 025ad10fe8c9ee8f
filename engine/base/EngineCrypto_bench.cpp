// Throughput of the engine's Blowfish-CBC buffer routines and MD5 beside
// OpenSSL's implementations (EVP, Blowfish from the legacy provider).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "engine/testing/OpenSSLBlowfish.h"
#include "engine/base/TDataEngine.h"
#include "engine/crypto/TMD5.h"

namespace vorezi {
namespace {

// One fixed 16-byte key serves both the engine and the OpenSSL runs, so both ciphers expand the
// same key.
const std::uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// Fills the buffer with i * 31 + 7 cut to 8 bits, so every run and every benchmark sees the same
// input.
std::vector<std::uint8_t> Buffer(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

// The context is built once, outside the timed loop, so only the buffer routine is measured. The
// buffer changes in place, so each later iteration works on the previous iteration's output.
void EngineCbc(benchmark::State& state, bool encrypt) {
  TDataEngine engine;
  TCryptoContext ctx = engine.CryptoInit(kKey, 16);
  auto buffer = Buffer(state.range(0));
  const auto length = static_cast<std::int32_t>(buffer.size());
  for (auto _ : state) {
    if (encrypt) {
      engine.EncryptBuffer(ctx.Data(), buffer.data(), length);
    } else {
      engine.DecryptBuffer(ctx.Data(), buffer.data(), length);
    }
    // ClobberMemory stops the compiler from dropping the writes into the buffer.
    benchmark::ClobberMemory();
  }
  // Bytes per iteration times the iteration count lets the library report throughput.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void EngineEncrypt(benchmark::State& state) { EngineCbc(state, true); }
void EngineDecrypt(benchmark::State& state) { EngineCbc(state, false); }

void OpenSSLCbc(benchmark::State& state, bool encrypt) {
  reference::OpenSSLBlowfish cipher("BF-CBC", kKey, 16, encrypt);
  auto buffer = Buffer(state.range(0));
  for (auto _ : state) {
    cipher.Run(buffer.data(), static_cast<int>(buffer.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSSLEncrypt(benchmark::State& state) { OpenSSLCbc(state, true); }
void OpenSSLDecrypt(benchmark::State& state) { OpenSSLCbc(state, false); }

void EngineMD5(benchmark::State& state) {
  auto buffer = Buffer(state.range(0));
  // DoNotOptimize keeps the digest call from being removed as unused.
  for (auto _ : state) benchmark::DoNotOptimize(TMD5::Digest(buffer.data(), buffer.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSSLMD5(benchmark::State& state) {
  auto buffer = Buffer(state.range(0));
  // The algorithm is fetched once outside the loop, so the lookup is not timed, and it is freed
  // after the loop ends.
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  unsigned char digest[16];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(buffer.data(), buffer.size(), digest, &length, md5, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_free(md5);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 256 and 4096 are whole multiples of the 8-byte block, so no plain tail is left over.
BENCHMARK(EngineEncrypt)->Arg(256)->Arg(4096);
BENCHMARK(OpenSSLEncrypt)->Arg(256)->Arg(4096);
BENCHMARK(EngineDecrypt)->Arg(256)->Arg(4096);
BENCHMARK(OpenSSLDecrypt)->Arg(256)->Arg(4096);
// 16 bytes is less than one 64-byte MD5 block, so that size mostly measures per-call cost.
BENCHMARK(EngineMD5)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(OpenSSLMD5)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace
}  // namespace vorezi
