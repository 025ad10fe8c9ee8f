// The 512-byte header every table file begins with, as far as the kinds
// share it: the change counter at offset 0 and the stamp, the format version
// at 8 and the MD5 digest of the engine signature the file was created under
// at 9. The data, index and BLOB files check the stamp alike when they are
// opened; the index and BLOB files also read and write their headers alike,
// as one enciphered unit with an in-memory modified flag stored beside it.
//
// Thread contract: the stamp functions are pure functions of the engine's
// signature; the header transfers run on the thread that uses the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorezi {

class TBufferedFile;
class TDataEngine;

inline constexpr std::size_t kTableFileHeaderSize = 512;
using TTableFileHeader = std::array<std::uint8_t, kTableFileHeaderSize>;

// Reads the header from offset 0, deciphered with `cipher` (null: plain);
// the modified flag at `modifiedAt` means nothing to a reader and is 0.
void ReadTableFileHeader(TBufferedFile& file, void* cipher, TTableFileHeader& header,
                         std::size_t modifiedAt);
// Advances the change counter (wrapping from 2,147,483,647 to 1), stores the
// modified flag at `modifiedAt` and writes the header, enciphered, at offset
// 0; tells the table that it wrote. The flag is 0 again in memory.
void WriteTableFileHeader(TBufferedFile& file, void* cipher, TTableFileHeader& header,
                          std::size_t modifiedAt, bool modified);

// Whether a file stamped with this digest opens: the engine's current
// signature's, or the default signature's, which opens under any signature.
bool AcceptedSignatureDigest(const TDataEngine& engine, const std::uint8_t* digest);

// The engine error for a stamp that does not open, 0 for one that does: a
// version other than the file kind's (6 for every kind) is
// 12035 VOREZI_OLDVERSION below 7 and 12036 VOREZI_BADSIGNATURE from 7 on; a
// digest not accepted is 12036.
std::uint16_t TableFileStampError(const TDataEngine& engine, std::uint8_t fileVersion,
                                  std::uint8_t expectedVersion, const std::uint8_t* digest);

}  // namespace vorezi
