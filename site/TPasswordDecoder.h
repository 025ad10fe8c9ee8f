#pragma once

#include <cstdint>
#include <string>

namespace qel {

// Turns the enciphered table passwords that a site stores (strings of
// hexadecimal digits) back into the passwords, and (for the site tool) the
// other way round. The 32-character alphabet table is site data: it is used
// as two alphabets of 16 characters, the first for odd keys and the second
// for even keys.
class TPasswordDecoder {
 public:
  // Throws plat::Exception unless `alphabet` has exactly 32 characters.
  explicit TPasswordDecoder(std::string alphabet);

  // The password enciphered in `text`; "" for "". With `isHex` false the text
  // is first replaced by the upper-case hexadecimal codes of its characters.
  // Throws plat::Exception "Invalid Char" for a body character outside the
  // alphabet and plat::EConvertError for digits that are not hexadecimal.
  std::string DecodeStoredPassword(const std::string& text, bool isHex) const;

  // Enciphers `password` with `key` so that DecodeStoredPassword(result, true)
  // gives it back. Needs each half of the alphabet to hold each of the digits
  // 0-9 and A-F exactly once (throws plat::Exception otherwise): the decoder
  // reads the unscrambled text as hexadecimal.
  std::string EncodeStoredPassword(const std::string& password, uint8_t key) const;

  // Position 0-15 of `c` in the key's alphabet (the last one when it stands
  // twice); throws "Invalid Char" when it is not there.
  int AlphabetIndexOf(uint8_t key, char c) const;
  // The key's alphabet's character at `position`; throws
  // "Index Out of Bounds <position>" outside 0-15.
  char AlphabetCharAt(uint8_t key, int position) const;

 private:
  std::string alphabet_;
};

}  // namespace qel
