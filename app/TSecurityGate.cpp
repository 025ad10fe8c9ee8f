#include "app/TSecurityGate.h"

#include "platform/DrivePath.h"
#include "platform/MessageBox.h"
#include "site/SitePaths.h"

namespace qel {

TSecurityGate::TSecurityGate(std::string libraryFolder) : libraryFolder_(std::move(libraryFolder)) {}

TSecurityGate::~TSecurityGate() { SignOffAndUnload(); }

bool TSecurityGate::SignOn(void* windowHandle) {
  login_ = nullptr;
  logout_ = nullptr;
  if (!library_.Load(libraryFolder_ + "/" + kLibraryName)) {
    plat::MessageBox("Could not initilize ZKGESEC.DLL", plat::TMsgIcon::Error);
    return false;
  }
  login_ = reinterpret_cast<LoginFn>(library_.Symbol("QelLogin"));
  if (login_ == nullptr) plat::MessageBox("Failed to load ZKGESEC.DLL", plat::TMsgIcon::Error);
  logout_ = reinterpret_cast<LogoutFn>(library_.Symbol("QelLogout"));
  if (logout_ == nullptr) plat::MessageBox("Failed to load ZKGESEC.DLL", plat::TMsgIcon::Error);
  if (login_ == nullptr) return false;
  record_ = login_(windowHandle, 99);
  return record_ != nullptr;
}

std::string TSecurityGate::UserFolderName() const {
  if (record_ == nullptr) return {};
  const auto* bytes = static_cast<const unsigned char*>(record_);
  return std::string(reinterpret_cast<const char*>(bytes + 5), bytes[4]);
}

void TSecurityGate::SignOffAndUnload() {
  if (record_ != nullptr && logout_ != nullptr) logout_(&record_);
  record_ = nullptr;
  login_ = nullptr;
  logout_ = nullptr;
  library_.Unload();
}

void RunSignedOn(void* windowHandle, const std::function<void(TSecurityGate&)>& mainWindow) {
  TSecurityGate gate(plat::ExcludeTrailingSeparator(GetFormsFolder()));
  if (gate.SignOn(windowHandle)) mainWindow(gate);
  gate.SignOffAndUnload();
}

}  // namespace qel
