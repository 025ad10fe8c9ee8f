/*
 * Builds and parses table file names: it drops a table's data extension or adds a file's own,
 * checks disk names without regard to case, picks the first free numbered name, and writes and
 * reads the owner in scratch table names. ExtensionStart serves both naming directions, and
 * TakeNumber serves only the scratch parser.
 */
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
  // A dot before the last separator belongs to a folder, so "data.v1/orders" has no extension.
  if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string TableFileName(std::string_view folder, std::string_view baseName,
                          std::string_view dataExtension, std::string_view extension) {
  std::string_view name = plat::TrimBlanks(baseName);
  const std::size_t dot = ExtensionStart(name);
  // Only the data extension is dropped: "orders.bak" keeps ".bak" and becomes "orders.bak.idx".
  if (dot != std::string_view::npos &&
      plat::EqualsIgnoringAsciiCase(name.substr(dot), dataExtension)) {
    name = name.substr(0, dot);
  }
  return plat::IncludeTrailingSeparator(std::string(folder)) + std::string(name) +
         std::string(extension);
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
  // lstat finds the exact name, even a dangling symbolic link; when it fails, the folder listing
  // catches a name that differs only in case, such as "Orders.DAT" against "orders.dat".
  if (::lstat(path.c_str(), &st) == 0) return true;
  const std::size_t slash = path.find_last_of('/');
  // The folder keeps its trailing slash, and a bare name is looked up in the current folder.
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
    // With prefix "~scratch3-" and ".dat", this tries "~scratch3-0.dat", then "~scratch3-1.dat",
    // and so on.
    std::string name = prefix + std::to_string(i) + std::string(extension);
    if (!taken(name)) return name;
  }
  return {};
}

namespace {

constexpr std::string_view kScratchStem = "~scratch";

// The decimal number at the start of text (at most 9 digits), moving text
// past it; -1 when text does not start with a digit.
std::int32_t TakeNumber(std::string_view& text) {
  std::size_t digits = 0;
  std::int32_t value = 0;
  // The nine-digit cap keeps value below 10^9, so it never overflows int32.
  while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return -1;
  text.remove_prefix(digits);
  return value;
}

}  // namespace

std::string ScratchTablePrefix(std::int32_t owner) {
  return std::string(kScratchStem) + std::to_string(owner) + "-";
}

std::int32_t ScratchTableOwner(std::string_view fileName) {
  if (fileName.substr(0, kScratchStem.size()) != kScratchStem) return -1;
  fileName.remove_prefix(kScratchStem.size());
  const std::int32_t owner = TakeNumber(fileName);
  // For "~scratch3-12.idx", the stem is removed, owner is 3, and the "-" follows.
  if (owner < 0 || fileName.empty() || fileName.front() != '-') return -1;
  fileName.remove_prefix(1);
  if (TakeNumber(fileName) < 0) return -1;
  // The rest ".idx" starts with '.', so 3 is returned, while "~scratch3-12x" gives -1.
  return fileName.empty() || fileName.front() == '.' ? owner : -1;
}

}  // namespace vorezi
