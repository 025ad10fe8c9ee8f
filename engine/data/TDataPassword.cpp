/*
 * Holds one table password and the key material derived from it. SetPassword truncates the text,
 * hashes it with MD5 and keys a cipher state from the digest. Copies made by Assign share that
 * state without owning it. ComputeCheck encrypts the digest to make a table's 16-byte check, and
 * MatchesCheck reverses that, so a table accepts an entry when its check decrypts to the entry's
 * own digest.
 */
#include "engine/data/TDataPassword.h"

#include <cstring>

#include "engine/base/TDataEngine.h"
#include "engine/base/TErrorRecord.h"
#include "engine/crypto/TMD5.h"
#include "platform/SystemServices.h"

namespace vorezi {

TDataPassword::~TDataPassword() {
  plat::WipeString(password_);
  plat::WipeMemory(digest_.data(), digest_.size());
}

TDataPassword& TDataPassword::operator=(const TDataPassword& other) {
  if (this != &other) Assign(other);
  return *this;
}

void TDataPassword::SetPassword(std::string_view password) {
  // Matches cuts compared text at the same kMaxShortString bound, so a long text added here still
  // matches itself later.
  password = password.substr(0, kMaxShortString);
  TMD5Digest digest = TMD5::Digest(password);
  // The digest and cipher state are built in locals before any member changes, so a throw from
  // CryptoInit leaves the old text, digest and state in place.
  TCryptoContext state =
      engine_->CryptoInit(digest.data(), static_cast<std::int32_t>(digest.size()));
  plat::WipeString(password_);
  password_ = std::string(password);
  digest_ = digest;
  plat::WipeMemory(digest.data(), digest.size());
  owned_ = std::move(state);
  // The pointer is taken after the move, so it refers to the state that owned_ now holds.
  cipherState_ = owned_.Data();
}

bool TDataPassword::Matches(std::string_view password) const {
  return password_ == password.substr(0, kMaxShortString);
}

bool TDataPassword::MatchesCheck(const std::uint8_t check[16]) const {
  if (!HasCipher()) return false;
  std::uint8_t copy[16];
  // Decrypting a local copy leaves the caller's check untouched. The copy is wiped afterwards
  // because, on a match, it holds the plain digest.
  std::memcpy(copy, check, sizeof copy);
  DecryptBuffer(copy, sizeof copy);
  const bool matches = std::memcmp(copy, digest_.data(), sizeof copy) == 0;
  plat::WipeMemory(copy, sizeof copy);
  return matches;
}

void TDataPassword::Assign(const TDataPassword& other) {
  engine_ = other.engine_;
  plat::WipeString(password_);
  password_ = other.password_;
  digest_ = other.digest_;
  cipherState_ = other.cipherState_;
  owned_ = TCryptoContext();  // a copy never frees the state it shares
}

TPasswordCheck TDataPassword::ComputeCheck() const {
  TPasswordCheck check;
  // Before encryption the check is the digest itself, which is what MatchesCheck compares against
  // after decrypting.
  std::memcpy(check.data(), digest_.data(), check.size());
  EncryptBuffer(check.data(), check.size());
  return check;
}

void TDataPassword::EncryptBuffer(std::uint8_t* buffer, std::size_t length) const {
  if (HasCipher()) engine_->EncryptBuffer(cipherState_, buffer, static_cast<std::int32_t>(length));
}

void TDataPassword::DecryptBuffer(std::uint8_t* buffer, std::size_t length) const {
  if (HasCipher()) engine_->DecryptBuffer(cipherState_, buffer, static_cast<std::int32_t>(length));
}

}  // namespace vorezi
