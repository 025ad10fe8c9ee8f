// Runs a clean-up step and swallows what it throws: the clean-up paths of a
// failure that is already on its way must not replace it.
//
// Thread contract: a pure helper; thread-safe.
#pragma once

#include <exception>

namespace vorezi {

template <typename F>
void Quietly(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace vorezi
