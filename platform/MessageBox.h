#pragma once

#include <string>

namespace plat {

enum class TMsgIcon { Error, Information, Confirmation };
enum class TMsgButtons { OK, OKCancel };
enum class TModalResult { OK, Cancel };

// Every message box of the program goes through this one interface: the GUI
// installs its Qt boxes, a command prints, and tests answer the questions.
// Texts are single-byte ANSI.
class TMessageBoxes {
 public:
  virtual ~TMessageBoxes();
  virtual TModalResult Show(const std::string& text, TMsgIcon icon, TMsgButtons buttons) = 0;
};

// Installs `boxes` (not owned) for the whole process; nullptr brings back the
// console boxes, which print the text (errors to standard error, the rest to
// standard output) and answer every question with Cancel, as nobody is there
// to answer it.
void SetMessageBoxes(TMessageBoxes* boxes);
TMessageBoxes& MessageBoxes();

inline TModalResult MessageBox(const std::string& text, TMsgIcon icon,
                               TMsgButtons buttons = TMsgButtons::OK) {
  return MessageBoxes().Show(text, icon, buttons);
}

}  // namespace plat
