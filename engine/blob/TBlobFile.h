// The BLOB file of a table: a 512-byte header, then fixed-size blocks, each a
// block header and a payload. A BLOB value is a chain of blocks that all carry
// its identifier; the blocks no value uses form the free chain. The file
// reads, checks and writes the header, hands out and takes back blocks, walks
// and frees chains, and runs the header checks of the table's verify and
// repair operation. The offsets are those of BlobLayout.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/blob/BlobLayout.h"
#include "engine/blob/TBlock.h"
#include "engine/cache/TBufferedFile.h"
#include "engine/util/TTableRestart.h"

namespace vorezi {

class TCheckReport;

// Thread contract: used by one session's thread at a time.
class TBlobFile : public TBufferedFile {
 public:
  TBlobFile(TTableCacheHooks* table, TFileRegistry& registry);
  ~TBlobFile() override;

  // ---- Table parameters, set before the file is opened or created --------
  // The BLOB block size of the data file's header. Opening refuses one outside
  // 64..65536 with 8961 VOREZI_HEADERCORRUPT, creating with
  // 9498 VOREZI_BLOBLIMIT.
  void SetBlockSize(std::uint32_t blockSize) { blockSize_ = blockSize; }
  std::uint32_t BlockSize() const { return blockSize_; }
  std::size_t Payload() const { return blob_layout::Payload(blockSize_); }
  // The cipher context of an encrypted table; null for a plain table.
  void SetCipher(void* context) { cipher_ = context; }
  void* Cipher() const { return cipher_; }

  // ---- Open, create, empty -------------------------------------------------
  // Opens the file and reads and validates the header: version 6 only
  // (12035 VOREZI_OLDVERSION below 7, else 12036 VOREZI_BADSIGNATURE), the
  // signature digest the engine's or the default signature's
  // (12036 VOREZI_BADSIGNATURE), a NextBlockNumber of at least 1
  // (8961 VOREZI_HEADERCORRUPT).
  void OpenBlobFile();
  // Creates the file with a fresh header, which is written. With
  // mustNotExist an entry of that name fails instead of being reused.
  void CreateBlobFile(bool mustNotExist = false);
  // Cuts the file after the header and resets it to an empty file; the change
  // counter runs on.
  void EmptyBlobFile();

  // ---- Header ---------------------------------------------------------------
  void ReadHeader() override;
  void WriteHeader(bool force) override;
  void MarkHeaderModified() override { headerModified_ = true; }
  bool HeaderModified() const { return headerModified_; }
  bool HeaderChanged() override;

  std::int32_t ChangeCount() const;
  std::uint8_t FileVersion() const { return header_[blob_layout::kFileVersionAt]; }
  const std::uint8_t* SignatureDigest() const { return &header_[blob_layout::kSignatureDigestAt]; }
  std::uint32_t FirstFreeBlock() const;
  void SetFirstFreeBlock(std::uint32_t block);
  std::uint32_t NextBlockNumber() const;
  // Blocks the header counts: NextBlockNumber - 1.
  std::uint32_t BlockCount() const;
  // The block the next allocation takes: the head of the free chain, else a
  // new block at the end.
  std::uint32_t AllocationCandidate() const;
  // Whether n is the number of a block of the file (1..BlockCount).
  bool ValidBlockNumber(std::uint32_t n) const { return n >= 1 && n <= BlockCount(); }
  // Whole blocks the file holds on disk (fewer than BlockCount while blocks
  // appended in a transaction are still only in the cache).
  std::int64_t BlocksOnDisk();
  // The blocks a check walks: those the header counts that the file holds.
  // A verify that leaves a damaged count as it is must not size its tables
  // or loops by that count (a count of 2^32 on a small file).
  std::uint32_t CheckedBlockCount();

  // ---- Blocks -----------------------------------------------------------------
  // A block of the file, pinned; any number outside 1..BlockCount raises
  // 8963 VOREZI_MEMOCORRUPT. `source` tells how many blocks from this one on
  // the reader wants next (null: this one only). Throws TTableRestart when the
  // table found itself changed by another program.
  TBlock* GetBlock(std::uint32_t block, TReadAheadSource* source = nullptr);
  // Takes a block (free chain first, else a new one at the end, after the
  // size check: 9479 VOREZI_TABLEFULL), empty and pinned.
  TBlock* AllocateBlock();
  // Empties a pinned block and pushes it on the free chain; the caller still
  // releases it.
  void FreeBlock(TBlock* block);
  // The blocks of the chain that starts at `first` and belongs to `blobId`, in
  // chain order, up to the block whose NextBlock is 0. A block outside the
  // file, one that carries another identifier, or one met twice raises
  // 8963 VOREZI_MEMOCORRUPT; nothing changes.
  std::vector<std::uint32_t> ChainOf(std::uint32_t first, std::int32_t blobId);
  // Puts every block of the chain on the free chain, after ChainOf has
  // checked it whole.
  void FreeChain(std::uint32_t first, std::int32_t blobId);

  // ---- Checks --------------------------------------------------------------------
  // The open-time check: a FirstFreeBlock that is not 0 or a block of the
  // file, or a header that counts blocks the file does not hold, raises
  // 8961 VOREZI_HEADERCORRUPT.
  void CheckHeader() override;
  // The repair check of the header against the file's size. Every fault is
  // one message to progress; with verifyOnly nothing changes, else each fault
  // is fixed (", error fixed"). Returns whether the file was free of faults.
  bool VerifyFile(const TVerifyCallback& progress, bool verifyOnly) override;

  // The check of one record's BLOB chain in the table's verify and repair
  // operation. Each fault is reported as its text, the physical record
  // number and " (logical record ID of " + recordId + ")"; a repair run fixes
  // it: a first block that is no block of this BLOB, or a length of 0 or
  // less, drops the chain (with adoptIds a first block of another identifier
  // takes the slot's instead); a wrong UsedBytes, a link outside the file or
  // into another BLOB, or one back into the chain cuts the chain there; a
  // TotalLength that differs from the bytes the chain holds is set to them.
  // Repair also links each block back to its predecessor. Returns the slot's
  // first block after the check (0 when the chain was dropped).
  std::uint32_t CheckChain(TCheckReport& report, std::uint32_t firstBlock, std::int32_t blobId,
                           std::uint32_t physicalRecord, std::int32_t recordId, bool adoptIds);

  // The check of the free chain after every record's chain was checked:
  // `used` holds each block that a value's chain owns. The free chain must
  // hold every other block of the file once and no block in use; otherwise
  // "Invalid free BLOB block chain" is reported, and a repair run links
  // every unused block into a new chain in ascending order (emptied, as
  // freed blocks are). Returns whether the chain was sound.
  bool CheckFreeChain(TCheckReport& report, const std::vector<bool>& used);

  // Encryption of a disk image in an encrypted table (no-op otherwise).
  void EncipherImage(std::uint8_t* image, std::size_t bytes) const;
  void DecipherImage(std::uint8_t* image, std::size_t bytes) const;

  // Raises an error with the table name.
  [[noreturn]] void RaiseBlobError(std::uint16_t code) const;

  // ---- What the page cache asks -------------------------------------------
  std::unique_ptr<TBuffer> NewBuffer() override;
  std::uint16_t CorruptErrorCode() const override;
  void IncPageCount() override;
  std::size_t CacheLimit() override;
  std::int64_t PageBytesOnDisk() override { return blockSize_; }
  std::int64_t PageBytesInMemory() override { return static_cast<std::int64_t>(Payload()); }
  std::int64_t FirstPageOffset() override { return blob_layout::kHeaderSize; }
  std::uint32_t PageSlots() override { return BlockCount(); }
  std::int32_t HeaderChangeCount() override { return ChangeCount(); }
  std::size_t RecentSearchDepth() override { return 4; }
  std::size_t GrowthStep() override { return 32; }

 private:
  void SetU32(std::size_t at, std::uint32_t v);
  void ResetHeader(std::int32_t changeCount);

  std::uint32_t blockSize_ = 512;
  void* cipher_ = nullptr;
  std::array<std::uint8_t, blob_layout::kHeaderSize> header_{};
  bool headerModified_ = false;
};

}  // namespace vorezi
