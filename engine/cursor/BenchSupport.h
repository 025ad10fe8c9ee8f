// What the cursor layer's benchmarks share: the row count of their tables,
// which an environment variable may make smaller for a quick run, the
// site's cache settings, and the seconds since a moment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdlib>

#include "engine/base/TDataEngine.h"

namespace vorezi {

// The number of rows the variable names, else 1,000,000.
inline std::size_t BenchRowCount(const char* variable) {
  const char* given = std::getenv(variable);
  const long n = given != nullptr ? std::strtol(given, nullptr, 10) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 1000000;
}

// Starts the engine with the site's caches: 32,768 bytes of data pages and
// 65,536 bytes of index pages.
inline void StartWithSiteCaches(TDataEngine& engine) {
  engine.SetMaxTableDataBufferSize(32768);
  engine.SetMaxTableDataBufferCount(8192);
  engine.SetMaxTableIndexBufferSize(65536);
  engine.SetMaxTableIndexBufferCount(8192);
  engine.Start();
}

inline double SecondsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace vorezi
