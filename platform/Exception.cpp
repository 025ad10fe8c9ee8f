/*
 * The root exception stores its message and help context; its cause stays empty until SetCause is
 * called.
 */
#include "platform/Exception.h"

namespace plat {

Exception::Exception(std::string message, int helpContext)
    : message_(std::move(message)), helpContext_(helpContext) {}

Exception::~Exception() = default;

const char* Exception::ClassName() const { return "Exception"; }

}  // namespace plat
