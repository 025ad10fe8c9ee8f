#include "app/TApplicationWindow.h"

#include <QApplication>

#include "app/TSecurityGate.h"

namespace qel {

TApplicationWindow::TApplicationWindow() {
  window_.setWindowTitle(QApplication::applicationName());
  // A window of its own that is never shown.
  window_.setAttribute(Qt::WA_DontShowOnScreen);
}

void RunSignedOnInApplicationWindow(const std::function<void(TSecurityGate&)>& mainWindow) {
  TApplicationWindow owner;
  RunSignedOn(owner.Handle(), mainWindow);
}

}  // namespace qel
