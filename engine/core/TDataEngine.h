// The process-wide engine object: the engine's settings, its error record and
// the raising of engine errors. Every engine part raises through RaiseError and
// reads its settings here; Engine() gives the single instance of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/core/ErrorCodes.h"
#include "engine/core/EVOREZIEngineError.h"
#include "engine/core/TErrorRecord.h"

namespace vorezi {

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // The process's single engine object, created on first use.
  static TDataEngine& Instance();

  // ---- Errors ------------------------------------------------------------

  // Records the error and throws EVOREZIEngineError for it. Every engine
  // caller passes the arguments in this order, empty names and zeros where
  // they do not apply; each name is cut to 255 bytes. The captured OS and
  // socket errors go into the record and are reset to 0, used or not.
  [[noreturn]] void RaiseError(std::uint16_t code, std::string_view remoteName = {},
                               std::string_view userName = {},
                               std::string_view databaseName = {},
                               std::string_view tableName = {},
                               std::string_view fieldName = {},
                               std::string_view indexName = {},
                               std::string_view message = {},
                               std::string_view procedureName = {},
                               std::string_view eventName = {}, std::int32_t line = 0,
                               std::int32_t column = 0);

  // Reads the calling thread's errno, maps it to an engine code, keeps it as
  // LastOSError and returns it. File operations call it right after a failed
  // system call and hand the code back negated.
  std::int32_t CaptureOSError();
  // The same for an error number the caller already holds.
  std::int32_t CaptureOSError(int systemError);

  // Maps an errno value to the engine's operating-system error codes
  // (11010, 11012, 11013, 11014, 11016, 11023, 11025; 11047 for the rest).
  static std::int32_t MapOSError(int systemError);

  // The socket layer of a remote session stores the error it reports here.
  void SetLastSocketError(std::int32_t socketError);

  std::int32_t LastOSError() const { return lastOSError_.load(std::memory_order_relaxed); }
  std::int32_t LastSocketError() const {
    return lastSocketError_.load(std::memory_order_relaxed);
  }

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

 private:
  mutable std::mutex errorLock_;
  TErrorRecord errorRecord_;
  std::atomic<std::int32_t> lastOSError_{0};
  std::atomic<std::int32_t> lastSocketError_{0};
};

// Shorthand for TDataEngine::Instance().
inline TDataEngine& Engine() { return TDataEngine::Instance(); }

}  // namespace vorezi
