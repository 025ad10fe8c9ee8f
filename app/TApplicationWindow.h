// The application's own top-level window: hidden, never shown, the owner of
// the windows the program and its libraries open. The security library's
// sign-on receives it, so that its dialog belongs to this program's windows
// (stays in front of them, shares their taskbar entry) from the start, before
// the main window exists.
#pragma once

#include <QWidget>
#include <functional>

namespace qel {

class TSecurityGate;

// Thread contract: made and used on the GUI thread, after the QApplication.
class TApplicationWindow {
 public:
  TApplicationWindow();
  // The handle the security library's QelLogin is given: the window itself.
  void* Handle() { return &window_; }
  QWidget& Window() { return window_; }

 private:
  QWidget window_;
};

// The startup of the window program: the application window made, the
// user signed on through it (see RunSignedOn), mainWindow run when signed
// on, signed off at the end.
void RunSignedOnInApplicationWindow(const std::function<void(TSecurityGate&)>& mainWindow);

}  // namespace qel
