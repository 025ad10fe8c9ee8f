/*
 * Converts between the enciphered passwords a site stores as hexadecimal digits and the plain
 * passwords, in both directions. Decoding takes a key byte from two hidden digits, unscrambles the
 * body's positions through the half of the alphabet that the key's parity picks, then reads bytes
 * two digits at a time from the end, subtracting the counter times the key. Encoding runs the same
 * steps backwards, sharing AlphabetIndexOf and AlphabetCharAt with the decoder.
 */
#include "site/TPasswordDecoder.h"

#include "platform/EInOutError.h"
#include "platform/Exception.h"

namespace qel {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Returns -1 rather than throwing, so that HexValue can report the whole digit string in its
// error.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One or two hexadecimal digits as a number, as the platform's number
// conversion reads "$" followed by them.
int HexValue(const std::string& digits) {
  int value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) throw plat::EConvertError("'$" + digits + "' is not a valid integer value");
    value = value * 16 + d;
  }
  return value;
}

// Only the low byte is used, so 0x1AB gives "AB"; the digits are always upper-case.
std::string Hex2(int value) { return {kHexDigits[(value >> 4) & 15], kHexDigits[value & 15]}; }

}  // namespace

TPasswordDecoder::TPasswordDecoder(std::string alphabet) : alphabet_(std::move(alphabet)) {
  if (alphabet_.size() != 32) {
    throw plat::Exception("The password alphabet must have 32 characters, not " +
                          std::to_string(alphabet_.size()));
  }
}

int TPasswordDecoder::AlphabetIndexOf(uint8_t key, char c) const {
  // Odd keys use characters 0-15 and even keys use characters 16-31.
  const std::size_t base = key % 2 == 0 ? 16 : 0;
  // Searching downward makes the last of two equal characters win.
  for (int i = 15; i >= 0; --i) {
    if (alphabet_[base + static_cast<std::size_t>(i)] == c) return i;
  }
  throw plat::Exception("Invalid Char");
}

char TPasswordDecoder::AlphabetCharAt(uint8_t key, int position) const {
  if (position < 0 || position > 15) {
    throw plat::Exception("Index Out of Bounds " + std::to_string(position));
  }
  return alphabet_[(key % 2 == 0 ? 16 : 0) + static_cast<std::size_t>(position)];
}

std::string TPasswordDecoder::DecodeStoredPassword(const std::string& text, bool isHex) const {
  if (text.empty()) return {};
  std::string h;
  if (isHex) {
    h = text;
  } else {
    for (char c : text) h += Hex2(static_cast<uint8_t>(c));
  }
  const std::size_t length = h.size();

  // The key's two digits hide at positions 4 and L (1-based) of a long text,
  // at 1 and L of a short one; the body is everything else.
  std::string body;
  uint8_t key;
  // For example, "123456789A" (length 10) gives the key digits h[3]='4' and h[9]='A', so the key
  // is 0x4A and the body is "123" + "56789".
  if (length >= 9) {
    key = static_cast<uint8_t>(HexValue({h[3], h[length - 1]}));
    body = h.substr(0, 3) + h.substr(4, length - 5);
  } else {
    key = static_cast<uint8_t>(HexValue({h[0], h[length - 1]}));
    // For a length of 1, both key digits are the same character and the body is empty.
    body = length > 2 ? h.substr(1, length - 2) : std::string();
  }

  // Undo the scrambling of positions; the 3rd and the (N-3)th characters were
  // left in place and give the shift.
  std::string work = body;
  const std::size_t n = body.size();
  // Bodies of six characters or fewer never touch the alphabet, so any 32-character alphabet
  // decodes them.
  if (n > 6) {
    const std::size_t m = n - 3;
    // Positions 3 and m are 1-based and are skipped below, so the encoder sees the same two
    // characters and derives the same shift.
    const int s = AlphabetIndexOf(key, body[2]) + AlphabetIndexOf(key, body[m - 1]);
    for (std::size_t i = 1; i <= n; ++i) {
      if (i == 3 || i == m) continue;
      int d = AlphabetIndexOf(key, body[i - 1]) -
              static_cast<int>((i * static_cast<std::size_t>(s)) % 16);
      // Wraps the difference of i*s (mod 16) back into 0-15.
      if (d < 0) d += 16;
      work[i - 1] = AlphabetCharAt(key, d);
    }
  }

  // Bytes come from the end of the work text, two digits at a time, each
  // less the counter times the key.
  std::string out;
  for (unsigned counter = 1; !work.empty(); ++counter) {
    // In an odd-length text, the first digit alone becomes the last byte.
    const std::size_t take = work.size() >= 2 ? 2 : 1;
    const std::size_t rest = work.size() - take;
    const int v =
        HexValue(take == 2 ? std::string{work[rest], work[rest + 1]} : std::string{work[rest]});
    work.resize(rest);
    // With "0A1B2C" and key 0x0C: "B2" - 12 gives 0xA6, then "A1" - 24 gives 0x89.
    const int e = static_cast<int>((counter * key) % 256);
    out.push_back(static_cast<char>(v < e ? v - e + 256 : v - e));
  }
  return out;
}

std::string TPasswordDecoder::EncodeStoredPassword(const std::string& password, uint8_t key) const {
  // Each half must hold each hex digit exactly once: the second find looks for a repeat inside the
  // same half.
  for (std::size_t half = 0; half < 32; half += 16) {
    for (const char* d = kHexDigits; *d != '\0'; ++d) {
      if (alphabet_.find(*d, half) >= half + 16 ||
          alphabet_.find(*d, alphabet_.find(*d, half) + 1) < half + 16) {
        throw plat::Exception(
            "Each half of the password alphabet must hold the digits 0-9 and A-F once each");
      }
    }
  }
  if (password.empty()) return {};

  std::string work;
  // Walks the password backwards because the decoder reads from the end; byte j gets j*key added,
  // mod 256.
  for (std::size_t j = password.size(); j >= 1; --j) {
    const int p = static_cast<uint8_t>(password[j - 1]);
    work += Hex2(static_cast<int>((p + j * key) % 256));
  }

  std::string body = work;
  const std::size_t n = work.size();
  if (n > 6) {
    const std::size_t m = n - 3;
    const int s = AlphabetIndexOf(key, work[2]) + AlphabetIndexOf(key, work[m - 1]);
    for (std::size_t i = 1; i <= n; ++i) {
      if (i == 3 || i == m) continue;
      const int d = AlphabetIndexOf(key, work[i - 1]);
      body[i - 1] =
          AlphabetCharAt(key, static_cast<int>((d + (i * static_cast<std::size_t>(s)) % 16) % 16));
    }
  }

  const std::string k = Hex2(key);
  // Tests the stored length (body plus two key digits) against the same limit of 9 that the
  // decoder uses.
  if (body.size() + 2 >= 9) return body.substr(0, 3) + k[0] + body.substr(3) + k[1];
  return k[0] + body + k[1];
}

}  // namespace qel
