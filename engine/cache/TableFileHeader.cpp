/*
 * Checks a table file's version and signature stamp, and moves the 512-byte header between memory
 * and offset 0 of the file, enciphered as one block when a cipher is given.
 */
#include "engine/cache/TableFileHeader.h"

#include <cstring>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cache/TBufferedFile.h"
#include "engine/crypto/TMD5.h"
#include "engine/util/ByteOrder.h"
#include "engine/util/Counter32.h"

namespace vorezi {

bool AcceptedSignatureDigest(const TDataEngine& engine, const std::uint8_t* digest) {
  const TMD5Digest defaultDigest = TMD5::Digest(kDefaultEngineSignature);
  // Both comparisons read the length of an MD5 digest, so `digest` must point to at least that
  // many bytes.
  return std::memcmp(digest, engine.SignatureDigest().data(), defaultDigest.size()) == 0 ||
         std::memcmp(digest, defaultDigest.data(), defaultDigest.size()) == 0;
}

std::uint16_t TableFileStampError(const TDataEngine& engine, std::uint8_t fileVersion,
                                  std::uint8_t expectedVersion, const std::uint8_t* digest) {
  if (fileVersion != expectedVersion) {
    // The digest counts only when the version matches: against an expected 6, a file stamped 5
    // gives VOREZI_OLDVERSION and one stamped 8 gives VOREZI_BADSIGNATURE.
    return fileVersion < 7 ? VOREZI_OLDVERSION : VOREZI_BADSIGNATURE;
  }
  return AcceptedSignatureDigest(engine, digest) ? 0 : VOREZI_BADSIGNATURE;
}

void ReadTableFileHeader(TBufferedFile& file, void* cipher, TTableFileHeader& header,
                         std::size_t modifiedAt) {
  // The header is read and deciphered into a local copy, so the caller's header is replaced only
  // after both steps return.
  TTableFileHeader image{};
  file.ReadAt(0, image.data(), kTableFileHeaderSize);
  if (cipher != nullptr) {
    file.Engine().DecryptBuffer(cipher, image.data(), static_cast<std::int32_t>(image.size()));
  }
  header = image;
  header[modifiedAt] = 0;
}

void WriteTableFileHeader(TBufferedFile& file, void* cipher, TTableFileHeader& header,
                          std::size_t modifiedAt, bool modified) {
  const auto changes = static_cast<std::int32_t>(LoadU32LE(&header[0]));
  StoreU32LE(&header[0], static_cast<std::uint32_t>(NextCounter(changes)));
  header[modifiedAt] = modified ? 1 : 0;
  // Only the copy is enciphered, so the header in memory stays plain for the next call.
  TTableFileHeader image = header;
  if (cipher != nullptr) {
    file.Engine().EncryptBuffer(cipher, image.data(), static_cast<std::int32_t>(image.size()));
  }
  file.WriteAt(0, image.data(), kTableFileHeaderSize);
  if (file.Table() != nullptr) file.Table()->MarkWritten();
  header[modifiedAt] = 0;
}

}  // namespace vorezi
