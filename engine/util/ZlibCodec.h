// Complete zlib streams (header and checksum) for BLOB values and file copies:
// the engine's built-in compression and decompression routines.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorezi {

// Largest value the engine can hold, and so the default bound on what a
// decompression may produce.
inline constexpr std::size_t kMaxEngineBytes = 2147483647;

// Compresses `length` bytes at `level` (0..9) into `out`. False on any zlib
// failure (an invalid level among them); `out` is then empty.
bool ZlibCompress(const void* data, std::size_t length, int level, std::vector<std::uint8_t>& out);

// Decompresses one complete zlib stream into `out`, producing at most
// `maxOutput` bytes. False when the input is empty, damaged or cut short, or
// would expand beyond `maxOutput`; `out` is then empty. Bytes after the end
// of the stream are ignored.
bool ZlibDecompress(const void* data, std::size_t length, std::size_t maxOutput,
                    std::vector<std::uint8_t>& out);

}  // namespace vorezi
