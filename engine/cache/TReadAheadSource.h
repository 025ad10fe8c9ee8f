// What a reader tells a buffered file about the pages it will want next:
// the cursor knows that the records of its coming index entries lie one
// after the other, which the file cannot see from the page asked for.
#pragma once

#include <cstdint>

namespace vorezi {

enum class TReadAhead { None, Forward, Backward };

// Thread contract: asked by the thread that reads through it.
class TReadAheadSource {
 public:
  virtual ~TReadAheadSource() = default;
  // How many pages from the one being read on, in the direction, the reader
  // will read in order (1 = only this one).
  virtual std::uint32_t PagesAhead(TReadAhead direction) = 0;
};

}  // namespace vorezi
