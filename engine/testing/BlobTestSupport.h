// Test support for the BLOB layer: a scratch BLOB file made by the engine,
// and a second, independent reading and writing of the BLOB file format for
// files built by hand and for checking the files the engine writes. The
// hand-made side uses only the offsets of BlobLayout.h, OpenSSL's Blowfish
// and zlib, never the engine's own code.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/blob/BlobLayout.h"
#include "engine/blob/TBlobFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/OpenSSLBlowfish.h"

namespace vorezi::testing {

using TBlobBytes = std::vector<std::uint8_t>;

// The 16-byte key both the engine's cipher and the reference cipher are set
// up with in these tests.
inline constexpr char kBlobTestKey[] = "BLOB test key 16";
inline constexpr int kBlobTestKeyBytes = 16;

// A BLOB file in a scratch folder: created fresh by the engine, or opened
// by it over given bytes (a file built by hand); plain, or enciphered with
// the test key.
class TScratchBlobFile {
 public:
  TScratchBlobFile(std::uint32_t blockSize, bool encrypted = false) : file_(nullptr, registry_) {
    SetUp(blockSize, encrypted);
    file_.CreateBlobFile();
  }
  TScratchBlobFile(const std::string& bytes, std::uint32_t blockSize, bool encrypted = false)
      : file_(nullptr, registry_) {
    WriteBytes(Path(), bytes);
    SetUp(blockSize, encrypted);
    file_.OpenBlobFile();
  }
  ~TScratchBlobFile() {
    if (file_.IsOpen()) file_.Close();
  }
  TBlobFile& File() { return file_; }
  TDataEngine& Engine() { return engine_; }
  std::string Path() const { return dir_ / "table.blb"; }
  // Writes everything; the next access reads from disk.
  void FlushAndDrop() {
    file_.FlushDirty(true);
    file_.WriteHeader(false);
    file_.DropAll();
  }
  // The file's bytes once everything is written.
  std::string Flushed() {
    FlushAndDrop();
    return ReadBytes(Path());
  }
  void Reopen() {
    FlushAndDrop();
    file_.Close();
    file_.OpenBlobFile();
  }

 private:
  void SetUp(std::uint32_t blockSize, bool encrypted) {
    if (encrypted) {
      context_ = engine_.CryptoInit(kBlobTestKey, kBlobTestKeyBytes);
      file_.SetCipher(context_.Data());
    }
    file_.SetBlockSize(blockSize);
    file_.SetName(Path());
  }

  TTempDir dir_;
  TDataEngine engine_;
  TFileRegistry registry_{engine_};
  TCryptoContext context_;
  TBlobFile file_;
};

inline std::uint32_t HandU32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void HandPutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A complete zlib stream of `value`, made by zlib itself.
inline TBlobBytes ZlibStream(const TBlobBytes& value, int level) {
  uLongf size = compressBound(static_cast<uLong>(value.size()));
  TBlobBytes out(size);
  if (compress2(out.data(), &size, value.data(), static_cast<uLong>(value.size()), level) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

// The value a zlib stream holds (empty when it is not a sound stream).
inline TBlobBytes ZlibValue(const TBlobBytes& stream, std::size_t valueBytes) {
  TBlobBytes out(valueBytes);
  uLongf size = static_cast<uLongf>(valueBytes);
  if (uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

// A BLOB file laid out block by block from the format's tables.
class THandBlobFile {
 public:
  // A file stamped with the digest of the engine's default signature.
  explicit THandBlobFile(std::uint32_t blockSize) : blockSize_(blockSize) {
    using namespace blob_layout;
    header_.assign(kHeaderSize, 0);
    HandPutU32(&header_[kChangeCountAt], 5);
    header_[kFileVersionAt] = kFileVersion;
    unsigned int length = 0;
    EVP_Digest(kDefaultEngineSignature.data(), kDefaultEngineSignature.size(),
               &header_[kSignatureDigestAt], &length, EVP_md5(), nullptr);
  }
  std::size_t Payload() const { return blockSize_ - blob_layout::kBlockHeaderSize; }

  // Appends the chain of stored bytes `stored` under `blobId` on new blocks at
  // the end of the file; returns its first block.
  std::uint32_t AddChain(const TBlobBytes& stored, std::int32_t blobId) {
    using namespace blob_layout;
    const std::uint32_t first = static_cast<std::uint32_t>(blocks_.size()) + 1;
    const std::size_t count = (stored.size() + Payload() - 1) / Payload();
    for (std::size_t i = 0; i < count; ++i) {
      TBlobBytes block(blockSize_, 0);
      const std::uint32_t n = first + static_cast<std::uint32_t>(i);
      const std::size_t take = std::min(Payload(), stored.size() - i * Payload());
      HandPutU32(&block[kPriorBlockAt], i == 0 ? 0 : n - 1);
      HandPutU32(&block[kNextBlockAt], i + 1 < count ? n + 1 : 0);
      block[kUsedBytesAt] = static_cast<std::uint8_t>(take);
      block[kUsedBytesAt + 1] = static_cast<std::uint8_t>(take >> 8);
      HandPutU32(&block[kBlobIdAt], static_cast<std::uint32_t>(blobId));
      HandPutU32(&block[kTotalLengthAt], i == 0 ? static_cast<std::uint32_t>(stored.size()) : 0);
      std::memcpy(&block[kBlockHeaderSize], stored.data() + i * Payload(), take);
      blocks_.push_back(block);
    }
    return first;
  }
  // Appends a free block that leads to `next`.
  std::uint32_t AddFreeBlock(std::uint32_t next) {
    TBlobBytes block(blockSize_, 0);
    HandPutU32(&block[blob_layout::kNextBlockAt], next);
    blocks_.push_back(block);
    return static_cast<std::uint32_t>(blocks_.size());
  }
  void SetFirstFreeBlock(std::uint32_t block) {
    HandPutU32(&header_[blob_layout::kFirstFreeBlockAt], block);
  }
  // Direct access to a block's bytes (damage, links).
  TBlobBytes& Block(std::uint32_t n) { return blocks_[n - 1]; }

  // The file's bytes; with a cipher, the header and every block enciphered
  // as units, each from the zero vector.
  std::string Bytes(bool encrypted,
                    const std::string& key = std::string(kBlobTestKey, kBlobTestKeyBytes)) const {
    TBlobBytes header = header_;
    HandPutU32(&header[blob_layout::kNextBlockNumberAt],
               static_cast<std::uint32_t>(blocks_.size()) + 1);
    std::optional<reference::OpenSSLBlowfish> cipher;
    if (encrypted) cipher.emplace("BF-CBC", key.data(), static_cast<int>(key.size()), true);
    std::string out;
    auto append = [&](TBlobBytes unit) {
      if (cipher) cipher->Run(unit.data(), static_cast<int>(unit.size() / 8 * 8));
      out.append(reinterpret_cast<const char*>(unit.data()), unit.size());
    };
    append(header);
    for (const TBlobBytes& b : blocks_) append(b);
    return out;
  }

 private:
  std::uint32_t blockSize_;
  TBlobBytes header_;
  std::vector<TBlobBytes> blocks_;
};

// What a hand reading of a BLOB file finds: every break of the format's
// rules, and the stored bytes of each chain asked for.
struct TBlobFileReading {
  std::vector<std::string> faults;
  std::map<std::uint32_t, TBlobBytes> stored;  // by first block
  std::vector<std::uint32_t> freeChain;
  std::uint32_t nextBlockNumber = 0;
  std::int32_t changeCount = 0;
};

// Reads a BLOB file by the format's tables: header, free chain and the
// chains of the given (first block, BlobID) slots. Every block of the file
// must be on exactly one of those chains or on the free chain.
// `key` is the Blowfish key of an encrypted file (a table's: the MD5 digest
// of its password).
inline TBlobFileReading ReadBlobFileByHand(
    const std::string& fileBytes, std::uint32_t blockSize,
    const std::vector<std::pair<std::uint32_t, std::int32_t>>& slots, bool encrypted,
    const std::string& key = std::string(kBlobTestKey, kBlobTestKeyBytes)) {
  using namespace blob_layout;
  TBlobFileReading r;
  auto fault = [&](const std::string& text) { r.faults.push_back(text); };
  if (fileBytes.size() < kHeaderSize) {
    fault("no header");
    return r;
  }
  std::optional<reference::OpenSSLBlowfish> cipher;
  if (encrypted) cipher.emplace("BF-CBC", key.data(), static_cast<int>(key.size()), false);
  auto unit = [&](std::size_t offset, std::size_t bytes) {
    TBlobBytes u(fileBytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 fileBytes.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
    if (cipher) cipher->Run(u.data(), static_cast<int>(u.size() / 8 * 8));
    return u;
  };
  const TBlobBytes header = unit(0, kHeaderSize);
  r.changeCount = static_cast<std::int32_t>(HandU32(&header[kChangeCountAt]));
  r.nextBlockNumber = HandU32(&header[kNextBlockNumberAt]);
  if (header[kFileVersionAt] != kFileVersion) fault("version");
  for (std::size_t i = 4; i < 8; ++i) {
    if (header[i] != 0) fault("reserved header bytes 4..7");
  }
  for (std::size_t i = kHeaderModifiedAt + 1; i < kHeaderSize; ++i) {
    if (header[i] != 0) {
      fault("reserved header bytes 34..511");
      break;
    }
  }
  if ((fileBytes.size() - kHeaderSize) % blockSize != 0) fault("partial block");
  const std::uint32_t blocks =
      static_cast<std::uint32_t>((fileBytes.size() - kHeaderSize) / blockSize);
  if (r.nextBlockNumber != blocks + 1) fault("NextBlockNumber");
  const std::size_t payload = blockSize - kBlockHeaderSize;
  auto block = [&](std::uint32_t n) {
    return unit(kHeaderSize + (n - 1) * std::size_t{blockSize}, blockSize);
  };
  std::set<std::uint32_t> owned;
  auto claim = [&](std::uint32_t n) {
    if (n < 1 || n > blocks) {
      fault("block number " + std::to_string(n) + " outside the file");
      return false;
    }
    if (!owned.insert(n).second) {
      fault("block " + std::to_string(n) + " on two chains");
      return false;
    }
    return true;
  };
  for (std::uint32_t n = HandU32(&header[kFirstFreeBlockAt]); n != 0;) {
    if (!claim(n)) break;
    r.freeChain.push_back(n);
    n = HandU32(&block(n)[kNextBlockAt]);
  }
  for (const auto& [first, blobId] : slots) {
    TBlobBytes stored;
    std::uint32_t total = 0;
    std::uint32_t prior = 0;
    for (std::uint32_t n = first; n != 0;) {
      if (!claim(n)) break;
      const TBlobBytes b = block(n);
      if (n == first)
        total = HandU32(&b[kTotalLengthAt]);
      else if (HandU32(&b[kTotalLengthAt]) != 0)
        fault("TotalLength in a later block");
      if (HandU32(&b[kPriorBlockAt]) != prior) fault("PriorBlock of block " + std::to_string(n));
      if (static_cast<std::int32_t>(HandU32(&b[kBlobIdAt])) != blobId) fault("BlobID");
      const std::size_t used = b[kUsedBytesAt] | (b[kUsedBytesAt + 1] << 8);
      const std::size_t expected =
          std::min<std::size_t>(payload, total - std::min<std::size_t>(total, stored.size()));
      if (used != expected) fault("UsedBytes of block " + std::to_string(n));
      stored.insert(
          stored.end(), b.begin() + kBlockHeaderSize,
          b.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize + std::min(used, payload)));
      prior = n;
      n = HandU32(&b[kNextBlockAt]);
    }
    if (stored.size() != total) fault("chain length differs from TotalLength");
    r.stored[first] = stored;
  }
  if (owned.size() != blocks) fault("blocks on no chain");
  return r;
}

}  // namespace vorezi::testing
