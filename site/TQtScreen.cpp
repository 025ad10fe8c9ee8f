/*
 * Binds the platform's screen and message boxes to Qt: the hourglass becomes Qt's override cursor,
 * message pumping becomes processEvents, and dialogs become modal QMessageBox windows.
 * InstallQtPlatform registers function-local static instances, so the pointers handed to the
 * platform stay valid until the process ends.
 */
#include "site/TQtScreen.h"

#include <QApplication>
#include <QMessageBox>

#include "site/QtAnsi.h"
#include "site/TqeltDialog.h"

namespace qel {

void TQtScreen::SetCursor(plat::TCursor cursor) {
  // Calls the base class first so that it keeps its own record of the cursor.
  plat::TScreen::SetCursor(cursor);
  // The screen has one cursor setting, not a stack: drop every override for
  // the default, and keep at most one for the hourglass.
  if (cursor == plat::TCursor::Default) {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  } else if (QApplication::overrideCursor() == nullptr) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    // Replaces the top override instead of pushing another one, so repeated hourglass calls still
    // leave a single override.
    QApplication::changeOverrideCursor(Qt::WaitCursor);
  }
}

void TQtScreen::ProcessMessages() { QCoreApplication::processEvents(); }

plat::TModalResult TQtMessageBoxes::Show(const std::string& text, plat::TMsgIcon icon,
                                         plat::TMsgButtons buttons) {
  QMessageBox box;
  switch (icon) {
    case plat::TMsgIcon::Error:
      box.setIcon(QMessageBox::Critical);
      box.setWindowTitle("Error");
      break;
    case plat::TMsgIcon::Information:
      box.setIcon(QMessageBox::Information);
      box.setWindowTitle("Information");
      break;
    case plat::TMsgIcon::Confirmation:
      box.setIcon(QMessageBox::Question);
      box.setWindowTitle("Confirm");
      break;
  }
  box.setText(ToQString(text));
  // Any button setting other than OK gets both OK and Cancel.
  box.setStandardButtons(buttons == plat::TMsgButtons::OK ? QMessageBox::Ok
                                                          : QMessageBox::Ok | QMessageBox::Cancel);
  // Anything but the Ok button, including closing the box, maps to Cancel.
  return box.exec() == QMessageBox::Ok ? plat::TModalResult::OK : plat::TModalResult::Cancel;
}

void InstallQtPlatform() {
  static TQtScreen screen;
  static TQtMessageBoxes boxes;
  plat::SetScreen(&screen);
  plat::SetMessageBoxes(&boxes);
  InstallExceptionDialogHook();
}

}  // namespace qel
