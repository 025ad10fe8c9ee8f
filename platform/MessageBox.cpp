/*
 * Provides the message-box service as a replaceable TMessageBoxes pointer. Its fallback prints the
 * text, converted from windows-1252 to UTF-8, to stderr for errors and to stdout otherwise.
 */
#include "platform/MessageBox.h"

#include <cstdio>

#include "platform/AnsiText.h"

namespace plat {
namespace {

class TConsoleMessageBoxes : public TMessageBoxes {
 public:
  TModalResult Show(const std::string& text, TMsgIcon icon, TMsgButtons buttons) override {
    std::FILE* out = icon == TMsgIcon::Error ? stderr : stdout;
    std::fprintf(out, "%s\n", AnsiToUtf8(text).c_str());
    std::fflush(out);
    // No input is read: a box with only OK returns OK, and any other button set returns Cancel.
    return buttons == TMsgButtons::OK ? TModalResult::OK : TModalResult::Cancel;
  }
};

TConsoleMessageBoxes consoleBoxes;
TMessageBoxes* installed = nullptr;

}  // namespace

TMessageBoxes::~TMessageBoxes() = default;

// Passing nullptr restores the console boxes. The object is not owned here and must outlive its
// installation.
void SetMessageBoxes(TMessageBoxes* boxes) { installed = boxes; }

TMessageBoxes& MessageBoxes() { return installed != nullptr ? *installed : consoleBoxes; }

}  // namespace plat
