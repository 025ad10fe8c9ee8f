#pragma once

#include "platform/MessageBox.h"
#include "platform/Screen.h"

namespace qel {

// The platform's screen on Qt: the hourglass is Qt's override cursor, and
// letting messages run is processing Qt's pending events.
class TQtScreen : public plat::TScreen {
 public:
  void SetCursor(plat::TCursor cursor) override;
  void ProcessMessages() override;
};

// The platform's message boxes as Qt message boxes, captioned as the
// platform's message dialogs are ("Error", "Information", "Confirm").
class TQtMessageBoxes : public plat::TMessageBoxes {
 public:
  plat::TModalResult Show(const std::string& text, plat::TMsgIcon icon,
                          plat::TMsgButtons buttons) override;
};

// Installs both for the whole process (and the exception dialog as error
// hook); the objects live until the process ends.
void InstallQtPlatform();

}  // namespace qel
