// vmkwinet: the Vellumark Extract Builder. Signs the user on through the
// site's security library and shows the main window. Takes no options but
// -h/--help and --version.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/TApplicationWindow.h"
#include "app/TForm1.h"
#include "app/TSecurityGate.h"
#include "platform/AnsiText.h"
#include "platform/MessageBox.h"
#include "platform/SignalCleanup.h"
#include "platform/SystemServices.h"
#include "site/TQtScreen.h"
#include "site/TdmConnect.h"

namespace {

// An error before the message loop ends the program: its message on standard
// error, and in an error box when there is a screen to show one on.
int ReportStartupError(const std::exception& e) {
  std::fprintf(stderr, "%s\n", plat::AnsiToUtf8(e.what()).c_str());
  const QString platform = QGuiApplication::platformName();
  if (platform != "offscreen" && platform != "minimal")
    plat::MessageBox(e.what(), plat::TMsgIcon::Error);
  return 1;
}

constexpr const char* kUsage =
    "usage: vmkwinet\n"
    "Signs the user on through the site's security library and shows the extract\n"
    "builder's window; needs a display (vmkextract runs without one).\n"
    "  -h, --help   this text\n"
    "  --version    the program's name and version\n"
    "exit status: 0 done, 1 no display or an error before the window opened,\n"
    "2 usage error.\n";

// Help, the version, or a usage error: the status to end with, or -1 to go
// on and show the window.
int HandleOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg == "--version") {
      std::printf("vmkwinet %s\n", VMK_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "vmkwinet: unknown option %s\nsee vmkwinet --help\n", argv[i]);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The run holds the site's table passwords and decrypted records: no core
  // file of it, and its work files go when it is stopped.
  plat::KeepMemoryOutOfCoreDumps();
  plat::InstallSignalCleanup();
  if (const int status = HandleOptions(argc, argv); status >= 0) return status;
  // Without a display Qt would abort in its own words; say what to use instead.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "vmkwinet: no display to show the window on; vmkextract runs without one\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vellumark Extract Builder");
  qel::InstallQtPlatform();
  try {
    qel::RunSignedOnInApplicationWindow([&](qel::TSecurityGate& gate) {
      qel::TForm1 form(qel::TExtractTables::Make(), gate.UserFolderName());
      form.show();
      QApplication::exec();
    });
    // The connection module goes at the end, as the program's units end.
    qel::FreeConnectModule();
  } catch (const std::exception& e) {
    return ReportStartupError(e);
  }
  return 0;
}
