#pragma once

#include <exception>
#include <string>

#include "platform/Exception.h"

namespace qel {

// The maker's exception family. A detail exception carries a second text
// that the exception dialog shows folded away under its Details button.
class EqeltException : public plat::Exception {
 public:
  using plat::Exception::Exception;
  const char* ClassName() const override;
};

class EqeltDetailException : public EqeltException {
 public:
  EqeltDetailException(std::string message, std::string detail);
  const std::string& Detail() const { return detail_; }
  void SetDetail(std::string detail) { detail_ = std::move(detail); }
  const char* ClassName() const override;

 private:
  std::string detail_;
};

// A failed query: the detail is the query's SQL text.
class EqeltSQLException : public EqeltDetailException {
 public:
  EqeltSQLException(std::string message, std::string sqlText);
  const char* ClassName() const override;
};

// The class name the program reports for `e`: ClassName() for its own
// exceptions, the C++ type name for any other.
std::string ExceptionClassName(const std::exception& e);

// The detail text the exception dialog shows for `e`: "ERROR CLASS: <name>",
// then for a detail exception an empty line and its detail, then the
// cause of the program's own exceptions as a line, then the extra detail as
// one more line; each line ended by CR LF.
std::string ExceptionDetailText(const std::exception& e, const std::string& extraDetail);

}  // namespace qel
