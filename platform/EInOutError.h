#pragma once

#include <string>

#include "platform/Exception.h"

namespace plat {

// A file could not be created, written, renamed or read. Carries the
// operating system's error number beside the message, which names the file.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int errorCode);
  // Builds the message from an action ("create file", "write file", ...), the
  // path and errno's text: Cannot create file "/x/QEL.PRO": Permission denied
  static EInOutError FromErrno(const std::string& action, const std::string& path, int err);

  int ErrorCode() const { return errorCode_; }
  const char* ClassName() const override;

 private:
  int errorCode_;
};

// Text that should have been a number was not (a hexadecimal digit pair, an
// integer option).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override;
};

}  // namespace plat
