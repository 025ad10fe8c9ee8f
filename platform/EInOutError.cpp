/*
 * Builds file-error exceptions whose message joins the action, the quoted path and strerror's
 * text, and names the two I/O-related exception classes.
 */
#include "platform/EInOutError.h"

#include <cstring>

namespace plat {

EInOutError::EInOutError(std::string message, int errorCode)
    : Exception(std::move(message)), errorCode_(errorCode) {}

EInOutError EInOutError::FromErrno(const std::string& action, const std::string& path, int err) {
  // The errno value is kept as the error code so callers can test it.
  return EInOutError("Cannot " + action + " \"" + path + "\": " + std::strerror(err), err);
}

const char* EInOutError::ClassName() const { return "EInOutError"; }

const char* EConvertError::ClassName() const { return "EConvertError"; }

}  // namespace plat
