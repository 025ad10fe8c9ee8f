#include "engine/base/EVOREZIEngineError.h"

#include "engine/base/ErrorMessages.h"

namespace vorezi {
namespace {

std::string EngineErrorText(std::uint16_t code, const TErrorRecord& record) {
  return "VOREZI Engine Error # " + std::to_string(code) + " " + FormatErrorMessage(code, record);
}

}  // namespace

EVOREZIEngineError::EVOREZIEngineError(std::uint16_t code, const TErrorRecord& record)
    : plat::EDatabaseError(EngineErrorText(code, record)), fields_(record) {
  fields_.ErrorCode = code;
}

const char* EVOREZIEngineError::ClassName() const { return "EVOREZIEngineError"; }

}  // namespace vorezi
