#pragma once

#include <string>

namespace plat {

// A shared library loaded by full path, the stand-in for a Windows DLL loaded
// with LoadLibrary and looked up with GetProcAddress. Unloaded by Unload() or
// when the object goes.
class TDynamicLibrary {
 public:
  TDynamicLibrary() = default;
  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // Loads `path` (case-resolved). Returns false, keeping the reason for
  // LastError(), when the file is missing or cannot be loaded.
  bool Load(const std::string& path);
  bool Loaded() const { return handle_ != nullptr; }
  // The exported symbol `name`, or nullptr.
  void* Symbol(const char* name) const;
  void Unload();
  const std::string& LastError() const { return lastError_; }

 private:
  void* handle_ = nullptr;
  std::string lastError_;
};

}  // namespace plat
