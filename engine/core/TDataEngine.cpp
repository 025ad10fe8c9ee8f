/*
 * Carries out the process-wide engine object: it fills the shared error record and throws engine
 * errors from it, keeps the last OS and socket error codes that the next raise consumes, and maps
 * exceptions back to engine codes. The error record is guarded by errorLock_. The two last-error
 * values are atomics that any thread may set and that RaiseError clears.
 */
#include "engine/core/TDataEngine.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/core/ErrorMessages.h"

namespace vorezi {

TDataEngine::TDataEngine() = default;

TDataEngine::~TDataEngine() = default;

TDataEngine& TDataEngine::Instance() {
  // Never destroyed: code running during process exit (static destructors of
  // other units) may still raise through it.
  static TDataEngine* engine = new TDataEngine();
  return *engine;
}

// ---- Errors ----------------------------------------------------------------

void TDataEngine::RaiseError(std::uint16_t code, std::string_view remoteName,
                             std::string_view userName, std::string_view databaseName,
                             std::string_view tableName, std::string_view fieldName,
                             std::string_view indexName, std::string_view message,
                             std::string_view procedureName, std::string_view eventName,
                             std::int32_t line, std::int32_t column) {
  // The exception is built inside the locked block but thrown after it, so the lock is already
  // released when handlers run.
  std::optional<EVOREZIEngineError> error;
  {
    // The record is filled and the exception built from it under the lock, so
    // that a raise on another thread cannot mix its names into this one.
    std::lock_guard<std::mutex> guard(errorLock_);
    TErrorRecord& r = errorRecord_;
    r.Clear();
    r.ErrorCode = code;
    // exchange both reads and clears the value, so a captured OS code appears in exactly one error
    // record.
    r.OSErrorCode = lastOSError_.exchange(0, std::memory_order_relaxed);
    r.SocketErrorCode = lastSocketError_.exchange(0, std::memory_order_relaxed);
    r.ErrorRemoteName = ShortString(remoteName);
    r.ErrorUserName = ShortString(userName);
    r.ErrorDatabaseName = ShortString(databaseName);
    r.ErrorTableName = ShortString(tableName);
    r.ErrorFieldName = ShortString(fieldName);
    r.ErrorIndexName = ShortString(indexName);
    r.ErrorMessage = ShortString(message);
    r.ErrorProcedureName = ShortString(procedureName);
    r.ErrorEventName = ShortString(eventName);
    r.ErrorLine = line;
    r.ErrorColumn = column;
    // The exception takes its data from the record while the lock is still held.
    error.emplace(code, r);
  }
  throw std::move(*error);
}

// errno must be read before any other call can overwrite it, so callers use this right after the
// failing system call.
std::int32_t TDataEngine::CaptureOSError() { return CaptureOSError(errno); }

std::int32_t TDataEngine::CaptureOSError(int systemError) {
  const std::int32_t code = MapOSError(systemError);
  lastOSError_.store(code, std::memory_order_relaxed);
  return code;
}

// Several errno values share one code: for example EROFS, EEXIST and EPERM all report as
// VOREZI_OSEACCES.
std::int32_t TDataEngine::MapOSError(int systemError) {
  switch (systemError) {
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
  const std::string text = GetErrorMessage(code);
  // The caller must supply room for the text plus its terminator.
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

std::uint16_t TDataEngine::GetErrorCode(const std::exception& error) {
  if (const auto* engineError = dynamic_cast<const EVOREZIEngineError*>(&error)) {
    return engineError->ErrorCode();
  }
  return VOREZI_OSUNKNOWN;
}

// A null pointer gives the unknown code. Otherwise the exception is rethrown so that its type can
// be tested.
std::uint16_t TDataEngine::GetErrorCode(const std::exception_ptr& error) {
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

// The record is copied under the lock, so the caller never sees one that is half updated.
TErrorRecord TDataEngine::ErrorRecord() const {
  std::lock_guard<std::mutex> guard(errorLock_);
  return errorRecord_;
}

}  // namespace vorezi
