#include "engine/base/TableFileNames.h"

#include <sys/stat.h>

#include <cstdint>

#include "platform/AsciiText.h"
#include "platform/DrivePath.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

// Position of the extension's "." in a name: the last "." after the last
// folder separator, or npos.
std::size_t ExtensionStart(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return dot;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string TableFileName(std::string_view folder, std::string_view baseName,
                          std::string_view dataExtension, std::string_view extension) {
  std::string_view name = plat::TrimBlanks(baseName);
  const std::size_t dot = ExtensionStart(name);
  if (dot != std::string_view::npos && plat::EqualsIgnoringAsciiCase(name.substr(dot), dataExtension)) {
    name = name.substr(0, dot);
  }
  return plat::IncludeTrailingSeparator(std::string(folder)) + std::string(name) + std::string(extension);
}

std::string TableNameFromFileName(std::string_view fileName, std::string_view extension) {
  const std::size_t dot = ExtensionStart(fileName);
  if (dot != std::string_view::npos &&
      (extension.empty() || plat::EqualsIgnoringAsciiCase(fileName.substr(dot), extension))) {
    fileName = fileName.substr(0, dot);
  }
  return std::string(fileName);
}

bool DiskNameTaken(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const std::string& entry : plat::ListFolder(folder)) {
    if (plat::EqualsIgnoringAsciiCase(entry, name)) return true;
  }
  return false;
}

std::string FirstFreeName(const std::string& prefix, std::string_view extension,
                          const std::function<bool(const std::string&)>& taken) {
  constexpr std::uint32_t kMaxTries = 1000000;
  for (std::uint32_t i = 0; i < kMaxTries; ++i) {
    std::string name = prefix + std::to_string(i) + std::string(extension);
    if (!taken(name)) return name;
  }
  return {};
}

}  // namespace vorezi
