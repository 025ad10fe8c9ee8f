/*
 * Carries out a session's password lists, callback handling and private folder. Removed password
 * entries move to a second list instead of being freed, and AddPassword brings them back, so any
 * pointer to an entry stays valid while the session lives. PasswordForCheck and PasswordForText
 * search the active list and then ask the callback again and again, raising an engine error when
 * it declines.
 */
#include "engine/core/TDataSession.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "engine/core/TDataEngine.h"
#include "engine/core/TSessionDirectories.h"

namespace vorezi {

namespace {

// Every byte up to and including space counts as a control, so " \t/data\n" becomes "/data".
std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Backslashes become slashes and one slash is added, so "dir\sub" gives "dir/sub/" and "" gives
// "/".
std::string WithTrailingSlash(std::string_view dir) {
  std::string out(dir);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace

std::string TempPath() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return WithTrailingSlash(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

TDataSession::TDataSession(TDataEngine* engine)
    : engine_(engine != nullptr ? engine : &TDataEngine::Instance()), privateDir_(TempPath()) {}

TDataSession::~TDataSession() {
  directories_.reset();  // tables first: they use the passwords' cipher states
  // Entries are freed last-first after all of them have left the active list.
  RemoveAllPasswords();
  while (!removed_.empty()) removed_.pop_back();
}

TSessionDirectories& TDataSession::Directories() {
  if (!directories_) directories_ = std::make_unique<TSessionDirectories>(*this);
  return *directories_;
}

void TDataSession::SetSessionName(std::string_view name) { sessionName_ = ShortString(name); }

void TDataSession::AddPassword(std::string_view password) {
  // Empty text, and text that is already active, are ignored; duplicates never enter the active
  // list.
  if (password.empty() || FindPassword(password) != nullptr) return;
  for (auto it = removed_.begin(); it != removed_.end(); ++it) {
    // A removed entry is moved back as the same object, so tables still using its cipher state
    // keep working.
    if ((*it)->Matches(password)) {
      passwords_.push_back(std::move(*it));
      removed_.erase(it);
      return;
    }
  }
  auto entry = std::make_unique<TDataPassword>(this);
  entry->SetPassword(password);  // a failure leaves the lists unchanged
  passwords_.push_back(std::move(entry));
}

void TDataSession::RemovePassword(std::string_view password) {
  for (auto it = passwords_.begin(); it != passwords_.end(); ++it) {
    // Only the first match moves, and the entry itself survives in removed_.
    if ((*it)->Matches(password)) {
      removed_.push_back(std::move(*it));
      passwords_.erase(it);
      return;
    }
  }
}

void TDataSession::RemoveAllPasswords() {
  while (!passwords_.empty()) {
    removed_.push_back(std::move(passwords_.back()));
    passwords_.pop_back();
  }
}

const TDataPassword* TDataSession::FindPassword(std::string_view password) const {
  for (const auto& entry : passwords_) {
    if (entry->Matches(password)) return entry.get();
  }
  return nullptr;
}

const TDataPassword* TDataSession::FindPasswordForCheck(const std::uint8_t check[16]) const {
  for (const auto& entry : passwords_) {
    if (entry->MatchesCheck(check)) return entry.get();
  }
  return nullptr;
}

// Without a callback the answer is false, which ends the retry loops at once.
bool TDataSession::RequestPassword() { return passwordCallback_ ? passwordCallback_() : false; }

void TDataSession::SetCallbackSaved(bool saved) {
  // Repeating the current state does nothing, so a second save cannot overwrite the saved copy.
  if (saved == callbackSaved_) return;
  callbackSaved_ = saved;
  if (saved) {
    savedPasswordCallback_ = passwordCallback_;
  } else {
    // Clearing brings back the saved callback, replacing any set in the meantime.
    passwordCallback_ = std::move(savedPasswordCallback_);
    savedPasswordCallback_ = nullptr;
  }
}

TDataPassword TDataSession::PasswordForCheck(const std::uint8_t check[16],
                                             std::string_view tableName,
                                             std::string_view databaseName) {
  for (;;) {
    // The entry is returned as a copy; each true answer from the callback runs the search again.
    if (const TDataPassword* entry = FindPasswordForCheck(check)) return *entry;
    if (!RequestPassword()) break;
  }
  // RaiseError never returns, so the function needs no return after it.
  engine_->RaiseError(VOREZI_NOTSUFFTABLERIGHTS, {}, {}, databaseName, tableName);
}

TDataPassword TDataSession::PasswordForText(std::string_view text, std::string_view tableName,
                                            std::string_view databaseName) {
  for (;;) {
    if (const TDataPassword* entry = FindPassword(text)) return *entry;
    if (!RequestPassword()) break;
  }
  engine_->RaiseError(VOREZI_NOTSUFFTABLERIGHTS, {}, {}, databaseName, tableName);
}

std::string TDataSession::GetPrivateDir() const {
  if (!privateDir_.empty()) return privateDir_;
  std::string cwd(4096, '\0');
  // If getcwd fails, for example on a path longer than 4096 bytes, the relative "./" is used.
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return "./";
  // getcwd leaves the rest of the buffer as zeros, so cutting at the first zero keeps only the
  // path.
  cwd.resize(cwd.find('\0'));
  return WithTrailingSlash(TrimControls(cwd));
}

void TDataSession::SetPrivateDir(std::string_view dir) {
  std::string value;
  if (!dir.empty()) {
    const std::string_view trimmed = TrimControls(dir);
    // Input that is only controls stores empty, making GetPrivateDir fall back to the working
    // folder; " /data " is stored as "/data/".
    value = trimmed.empty() ? std::string() : WithTrailingSlash(trimmed);
  }
  if (value != privateDir_) privateDir_ = ShortString(value);
}

}  // namespace vorezi
