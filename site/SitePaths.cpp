#include "site/SitePaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"

namespace qel {
namespace {

// Site data written on Windows separates with '\'.
std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Names the registry file and why the lookup failed: the file missing or
// unreadable (the system's reason), or what it lacks.
std::string RegistryCause(const std::string& lack) {
  const std::string file = plat::TRegistry::FileName();
  std::ifstream in(file);
  if (!in) {
    const int error = errno;
    return "Registry file " + file + ": " + std::strerror(error);
  }
  return "Registry file " + file + " " + lack;
}

}  // namespace

std::string ReadSiteFolder(const std::string& valueName) {
  plat::TRegistry reg;
  if (!reg.OpenKeyReadOnly("Software\\NPX_QEL")) {
    plat::Exception e("Unable to open QEL registry key.");
    e.SetCause(RegistryCause("holds no key HKEY_LOCAL_MACHINE\\Software\\NPX_QEL"));
    throw e;
  }
  if (!reg.ValueExists(valueName)) {
    plat::Exception e(valueName + " does not exist in QEL registry key.");
    e.SetCause(RegistryCause("has no value " + valueName +
                             " under HKEY_LOCAL_MACHINE\\Software\\NPX_QEL"));
    throw e;
  }
  std::string folder = plat::NativePath(reg.ReadString(valueName));
  reg.CloseKey();
  // An empty value still gets its separator, as on Windows.
  return folder.empty() ? "/" : plat::IncludeTrailingSeparator(folder);
}

std::string GetFormDirectory() { return ReadSiteFolder("FormDirectory"); }

std::string GetFormsFolder() { return GetFormDirectory() + "QELFORM"; }

std::string GetPeopleDataSetFolder() {
  // The profile is read before the registry, so the application data folder
  // exists afterwards even when the registry lookup fails.
  const std::string appData = GetAppDataFolder();
  const std::string dataSet =
      plat::GetProfileString(appData + "apppath.ini", "ActivePeopleDataSet", "QEL_DATA", "QELDATA");
  return ReadSiteFolder("DataDirectory") + Slashed(dataSet);
}

std::string GetUserDataFolder(const std::string& name) {
  std::string folder = GetPeopleDataSetFolder();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + Slashed(name);
}

std::string GetAppDataFolder() {
  const char* appData = std::getenv("APPDATA");
  if (appData == nullptr || *appData == '\0') return {};
  const std::string folder = plat::IncludeTrailingSeparator(appData) + "QelWorks/";
  plat::ForceDirectories(folder);
  return folder;
}

}  // namespace qel
