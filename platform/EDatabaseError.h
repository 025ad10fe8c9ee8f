#pragma once

#include "platform/Exception.h"

namespace plat {

// The data-access framework's error class: every failure of a dataset or of
// the database engine beneath it derives from it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override;
};

}  // namespace plat
