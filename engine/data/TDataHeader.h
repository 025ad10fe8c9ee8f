// The 512-byte header at the start of a table data file. The image is kept
// byte for byte as read so that bytes this engine does not interpret (the
// reserved area, bytes other programs may use) survive a rewrite unchanged;
// every field is read and written at its fixed offset, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorezi {

inline constexpr std::size_t kDataHeaderSize = 512;
inline constexpr std::uint8_t kDataFileVersion = 6;
inline constexpr std::uint16_t kMaxFieldCount = 1024;
inline constexpr std::uint16_t kMaxBlobFieldCount = 128;
inline constexpr std::size_t kMaxDescriptionLength = 100;
// The index file's page sizes that the header's IndexPageSize may give.
inline constexpr std::uint32_t kMinIndexPageSize = 1024;
inline constexpr std::uint32_t kMaxIndexPageSize = 16384;

// LastUpdated is stored as a day count from 1899-12-30 less this amount;
// readers add it back.
inline constexpr double kLastUpdatedBias = 693594.0;

// Thread contract: a plain value; copies are independent and one object is used
// by one thread at a time.
class TDataHeader {
 public:
  using Image = std::array<std::uint8_t, kDataHeaderSize>;

  TDataHeader() { image_.fill(0); }
  explicit TDataHeader(const Image& image) : image_(image) {}

  const Image& Bytes() const { return image_; }
  Image& Bytes() { return image_; }
  void Clear() { image_.fill(0); }

  std::int32_t ChangeCount() const { return GetI32(0); }
  void SetChangeCount(std::int32_t v) { PutI32(0, v); }
  std::uint8_t FileVersion() const { return image_[8]; }
  void SetFileVersion(std::uint8_t v) { image_[8] = v; }
  const std::uint8_t* SignatureDigest() const { return &image_[9]; }
  void SetSignatureDigest(const std::uint8_t digest[16]);
  std::uint32_t FirstFreeRecord() const { return GetU32(25); }
  void SetFirstFreeRecord(std::uint32_t v) { PutU32(25, v); }
  std::uint32_t NextRecordNumber() const { return GetU32(29); }
  void SetNextRecordNumber(std::uint32_t v) { PutU32(29, v); }
  std::int32_t LastRecordID() const { return GetI32(33); }
  void SetLastRecordID(std::int32_t v) { PutI32(33, v); }
  std::int32_t LastAutoIncValue() const { return GetI32(37); }
  void SetLastAutoIncValue(std::int32_t v) { PutI32(37, v); }
  std::uint32_t LiveRecordCount() const { return GetU32(41); }
  void SetLiveRecordCount(std::uint32_t v) { PutU32(41, v); }
  std::uint16_t RecordSize() const { return GetU16(45); }
  void SetRecordSize(std::uint16_t v) { PutU16(45, v); }
  std::uint16_t FieldCount() const { return GetU16(47); }
  void SetFieldCount(std::uint16_t v) { PutU16(47, v); }
  std::uint16_t BlobFieldCount() const { return GetU16(49); }
  void SetBlobFieldCount(std::uint16_t v) { PutU16(49, v); }
  std::uint32_t BlobBlockSize() const { return GetU32(51); }
  void SetBlobBlockSize(std::uint32_t v) { PutU32(51, v); }
  std::int32_t LastBlobID() const { return GetI32(55); }
  void SetLastBlobID(std::int32_t v) { PutI32(55, v); }
  std::uint32_t IndexPageSize() const { return GetU32(59); }
  void SetIndexPageSize(std::uint32_t v) { PutU32(59, v); }
  // The stored value (day count since 1899-12-30 minus 693594.0).
  double LastUpdated() const;
  void SetLastUpdated(double v);
  std::string Description() const;
  void SetDescription(std::string_view text);  // cut to 100 characters
  bool Encrypted() const { return image_[172] == 1; }
  void SetEncrypted(bool v) { image_[172] = v ? 1 : 0; }
  const std::uint8_t* PasswordCheck() const { return &image_[173]; }
  void SetPasswordCheck(const std::uint8_t check[16]);
  std::uint32_t LocaleID() const { return GetU32(189); }
  void SetLocaleID(std::uint32_t v) { PutU32(189, v); }
  std::uint16_t UserMajorVersion() const { return GetU16(193); }
  void SetUserMajorVersion(std::uint16_t v) { PutU16(193, v); }
  std::uint16_t UserMinorVersion() const { return GetU16(195); }
  void SetUserMinorVersion(std::uint16_t v) { PutU16(195, v); }
  // In-memory modified flag; its byte on disk has no meaning to readers.
  bool Modified() const { return image_[197] != 0; }
  void SetModified(bool v) { image_[197] = v ? 1 : 0; }

 private:
  std::uint16_t GetU16(std::size_t at) const;
  std::uint32_t GetU32(std::size_t at) const;
  std::int32_t GetI32(std::size_t at) const { return static_cast<std::int32_t>(GetU32(at)); }
  void PutU16(std::size_t at, std::uint16_t v);
  void PutU32(std::size_t at, std::uint32_t v);
  void PutI32(std::size_t at, std::int32_t v) { PutU32(at, static_cast<std::uint32_t>(v)); }

  Image image_;
};

// Engine version names of the data file format versions, for messages that
// name the release a table belongs to ("4.00" for version 6); empty for an
// unknown version.
std::string FileVersionName(std::uint8_t version);

}  // namespace vorezi
