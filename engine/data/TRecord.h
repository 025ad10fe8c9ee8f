// One cached record of a data file. Its disk image is decrypted when it is
// loaded and encrypted when it is stored in an encrypted table; in memory the
// record is always plain. Layout: status (1 = deleted), a 4-byte link (the
// next free slot of a deleted record, the record's own number otherwise),
// RecordID, RecordHash, then the fields.
#pragma once

#include <cstdint>

#include "engine/cache/TBuffer.h"

namespace vorezi {

class TDataFile;

inline constexpr std::uint8_t kRecordStatusLive = 0;
inline constexpr std::uint8_t kRecordStatusDeleted = 1;

// Thread contract: used by one session's thread at a time.
class TRecord : public TBuffer {
 public:
  TRecord(TDataFile& owner, std::size_t bytes);

  void LoadImage(const std::uint8_t* disk, std::size_t diskBytes) override;
  void StoreImage(std::uint8_t* target, std::size_t diskBytes) override;

  std::uint8_t Status() const { return Data()[0]; }
  void SetStatus(std::uint8_t status);
  bool Deleted() const { return Status() == kRecordStatusDeleted; }
  // The link of a deleted record, else 0.
  std::uint32_t NextFree() const;
  void SetNextFree(std::uint32_t next);
  // Bytes 1..4 of a live record; not a change of the record's content.
  void SetPhysicalNumber(std::uint32_t number);
  std::int32_t RecordID() const;
  void SetRecordID(std::int32_t id);
  const std::uint8_t* RecordHash() const { return Data() + 9; }
  void SetRecordHash(const std::uint8_t hash[16]);

 private:
  TDataFile& file_;
};

}  // namespace vorezi
