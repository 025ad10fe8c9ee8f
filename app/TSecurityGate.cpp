/*
 * The gate loads the security library, resolves its login and logout exports and signs on.
 * UserFolderName then reads the returned record, and SignOffAndUnload passes the record's address
 * to logout before unloading. RunSignedOn wraps that order around the main window and signs off
 * even when sign-on failed.
 */
#include "app/TSecurityGate.h"

#include "platform/DrivePath.h"
#include "platform/MessageBox.h"
#include "site/SitePaths.h"

namespace qel {

TSecurityGate::TSecurityGate(std::string libraryFolder)
    : libraryFolder_(std::move(libraryFolder)) {}

TSecurityGate::~TSecurityGate() { SignOffAndUnload(); }

bool TSecurityGate::SignOn(void* windowHandle) {
  // Clears any earlier state so a repeated SignOn starts fresh.
  login_ = nullptr;
  logout_ = nullptr;
  loadFailure_.clear();
  const std::string path = libraryFolder_ + "/" + kLibraryName;
  if (!library_.Load(path)) {
    // The loader's message names the file when the file is the trouble.
    const std::string& reason = library_.LastError();
    loadFailure_ = reason.find(kLibraryName) != std::string::npos ? reason : path + ": " + reason;
    plat::MessageBox("Could not initilize ZKGESEC.DLL", plat::TMsgIcon::Error);
    return false;
  }
  login_ = reinterpret_cast<LoginFn>(library_.Symbol("QelLogin"));
  if (login_ == nullptr) plat::MessageBox("Failed to load ZKGESEC.DLL", plat::TMsgIcon::Error);
  logout_ = reinterpret_cast<LogoutFn>(library_.Symbol("QelLogout"));
  // Both exports are looked up before either failure returns, so each missing one shows its own
  // box.
  if (logout_ == nullptr) plat::MessageBox("Failed to load ZKGESEC.DLL", plat::TMsgIcon::Error);
  if (login_ == nullptr) return false;
  record_ = login_(windowHandle, 99);
  return record_ != nullptr;
}

std::string TSecurityGate::UserFolderName() const {
  if (record_ == nullptr) return {};
  const auto* bytes = static_cast<const unsigned char*>(record_);
  // Byte 4 holds the name's length and the name starts at byte 5; a length of 4 followed by "ANNE"
  // gives "ANNE".
  return std::string(reinterpret_cast<const char*>(bytes + 5), bytes[4]);
}

void TSecurityGate::SignOffAndUnload() {
  if (record_ != nullptr && logout_ != nullptr) logout_(&record_);
  // Cleared even after logout, so a later call, such as the destructor's, does not sign off again.
  record_ = nullptr;
  login_ = nullptr;
  logout_ = nullptr;
  library_.Unload();
}

void RunSignedOn(void* windowHandle, const std::function<void(TSecurityGate&)>& mainWindow,
                 const std::function<void(const TSecurityGate&)>& notSignedOn) {
  // The trailing separator is dropped because SignOn adds its own "/" before the library name.
  TSecurityGate gate(plat::ExcludeTrailingSeparator(GetFormsFolder()));
  if (gate.SignOn(windowHandle)) {
    mainWindow(gate);
  } else if (notSignedOn) {
    notSignedOn(gate);
  }
  gate.SignOffAndUnload();
}

}  // namespace qel
