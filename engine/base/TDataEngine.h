// The engine object: the engine's settings, its error record and the raising
// of engine errors. Every engine part raises through RaiseError and reads its
// settings here. Every engine object reaches its engine through what it was
// made from (a session, a directory, the file registry, an engine file), never
// through a process-wide name; Instance() is the process's engine that the
// components and the tools start from.
//
// Thread contract: thread-safe; settings are changed while the engine is not
// active, and the error record, registry and hooks are behind their guards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/crypto/TCryptoContext.h"
#include "engine/base/TEngineFileRegistry.h"
#include "engine/base/TErrorRecord.h"
#include "engine/locale/TLocaleList.h"
#include "engine/locale/TLocaleSettings.h"

namespace vorezi {

enum class TEngineType { etClient, etServer };

// Text of the failure to change a setting of an active engine.
inline constexpr std::string_view kEngineActiveText =
    "Cannot perform this operation when the engine is active";

// The signature a fresh engine stamps into its files.
inline constexpr std::string_view kDefaultEngineSignature = "LORVEN_TAB";

class TDataEngine;
class TDataDirectory;
class TDirectoryTable;
struct TTableRequest;

// Makes a (closed) table object of a directory for a request. The table
// layer installs it in each engine it serves (TDataTable::InstallTableFactory);
// the directories of that engine's sessions make their tables through it.
using TTableFactory =
    std::function<std::unique_ptr<TDirectoryTable>(TDataDirectory&, const TTableRequest&)>;

// Replaceable crypto and compression routines. An assigned hook replaces the
// built-in routine for every table of the process; an empty one means the
// built-in routine.
// OnCryptoInit allocates the context with std::malloc (the engine releases it
// with std::free) and sets its size.
using TCryptoInitEvent =
    std::function<void(TDataEngine& sender, const void* key, std::int32_t keyLen, void*& outData,
                       std::int32_t& outDataBytes)>;
// OnEncryptBlock / OnDecryptBlock: one 8-byte block in place, with the context.
using TCryptoBlockEvent = std::function<void(TDataEngine& sender, void* data, void* blockBuffer)>;
// OnCryptoReset: the chaining state back to its initial value.
using TCryptoResetEvent = std::function<void(TDataEngine& sender, void* data)>;
// OnCompress / OnDecompress: the routine fills the output buffer; its size is
// the output byte count.
using TCompressEvent =
    std::function<void(TDataEngine& sender, const void* inBuffer, std::int32_t inBytes,
                       std::uint8_t level, std::vector<std::uint8_t>& outBuffer)>;
using TDecompressEvent =
    std::function<void(TDataEngine& sender, const void* inBuffer, std::int32_t inBytes,
                       std::vector<std::uint8_t>& outBuffer)>;

// OnTextIndexFilter: the text of a field as the full-text index is to take
// it, changed in place. OnTextIndexTokenFilter: whether one word of it goes
// into the index.
using TTextIndexFilterEvent =
    std::function<void(TDataEngine& sender, const std::string& tableName,
                       const std::string& fieldName, std::string& textToIndex)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TDataEngine& sender, const std::string& tableName,
                       const std::string& fieldName, const std::string& token, bool& include)>;

// The twelve file extensions of table files, their backups, upgrades and
// temporary tables, with the engine's defaults.
struct TTableFileExtensions {
  std::string data = ".dat";
  std::string index = ".idx";
  std::string blob = ".blb";
  std::string dataBackup = ".dbk";
  std::string indexBackup = ".ibk";
  std::string blobBackup = ".bbk";
  std::string dataUpgrade = ".dup";
  std::string indexUpgrade = ".iup";
  std::string blobUpgrade = ".bup";
  std::string dataTemp = ".dat";
  std::string indexTemp = ".idx";
  std::string blobTemp = ".blb";
};

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // The process's single engine object, created on first use.
  static TDataEngine& Instance();

  // ---- Errors ------------------------------------------------------------

  // Records the described error and throws EVOREZIEngineError for it. Names
  // the description leaves out are empty, line and column 0; each name is
  // cut to 255 bytes. The captured OS and socket errors go into the record
  // and are reset to 0, used or not.
  [[noreturn]] void RaiseError(const TErrorDescription& description);

  // Reads the calling thread's errno, maps it to an engine code, keeps it as
  // LastOSError and returns it. File operations call it right after a failed
  // system call and hand the code back negated.
  std::int32_t CaptureOSError();
  // The same for an error number the caller already holds.
  std::int32_t CaptureOSError(int systemError);

  // Maps an errno value to the engine's operating-system error codes
  // (11010 VOREZI_OSENOENT, 11012 VOREZI_OSEMFILE, 11013 VOREZI_OSEACCES,
  // 11014 VOREZI_OSEBADF, 11016 VOREZI_OSENOMEM, 11023 VOREZI_OSENODEV,
  // 11025 VOREZI_OSENOTSAM; 11047 VOREZI_OSUNKNOWN for the rest).
  static std::int32_t MapOSError(int systemError);

  // The socket layer of a remote session stores the error it reports here.
  void SetLastSocketError(std::int32_t socketError);

  std::int32_t LastOSError() const { return lastOSError_.load(std::memory_order_relaxed); }
  std::int32_t LastSocketError() const { return lastSocketError_.load(std::memory_order_relaxed); }

  // The message text of a code, filled from the current error record and cut
  // to 254 bytes. The buffer form writes it zero-terminated into a caller
  // buffer of at least 255 bytes.
  std::string GetErrorMessage(std::uint16_t code) const;
  void GetErrorMessage(std::uint16_t code, char* buffer) const;

  // The code of an engine error; 11047 (VOREZI_OSUNKNOWN) for anything else.
  static std::uint16_t GetErrorCode(const std::exception& error);
  static std::uint16_t GetErrorCode(const std::exception_ptr& error);

  // The constant name of a code ("VOREZI_TABLEOPEN"); empty when it has none.
  static std::string GetErrorConstantName(std::uint16_t code);

  // A copy of the error record (it describes the last raised error).
  TErrorRecord ErrorRecord() const;

  // ---- Settings ----------------------------------------------------------
  // Settings change only while the engine is inactive: a setter of an active
  // engine throws plat::EDatabaseError("Cannot perform this operation when the
  // engine is active") and the setting keeps its value. Texts are short
  // strings: longer values are cut to 255 bytes.

  TEngineType EngineType() const { return engineType_; }
  void SetEngineType(TEngineType value);

  const std::string& EngineSignature() const { return engineSignature_; }
  // Stores the signature and recomputes SignatureDigest (MD5 of its bytes).
  void SetSignature(std::string_view signature);
  void SetEngineSignature(std::string_view signature) { SetSignature(signature); }
  const std::array<std::uint8_t, 16>& SignatureDigest() const { return signatureDigest_; }

  bool LargeFileSupport() const { return largeFileSupport_; }
  void SetLargeFileSupport(bool value);  // takes effect at the next Start

  bool FilterRecordCounts() const { return filterRecordCounts_.load(std::memory_order_relaxed); }
  void SetFilterRecordCounts(bool value);

  const std::string& LockFileName() const { return lockFileName_; }
  void SetLockFileName(std::string_view value);

  // Page-cache budgets; values below the minimum become the minimum.
  std::int32_t MaxTableDataBufferSize() const { return maxTableDataBufferSize_; }
  void SetMaxTableDataBufferSize(std::int32_t value);  // at least 8192
  std::int32_t MaxTableDataBufferCount() const { return maxTableDataBufferCount_; }
  void SetMaxTableDataBufferCount(std::int32_t value);  // at least 16
  std::int32_t MaxTableIndexBufferSize() const { return maxTableIndexBufferSize_; }
  void SetMaxTableIndexBufferSize(std::int32_t value);  // at least 32768
  std::int32_t MaxTableIndexBufferCount() const { return maxTableIndexBufferCount_; }
  void SetMaxTableIndexBufferCount(std::int32_t value);  // at least 8
  std::int32_t MaxTableBlobBufferSize() const { return maxTableBlobBufferSize_; }
  void SetMaxTableBlobBufferSize(std::int32_t value);  // at least 8192
  std::int32_t MaxTableBlobBufferCount() const { return maxTableBlobBufferCount_; }
  void SetMaxTableBlobBufferCount(std::int32_t value);  // at least 32

  // File extensions. A value without a leading "." gets one; the stored value
  // always begins with "." and keeps its letter case. An empty extension, a
  // lone ".", one with a second "." or a folder separator, or one longer than
  // 255 bytes is rejected with plat::EDatabaseError and the setting keeps its
  // value.
  // Every extension back to the engine's default (only while inactive).
  void ResetFileExtensions();
  const std::string& TableDataExtension() const { return extensions_.data; }
  void SetTableDataExtension(std::string_view value);
  const std::string& TableIndexExtension() const { return extensions_.index; }
  void SetTableIndexExtension(std::string_view value);
  const std::string& TableBlobExtension() const { return extensions_.blob; }
  void SetTableBlobExtension(std::string_view value);
  const std::string& TableDataBackupExtension() const { return extensions_.dataBackup; }
  void SetTableDataBackupExtension(std::string_view value);
  const std::string& TableIndexBackupExtension() const { return extensions_.indexBackup; }
  void SetTableIndexBackupExtension(std::string_view value);
  const std::string& TableBlobBackupExtension() const { return extensions_.blobBackup; }
  void SetTableBlobBackupExtension(std::string_view value);
  const std::string& TableDataUpgradeExtension() const { return extensions_.dataUpgrade; }
  void SetTableDataUpgradeExtension(std::string_view value);
  const std::string& TableIndexUpgradeExtension() const { return extensions_.indexUpgrade; }
  void SetTableIndexUpgradeExtension(std::string_view value);
  const std::string& TableBlobUpgradeExtension() const { return extensions_.blobUpgrade; }
  void SetTableBlobUpgradeExtension(std::string_view value);
  const std::string& TableDataTempExtension() const { return extensions_.dataTemp; }
  void SetTableDataTempExtension(std::string_view value);
  const std::string& TableIndexTempExtension() const { return extensions_.indexTemp; }
  void SetTableIndexTempExtension(std::string_view value);
  const std::string& TableBlobTempExtension() const { return extensions_.blobTemp; }
  void SetTableBlobTempExtension(std::string_view value);

  bool CreateTempTablesInDatabase() const { return createTempTablesInDatabase_; }
  void SetCreateTempTablesInDatabase(bool value);

  // Percent of a table's records up to which an index-optimised filter keeps
  // a list of record numbers; values outside 0..100 are ignored.
  std::uint8_t TableFilterIndexThreshhold() const { return tableFilterIndexThreshhold_; }
  void SetTableFilterIndexThreshhold(int value);

  // Lock wait (milliseconds) and retry settings.
  std::uint16_t TableReadLockWaitTime() const { return tableReadLockWaitTime_; }
  void SetTableReadLockWaitTime(std::uint16_t value);
  std::uint16_t TableReadLockRetryCount() const { return tableReadLockRetryCount_; }
  void SetTableReadLockRetryCount(std::uint16_t value);
  std::uint16_t TableWriteLockWaitTime() const { return tableWriteLockWaitTime_; }
  void SetTableWriteLockWaitTime(std::uint16_t value);
  std::uint16_t TableWriteLockRetryCount() const { return tableWriteLockRetryCount_; }
  void SetTableWriteLockRetryCount(std::uint16_t value);
  std::uint16_t TableTransLockWaitTime() const { return tableTransLockWaitTime_; }
  void SetTableTransLockWaitTime(std::uint16_t value);
  std::uint16_t TableTransLockRetryCount() const { return tableTransLockRetryCount_; }
  void SetTableTransLockRetryCount(std::uint16_t value);
  // Read locks released during a long scan; 0 is ignored.
  std::uint16_t TableMaxReadLockCount() const { return tableMaxReadLockCount_; }
  void SetTableMaxReadLockCount(std::uint16_t value);

  // Hooks (settings too: they change only while the engine is inactive).
  const TCryptoInitEvent& OnCryptoInit() const { return onCryptoInit_; }
  void SetOnCryptoInit(TCryptoInitEvent hook);
  const TCryptoBlockEvent& OnEncryptBlock() const { return onEncryptBlock_; }
  void SetOnEncryptBlock(TCryptoBlockEvent hook);
  const TCryptoBlockEvent& OnDecryptBlock() const { return onDecryptBlock_; }
  void SetOnDecryptBlock(TCryptoBlockEvent hook);
  const TCryptoResetEvent& OnCryptoReset() const { return onCryptoReset_; }
  void SetOnCryptoReset(TCryptoResetEvent hook);
  const TCompressEvent& OnCompress() const { return onCompress_; }
  void SetOnCompress(TCompressEvent hook);
  const TDecompressEvent& OnDecompress() const { return onDecompress_; }
  void SetOnDecompress(TDecompressEvent hook);
  const TTextIndexFilterEvent& OnTextIndexFilter() const { return onTextIndexFilter_; }
  void SetOnTextIndexFilter(TTextIndexFilterEvent hook);
  const TTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const {
    return onTextIndexTokenFilter_;
  }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent hook);

  // ---- Crypto ------------------------------------------------------------
  // Each primitive calls its hook when one is assigned, else the built-in
  // Blowfish-CBC routine. Exceptions from hooks propagate as they are.

  // A new context keyed with `key` (the built-in one is a 4184-byte
  // TBlowfishContext).
  TCryptoContext CryptoInit(const void* key, std::int32_t keyLen);
  void EncryptBlock(void* context, void* block);
  void DecryptBlock(void* context, void* block);
  void CryptoReset(void* context);

  // The whole 8-byte blocks of a buffer, in place, in order; the bytes after
  // the last whole block stay plain. The chain is reset at the end in every
  // case (also for a buffer shorter than a block, and when a block routine
  // throws), so every buffer is enciphered on its own.
  void EncryptBuffer(void* context, void* buffer, std::int32_t length);
  void DecryptBuffer(void* context, void* buffer, std::int32_t length);

  // ---- Compression -------------------------------------------------------

  // A complete zlib stream of the input at `level` (0..9). Failure (of zlib
  // or of a hook, whatever it throws) raises 15001 (VOREZI_COMPRESS).
  std::vector<std::uint8_t> Compress(const void* inBuffer, std::int32_t inBytes,
                                     std::uint8_t level);
  // The bytes of a complete zlib stream, at most `maxOutput` of them. Empty,
  // damaged, truncated or over-long input, and any failure of a hook, raise
  // 15002 (VOREZI_UNCOMPRESS).
  std::vector<std::uint8_t> Decompress(const void* inBuffer, std::int32_t inBytes,
                                       std::size_t maxOutput = 2147483647);

  // ---- Locales -----------------------------------------------------------

  // Locale 0 "ANSI Standard" first, then the installed locales by display name.
  const std::vector<TDataLocale>& Locales() const;
  // True for 0 and every installed locale.
  bool IsValidLocale(std::uint32_t id) const;
  // Display names compare without regard to case.
  bool LocaleNameExists(std::string_view name) const;
  std::uint32_t LocaleIdOfName(std::string_view name) const;  // 0 when unknown
  std::string LocaleNameOfId(std::uint32_t id) const;         // "ANSI Standard" when unknown
  void BuildLocaleSettings(std::uint32_t id, TLocaleSettings& settings) const;

  // Copy the process-wide format settings out of / into `settings`. Both take
  // the engine's format settings guard; a caller that switches the settings
  // for a table's locale holds FormatSettingsLock() from the save until it has
  // restored them (TFormatSettingsScope does all of that).
  void SaveFormatSettings(TLocaleSettings& settings) const;
  void ApplyFormatSettings(const TLocaleSettings& settings);
  std::recursive_mutex& FormatSettingsLock() const { return formatLock_; }

  // ---- Activation --------------------------------------------------------

  // Makes the engine active: seeds the process random generator (once per
  // process), takes the lock file name and derives the size limits and lock
  // offsets from LargeFileSupport. Starting an active engine does nothing.
  void Start();
  void Start(std::string_view lockFileName);
  // Closes every shared file and discards every in-memory file through the
  // file registry, then marks the engine inactive.
  void Stop();
  bool IsActive() const { return active_.load(std::memory_order_acquire); }

  // Derived at Start: bytes per file, record slots per table, and the base
  // offset of the byte ranges used for locking.
  std::int64_t MaxFileSize() const { return maxFileSize_; }
  std::int64_t MaxRecordCount() const { return maxRecordCount_; }
  std::uint64_t LockRegionBase() const { return lockRegionBase_; }

  // A number from the process random generator in 0 .. range-1 (0 when range
  // is 0). Thread-safe.
  static std::uint32_t Random(std::uint32_t range);

  // ---- File registry seam ------------------------------------------------

  // The engine owns the registry that the file layer gives it.
  void SetFileRegistry(std::unique_ptr<TEngineFileRegistry> registry);
  TEngineFileRegistry* FileRegistry() const { return fileRegistry_.get(); }

  // ---- Table file names --------------------------------------------------

  // The folder (given a trailing "/") followed by the trimmed base name whose
  // data extension, when it has it, is replaced by `extension`; a base name
  // without the data extension gets `extension` appended.
  std::string TableFileName(std::string_view folder, std::string_view baseName,
                            std::string_view extension) const;

  // The table name of a file name: the extension is removed when it equals
  // `extension` without regard to case; an empty `extension` removes any.
  static std::string TableNameFromFileName(std::string_view fileName,
                                           std::string_view extension = {});

  // A name in `folder` that no file has yet (no in-memory file when
  // `inMemory`): the first 5 digits of the thread id, a running number and
  // the extension.
  std::string TemporaryFileName(std::string_view folder, std::string_view extension, bool inMemory);
  // The first of prefix + 0, 1, 2, ... + extension that `taken` says is free;
  // 9474 VOREZI_TABLEEXISTS after a million taken names rather than loop on.
  std::string FirstFreeTemporaryName(const std::string& prefix, std::string_view extension,
                                     const std::function<bool(const std::string&)>& taken);

  // The maker of the table objects of this engine's directories; empty until
  // the table layer installs one. May be set at any time.
  void SetTableFactory(TTableFactory factory);
  TTableFactory TableFactory() const;

 private:
  void CheckInactive() const;
  template <typename T, typename V>
  void Assign(T& setting, V value) {
    CheckInactive();
    setting = static_cast<T>(std::move(value));
  }
  void SetExtension(std::string& setting, std::string_view value);

  mutable std::mutex errorLock_;
  mutable std::mutex factoryLock_;
  TTableFactory tableFactory_;
  TErrorRecord errorRecord_;
  std::atomic<std::int32_t> lastOSError_{0};
  std::atomic<std::int32_t> lastSocketError_{0};

  TEngineType engineType_ = TEngineType::etClient;
  std::string engineSignature_;
  std::array<std::uint8_t, 16> signatureDigest_{};
  bool largeFileSupport_ = false;
  std::atomic<bool> filterRecordCounts_{true};  // may change while active
  std::string lockFileName_ = "vorezi.lck";
  std::int32_t maxTableDataBufferSize_ = 32768;
  std::int32_t maxTableDataBufferCount_ = 8192;
  std::int32_t maxTableIndexBufferSize_ = 65536;
  std::int32_t maxTableIndexBufferCount_ = 8192;
  std::int32_t maxTableBlobBufferSize_ = 32768;
  std::int32_t maxTableBlobBufferCount_ = 8192;
  TTableFileExtensions extensions_;
  bool createTempTablesInDatabase_ = false;
  std::uint8_t tableFilterIndexThreshhold_ = 1;
  std::uint16_t tableReadLockWaitTime_ = 3;
  std::uint16_t tableReadLockRetryCount_ = 32768;
  std::uint16_t tableWriteLockWaitTime_ = 3;
  std::uint16_t tableWriteLockRetryCount_ = 32768;
  std::uint16_t tableTransLockWaitTime_ = 3;
  std::uint16_t tableTransLockRetryCount_ = 32768;
  std::uint16_t tableMaxReadLockCount_ = 100;

  std::atomic<bool> active_{false};
  std::int64_t maxFileSize_ = 4000000000LL;
  std::int64_t maxRecordCount_ = 200000000;
  std::uint64_t lockRegionBase_ = 0xFFFFFFFFull;

  std::unique_ptr<TEngineFileRegistry> fileRegistry_;

  mutable std::recursive_mutex formatLock_;

  TCryptoInitEvent onCryptoInit_;
  TCryptoBlockEvent onEncryptBlock_;
  TCryptoBlockEvent onDecryptBlock_;
  TCryptoResetEvent onCryptoReset_;
  TCompressEvent onCompress_;
  TDecompressEvent onDecompress_;
  TTextIndexFilterEvent onTextIndexFilter_;
  TTextIndexTokenFilterEvent onTextIndexTokenFilter_;
};

// Switches the process-wide format settings to a locale's for its lifetime and
// restores the previous ones when it ends, also when an exception leaves the
// scope. Holds the engine's format settings guard all the while, so two
// threads never switch the settings at once.
// Thread contract: used only by the thread that made it, which holds the
// engine's format settings guard while the scope lives.
class TFormatSettingsScope {
 public:
  TFormatSettingsScope(TDataEngine& engine, std::uint32_t localeId);
  ~TFormatSettingsScope();
  TFormatSettingsScope(const TFormatSettingsScope&) = delete;
  TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

 private:
  TDataEngine& engine_;
  std::unique_lock<std::recursive_mutex> guard_;
  TLocaleSettings saved_;
};

}  // namespace vorezi
