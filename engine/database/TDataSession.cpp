#include "engine/database/TDataSession.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "engine/base/TDataEngine.h"
#include "engine/database/TSessionDirectories.h"

namespace vorezi {

namespace {

std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string WithTrailingSlash(std::string_view dir) {
  std::string out(dir);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace

std::string TempPath() {
  const char* tmp = std::getenv("TMPDIR");
  return WithTrailingSlash(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

TDataSession::TDataSession(TDataEngine& engine)
    : TSessionPasswords(engine), engine_(&engine), privateDir_(TempPath()) {}

TDataSession::~TDataSession() {
  directories_.reset();  // tables first: they use the passwords' cipher states
}

TSessionDirectories& TDataSession::Directories() {
  if (!directories_) directories_ = std::make_unique<TSessionDirectories>(*this);
  return *directories_;
}

void TDataSession::SetSessionName(std::string_view name) { sessionName_ = ShortString(name); }

std::string TDataSession::GetPrivateDir() const {
  if (!privateDir_.empty()) return privateDir_;
  std::string cwd(4096, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return "./";
  cwd.resize(cwd.find('\0'));
  return WithTrailingSlash(TrimControls(cwd));
}

void TDataSession::SetPrivateDir(std::string_view dir) {
  std::string value;
  if (!dir.empty()) {
    const std::string_view trimmed = TrimControls(dir);
    value = trimmed.empty() ? std::string() : WithTrailingSlash(trimmed);
  }
  if (value != privateDir_) privateDir_ = ShortString(value);
}

}  // namespace vorezi
