/*
 * Makes a uniquely named folder under TempFolder() and removes it with its contents on
 * destruction; Write stages files inside it, and TTempPrefix points $QEL_PREFIX at that folder,
 * restoring or unsetting the earlier value when it goes.
 */
#include "platform/TTempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/EInOutError.h"
#include "platform/SystemServices.h"

namespace plat {

TTempFolder::TTempFolder() {
  // mkdtemp replaces the six X's in place and makes the folder 0700.
  std::string pattern = TempFolder() + "vmk-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw EInOutError::FromErrno("create folder", pattern, errno);
  path_ = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Errors are swallowed so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string TTempFolder::Write(const std::string& relative, const std::string& content) const {
  const std::string path = *this / relative;
  // This overload throws std::filesystem::filesystem_error, not EInOutError, when a folder cannot
  // be made.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw EInOutError::FromErrno("write file", path, errno);
  return path;
}

TTempPrefix::TTempPrefix() {
  if (const char* old = std::getenv("QEL_PREFIX")) {
    hadPrefix_ = true;
    oldPrefix_ = old;
  }
  ::setenv("QEL_PREFIX", Path().c_str(), 1);
}

TTempPrefix::~TTempPrefix() {
  if (hadPrefix_)
    ::setenv("QEL_PREFIX", oldPrefix_.c_str(), 1);
  else
    ::unsetenv("QEL_PREFIX");
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EInOutError::FromErrno("open file", path, errno);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace plat
