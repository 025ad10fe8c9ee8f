#include "app/TTextProgressBar.h"

#include <string>

namespace qel {

TTextProgressBar::TTextProgressBar(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

void TTextProgressBar::SetProgress(int position) {
  // The reset to 0 after a run, whether the bar's line is still open or
  // already ended, is no progress worth drawing: drawn after the end it would
  // leave the cursor at the end of an empty bar.
  if (!enabled_ || position == shown_ || (position == 0 && (drawn_ || finished_))) return;
  finished_ = false;
  shown_ = position;
  constexpr int kWidth = 40;
  const int filled = position * kWidth / 100;
  std::fprintf(out_, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), position);
  std::fflush(out_);
  drawn_ = true;
}

void TTextProgressBar::Finish() {
  if (drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
    finished_ = true;
  }
  drawn_ = false;
  shown_ = -1;
}

}  // namespace qel
