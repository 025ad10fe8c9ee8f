#pragma once

namespace plat {

enum class TCursor { Default, HourGlass };

// The screen as long-running work sees it: the mouse cursor shape and the
// pending window messages it lets run so the window stays alive. The GUI
// installs its Qt screen; without one there is no window and nothing to run.
class TScreen {
 public:
  virtual ~TScreen();
  virtual void SetCursor(TCursor cursor) { cursor_ = cursor; }
  TCursor Cursor() const { return cursor_; }
  virtual void ProcessMessages() {}

 private:
  TCursor cursor_ = TCursor::Default;
};

// Installs `screen` (not owned) for the whole process; nullptr brings back
// the windowless screen.
void SetScreen(TScreen* screen);
TScreen& Screen();

}  // namespace plat
