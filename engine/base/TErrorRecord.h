// The engine's error record: what the last raised engine error was about. One
// lives in the engine object; every raise overwrites it and the exception that
// is thrown carries a copy of it.
//
// Thread contract: ShortString is a pure function; the record is a plain value
// the engine keeps behind its error guard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorezi {

// Names held by the engine are short strings: at most this many bytes.
inline constexpr std::size_t kMaxShortString = 255;

// Cuts a text to the short-string limit (bytes, not characters: engine text is
// single-byte).
inline std::string ShortString(std::string_view text) {
  return std::string(text.substr(0, kMaxShortString));
}

struct TErrorRecord {
  std::uint16_t ErrorCode = 0;
  std::int32_t OSErrorCode = 0;      // mapped engine code of the last captured OS error
  std::int32_t SocketErrorCode = 0;  // last socket error number (remote sessions)
  std::string ErrorRemoteName;
  std::string ErrorUserName;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ErrorFieldName;
  std::string ErrorIndexName;
  std::string ErrorMessage;
  std::string ErrorProcedureName;
  std::string ErrorEventName;
  std::int32_t ErrorLine = 0;
  std::int32_t ErrorColumn = 0;

  void Clear() { *this = TErrorRecord(); }
};

}  // namespace vorezi
