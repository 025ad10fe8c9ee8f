// Test support for the file layer: a scratch folder, whole-file helpers and
// the engine error a call raises.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/EVOREZIEngineError.h"
#include "platform/SystemServices.h"
#include "platform/TTempFolder.h"

namespace vorezi::testing {

// A fresh folder under the temporary folder, removed with everything in it:
// the one scratch-folder helper of the whole project.
using TTempDir = plat::TTempFolder;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets `width` bytes at `offset` to `value`, little-endian, as damage to a
// file's field does; bytes past the end are left out.
inline void StoreLE(std::string& bytes, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width && offset + i < bytes.size(); ++i) {
    bytes[offset + i] = static_cast<char>(value >> (8 * i));
  }
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The names of the files in folder whose bytes hold text anywhere, and the
// bytes of all its files together: a secret written out in clear is found,
// and the total shows that there was something on disk to search.
struct TFolderSearch {
  std::vector<std::string> holding;
  std::size_t bytes = 0;
};
inline TFolderSearch SearchFolder(const std::string& folder, const std::string& text) {
  TFolderSearch found;
  for (const std::string& name : plat::ListFolder(folder)) {
    const std::string bytes = ReadBytes(folder + "/" + name);
    found.bytes += bytes.size();
    if (bytes.find(text) != std::string::npos) found.holding.push_back(name);
  }
  return found;
}

// The engine error code that f raises, or 0 when it raises none.
template <typename F>
int EngineErrorOf(F&& f) {
  try {
    f();
  } catch (const EVOREZIEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace vorezi::testing
