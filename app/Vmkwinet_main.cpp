// vmkwinet: the Vellumark Extract Builder. Signs the user on through the
// site's security library and shows the main window. Takes no options.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/TForm1.h"
#include "app/TSecurityGate.h"
#include "platform/AnsiText.h"
#include "platform/MessageBox.h"
#include "site/TQtScreen.h"

namespace {

// An error before the message loop ends the program: its message on standard
// error, and in an error box when there is a screen to show one on.
int ReportStartupError(const std::exception& e) {
  std::fprintf(stderr, "%s\n", plat::AnsiToUtf8(e.what()).c_str());
  const QString platform = QGuiApplication::platformName();
  if (platform != "offscreen" && platform != "minimal") plat::MessageBox(e.what(), plat::TMsgIcon::Error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display Qt would abort in its own words; say what to use instead.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "vmkwinet: no display to show the window on; vmkextract runs without one\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vellumark Extract Builder");
  qel::InstallQtPlatform();
  try {
    qel::RunSignedOn(nullptr, [&](qel::TSecurityGate& gate) {
      qel::TForm1 form(qel::TExtractTables::Make(qel::FixtureRowSourceFactory()), gate.UserFolderName());
      form.show();
      QApplication::exec();
    });
  } catch (const std::exception& e) {
    return ReportStartupError(e);
  }
  return 0;
}
