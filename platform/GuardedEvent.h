#pragma once

#include <exception>
#include <functional>

namespace plat {

// The application-wide error hook: it receives every exception that leaves an
// event handler. The GUI's hook shows the exception dialog.
using TErrorHook = std::function<void(const std::exception&)>;

// Installs the hook; an empty hook brings back the default, an error message
// box with the exception's message.
void SetErrorHook(TErrorHook hook);

// Hands `e` to the error hook.
void HandleException(const std::exception& e);

// Runs an event handler. The GUI toolkit cannot carry an exception through
// its event loop, so every handler runs inside this guard: whatever it throws
// is caught, the screen cursor is set back to the default (an action that
// failed half-way must not leave the hourglass behind) and the exception goes
// to the error hook. Nothing escapes, not even from the hook itself.
void RunGuarded(const std::function<void()>& handler);

}  // namespace plat
