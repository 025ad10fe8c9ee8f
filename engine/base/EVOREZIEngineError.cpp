/*
 * Builds the engine exception's message from its code and record, and keeps a copy of the record.
 * HeldByMessage and LockHolderNote work as a pair. The first writes the "held by" text that a lock
 * error carries. The second reads that text back from a caught exception to form a closing
 * sentence.
 */
#include "engine/base/EVOREZIEngineError.h"

#include "engine/base/ErrorCodes.h"
#include "engine/base/ErrorMessages.h"

namespace vorezi {
namespace {

std::string EngineErrorText(std::uint16_t code, const TErrorRecord& record) {
  return "VOREZI Engine Error # " + std::to_string(code) + " " + FormatErrorMessage(code, record);
}

}  // namespace

EVOREZIEngineError::EVOREZIEngineError(std::uint16_t code, const TErrorRecord& record)
    : plat::EDatabaseError(EngineErrorText(code, record)), fields_(record) {
  // The code argument overrides any code the record held, so ErrorCode() always matches the number
  // in the message.
  fields_.ErrorCode = code;
}

const char* EVOREZIEngineError::ClassName() const { return "EVOREZIEngineError"; }

namespace {
constexpr std::string_view kHeldBy = "held by ";
}  // namespace

std::string HeldByMessage(std::string_view holder) {
  return holder.empty() ? std::string() : std::string(kHeldBy) + std::string(holder);
}

std::string LockHolderNote(const std::exception& e) {
  const auto* error = dynamic_cast<const EVOREZIEngineError*>(&e);
  // rfind at position 0 only tests the prefix, so a lock error whose message HeldByMessage did not
  // write gives no note.
  if (error == nullptr || error->ErrorMessage().rfind(kHeldBy, 0) != 0) return {};
  switch (error->ErrorCode()) {
    case VOREZI_LOCKREADLOCK:
    case VOREZI_LOCKWRITELOCK:
    case VOREZI_READLOCK:
    case VOREZI_WRITELOCK:
    case VOREZI_TRANSLOCK:
    case VOREZI_LOCKED:
    case VOREZI_RECLOCKFAILED:
      // A message "held by process 1234 (vorezi)" gives "the lock was still held by process 1234
      // (vorezi) when the wait for it ran out".
      return "the lock was still " + error->ErrorMessage() + " when the wait for it ran out";
    default:
      return {};
  }
}

}  // namespace vorezi
