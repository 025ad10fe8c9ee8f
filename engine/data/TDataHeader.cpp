/*
 * Reads and writes header fields at their fixed offsets in the 512-byte image, little-endian, and
 * maps data file format versions to release names.
 */
#include "engine/data/TDataHeader.h"

#include <algorithm>
#include <cstring>

#include "engine/util/ByteOrder.h"

namespace vorezi {

std::uint16_t TDataHeader::GetU16(std::size_t at) const { return LoadU16LE(&image_[at]); }
std::uint32_t TDataHeader::GetU32(std::size_t at) const { return LoadU32LE(&image_[at]); }
void TDataHeader::PutU16(std::size_t at, std::uint16_t v) { StoreU16LE(&image_[at], v); }
void TDataHeader::PutU32(std::size_t at, std::uint32_t v) { StoreU32LE(&image_[at], v); }

void TDataHeader::SetSignatureDigest(const std::uint8_t digest[16]) {
  std::memcpy(&image_[9], digest, 16);
}

double TDataHeader::LastUpdated() const { return LoadDoubleLE(&image_[63]); }
void TDataHeader::SetLastUpdated(double v) { StoreDoubleLE(&image_[63], v); }

std::string TDataHeader::Description() const {
  // A damaged length byte above 100 is clamped, so the read never leaves the 100-byte text area
  // that starts at 72.
  std::size_t length = std::min<std::size_t>(image_[71], kMaxDescriptionLength);
  return std::string(reinterpret_cast<const char*>(&image_[72]), length);
}

void TDataHeader::SetDescription(std::string_view text) {
  text = text.substr(0, kMaxDescriptionLength);
  // The length byte and all 100 text bytes are zeroed first, so no tail of a longer earlier
  // description survives.
  std::memset(&image_[71], 0, kMaxDescriptionLength + 1);
  image_[71] = static_cast<std::uint8_t>(text.size());
  std::memcpy(&image_[72], text.data(), text.size());
}

void TDataHeader::SetPasswordCheck(const std::uint8_t check[16]) {
  std::memcpy(&image_[173], check, 16);
}

std::string FileVersionName(std::uint8_t version) {
  static const char* const kNames[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // Indexed by format version: 6 gives "4.00", and 7 or above gives an empty name.
  return version < std::size(kNames) ? kNames[version] : "";
}

}  // namespace vorezi
