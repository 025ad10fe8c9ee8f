// Owner of one cipher context: the memory that CryptoInit (built-in or a
// replacing hook) allocated with std::malloc, wiped and released with
// std::free.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/SystemServices.h"

namespace vorezi {

// Thread contract: used by one session's thread at a time, with the password
// entry that owns it.
class TCryptoContext {
 public:
  TCryptoContext() = default;
  // Adopts `data` (from std::malloc) of `bytes` bytes.
  TCryptoContext(void* data, std::int32_t bytes) : data_(data), bytes_(bytes) {}
  ~TCryptoContext() { Release(); }

  TCryptoContext(TCryptoContext&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  TCryptoContext& operator=(TCryptoContext&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  TCryptoContext(const TCryptoContext&) = delete;
  TCryptoContext& operator=(const TCryptoContext&) = delete;

  void* Data() const { return data_; }
  std::int32_t Bytes() const { return bytes_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  // The state holds the key schedule: it is wiped before it is freed.
  void Release() {
    plat::WipeMemory(data_, static_cast<std::size_t>(bytes_ > 0 ? bytes_ : 0));
    std::free(data_);
  }

  void* data_ = nullptr;
  std::int32_t bytes_ = 0;
};

}  // namespace vorezi
