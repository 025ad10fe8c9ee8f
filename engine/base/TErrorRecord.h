// The engine's error record: what the last raised engine error was about. One
// lives in the engine object; every raise overwrites it and the exception that
// is thrown carries a copy of it. Beside it, the description a caller raises
// with: the code and the names that fill its message.
//
// Thread contract: ShortString is a pure function; the record is a plain value
// the engine keeps behind its error guard; a description is a plain value that
// views the caller's strings and lives no longer than the raise.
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

// What a caller says about an error it raises: the code and the names that
// say where it happened, each named as the record's field it fills
// (tableName fills ErrorTableName), so that a name cannot land in the wrong
// place. Callers give only the names that apply, by designated initializer:
//   engine.RaiseError({.code = VOREZI_KEYVIOL, .tableName = t, .indexName = i});
// The members keep the record's order, which designated initializers follow.
// Every member has an initializer so that one left out is no warning.
struct TErrorDescription {
  std::uint16_t code = 0;
  std::string_view remoteName = {};
  std::string_view userName = {};
  std::string_view databaseName = {};
  std::string_view tableName = {};
  std::string_view fieldName = {};
  std::string_view indexName = {};
  std::string_view message = {};
  std::string_view procedureName = {};
  std::string_view eventName = {};
  std::int32_t line = 0;
  std::int32_t column = 0;
};

}  // namespace vorezi
