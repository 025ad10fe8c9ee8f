// The engine's view of its file registry: the lists of open shared physical
// files and in-memory files. The engine owns the registry; it asks it to close
// everything when it stops and to tell which in-memory names are taken when it
// picks a temporary file name. The file layer supplies the implementation.
#pragma once

#include <string>

namespace vorezi {

// Thread contract: thread-safe; the implementation keeps its lists behind
// guards.
class TEngineFileRegistry {
 public:
  virtual ~TEngineFileRegistry() = default;

  // Closes every shared physical file and discards every in-memory file.
  virtual void CloseAllFiles() = 0;

  // Whether an in-memory file of this name exists (names compare without
  // regard to case).
  virtual bool InMemoryFileExists(const std::string& fileName) = 0;
};

}  // namespace vorezi
