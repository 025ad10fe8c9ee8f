/*
 * Implements the engine object declared in TDataEngine.h: raising engine errors into a shared
 * error record, validated settings, pluggable crypto and compression with built-in Blowfish and
 * zlib fallbacks, locale delegation, activation, and temporary file naming. RaiseError,
 * CaptureOSError and SetLastSocketError share state: OS and socket codes are stored first and
 * consumed by the next raise. Each setter goes through CheckInactive, so configuration must happen
 * before Start, and Stop closes the registry's files before the engine becomes inactive again.
 * Hooks, when assigned, take over from the built-in routines for the whole engine.
 */
#include "engine/base/TDataEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/base/ErrorMessages.h"
#include "engine/crypto/TBlowfish.h"
#include "engine/crypto/TMD5.h"
#include "engine/util/ZlibCodec.h"
#include "platform/EDatabaseError.h"
#include "engine/base/TableFileNames.h"
#include "platform/AsciiText.h"
#include "platform/DrivePath.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

// A function-local static, so the guard exists before any first use, even from another unit's
// static initialisation.
std::mutex& RandomLock() {
  static std::mutex lock;
  return lock;
}

// The process random generator, seeded once per process on first use from
// the time, the process id and the system's entropy, so that programs sharing
// a database folder (or helper processes started together) draw different
// lock bytes even when one of them never started its engine.
std::mt19937& RandomGenerator() {
  // The lambda runs once, on first call, and the result lives for the rest of the process; later
  // calls return the same generator without reseeding.
  static std::mt19937 generator = [] {
    std::random_device device;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The steady-clock count is split into low and high 32-bit halves so that both contribute to
    // the seed.
    std::seed_seq seed{device(), device(), static_cast<unsigned>(::getpid()),
                       static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
    return std::mt19937(seed);
  }();
  return generator;
}

// Seeds the generator at the first Start at the latest.
void SeedRandomOnce() {
  // The call only forces the one-time construction of the generator; the returned reference is not
  // needed here.
  std::lock_guard<std::mutex> guard(RandomLock());
  RandomGenerator();
}

}  // namespace

// The engine is inactive during construction, so the CheckInactive inside SetSignature passes and
// the default signature's digest is ready before any Start.
TDataEngine::TDataEngine() { SetSignature(kDefaultEngineSignature); }

// Stop returns at once when the engine was never started, so destroying an unused engine touches
// no registry.
TDataEngine::~TDataEngine() { Stop(); }

TDataEngine& TDataEngine::Instance() {
  // Never destroyed: code running during process exit (static destructors of
  // other units) may still raise through it.
  static TDataEngine* engine = new TDataEngine();
  return *engine;
}

// ---- Errors ----------------------------------------------------------------

void TDataEngine::RaiseError(const TErrorDescription& d) {
  // The optional lets the exception be built inside the guarded block and thrown after the guard
  // is released, so the lock is not held while the stack unwinds.
  std::optional<EVOREZIEngineError> error;
  {
    // The record is filled and the exception built from it under the lock, so
    // that a raise on another thread cannot mix its names into this one.
    std::lock_guard<std::mutex> guard(errorLock_);
    TErrorRecord& r = errorRecord_;
    r.Clear();
    r.ErrorCode = d.code;
    // exchange both reads the captured code and resets it to 0, so one failed system call is
    // reported by one raise only.
    r.OSErrorCode = lastOSError_.exchange(0, std::memory_order_relaxed);
    r.SocketErrorCode = lastSocketError_.exchange(0, std::memory_order_relaxed);
    // Each name goes through ShortString, so an overlong name is cut rather than rejected.
    r.ErrorRemoteName = ShortString(d.remoteName);
    r.ErrorUserName = ShortString(d.userName);
    r.ErrorDatabaseName = ShortString(d.databaseName);
    r.ErrorTableName = ShortString(d.tableName);
    r.ErrorFieldName = ShortString(d.fieldName);
    r.ErrorIndexName = ShortString(d.indexName);
    r.ErrorMessage = ShortString(d.message);
    r.ErrorProcedureName = ShortString(d.procedureName);
    r.ErrorEventName = ShortString(d.eventName);
    r.ErrorLine = d.line;
    r.ErrorColumn = d.column;
    error.emplace(d.code, r);
  }
  // The record keeps this error until the next raise; GetErrorMessage and ErrorRecord read it
  // later under the same lock.
  throw std::move(*error);
}

// errno must be read before any other call that could change it, which is why callers use this
// right after the failing system call.
std::int32_t TDataEngine::CaptureOSError() { return CaptureOSError(errno); }

std::int32_t TDataEngine::CaptureOSError(int systemError) {
  const std::int32_t code = MapOSError(systemError);
  // The mapped engine code is stored, not the raw errno; RaiseError later moves it into the
  // record.
  lastOSError_.store(code, std::memory_order_relaxed);
  return code;
}

std::int32_t TDataEngine::MapOSError(int systemError) {
  switch (systemError) {
    // ENOTDIR (a path whose folder part is not a folder) is reported like a missing file:
    // open("a/b") where "a" is a plain file gives VOREZI_OSENOENT.
    case ENOENT:
    case ENOTDIR:
      return VOREZI_OSENOENT;
    case EMFILE:
    case ENFILE:
      return VOREZI_OSEMFILE;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
    case ELOOP:   // a link where the engine opens only the file itself
    case EISDIR:  // a folder where a file was named
      return VOREZI_OSEACCES;
    case EBADF:
      return VOREZI_OSEBADF;
    case ENOMEM:
      return VOREZI_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return VOREZI_OSENODEV;
    case EXDEV:
      return VOREZI_OSENOTSAM;
    // Every errno not listed above, including 0, ends up as VOREZI_OSUNKNOWN.
    default:
      return VOREZI_OSUNKNOWN;
  }
}

void TDataEngine::SetLastSocketError(std::int32_t socketError) {
  lastSocketError_.store(socketError, std::memory_order_relaxed);
}

std::string TDataEngine::GetErrorMessage(std::uint16_t code) const {
  std::lock_guard<std::mutex> guard(errorLock_);
  return FormatErrorMessage(code, errorRecord_);
}

void TDataEngine::GetErrorMessage(std::uint16_t code, char* buffer) const {
  // FormatErrorMessage cuts text to kMaxErrorMessage (254) bytes, so the copy plus the terminating
  // zero needs at most 255 bytes of the caller's buffer.
  const std::string text = GetErrorMessage(code);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

std::uint16_t TDataEngine::GetErrorCode(const std::exception& error) {
  // Only EVOREZIEngineError carries an engine code; a plain std::exception or a platform error
  // yields VOREZI_OSUNKNOWN.
  if (const auto* engineError = dynamic_cast<const EVOREZIEngineError*>(&error)) {
    return engineError->ErrorCode();
  }
  return VOREZI_OSUNKNOWN;
}

std::uint16_t TDataEngine::GetErrorCode(const std::exception_ptr& error) {
  // A null pointer cannot be rethrown, so it is answered before the try.
  if (!error) return VOREZI_OSUNKNOWN;
  try {
    std::rethrow_exception(error);
  } catch (const EVOREZIEngineError& e) {
    return e.ErrorCode();
  } catch (...) {
    return VOREZI_OSUNKNOWN;
  }
}

std::string TDataEngine::GetErrorConstantName(std::uint16_t code) {
  return std::string(ErrorConstantName(code));
}

TErrorRecord TDataEngine::ErrorRecord() const {
  std::lock_guard<std::mutex> guard(errorLock_);
  // Returned by value under the lock, so the caller gets a consistent snapshot that a later raise
  // cannot change.
  return errorRecord_;
}

// ---- Settings --------------------------------------------------------------

void TDataEngine::CheckInactive() const {
  // IsActive reads with acquire order, so a setter sees a Start made on another thread.
  if (IsActive()) throw plat::EDatabaseError(std::string(kEngineActiveText));
}

void TDataEngine::SetEngineType(TEngineType value) { Assign(engineType_, value); }

void TDataEngine::SetSignature(std::string_view signature) {
  CheckInactive();
  engineSignature_ = ShortString(signature);
  // The digest is recomputed from the cut signature, so it always matches EngineSignature.
  signatureDigest_ = TMD5::Digest(engineSignature_);
}

void TDataEngine::SetLargeFileSupport(bool value) { Assign(largeFileSupport_, value); }

// A plain switch: the record counts of filtered cursors read it at each count.
void TDataEngine::SetFilterRecordCounts(bool value) {
  // Unlike the other settings this one skips CheckInactive, and the atomic lets cursors read it
  // while another thread changes it.
  filterRecordCounts_.store(value, std::memory_order_relaxed);
}

void TDataEngine::SetLockFileName(std::string_view value) {
  Assign(lockFileName_, ShortString(value));
}

void TDataEngine::SetMaxTableDataBufferSize(std::int32_t value) {
  // The floor is applied after CheckInactive: on an inactive engine,
  // SetMaxTableDataBufferSize(4096) stores 8192, while 40000 is stored as given.
  Assign(maxTableDataBufferSize_, std::max(value, 8192));
}

void TDataEngine::SetMaxTableDataBufferCount(std::int32_t value) {
  Assign(maxTableDataBufferCount_, std::max(value, 16));
}

void TDataEngine::SetMaxTableIndexBufferSize(std::int32_t value) {
  Assign(maxTableIndexBufferSize_, std::max(value, 32768));
}

void TDataEngine::SetMaxTableIndexBufferCount(std::int32_t value) {
  Assign(maxTableIndexBufferCount_, std::max(value, 8));
}

void TDataEngine::SetMaxTableBlobBufferSize(std::int32_t value) {
  Assign(maxTableBlobBufferSize_, std::max(value, 8192));
}

void TDataEngine::SetMaxTableBlobBufferCount(std::int32_t value) {
  Assign(maxTableBlobBufferCount_, std::max(value, 32));
}

void TDataEngine::SetExtension(std::string& setting, std::string_view value) {
  CheckInactive();
  std::string extension(value);
  // A missing dot is added first, so "txt" becomes ".txt" and "" becomes ".", which the length
  // check below then rejects.
  if (extension.empty() || extension.front() != '.') extension.insert(0, 1, '.');
  // An extension is one "."-led name part: anything else would make table
  // file names that the reverse rule cannot take apart again.
  if (extension.size() < 2 || extension.size() > kMaxShortString ||
      extension.find_first_of("./\\", 1) != std::string::npos) {
    // The setting is assigned only after every check passes, so a rejected value leaves the
    // previous extension in place.
    throw plat::EDatabaseError("Invalid table file extension '" + std::string(value) + "'");
  }
  setting = std::move(extension);
}

void TDataEngine::ResetFileExtensions() {
  CheckInactive();
  // Assigning a fresh struct restores all twelve defaults at once, from the member initialisers of
  // TTableFileExtensions.
  extensions_ = TTableFileExtensions{};
}

void TDataEngine::SetTableDataExtension(std::string_view v) { SetExtension(extensions_.data, v); }
void TDataEngine::SetTableIndexExtension(std::string_view v) { SetExtension(extensions_.index, v); }
void TDataEngine::SetTableBlobExtension(std::string_view v) { SetExtension(extensions_.blob, v); }
void TDataEngine::SetTableDataBackupExtension(std::string_view v) {
  SetExtension(extensions_.dataBackup, v);
}
void TDataEngine::SetTableIndexBackupExtension(std::string_view v) {
  SetExtension(extensions_.indexBackup, v);
}
void TDataEngine::SetTableBlobBackupExtension(std::string_view v) {
  SetExtension(extensions_.blobBackup, v);
}
void TDataEngine::SetTableDataUpgradeExtension(std::string_view v) {
  SetExtension(extensions_.dataUpgrade, v);
}
void TDataEngine::SetTableIndexUpgradeExtension(std::string_view v) {
  SetExtension(extensions_.indexUpgrade, v);
}
void TDataEngine::SetTableBlobUpgradeExtension(std::string_view v) {
  SetExtension(extensions_.blobUpgrade, v);
}
void TDataEngine::SetTableDataTempExtension(std::string_view v) {
  SetExtension(extensions_.dataTemp, v);
}
void TDataEngine::SetTableIndexTempExtension(std::string_view v) {
  SetExtension(extensions_.indexTemp, v);
}
void TDataEngine::SetTableBlobTempExtension(std::string_view v) {
  SetExtension(extensions_.blobTemp, v);
}

void TDataEngine::SetCreateTempTablesInDatabase(bool value) {
  Assign(createTempTablesInDatabase_, value);
}

void TDataEngine::SetTableFilterIndexThreshhold(int value) {
  CheckInactive();
  // CheckInactive runs before the range test, so an active engine throws even for an out-of-range
  // value; on an inactive one, 150 or -1 leave the setting unchanged.
  if (value >= 0 && value <= 100) tableFilterIndexThreshhold_ = static_cast<std::uint8_t>(value);
}

void TDataEngine::SetTableReadLockWaitTime(std::uint16_t value) {
  Assign(tableReadLockWaitTime_, value);
}

void TDataEngine::SetTableReadLockRetryCount(std::uint16_t value) {
  Assign(tableReadLockRetryCount_, value);
}

void TDataEngine::SetTableWriteLockWaitTime(std::uint16_t value) {
  Assign(tableWriteLockWaitTime_, value);
}

void TDataEngine::SetTableWriteLockRetryCount(std::uint16_t value) {
  Assign(tableWriteLockRetryCount_, value);
}

void TDataEngine::SetTableTransLockWaitTime(std::uint16_t value) {
  Assign(tableTransLockWaitTime_, value);
}

void TDataEngine::SetTableTransLockRetryCount(std::uint16_t value) {
  Assign(tableTransLockRetryCount_, value);
}

void TDataEngine::SetTableMaxReadLockCount(std::uint16_t value) {
  CheckInactive();
  // 0 is dropped silently, so the setting stays at least 1 once set.
  if (value != 0) tableMaxReadLockCount_ = value;
}

void TDataEngine::SetOnCryptoInit(TCryptoInitEvent hook) { Assign(onCryptoInit_, std::move(hook)); }
void TDataEngine::SetOnEncryptBlock(TCryptoBlockEvent hook) {
  Assign(onEncryptBlock_, std::move(hook));
}
void TDataEngine::SetOnDecryptBlock(TCryptoBlockEvent hook) {
  Assign(onDecryptBlock_, std::move(hook));
}
void TDataEngine::SetOnCryptoReset(TCryptoResetEvent hook) {
  Assign(onCryptoReset_, std::move(hook));
}
void TDataEngine::SetOnCompress(TCompressEvent hook) { Assign(onCompress_, std::move(hook)); }
void TDataEngine::SetOnDecompress(TDecompressEvent hook) { Assign(onDecompress_, std::move(hook)); }
void TDataEngine::SetOnTextIndexFilter(TTextIndexFilterEvent hook) {
  Assign(onTextIndexFilter_, std::move(hook));
}
void TDataEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent hook) {
  Assign(onTextIndexTokenFilter_, std::move(hook));
}

// ---- Crypto ----------------------------------------------------------------

TCryptoContext TDataEngine::CryptoInit(const void* key, std::int32_t keyLen) {
  if (onCryptoInit_) {
    void* data = nullptr;
    std::int32_t bytes = 0;
    // The hook fills data and bytes; the context wraps whatever the hook returned, so the hook
    // decides the allocation and its size.
    onCryptoInit_(*this, key, keyLen, data, bytes);
    return TCryptoContext(data, bytes);
  }
  void* memory = std::malloc(sizeof(TBlowfishContext));
  // RaiseError does not return, so the context below is built only from a non-null block.
  if (memory == nullptr) RaiseError({.code = VOREZI_OSENOMEM});
  TCryptoContext context(memory, sizeof(TBlowfishContext));
  TBlowfish::Init(*static_cast<TBlowfishContext*>(memory), key,
                  keyLen > 0 ? static_cast<std::size_t>(keyLen) : 0);
  return context;
}

void TDataEngine::EncryptBlock(void* context, void* block) {
  if (onEncryptBlock_) {
    onEncryptBlock_(*this, context, block);
  } else {
    // Without a hook the context must be a TBlowfishContext made by the built-in CryptoInit; a
    // context from a custom OnCryptoInit does not fit here.
    TBlowfish::EncryptBlock(*static_cast<TBlowfishContext*>(context),
                            static_cast<std::uint8_t*>(block));
  }
}

void TDataEngine::DecryptBlock(void* context, void* block) {
  if (onDecryptBlock_) {
    onDecryptBlock_(*this, context, block);
  } else {
    TBlowfish::DecryptBlock(*static_cast<TBlowfishContext*>(context),
                            static_cast<std::uint8_t*>(block));
  }
}

void TDataEngine::CryptoReset(void* context) {
  if (onCryptoReset_) {
    onCryptoReset_(*this, context);
  } else {
    TBlowfish::Reset(*static_cast<TBlowfishContext*>(context));
  }
}

namespace {

// Runs `block` over each whole 8-byte block of the buffer and then `reset`,
// also when a block routine throws.
template <typename Block, typename Reset>
void ForEachBlockThenReset(void* buffer, std::int32_t length, Block block, Reset reset) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  // Only whole blocks count, and negative lengths count as none: a 20-byte buffer runs 2 blocks
  // (bytes 0..15) and bytes 16..19 stay plain.
  const std::int32_t blocks = length > 0 ? length / 8 : 0;
  try {
    for (std::int32_t i = 0; i < blocks; ++i) block(p + 8 * i);
  } catch (...) {
    // The chain is reset before rethrowing, so a failed buffer does not leave chaining state that
    // would spoil the next buffer.
    reset();
    throw;
  }
  reset();
}

}  // namespace

void TDataEngine::EncryptBuffer(void* context, void* buffer, std::int32_t length) {
  // The whole-buffer built-in routine is used only when neither the block hook nor the reset hook
  // is set; with just one hook set, each block goes through EncryptBlock, which may still pick the
  // built-in cipher for that block.
  if (!onEncryptBlock_ && !onCryptoReset_) {
    TBlowfish::EncryptBuffer(*static_cast<TBlowfishContext*>(context), buffer,
                             length > 0 ? static_cast<std::size_t>(length) : 0);
    return;
  }
  ForEachBlockThenReset(
      buffer, length, [&](std::uint8_t* b) { EncryptBlock(context, b); },
      [&] { CryptoReset(context); });
}

void TDataEngine::DecryptBuffer(void* context, void* buffer, std::int32_t length) {
  // Same choice as EncryptBuffer, keyed on the decrypt and reset hooks.
  if (!onDecryptBlock_ && !onCryptoReset_) {
    TBlowfish::DecryptBuffer(*static_cast<TBlowfishContext*>(context), buffer,
                             length > 0 ? static_cast<std::size_t>(length) : 0);
    return;
  }
  ForEachBlockThenReset(
      buffer, length, [&](std::uint8_t* b) { DecryptBlock(context, b); },
      [&] { CryptoReset(context); });
}

// ---- Compression -----------------------------------------------------------

std::vector<std::uint8_t> TDataEngine::Compress(const void* inBuffer, std::int32_t inBytes,
                                                std::uint8_t level) {
  std::vector<std::uint8_t> out;
  bool ok = false;
  // A negative byte count fails without calling either routine; 0 bytes is allowed and still
  // yields a stream.
  if (inBytes >= 0) {
    if (onCompress_) {
      try {
        // Whatever the hook throws is swallowed here and reported as VOREZI_COMPRESS below, so
        // callers see one error code for every compression failure.
        onCompress_(*this, inBuffer, inBytes, level, out);
        ok = true;
      } catch (...) {
      }
    } else {
      ok = ZlibCompress(inBuffer, static_cast<std::size_t>(inBytes), level, out);
    }
  }
  if (!ok) {
    out = {};  // the partial output goes before the error is raised
    RaiseError({.code = VOREZI_COMPRESS});
  }
  return out;
}

std::vector<std::uint8_t> TDataEngine::Decompress(const void* inBuffer, std::int32_t inBytes,
                                                  std::size_t maxOutput) {
  // The caller's limit is capped by the engine-wide byte ceiling before it reaches either routine.
  maxOutput = std::min(maxOutput, kMaxEngineBytes);
  std::vector<std::uint8_t> out;
  bool ok = false;
  // Unlike Compress, an empty input fails, since zero bytes cannot hold a complete stream.
  if (inBytes > 0) {
    if (onDecompress_) {
      try {
        onDecompress_(*this, inBuffer, inBytes, out);
        // A hook's output is checked against the limit only after the hook returns; zlib is given
        // the limit to enforce while it decompresses.
        ok = out.size() <= maxOutput;
      } catch (...) {
      }
    } else {
      ok = ZlibDecompress(inBuffer, static_cast<std::size_t>(inBytes), maxOutput, out);
    }
  }
  if (!ok) {
    out = {};
    RaiseError({.code = VOREZI_UNCOMPRESS});
  }
  return out;
}

// ---- Locales ---------------------------------------------------------------

const std::vector<TDataLocale>& TDataEngine::Locales() const {
  // The locale list is a process-wide singleton, so every engine sees the same locales.
  return TLocaleList::Instance().Locales();
}

bool TDataEngine::IsValidLocale(std::uint32_t id) const {
  return TLocaleList::Instance().IsValidLocale(id);
}

bool TDataEngine::LocaleNameExists(std::string_view name) const {
  return TLocaleList::Instance().LocaleNameExists(name);
}

std::uint32_t TDataEngine::LocaleIdOfName(std::string_view name) const {
  return TLocaleList::Instance().LocaleIdOfName(name);
}

std::string TDataEngine::LocaleNameOfId(std::uint32_t id) const {
  return TLocaleList::Instance().LocaleNameOfId(id);
}

void TDataEngine::BuildLocaleSettings(std::uint32_t id, TLocaleSettings& settings) const {
  vorezi::BuildLocaleSettings(id, settings);
}

void TDataEngine::SaveFormatSettings(TLocaleSettings& settings) const {
  // The recursive guard lets TFormatSettingsScope, which already holds it, call this without
  // deadlocking.
  std::lock_guard<std::recursive_mutex> guard(formatLock_);
  settings = ProcessFormatSettings();
}

void TDataEngine::ApplyFormatSettings(const TLocaleSettings& settings) {
  std::lock_guard<std::recursive_mutex> guard(formatLock_);
  ProcessFormatSettings() = settings;
}

TFormatSettingsScope::TFormatSettingsScope(TDataEngine& engine, std::uint32_t localeId)
    : engine_(engine), guard_(engine.FormatSettingsLock()) {
  engine_.SaveFormatSettings(saved_);
  TLocaleSettings settings;
  engine_.BuildLocaleSettings(localeId, settings);
  engine_.ApplyFormatSettings(settings);
}

// The restore runs in the destructor body, before the member guard_ is destroyed, so the previous
// settings are back before the lock is released.
TFormatSettingsScope::~TFormatSettingsScope() { engine_.ApplyFormatSettings(saved_); }

// ---- Activation ------------------------------------------------------------

void TDataEngine::Start() { Start(lockFileName_); }

void TDataEngine::Start(std::string_view lockFileName) {
  // A second Start returns before touching anything, so it does not take a new lock file name
  // either.
  if (IsActive()) return;
  SeedRandomOnce();
  lockFileName_ = ShortString(lockFileName);
  // The limits are fixed here from the current LargeFileSupport, which is why changing that
  // setting only matters at the next Start.
  if (largeFileSupport_) {
    maxFileSize_ = 128000000000LL;
    maxRecordCount_ = 1000000000;
    // With large files the lock region starts at the largest signed 64-bit offset; otherwise at
    // the largest unsigned 32-bit offset.
    lockRegionBase_ = 0x7FFFFFFFFFFFFFFFull;
  } else {
    maxFileSize_ = 4000000000LL;
    maxRecordCount_ = 200000000;
    lockRegionBase_ = 0xFFFFFFFFull;
  }
  // Release order publishes the limits above to any thread that sees IsActive true.
  active_.store(true, std::memory_order_release);
}

void TDataEngine::Stop() {
  if (!IsActive()) return;
  // The files are closed while the engine still reports active, so no setting can change while
  // they close.
  if (fileRegistry_) fileRegistry_->CloseAllFiles();
  active_.store(false, std::memory_order_release);
}

std::uint32_t TDataEngine::Random(std::uint32_t range) {
  // Answered before locking; uniform_int_distribution(0, range - 1) with range 0 would wrap to the
  // full 32-bit range.
  if (range == 0) return 0;
  std::lock_guard<std::mutex> guard(RandomLock());
  // For range 10 the result lies in 0..9, each value equally likely.
  return std::uniform_int_distribution<std::uint32_t>(0, range - 1)(RandomGenerator());
}

void TDataEngine::SetFileRegistry(std::unique_ptr<TEngineFileRegistry> registry) {
  // Replacing a registry destroys the previous one here.
  fileRegistry_ = std::move(registry);
}

// ---- Table file names ------------------------------------------------------

std::string TDataEngine::TableFileName(std::string_view folder, std::string_view baseName,
                                       std::string_view extension) const {
  // The current data extension is passed in, so a base name "orders.dat" with the default data
  // extension and extension ".idx" becomes "orders.idx".
  return vorezi::TableFileName(folder, baseName, extensions_.data, extension);
}

std::string TDataEngine::TableNameFromFileName(std::string_view fileName,
                                               std::string_view extension) {
  return vorezi::TableNameFromFileName(fileName, extension);
}

std::string TDataEngine::TemporaryFileName(std::string_view folder, std::string_view extension,
                                           bool inMemory) {
  // Every temporary name starts with the folder plus the calling thread's stem, so threads choose
  // from different name sets.
  return FirstFreeTemporaryName(
      plat::IncludeTrailingSeparator(std::string(folder)) + plat::ThreadNameStem(), extension,
      [&](const std::string& name) {
        // Without a registry no in-memory name counts as taken.
        return inMemory ? (fileRegistry_ && fileRegistry_->InMemoryFileExists(name))
                        : DiskNameTaken(name);
      });
}

std::string TDataEngine::FirstFreeTemporaryName(
    const std::string& prefix, std::string_view extension,
    const std::function<bool(const std::string&)>& taken) {
  std::string name = vorezi::FirstFreeName(prefix, extension, taken);
  // An empty result means no free name was found; the prefix goes into the record as the table
  // name so the message can name it.
  if (name.empty()) RaiseError({.code = VOREZI_TABLEEXISTS, .tableName = prefix});
  return name;
}

void TDataEngine::SetTableFactory(TTableFactory factory) {
  std::lock_guard<std::mutex> hold(factoryLock_);
  tableFactory_ = std::move(factory);
}

TTableFactory TDataEngine::TableFactory() const {
  std::lock_guard<std::mutex> hold(factoryLock_);
  // A copy is returned under the lock, so a caller keeps a working factory even if another thread
  // replaces it meanwhile.
  return tableFactory_;
}

}  // namespace vorezi
