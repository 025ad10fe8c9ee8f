/*
 * Gives the program's own exceptions the class names they report and builds the text the exception
 * dialog folds under Details. Each optional part is found by dynamic_cast, so any std::exception
 * can be passed.
 */
#include "site/EqeltException.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qel {

const char* EqeltException::ClassName() const { return "EqeltException"; }

EqeltDetailException::EqeltDetailException(std::string message, std::string detail)
    : EqeltException(std::move(message)), detail_(std::move(detail)) {}

const char* EqeltDetailException::ClassName() const { return "EqeltDetailException"; }

EqeltSQLException::EqeltSQLException(std::string message, std::string sqlText)
    : EqeltDetailException(std::move(message), std::move(sqlText)) {}

const char* EqeltSQLException::ClassName() const { return "EqeltSQLException"; }

std::string ExceptionClassName(const std::exception& e) {
  // Own exceptions answer through the virtual ClassName, so each subclass here reports its own
  // name, not its base's.
  if (const auto* ours = dynamic_cast<const plat::Exception*>(&e)) return ours->ClassName();
  int status = 0;
  // Other types get the demangled typeid name. The buffer __cxa_demangle allocates is released
  // with std::free, and a nonzero status falls back to the raw name.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : typeid(e).name();
}

std::string ExceptionDetailText(const std::exception& e, const std::string& extraDetail) {
  std::string text = "ERROR CLASS: " + ExceptionClassName(e) + "\r\n";
  if (const auto* detailed = dynamic_cast<const EqeltDetailException*>(&e)) {
    text += "\r\n" + detailed->Detail() + "\r\n";
  }
  if (const auto* own = dynamic_cast<const plat::Exception*>(&e);
      own != nullptr && !own->Cause().empty()) {
    text += own->Cause() + "\r\n";
  }
  return text + extraDetail + "\r\n";
}

}  // namespace qel
