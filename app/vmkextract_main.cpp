// vmkextract: the extract builder without its window, for unattended and
// scheduled runs. Signs on through the site's security library in its
// unattended mode (ZKGESEC_CREDENTIALS names the credentials file), writes
// the import profile and the extract, and ends with "Process Complete!".
//
//   vmkextract [--search-results]
//
// Exit status: 0 done, 1 failed, 2 usage, 3 not signed on.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/TExtractTables.h"
#include "app/TExtractWriter.h"
#include "app/TSecurityGate.h"
#include "app/TTextProgressBar.h"
#include "platform/AnsiText.h"
#include "platform/MessageBox.h"
#include "site/EqeltException.h"

namespace {

// Message boxes as lines of text; the progress bar's line is ended first.
class TConsoleBoxes : public plat::TMessageBoxes {
 public:
  explicit TConsoleBoxes(qel::TTextProgressBar& bar) : bar_(bar) {}
  plat::TModalResult Show(const std::string& text, plat::TMsgIcon icon, plat::TMsgButtons buttons) override {
    bar_.Finish();
    std::FILE* out = icon == plat::TMsgIcon::Error ? stderr : stdout;
    std::fprintf(out, "%s\n", plat::AnsiToUtf8(text).c_str());
    std::fflush(out);
    return buttons == plat::TMsgButtons::OK ? plat::TModalResult::OK : plat::TModalResult::Cancel;
  }

 private:
  qel::TTextProgressBar& bar_;
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: vmkextract [--search-results]\n"
               "Writes the import profile QEL.PRO and the extract QELTOVMK.DAT of the site in\n"
               "$QEL_PREFIX, signing on with the credentials file named by ZKGESEC_CREDENTIALS.\n"
               "  --search-results  extract the signed-on user's saved search results only\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool searchResults = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--search-results") == 0) {
      searchResults = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "vmkextract: unknown option %s\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }

  qel::TTextProgressBar bar(stdout, ::isatty(STDOUT_FILENO) == 1);
  TConsoleBoxes boxes(bar);
  plat::SetMessageBoxes(&boxes);
  int status = 3;
  try {
    qel::RunSignedOn(nullptr, [&](qel::TSecurityGate& gate) {
      qel::TExtractTables tables = qel::TExtractTables::Make(qel::FixtureRowSourceFactory());
      if (searchResults) tables.UseSearchResults(qel::SearchResultsFolder(gate.UserFolderName()));
      try {
        qel::WriteProfileAndExtract(tables, bar);
        status = 0;
      } catch (...) {
        bar.Finish();
        tables.CloseAll();
        throw;
      }
      tables.CloseAll();
    });
  } catch (const std::exception& e) {
    bar.Finish();
    std::string detail = qel::ExceptionDetailText(e, "");
    for (auto cr = detail.find('\r'); cr != std::string::npos; cr = detail.find('\r')) detail.erase(cr, 1);
    std::fprintf(stderr, "%s\n%s", plat::AnsiToUtf8(e.what()).c_str(), plat::AnsiToUtf8(detail).c_str());
    status = 1;
  }
  if (status == 3) std::fprintf(stderr, "vmkextract: not signed on\n");
  plat::SetMessageBoxes(nullptr);
  return status;
}
