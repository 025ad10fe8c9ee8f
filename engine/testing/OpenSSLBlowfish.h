// Test and benchmark aid: OpenSSL's Blowfish through the EVP interface with
// the legacy provider loaded, as an independent reference for the engine's
// own cipher. Header-only, so the engine library itself never links OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <stdexcept>

namespace vorezi::reference {

class OpenSSLBlowfish {
 public:
  // `mode` is "BF-ECB" or "BF-CBC"; a zero initial vector is used for CBC.
  OpenSSLBlowfish(const char* mode, const void* key, int keyLength, bool encrypt) {
    LoadProviders();
    cipher_ = EVP_CIPHER_fetch(nullptr, mode, nullptr);
    ctx_ = EVP_CIPHER_CTX_new();
    if (!cipher_ || !ctx_) throw std::runtime_error("no OpenSSL Blowfish");
    const unsigned char iv[8] = {};
    if (EVP_CipherInit_ex2(ctx_, cipher_, nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx_, keyLength) != 1 ||
        EVP_CipherInit_ex2(ctx_, nullptr, static_cast<const unsigned char*>(key), iv, -1,
                           nullptr) != 1) {
      throw std::runtime_error("OpenSSL Blowfish set-up failed");
    }
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
  }
  ~OpenSSLBlowfish() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  OpenSSLBlowfish(const OpenSSLBlowfish&) = delete;
  OpenSSLBlowfish& operator=(const OpenSSLBlowfish&) = delete;

  // Transforms a buffer of whole blocks in place, starting from the zero
  // initial vector each time (as the engine does per buffer).
  void Run(std::uint8_t* buffer, int length) {
    int produced = 0;
    EVP_CipherInit_ex2(ctx_, nullptr, nullptr, kZeroIv, -1, nullptr);
    if (EVP_CipherUpdate(ctx_, buffer, &produced, buffer, length) != 1 || produced != length) {
      throw std::runtime_error("OpenSSL Blowfish failed");
    }
  }

 private:
  // Loading "legacy" by hand turns off the automatic "default" provider, so
  // both are loaded, once, and unloaded when the process ends (before
  // OpenSSL's own clean-up, which was registered earlier).
  static void LoadProviders() {
    struct Providers {
      OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
      OSSL_PROVIDER* defaults = OSSL_PROVIDER_load(nullptr, "default");
      ~Providers() {
        if (defaults) OSSL_PROVIDER_unload(defaults);
        if (legacy) OSSL_PROVIDER_unload(legacy);
      }
    };
    static const Providers providers;
    if (!providers.legacy || !providers.defaults) {
      throw std::runtime_error("no OpenSSL legacy provider");
    }
  }

  static constexpr unsigned char kZeroIv[8] = {};
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace vorezi::reference
