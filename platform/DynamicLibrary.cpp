#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include "platform/DrivePath.h"

namespace plat {

TDynamicLibrary::~TDynamicLibrary() { Unload(); }

bool TDynamicLibrary::Load(const std::string& path) {
  Unload();
  // RTLD_NOW: a library with unresolved symbols fails here, where the caller
  // reports it, rather than at the first call. RTLD_LOCAL: its symbols must
  // not satisfy later loads, as a DLL's exports are reached only by lookup.
  handle_ = ::dlopen(ResolvePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* err = ::dlerror();
    lastError_ = err != nullptr ? err : "unknown error";
  }
  return handle_ != nullptr;
}

void* TDynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void TDynamicLibrary::Unload() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace plat
