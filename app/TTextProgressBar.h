#pragma once

#include <cstdio>

#include "app/TExtractWriter.h"

namespace qel {

// The headless command's progress: a bar redrawn in place on a terminal,
// nothing at all when the output is not one (a log or a pipe).
class TTextProgressBar : public TExtractHost {
 public:
  TTextProgressBar(std::FILE* out, bool enabled);
  void SetProgress(int position) override;
  // Ends the bar's line, so that what follows starts on a line of its own.
  void Finish();

 private:
  std::FILE* out_;
  bool enabled_;
  bool drawn_ = false;     // the bar's line is open
  bool finished_ = false;  // a drawn bar's line was ended since
  int shown_ = -1;
};

}  // namespace qel
