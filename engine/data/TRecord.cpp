/*
 * Maps the record layout onto a cached buffer and ties the buffer's disk transfers to the owning
 * data file's table cipher. On load, the base class fills the buffer and the copy is then
 * decrypted in memory. On store, the base class copies out and the written target is then
 * encrypted, so Data() itself stays plain.
 */
#include "engine/data/TRecord.h"

#include <cstring>

#include "engine/util/ByteOrder.h"
#include "engine/data/TDataFile.h"

namespace vorezi {

TRecord::TRecord(TDataFile& owner, std::size_t bytes) : TBuffer(owner, bytes), file_(owner) {}

void TRecord::LoadImage(const std::uint8_t* disk, std::size_t diskBytes) {
  TBuffer::LoadImage(disk, diskBytes);
  file_.DecryptTableBuffer(Data(), PageBytes());
}

void TRecord::StoreImage(std::uint8_t* target, std::size_t diskBytes) {
  TBuffer::StoreImage(target, diskBytes);
  file_.EncryptTableBuffer(target, diskBytes);
}

void TRecord::SetStatus(std::uint8_t status) {
  Data()[0] = status;
  MarkDirty();
}

std::uint32_t TRecord::NextFree() const { return Deleted() ? LoadU32LE(Data() + 1) : 0; }

void TRecord::SetNextFree(std::uint32_t next) {
  StoreU32LE(Data() + 1, next);
  MarkDirty();
}

// Unlike the other setters, this one does not mark the buffer dirty.
void TRecord::SetPhysicalNumber(std::uint32_t number) { StoreU32LE(Data() + 1, number); }

// RecordID sits at offset 5, after the status byte and the 4-byte link.
std::int32_t TRecord::RecordID() const { return static_cast<std::int32_t>(LoadU32LE(Data() + 5)); }

void TRecord::SetRecordID(std::int32_t id) {
  StoreU32LE(Data() + 5, static_cast<std::uint32_t>(id));
  MarkDirty();
}

void TRecord::SetRecordHash(const std::uint8_t hash[16]) {
  std::memcpy(Data() + 9, hash, 16);
  MarkDirty();
}

}  // namespace vorezi
