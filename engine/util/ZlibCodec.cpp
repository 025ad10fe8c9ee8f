#include "engine/util/ZlibCodec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace vorezi {
namespace {

// zlib counts in 32-bit units; feed and drain it in pieces of at most this.
constexpr std::size_t kMaxChunk = UINT_MAX;

uInt Chunk(std::size_t n) { return static_cast<uInt>(std::min(n, kMaxChunk)); }

// Trims the output to what was produced, or releases it all on failure.
bool Finish(bool ok, std::size_t produced, std::vector<std::uint8_t>& out) {
  out.resize(ok ? produced : 0);
  out.shrink_to_fit();
  return ok;
}

}  // namespace

bool ZlibCompress(const void* data, std::size_t length, int level, std::vector<std::uint8_t>& out) {
  out.clear();
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return false;
  // Start with room for the whole result, so that the common case needs no
  // second buffer: the larger of the engine's traditional estimate and
  // zlib's own bound.
  const std::size_t estimate = (length + length / 10 + 267) & ~std::size_t(255);
  out.resize(std::max<std::size_t>(estimate, deflateBound(&z, static_cast<uLong>(length))));
  const auto* in = static_cast<const Bytef*>(data);
  std::size_t inLeft = length;
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (produced == out.size()) out.resize(out.size() + std::max<std::size_t>(256, out.size() / 2));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = Chunk(inLeft);
    z.next_out = out.data() + produced;
    z.avail_out = Chunk(out.size() - produced);
    const uInt availIn = z.avail_in, availOut = z.avail_out;
    rc = deflate(&z, z.avail_in == inLeft ? Z_FINISH : Z_NO_FLUSH);
    in += availIn - z.avail_in;
    inLeft -= availIn - z.avail_in;
    produced += availOut - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    if (availIn == z.avail_in && availOut == z.avail_out && availOut > 0) break;
  }
  deflateEnd(&z);
  return Finish(rc == Z_STREAM_END, produced, out);
}

bool ZlibDecompress(const void* data, std::size_t length, std::size_t maxOutput,
                    std::vector<std::uint8_t>& out) {
  out.clear();
  if (length == 0) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  // The first guess is the input size rounded up to 256 bytes; the buffer then
  // grows geometrically, so that a highly compressed value costs a few
  // reallocations instead of one per input-sized step.
  const std::size_t step = (length + 255) & ~std::size_t(255);
  out.resize(std::min(step, maxOutput));
  const auto* in = static_cast<const Bytef*>(data);
  std::size_t inLeft = length;
  std::size_t produced = 0;
  int rc = Z_OK;
  bool ok = false;
  Bytef spare = 0;  // zlib wants an output pointer even when there is no room
  for (;;) {
    if (produced == out.size() && out.size() < maxOutput) {
      out.resize(std::min(maxOutput, out.size() + std::max(step, out.size())));
    }
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = Chunk(inLeft);
    z.next_out = produced < out.size() ? out.data() + produced : &spare;
    z.avail_out = Chunk(out.size() - produced);
    const uInt availIn = z.avail_in, availOut = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    in += availIn - z.avail_in;
    inLeft -= availIn - z.avail_in;
    produced += availOut - z.avail_out;
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // damaged data, dictionary, memory
    // No progress: either the input ended mid-stream, or the output reached
    // its bound and the stream wants more.
    if (availIn == z.avail_in && availOut == z.avail_out) break;
  }
  inflateEnd(&z);
  return Finish(ok, produced, out);
}

}  // namespace vorezi
