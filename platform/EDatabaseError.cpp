/*
 * Gives database errors their own class name for the exception dialog.
 */
#include "platform/EDatabaseError.h"

namespace plat {

const char* EDatabaseError::ClassName() const { return "EDatabaseError"; }

}  // namespace plat
