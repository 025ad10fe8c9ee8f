// The headless command's progress bar: whatever the run does at its end,
// the bar leaves the cursor at the start of a line of its own.
#include "app/TTextProgressBar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace qel {
namespace {

// What the bar wrote to a terminal stand-in, after `run`.
std::string Drawn(bool enabled, const std::function<void(TTextProgressBar&)>& run) {
  std::FILE* file = std::tmpfile();
  {
    TTextProgressBar bar(file, enabled);
    run(bar);
  }
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  return text;
}

std::string Bar(int percent) {
  const int filled = percent * 40 / 100;
  char tail[8];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  return "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(40 - filled), ' ') + tail;
}

TEST(TTextProgressBar, TheRunEndsWithTheCursorOnALineOfItsOwn) {
  struct TCase {
    const char* what;
    std::function<void(TTextProgressBar&)> run;
    std::string drawn;
  };
  const TCase cases[] = {
      // The writer's order: the last row, the closing message (which ends
      // the line), the reset to 0; the program ends the bar again at exit.
      {"a whole run",
       [](TTextProgressBar& bar) {
         bar.SetProgress(50);
         bar.SetProgress(100);
         bar.Finish();
         bar.SetProgress(0);
         bar.Finish();
       },
       Bar(50) + Bar(100) + "\n"},
      {"the reset while the bar is open",
       [](TTextProgressBar& bar) {
         bar.SetProgress(100);
         bar.SetProgress(0);
         bar.Finish();
       },
       Bar(100) + "\n"},
      {"a first row that rounds to 0%",
       [](TTextProgressBar& bar) {
         bar.SetProgress(0);
         bar.SetProgress(1);
         bar.Finish();
       },
       Bar(0) + Bar(1) + "\n"},
      {"nothing drawn", [](TTextProgressBar& bar) { bar.Finish(); }, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(Drawn(true, c.run), c.drawn) << c.what;
  EXPECT_EQ(Drawn(false, cases[0].run), "") << "not a terminal";
}

}  // namespace
}  // namespace qel
