// vmkextract: the extract builder without its window, for unattended and
// scheduled runs. Signs on through the site's security library in its
// unattended mode (ZKGESEC_CREDENTIALS names the credentials file), writes
// the import profile and the extract, and ends with "Process Complete!".
//
//   vmkextract [--search-results]
//
// Exit status: 0 done, 1 failed, 2 usage, 3 not signed on.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/TExtractTables.h"
#include "app/TExtractWriter.h"
#include "app/TSecurityGate.h"
#include "app/TTextProgressBar.h"
#include "engine/base/EVOREZIEngineError.h"
#include "platform/AnsiText.h"
#include "platform/MessageBox.h"
#include "platform/SignalCleanup.h"
#include "platform/SystemServices.h"
#include "site/EqeltException.h"
#include "site/TdmConnect.h"

namespace {

// Message boxes as lines of text; the progress bar's line is ended first.
class TConsoleBoxes : public plat::TMessageBoxes {
 public:
  explicit TConsoleBoxes(qel::TTextProgressBar& bar) : bar_(bar) {}
  plat::TModalResult Show(const std::string& text, plat::TMsgIcon icon,
                          plat::TMsgButtons buttons) override {
    bar_.Finish();
    std::FILE* out = icon == plat::TMsgIcon::Error ? stderr : stdout;
    std::fprintf(out, "%s\n", plat::AnsiToUtf8(text).c_str());
    std::fflush(out);
    return buttons == plat::TMsgButtons::OK ? plat::TModalResult::OK : plat::TModalResult::Cancel;
  }

 private:
  qel::TTextProgressBar& bar_;
};

constexpr const char* kUsage =
    "usage: vmkextract [--search-results]\n"
    "Writes the import profile QEL.PRO and the extract QELTOVMK.DAT of the site in\n"
    "$QEL_PREFIX, signing on with the credentials file named by ZKGESEC_CREDENTIALS.\n"
    "Individuals numbered above 99 or below -9 do not fit the extract and are left\n"
    "out; the run names the first ten of them on standard error.\n"
    "  --search-results  extract the signed-on user's saved search results only\n"
    "  -h, --help        this text\n"
    "  --version         the program's name and version\n"
    "exit status: 0 done, 1 failed (the error and its details are printed; a file or\n"
    "standard output that could not be written is a failure), 2 usage error,\n"
    "3 not signed on.\n";

// Standard output that did not reach its file (a full disk, a closed pipe
// while SIGPIPE is ignored) fails the run: "Process Complete!" that nobody
// could read is no success.
bool StandardOutputWritten() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  const int error = errno;
  std::fprintf(stderr, "vmkextract: standard output could not be written: %s\n",
               std::strerror(error));
  return false;
}

// An error and its details on standard error, as the window's exception
// dialog would show them.
void PrintError(const std::exception& e) {
  std::string detail = qel::ExceptionDetailText(e, "");
  for (auto cr = detail.find('\r'); cr != std::string::npos; cr = detail.find('\r'))
    detail.erase(cr, 1);
  std::fprintf(stderr, "%s\n%s", plat::AnsiToUtf8(e.what()).c_str(),
               plat::AnsiToUtf8(detail).c_str());
  // A table another program keeps locked: say which program, so that the
  // user can wait for it or end it.
  if (const std::string note = vorezi::LockHolderNote(e); !note.empty()) {
    std::fprintf(stderr, "vmkextract: %s\n", plat::AnsiToUtf8(note).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The run holds the site's table passwords and decrypted records: no core
  // file of it, and its work files go when it is stopped.
  plat::KeepMemoryOutOfCoreDumps();
  plat::InstallSignalCleanup();
  bool searchResults = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--search-results") == 0) {
      searchResults = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return StandardOutputWritten() ? 0 : 1;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vmkextract %s\n", VMK_VERSION);
      return StandardOutputWritten() ? 0 : 1;
    } else {
      std::fprintf(stderr, "vmkextract: unknown option %s\nsee vmkextract --help\n", argv[i]);
      return 2;
    }
  }

  qel::TTextProgressBar bar(stdout, ::isatty(STDOUT_FILENO) == 1);
  TConsoleBoxes boxes(bar);
  plat::SetMessageBoxes(&boxes);
  qel::SetErrorPresenter([&](const std::exception& e) {
    bar.Finish();
    PrintError(e);
  });
  int status = 3;
  std::string notSignedOn;
  try {
    qel::RunSignedOn(
        nullptr,
        [&](qel::TSecurityGate& gate) {
          // The connection module opens the people database and registers
          // the table passwords; an error there is printed and the run goes
          // on to fail with the table's own error.
          qel::ConnectModule();
          qel::TExtractTables tables = qel::TExtractTables::Make();
          if (searchResults)
            tables.UseSearchResults(qel::SearchResultsFolder(gate.UserFolderName()));
          try {
            const qel::TExtractResult result = qel::WriteProfileAndExtract(tables, bar);
            // Who is missing from the extract, for the log of an unattended run.
            if (result.skipped > 0) {
              bar.Finish();
              std::fprintf(stderr, "vmkextract: %s\n",
                           plat::AnsiToUtf8(qel::LeftOutText(result)).c_str());
            }
            status = 0;
          } catch (...) {
            bar.Finish();
            tables.CloseAll();
            throw;
          }
          tables.CloseAll();
        },
        [&](const qel::TSecurityGate& gate) { notSignedOn = gate.LoadFailure(); });
  } catch (const std::exception& e) {
    bar.Finish();
    PrintError(e);
    status = 1;
  }
  // The connection module goes at the end, as the program's units end.
  try {
    qel::FreeConnectModule();
  } catch (const std::exception& e) {
    PrintError(e);
    status = 1;
  }
  // The bar's line is ended however the run ended, so that the shell's
  // prompt starts on a line of its own.
  bar.Finish();
  if (status == 3) {
    std::fprintf(stderr, "vmkextract: not signed on\n");
    if (!notSignedOn.empty()) std::fprintf(stderr, "%s\n", notSignedOn.c_str());
  }
  qel::SetErrorPresenter(nullptr);
  plat::SetMessageBoxes(nullptr);
  if (!StandardOutputWritten() && status == 0) status = 1;
  return status;
}
