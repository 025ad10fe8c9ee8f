/*
 * Checks TEngineFile's transfers and copy streams twice, once for files on disk and once in
 * memory, through a fixture that takes a bool parameter. The fixture's helpers create, read and
 * remove files only through the engine. The stream tests build and parse compressed streams
 * independently, with OpenSSL's MD5 and zlib, so the byte layout is held against outside code and
 * not only against the engine's own reader. The cases cover short reads, transforms, empty and
 * multi-chunk copies with progress, several files in one stream, streams written by other
 * programs, damaged streams and a failing compressor.
 */
#include "engine/files/TEngineFile.h"

#include <gtest/gtest.h>

#include "engine/files/TFileRegistry.h"
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/base/TDataEngine.h"
#include "engine/crypto/TMD5.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::TTempDir;

// The mark of a compressed stream, computed here without the engine.
std::string CompressedMark() {
  const char text[] = "VOREZI_COMP";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text, sizeof text - 1, digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Writes the lowest byte first, the order TEngineFile uses for its chunk length words.
std::string LittleEndian32(std::uint32_t value) {
  std::string bytes(4, 0);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string ZlibPack(const std::string& plain, int level) {
  // compressBound gives the most output compress2 can need, and the string is then cut to the size
  // actually written.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string packed(size, 0);
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(plain.data()),
                      static_cast<uLong>(plain.size()), level),
            Z_OK);
  packed.resize(size);
  return packed;
}

// Bytes that compress a little but not to nothing.
std::string SampleBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, 0);
  // Only eight different letters are used, so zlib shrinks the data but still produces real
  // chunks.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + random() % 8);
  return bytes;
}

class EngineFileTest : public ::testing::TestWithParam<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
  std::string Name(const std::string& file) const {
    // In-memory names get the "Memory/" prefix, while disk names are joined onto the temporary
    // folder.
    return InMemory() ? "Memory/" + file : dir_ / file;
  }
  // Deletes the file when it exists: a disk create never replaces one.
  void Remove(const std::string& file) {
    TEngineFile f(registry_);
    Prepare(f, file);
    if (f.Exists()) f.Delete();
  }
  // A file holding bytes, created through the engine.
  void Make(const std::string& file, const std::string& bytes) {
    Remove(file);
    TEngineFile f(registry_);
    Prepare(f, file);
    f.Create();
    f.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    f.Close();
  }
  void Prepare(TEngineFile& f, const std::string& file) {
    f.SetName(Name(file));
    f.SetInMemory(InMemory());
  }
  std::string Contents(const std::string& file) {
    TEngineFile f(registry_);
    Prepare(f, file);
    f.Open();
    // f closes when it leaves scope, after the read.
    std::string bytes(static_cast<std::size_t>(f.Size()), 0);
    f.ReadAt(0, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
  }
  // The bytes of a copy stream of file made at level.
  std::string StreamOf(const std::string& file, const std::string& copy, int level) {
    TEngineFile source(registry_);
    Prepare(source, file);
    source.Open();
    // Each test gets a new fixture, with its own folder and registry, so the copy name is free the
    // first time a test uses it.
    source.CopyToNewFile(Name(copy), level);
    return Contents(copy);
  }

  // Members are built in declaration order: registry_ is given engine_, declared before it, and is
  // destroyed before it.
  TTempDir dir_;
  TDataEngine engine_;
  TFileRegistry registry_{engine_};
};

TEST_P(EngineFileTest, ShortReadsRaise9217UnlessAllowed) {
  Make("a.dat", "0123456789");
  TEngineFile f(registry_);
  Prepare(f, "a.dat");
  f.Open();
  char buffer[8];
  // The file holds 10 bytes, so 8 from offset 2 fit, 8 from offset 6 yield only 4, and reading
  // from offset 20 yields nothing.
  EXPECT_EQ(f.ReadAt(2, buffer, 8), 8);
  EXPECT_EQ(EngineErrorOf([&] { f.ReadAt(6, buffer, 8); }), VOREZI_READERR);
  EXPECT_EQ(f.ReadAt(6, buffer, 8, true), 4);
  EXPECT_EQ(f.ReadAt(20, buffer, 8, true), 0);
  EXPECT_EQ(f.Size(), 10);
  f.TruncateAt(4);
  EXPECT_EQ(f.Size(), 4);
  // A seek to -1 from the start is expected to raise through Check.
  EXPECT_EQ(EngineErrorOf([&] { f.Seek(0, -1); }), VOREZI_OSUNKNOWN);
}

// A transform sees the file in the spans it asks for, whole units longer
// than a copy chunk among them, and its changes are what the copy holds;
// only the file's end cuts a span.
TEST_P(EngineFileTest, ATransformSeesWholeUnitsAndChangesTheCopy) {
  // A head of 300 bytes, then units of 70,000 bytes, the last one cut short.
  const std::int64_t head = 300, unit = 70000;
  // That is 300 + 3 * 70000 - 5 = 210295 bytes, so the last unit holds only 69995.
  const std::string bytes = SampleBytes(static_cast<std::size_t>(head + 3 * unit - 5), 7);
  Make("units.dat", bytes);
  const auto unitStart = [&](std::int64_t at) {
    return at == 0 || (at >= head && (at - head) % unit == 0);
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  TCopyTransform transform;
  // With most at 65528, no unit fits beside another, so this returns 300 at offset 0 and 70000
  // elsewhere. The copy then cuts the last span to the 69995 bytes left.
  transform.span = [&](std::int64_t offset, std::int64_t most) {
    EXPECT_TRUE(unitStart(offset)) << offset;
    const std::int64_t first = offset == 0 ? head : unit;
    std::int64_t span = first;
    while (span + unit <= most && offset + span >= head) span += unit;
    return span;
  };
  transform.apply = [&](std::int64_t offset, std::uint8_t* data, std::int64_t count) {
    seen.emplace_back(offset, count);
    // The XOR uses the offset passed in, and the check below uses the file index, so it passes
    // only if apply receives each span's true position in the file.
    for (std::int64_t i = 0; i < count; ++i)
      data[i] = static_cast<std::uint8_t>(data[i] ^ ((offset + i) % 251));
  };
  TEngineFile f(registry_);
  Prepare(f, "units.dat");
  f.Open();
  Remove("units.copy");
  // At level 0 the copy holds the transformed bytes just as they are.
  f.CopyToNewFile(Name("units.copy"), 0, {}, transform);
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
      {0, head}, {head, unit}, {head + unit, unit}, {head + 2 * unit, unit - 5}};
  EXPECT_EQ(seen, expected);
  std::string changed = bytes;
  for (std::size_t i = 0; i < changed.size(); ++i)
    changed[i] = static_cast<char>(changed[i] ^ (i % 251));
  EXPECT_EQ(Contents("units.copy"), changed);
}

TEST_P(EngineFileTest, ACompressedCopyOfAnEmptyFileIsTheMarkAndLevel) {
  Make("empty.dat", "");
  TEngineFile f(registry_);
  Prepare(f, "empty.dat");
  f.Open();
  f.CopyToNewFile(Name("raw.bak"), 0);
  f.CopyToNewFile(Name("packed.bak"), 6);
  EXPECT_EQ(Contents("raw.bak"), "");
  std::string packed = Contents("packed.bak");
  // The 17 bytes are the 16 mark bytes and one level byte; an empty file gives no chunks.
  ASSERT_EQ(packed.size(), 17u);
  TMD5Digest mark = TMD5::Digest("VOREZI_COMP");
  EXPECT_EQ(std::memcmp(packed.data(), mark.data(), 16), 0);
  EXPECT_EQ(packed[16], 6);
  TEngineFile restored(registry_);
  Prepare(restored, "restored.dat");
  // After the level byte nothing is left, so no chunk is read, no error is raised and the restored
  // file is empty.
  restored.RestoreFromStream(Name("packed.bak"));
  EXPECT_EQ(Contents("restored.dat"), "");
}

TEST_P(EngineFileTest, MultiChunkFilesSurviveACopyAtEveryLevel) {
  // That is 3 * 65528 + 123 = 196707 bytes, or four chunks.
  const std::string bytes = SampleBytes(3 * TEngineFile::kCopyChunk + 123, 1);
  Make("big.dat", bytes);
  TEngineFile f(registry_);
  Prepare(f, "big.dat");
  f.Open();
  for (int level : {0, 1, 9}) {
    std::vector<int> percents;
    TCopyProgress progress{[&](const std::string& name, int percent) {
                             EXPECT_EQ(name, Name("big.dat"));
                             percents.push_back(percent);
                           },
                           40};
    Remove("big.bak");
    Remove("back.dat");
    f.CopyToNewFile(Name("big.bak"), level, progress);
    // With step 40, the chunk ends give 33, 66, 99 and 100 percent. Only 66 moves at least 40 from
    // 0, 99 is too close to 66, and 100 comes from Finish.
    EXPECT_EQ(percents, (std::vector<int>{0, 66, 100})) << level;
    std::string stream = Contents("big.bak");
    if (level == 0) {
      EXPECT_EQ(stream, bytes);
    } else {
      // Even with its mark and length words, the compressed stream is shorter than the file.
      EXPECT_LT(stream.size(), bytes.size());
    }
    TEngineFile back(registry_);
    Prepare(back, "back.dat");
    back.RestoreFromStream(Name("big.bak"));
    EXPECT_EQ(Contents("back.dat"), bytes) << level;
  }
}

TEST_P(EngineFileTest, AStreamHoldsSeveralFilesBackToBack) {
  const std::string one = SampleBytes(TEngineFile::kCopyChunk + 5, 2);
  const std::string two = "second file";
  const std::string three = SampleBytes(1000, 3);
  Make("one.dat", one);
  Make("two.dat", two);
  Make("three.dat", three);
  TEngineFile stream(registry_);
  Prepare(stream, "backup.bak");
  stream.Create();
  std::vector<std::int64_t> sizes;
  // The middle file is raw and, at 11 bytes, shorter than the mark; it sits between two compressed
  // ones.
  int levels[] = {5, 0, 9};
  const char* names[] = {"one.dat", "two.dat", "three.dat"};
  for (int i = 0; i < 3; ++i) {
    TEngineFile source(registry_);
    Prepare(source, names[i]);
    source.Open();
    // Each return value is that file's exact stream length, the only way to find where the next
    // file starts.
    sizes.push_back(source.AppendToStream(stream, levels[i]));
  }
  // The stream is read back from its start.
  stream.Seek(0, 0);
  TEngineFile first(registry_), third(registry_);
  Prepare(first, "one.out");
  Prepare(third, "three.out");
  first.ExtractFromStream(stream, sizes[0]);
  // The second file is passed over without being read.
  first.SkipInStream(stream, sizes[1]);
  third.ExtractFromStream(stream, sizes[2]);
  EXPECT_EQ(Contents("one.out"), one);
  EXPECT_EQ(Contents("three.out"), three);
  // The three lengths together account for the whole stream.
  EXPECT_EQ(stream.Seek(1, 0), stream.Size());
}

// A compressed stream is the mark, the level byte and, per 65528-byte chunk
// of the file, a little-endian length and a complete zlib stream. Streams
// made elsewhere may end their chunks with a length below 1; whatever
// follows it within the counted bytes belongs to no file.
TEST_P(EngineFileTest, CompressedStreamsHaveTheChunkLayoutOtherProgramsUse) {
  const std::string bytes = SampleBytes(TEngineFile::kCopyChunk + 1000, 5);
  // The mark and the level byte 7 are built without the engine.
  const std::string head = CompressedMark() + '\x07';
  const std::string first = ZlibPack(bytes.substr(0, TEngineFile::kCopyChunk), 7);
  const std::string second = ZlibPack(bytes.substr(TEngineFile::kCopyChunk), 7);
  const std::string chunks = LittleEndian32(static_cast<std::uint32_t>(first.size())) + first +
                             LittleEndian32(static_cast<std::uint32_t>(second.size())) + second;
  struct Case {
    const char* what;
    std::string stream;
  } cases[] = {
      {"chunks up to the end", head + chunks},
      {"end mark", head + chunks + LittleEndian32(0)},
      {"end mark and a byte", head + chunks + LittleEndian32(0) + "x"},
      {"end mark and three bytes", head + chunks + LittleEndian32(0) + "xyz"},
      {"negative end mark and more", head + chunks + LittleEndian32(0xFFFFFFFFu) + "garbage"},
  };
  // The cases end differently. In one, nothing follows the last chunk. In the others, a length
  // word of 0, or FF FF FF FF read as -1, ends the chunks, and any bytes after it are skipped.
  // Because the count is the whole stream, the position must reach its end every time.
  for (const Case& c : cases) {
    Make("foreign.bak", c.stream);
    Remove("foreign.dat");
    TEngineFile stream(registry_);
    Prepare(stream, "foreign.bak");
    stream.Open();
    TEngineFile out(registry_);
    Prepare(out, "foreign.dat");
    out.ExtractFromStream(stream, stream.Size());
    EXPECT_EQ(Contents("foreign.dat"), bytes) << c.what;
    EXPECT_EQ(stream.Seek(1, 0), stream.Size()) << c.what;
  }

  // What the engine writes reads back chunk by chunk with zlib alone.
  Make("src.dat", bytes);
  const std::string ours = StreamOf("src.dat", "ours.bak", 3);
  ASSERT_GT(ours.size(), 17u);
  EXPECT_EQ(ours.substr(0, 16), CompressedMark());
  EXPECT_EQ(ours[16], 3);
  std::vector<std::size_t> plainSizes;
  std::string plain;
  // Parses the engine's stream with zlib alone. After the 17-byte head, each chunk is a
  // little-endian length followed by that many bytes of one complete zlib stream.
  for (std::size_t at = 17; at < ours.size();) {
    ASSERT_LE(at + 4, ours.size());
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(ours[at + i])) << (8 * i);
    }
    at += 4;
    ASSERT_LE(at + length, ours.size());
    std::string chunk(static_cast<std::size_t>(TEngineFile::kCopyChunk), 0);
    uLongf size = static_cast<uLongf>(chunk.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(chunk.data()), &size,
                         reinterpret_cast<const Bytef*>(ours.data() + at), length),
              Z_OK);
    plainSizes.push_back(size);
    plain.append(chunk.data(), size);
    at += length;
  }
  // The 66528 bytes split into a full 65528-byte chunk and a 1000-byte rest.
  EXPECT_EQ(plainSizes, (std::vector<std::size_t>{65528u, 1000u}));
  EXPECT_EQ(plain, bytes);
}

TEST_P(EngineFileTest, DamagedOrTruncatedStreamsFailCleanly) {
  // The 2 * 65528 bytes give a level-6 stream of two chunks.
  const std::string bytes = SampleBytes(2 * TEngineFile::kCopyChunk, 4);
  Make("src.dat", bytes);
  const std::string good = StreamOf("src.dat", "good.bak", 6);
  struct Case {
    const char* what;
    std::string stream;
    int code;
  } cases[] = {
      {"cut inside a chunk", good.substr(0, good.size() - 10), VOREZI_READERR},
      {"cut inside a length", good.substr(0, 19), VOREZI_READERR},
      {"mark without level", good.substr(0, 16), VOREZI_READERR},
      {"huge length", good.substr(0, 17) + std::string("\xff\xff\xff\x7f", 4) + "xx",
       VOREZI_READERR},
      {"garbage chunk", good.substr(0, 17) + std::string("\x08\x00\x00\x00", 4) + "garbage!",
       VOREZI_UNCOMPRESS},
      {"flipped bytes", good.substr(0, 40) + "\x01\x02\x03" + good.substr(43), VOREZI_UNCOMPRESS},
  };
  // Traced through ReadStream. Dropping 10 bytes leaves the last length word promising more than
  // remains. 19 bytes are the head and half a length word, and 16 bytes lack the level byte. A
  // length of 0x7FFFFFFF with 2 bytes after it is refused before anything is allocated. Eight
  // bytes that are not zlib data, and bytes 40 to 42 changed inside the first chunk's data (which
  // starts after the 17-byte head and the 4-byte length), fail in decompression.
  for (const Case& c : cases) {
    Make("bad.bak", c.stream);
    Remove("out.dat");
    TEngineFile target(registry_);
    Prepare(target, "out.dat");
    EXPECT_EQ(EngineErrorOf([&] { target.RestoreFromStream(Name("bad.bak")); }), c.code) << c.what;
    // ExtractFromStream created the target, so it also closed it on the way out.
    EXPECT_FALSE(target.IsOpen());
  }
}

TEST_P(EngineFileTest, AFailingCompressorLeavesTheTargetClosed) {
  Make("src.dat", "some bytes");
  TEngineFile src(registry_);
  Prepare(src, "src.dat");
  src.Open();
  // The hook throws, and the engine is expected to raise its compress error code instead.
  engine_.SetOnCompress([](TDataEngine&, const void*, std::int32_t, std::uint8_t,
                           std::vector<std::uint8_t>&) { throw std::runtime_error("full"); });
  int code = EngineErrorOf([&] { src.CopyToNewFile(Name("out.bak"), 5); });
  engine_.SetOnCompress({});
  EXPECT_EQ(code, VOREZI_COMPRESS);
  // The partial copy was closed: it can be opened exclusively and removed.
  TEngineFile out(registry_);
  Prepare(out, "out.bak");
  out.SetExclusive(true);
  out.Open();
  // The 17 bytes are the mark and level byte, written before the first chunk failed to compress.
  EXPECT_EQ(out.Size(), 17);
  out.Close();
  out.Delete();
}

// Test names end in OnDisk or InMemory, after the parameter.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, EngineFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InMemory" : "OnDisk"; });

}  // namespace
}  // namespace vorezi
