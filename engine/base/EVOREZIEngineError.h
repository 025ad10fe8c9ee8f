// The exception every engine failure is raised as. It carries the error code,
// the captured operating-system and socket errors, the names that say where the
// failure happened, and the formatted message text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/base/TErrorRecord.h"
#include "platform/EDatabaseError.h"

namespace vorezi {

// Thread contract: an immutable value once built; share freely.
class EVOREZIEngineError : public plat::EDatabaseError {
 public:
  // Builds the exception for `code` from an error record: the message text is
  // composed from the record's names, every field of the record is copied, and
  // the exception's message becomes "VOREZI Engine Error # <code> <text>".
  // The engine raises through TDataEngine::RaiseError, which fills the record
  // first; this is the only constructor.
  EVOREZIEngineError(std::uint16_t code, const TErrorRecord& record);

  const char* ClassName() const override;

  std::uint16_t ErrorCode() const { return fields_.ErrorCode; }
  std::int32_t OSErrorCode() const { return fields_.OSErrorCode; }
  std::int32_t SocketErrorCode() const { return fields_.SocketErrorCode; }
  const std::string& ErrorRemoteName() const { return fields_.ErrorRemoteName; }
  const std::string& ErrorUserName() const { return fields_.ErrorUserName; }
  const std::string& ErrorDatabaseName() const { return fields_.ErrorDatabaseName; }
  const std::string& ErrorTableName() const { return fields_.ErrorTableName; }
  const std::string& ErrorFieldName() const { return fields_.ErrorFieldName; }
  const std::string& ErrorIndexName() const { return fields_.ErrorIndexName; }
  const std::string& ErrorMessage() const { return fields_.ErrorMessage; }
  const std::string& ErrorProcedureName() const { return fields_.ErrorProcedureName; }
  const std::string& ErrorEventName() const { return fields_.ErrorEventName; }
  std::int32_t ErrorLine() const { return fields_.ErrorLine; }
  std::int32_t ErrorColumn() const { return fields_.ErrorColumn; }

  // Every field at once, as the record it was built from.
  const TErrorRecord& Fields() const { return fields_; }

 private:
  TErrorRecord fields_;
};

// The message a lock error carries when another holds the lock after every
// retry: "held by process 1234 (vorezi)"; empty when the holder is unknown.
std::string HeldByMessage(std::string_view holder);

// For an engine error of a lock that was still held when the wait ran out,
// the sentence a program prints after the error to say who held it; empty
// for every other error.
std::string LockHolderNote(const std::exception& e);

}  // namespace vorezi
