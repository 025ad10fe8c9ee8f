// One table password of a session with what is derived from it: the MD5
// digest of its bytes (the cipher key) and the cipher state keyed with it.
//
// A copy (what an open encrypted table keeps) shares the original's cipher
// state and never frees it; only the entry that created the state frees it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/crypto/TCryptoContext.h"

namespace vorezi {

class TDataEngine;

using TPasswordCheck = std::array<std::uint8_t, 16>;

// Thread contract: used by one session's thread at a time, as are the copies
// that share its cipher state.
class TDataPassword {
 public:
  // `engine` gives the cipher services of the entry.
  explicit TDataPassword(TDataEngine* engine) : engine_(engine) {}
  // The text and the digest (the cipher key) are wiped; the cipher state
  // is wiped by its owner.
  ~TDataPassword();
  // Copies share the cipher state (size 0 in the copy).
  TDataPassword(const TDataPassword& other) { Assign(other); }
  TDataPassword& operator=(const TDataPassword& other);

  // Copies the text (at most its first 255 bytes), computes the digest and
  // initialises a cipher state that this entry owns. A failing cipher
  // initialisation propagates and leaves the entry as it was.
  void SetPassword(std::string_view password);

  // Whether the 16-byte check of an encrypted table decrypts to this entry's
  // digest with this entry's cipher state.
  bool MatchesCheck(const std::uint8_t check[16]) const;

  // Text, digest and the cipher state reference; never the ownership.
  void Assign(const TDataPassword& other);

  // A text longer than a short string is taken by its first 255 bytes, as
  // SetPassword keeps it.
  bool Matches(std::string_view password) const;

  // The password check of a table made with this password: the digest
  // encrypted as one 16-byte buffer.
  TPasswordCheck ComputeCheck() const;

  // Buffer encryption with this entry's state (whole 8-byte blocks, a fresh
  // chain for every buffer). Nothing happens for an entry without a state.
  void EncryptBuffer(std::uint8_t* buffer, std::size_t length) const;
  void DecryptBuffer(std::uint8_t* buffer, std::size_t length) const;

  const std::string& Password() const { return password_; }
  const std::array<std::uint8_t, 16>& Digest() const { return digest_; }
  void* CipherState() const { return cipherState_; }
  // The size of the state when this entry owns it; 0 in a copy.
  std::int32_t CipherStateSize() const { return owned_.Bytes(); }
  bool HasCipher() const { return cipherState_ != nullptr; }

 private:
  TDataEngine* engine_ = nullptr;  // the cipher services; set for every entry that computes
  std::string password_;
  std::array<std::uint8_t, 16> digest_{};
  void* cipherState_ = nullptr;  // owned_'s data, or the original's in a copy
  TCryptoContext owned_;
};

}  // namespace vorezi
