// The index file of a table: a 512-byte header, 32 index definition slots of
// 768 bytes, then the pages of one B+-tree per index. It reads, checks and
// writes the header and the definitions, hands out and takes back pages (the
// free-page chain), keeps the full-text index's text parameters, and runs the
// checks of the table's verify and repair operation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cache/TBufferedFile.h"
#include "engine/data/TDataHeader.h"
#include "engine/data/TFieldDescriptor.h"
#include "engine/index/TIndexDefinition.h"
#include "engine/index/TPage.h"
#include "engine/index/TTextParameters.h"

namespace vorezi {

inline constexpr std::size_t kIndexHeaderSize = 512;
inline constexpr std::size_t kIndexDefinitionsSize = kIndexSlotCount * kIndexDefinitionSize;
inline constexpr std::int64_t kIndexFirstPageOffset = kIndexHeaderSize + kIndexDefinitionsSize;
inline constexpr std::uint8_t kIndexFileVersion = 6;

// Thread contract: used by one session's thread at a time.
class TIndexFile : public TBufferedFile {
 public:
  TIndexFile(TTableCacheHooks* table, TFileRegistry& registry);
  ~TIndexFile() override;

  // ---- Table parameters, set before the file is opened or created --------
  // The table's index page size (data file header).
  // The page size the data file's header gives; opening refuses one outside
  // kMinIndexPageSize..kMaxIndexPageSize with 8961 VOREZI_HEADERCORRUPT,
  // creating with 9487 VOREZI_INDEXLIMIT.
  void SetPageSize(std::uint32_t pageSize) { pageSize_ = pageSize; }
  static bool ValidPageSize(std::uint32_t pageSize) {
    return pageSize >= kMinIndexPageSize && pageSize <= kMaxIndexPageSize;
  }
  std::uint32_t PageSize() const { return pageSize_; }
  std::size_t PagePayload() const { return pageSize_ - kPageHeaderSize; }
  // The cipher context of an encrypted table; null for a plain table.
  void SetCipher(void* context) { cipher_ = context; }
  void* Cipher() const { return cipher_; }
  // The table's fields, for the checks of the key fields.
  void SetFields(const TFieldList* fields) { fields_ = fields; }

  // ---- Open, create, empty -------------------------------------------------
  // Opens the file, reads and validates the header and reads the definitions.
  // Version 6 only (12035 VOREZI_OLDVERSION below 7, else
  // 12036 VOREZI_BADSIGNATURE); the signature digest must be the engine's or
  // the default signature's (12036 VOREZI_BADSIGNATURE); more than 30 secondary
  // indexes is 8961 VOREZI_HEADERCORRUPT.
  void OpenIndexFile();
  // Creates the file with a fresh header and the default definitions (the
  // default primary index and an empty full-text index); both are written.
  // With mustNotExist an entry of that name fails instead of being reused.
  void CreateIndexFile(bool mustNotExist = false);
  // Cuts the file after the definitions and resets the header; the
  // definitions stay.
  void EmptyIndexFile();

  // ---- Header ---------------------------------------------------------------
  void ReadHeader() override;
  void WriteHeader(bool force) override;
  void MarkHeaderModified() override { headerModified_ = true; }
  bool HeaderModified() const { return headerModified_; }
  bool HeaderChanged() override;

  std::int32_t ChangeCount() const;
  std::uint8_t FileVersion() const { return header_[8]; }
  const std::uint8_t* SignatureDigest() const { return &header_[9]; }
  std::uint32_t FirstFreePage() const;
  void SetFirstFreePage(std::uint32_t page);
  std::uint32_t NextPageNumber() const;
  std::uint8_t SecondaryIndexCount() const { return header_[33]; }
  std::uint32_t RootPage(int slot) const;
  void SetRootPage(int slot, std::uint32_t page);
  std::uint32_t DataRootPage(int slot) const;
  void SetDataRootPage(int slot, std::uint32_t page);
  // The page the next allocation takes: the head of the free chain, else a
  // new page at the end.
  std::uint32_t AllocationCandidate() const;
  // Whether n is 0 or the number of a page of the file.
  bool ValidPageNumber(std::uint32_t n) const { return n == 0 || n < NextPageNumber(); }

  // ---- Definitions -----------------------------------------------------------
  void ReadDefinitions();
  void WriteDefinitions(bool force);
  bool DefinitionsModified() const { return definitionsModified_; }
  const TIndexDefinition& IndexDefinition(int slot) const { return definitions_[slot]; }
  // The slot of a secondary index of that name (trimmed, any case), or of the
  // primary index for an empty name; -1 when there is none.
  int FindIndex(std::string_view name) const;

  void AddPrimaryIndex(const TIndexDefinition& definition);
  void AddSecondaryIndex(const TIndexDefinition& definition);
  void RemoveIndex(int slot, bool deleteDefinition);
  void ReplaceDefinition(int slot, const TIndexDefinition& definition);

  // ---- Pages ------------------------------------------------------------------
  // A page of the file (1..NextPageNumber - 1; any other number is index
  // corruption), pinned, or null when the caches were dropped and the caller
  // must start over (see TBufferedFile::GetPage).
  TPage* GetIndexPage(std::uint32_t page);
  // Takes a page (free chain first, else a new one at the end), empty and
  // pinned, set up for the index of this format.
  TPage* AllocatePage(const TPageFormat& format);
  // Empties a pinned page and pushes it on the free chain; the caller still
  // releases it.
  void FreePage(TPage* page);
  // A standalone page of this file's size (scratch work, outside the cache).
  std::unique_ptr<TPage> NewScratchPage();

  // ---- Full-text parameters ------------------------------------------------
  // The stored rules, or the defaults when slot 31 has no parameter chain.
  TTextParameters ReadTextParameters();
  // Whether the file stores a text-parameter chain (else the defaults hold).
  bool HasTextParameters() const { return DataRootPage(kTextIndexSlot) != 0; }
  // Stores the rules in a chain of text-parameter pages (reusing the chain
  // that exists, freeing pages it no longer needs).
  void WriteTextParameters(const TTextParameters& parameters);

  // ---- Checks --------------------------------------------------------------------
  // The open-time check of header and definitions: the first fault raises
  // 8961 VOREZI_HEADERCORRUPT and nothing is fixed.
  void CheckHeader() override;
  // The repair check. Every fault is one message to progress; with
  // verifyOnly nothing changes, else each fault is fixed (", error fixed").
  // Returns whether the file was free of faults.
  bool VerifyFile(const TVerifyCallback& progress, bool verifyOnly) override;
  // A root page must be an internal root or a root leaf with entries; raises
  // 8965 VOREZI_INDEXCORRUPT otherwise.
  void CheckRootPage(const TPage& page) const;

  // Encryption of a disk image in an encrypted table (no-op otherwise).
  void EncipherImage(std::uint8_t* image, std::size_t bytes) const;
  void DecipherImage(std::uint8_t* image, std::size_t bytes) const;

  // Raises an error with the table name (and index name when given).
  [[noreturn]] void RaiseIndexError(std::uint16_t code, std::string_view indexName = {}) const;

  // ---- What the page cache asks -------------------------------------------
  std::unique_ptr<TBuffer> NewBuffer() override;
  std::uint16_t CorruptErrorCode() const override;
  void IncPageCount() override;
  std::size_t CacheLimit() override;
  std::int64_t PageBytesOnDisk() override { return pageSize_; }
  std::int64_t PageBytesInMemory() override { return pageSize_ - kPageHeaderSize; }
  std::int64_t FirstPageOffset() override { return kIndexFirstPageOffset; }
  std::uint32_t PageSlots() override { return NextPageNumber() - 1; }
  std::int32_t HeaderChangeCount() override { return ChangeCount(); }
  std::size_t RecentSearchDepth() override { return 2; }
  std::size_t GrowthStep() override { return 4; }

  void Close() override;

 private:
  void SetU32(std::size_t at, std::uint32_t v);
  void ResetHeader();
  // Width of a field's key value; 0 for a field number the table lacks.
  std::size_t KeyFieldWidth(std::uint16_t number, bool& exists, bool& blob, bool& text) const;
  // Runs the checks; with raiseAtFirst the first fault raises
  // 8961 VOREZI_HEADERCORRUPT.
  bool RunChecks(const TVerifyCallback& progress, bool verifyOnly, bool raiseAtFirst);

  std::uint32_t pageSize_ = 4096;
  void* cipher_ = nullptr;
  const TFieldList* fields_ = nullptr;
  std::array<std::uint8_t, kIndexHeaderSize> header_{};
  std::array<TIndexDefinition, kIndexSlotCount> definitions_;
  bool headerModified_ = false;
  bool definitionsModified_ = false;
};

}  // namespace vorezi
