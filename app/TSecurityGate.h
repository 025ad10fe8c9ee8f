#pragma once

#include <functional>
#include <string>

#include "platform/DynamicLibrary.h"

namespace qel {

// The sign-on gate: loads the site's security library from the forms folder,
// signs the user on through its QelLogin and, at the end, signs off through
// QelLogout and unloads it. The sign-on record belongs to the library; the
// program reads only the user's folder name at byte offset 4.
class TSecurityGate {
 public:
  // The library's file name in the forms folder.
  static constexpr const char* kLibraryName = "libzkgesec.so";

  explicit TSecurityGate(std::string libraryFolder);
  ~TSecurityGate();
  TSecurityGate(const TSecurityGate&) = delete;
  TSecurityGate& operator=(const TSecurityGate&) = delete;

  // Loads the library and calls QelLogin(windowHandle, 99). Shows
  // "Could not initilize ZKGESEC.DLL" when the library does not load and
  // "Failed to load ZKGESEC.DLL" once for each missing export. Returns true
  // when the user is signed on.
  bool SignOn(void* windowHandle);
  bool SignedOn() const { return record_ != nullptr; }
  // The user's folder name from the sign-on record ("" when not signed on).
  std::string UserFolderName() const;
  // Why the library did not load: its path and the loader's message; empty
  // when it loaded (or was not tried).
  const std::string& LoadFailure() const { return loadFailure_; }
  // Signs off (when signed on and QelLogout exists) and unloads the library.
  // Runs once; the destructor calls it too.
  void SignOffAndUnload();

 private:
  using LoginFn = void* (*)(void*, int);
  using LogoutFn = void (*)(void**);

  std::string libraryFolder_;
  plat::TDynamicLibrary library_;
  LoginFn login_ = nullptr;
  LogoutFn logout_ = nullptr;
  void* record_ = nullptr;
  std::string loadFailure_;
};

// The program's startup from the forms folder on: finds the forms folder
// (registry errors propagate to the caller), signs on and, only when signed
// on, runs `mainWindow` (which returns when the application ends). Signs off
// and unloads the library on every way out. `notSignedOn`, when given, is
// told of a refused or failed sign-on, with the gate for its details.
void RunSignedOn(void* windowHandle, const std::function<void(TSecurityGate&)>& mainWindow,
                 const std::function<void(const TSecurityGate&)>& notSignedOn = {});

}  // namespace qel
