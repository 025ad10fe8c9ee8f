#include "app/TTextProgressBar.h"

#include <string>

namespace qel {

TTextProgressBar::TTextProgressBar(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

void TTextProgressBar::SetProgress(int position) {
  // The final reset to 0 after the run is no progress worth drawing.
  if (!enabled_ || position == shown_ || (position == 0 && drawn_)) return;
  shown_ = position;
  constexpr int kWidth = 40;
  const int filled = position * kWidth / 100;
  std::fprintf(out_, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), position);
  std::fflush(out_);
  drawn_ = true;
}

void TTextProgressBar::Finish() {
  if (drawn_) std::fputc('\n', out_);
  drawn_ = false;
  shown_ = -1;
}

}  // namespace qel
