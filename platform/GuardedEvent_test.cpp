/*
 * Checks that RunGuarded hands each kind of thrown value to the hook with the cursor already back
 * at the default. It also checks that a throwing hook is contained, and that without a hook the
 * error reaches the installed message boxes.
 */
#include "platform/GuardedEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/EDatabaseError.h"
#include "platform/MessageBox.h"
#include "platform/Screen.h"

namespace plat {
namespace {

// Records the text of each box, tags error icons and answers OK, printing nothing.
struct RecordingBoxes : TMessageBoxes {
  std::vector<std::string> shown;
  TModalResult Show(const std::string& text, TMsgIcon icon, TMsgButtons) override {
    shown.push_back(text + (icon == TMsgIcon::Error ? " [error]" : ""));
    return TModalResult::OK;
  }
};

TEST(GuardedEventTest, RoutesEveryExceptionToTheHookAndRestoresTheCursor) {
  std::vector<std::string> seen;
  // The hook records the class name, the message and the cursor as seen inside the hook. This
  // shows that the cursor was reset before the hook ran.
  SetErrorHook([&](const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    seen.push_back(std::string(ours ? ours->ClassName() : "std") + ":" + e.what() + ":" +
                   (Screen().Cursor() == TCursor::Default ? "default" : "busy"));
  });
  Screen().SetCursor(TCursor::HourGlass);
  RunGuarded([] { throw EDatabaseError("table busy"); });
  Screen().SetCursor(TCursor::HourGlass);
  RunGuarded([] { throw std::runtime_error("plain"); });
  // The int arrives as Exception("Unknown exception"). The empty handler after it throws nothing
  // and adds no entry, so exactly three entries are expected.
  RunGuarded([] { throw 42; });
  RunGuarded([] {});
  SetErrorHook([](const std::exception&) { throw std::runtime_error("hook failed"); });
  RunGuarded([] { throw Exception("x"); });  // must not escape
  // Clearing the hook brings back the message-box default for the next test.
  SetErrorHook(nullptr);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"EDatabaseError:table busy:default", "std:plain:default",
                                      "Exception:Unknown exception:default"}));
}

TEST(GuardedEventTest, WithoutAHookTheErrorGoesToAnErrorBox) {
  RecordingBoxes boxes;
  // Installing the recorder diverts the default error box; clearing it afterwards brings back the
  // console boxes.
  SetMessageBoxes(&boxes);
  RunGuarded([] { throw Exception("Disk full"); });
  SetMessageBoxes(nullptr);
  EXPECT_EQ(boxes.shown, std::vector<std::string>{"Disk full [error]"});
}

}  // namespace
}  // namespace plat
