/*
 * Sends exceptions from event handlers to one process-wide hook, or to an error message box when
 * no hook is set. RunGuarded catches, resets the cursor and reports. An outer try catches failures
 * during reporting and writes them to stderr.
 */
#include "platform/GuardedEvent.h"

#include <cstdio>

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "platform/Screen.h"

namespace plat {
namespace {

TErrorHook& Hook() {
  // A function-local static exists on first use, whatever the order of static initialisation.
  static TErrorHook hook;
  return hook;
}

}  // namespace

void SetErrorHook(TErrorHook hook) { Hook() = std::move(hook); }

void HandleException(const std::exception& e) {
  if (Hook()) {
    Hook()(e);
  } else {
    MessageBox(e.what(), TMsgIcon::Error);
  }
}

void RunGuarded(const std::function<void()>& handler) {
  try {
    try {
      handler();
    } catch (const std::exception& e) {
      Screen().SetCursor(TCursor::Default);
      HandleException(e);
    } catch (...) {
      Screen().SetCursor(TCursor::Default);
      // A value that is not a std::exception, such as a thrown int, is wrapped, so the hook always
      // receives a std::exception.
      HandleException(Exception("Unknown exception"));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error while reporting an error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error while reporting an error\n");
  }
}

}  // namespace plat
