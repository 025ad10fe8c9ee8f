/*
 * Keeps a session's directory list, made on first use, and a per-session random scratch password
 * kept as 32 lowercase hex digits. It also keeps the private folder setting, normalized to forward
 * slashes with one trailing slash. The destructor releases the directories before wiping the
 * scratch password.
 */
#include "engine/database/TDataSession.h"

#include <algorithm>

#include "engine/base/TDataEngine.h"
#include "engine/database/TSessionDirectories.h"
#include "platform/AsciiText.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

// Turns backslashes into slashes and adds one slash unless the last character already is one, so
// an empty input becomes "/".
std::string WithTrailingSlash(std::string_view dir) {
  std::string out(dir);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace

TDataSession::TDataSession(TDataEngine& engine)
    : TSessionPasswords(engine), engine_(&engine), privateDir_(plat::TempFolder()) {}

TDataSession::~TDataSession() {
  directories_.reset();  // tables first: they use the passwords' cipher states
  plat::WipeString(scratchPassword_);
}

TSessionDirectories& TDataSession::Directories() {
  // Built on the first call and kept until the session ends; every later call returns the same
  // object.
  if (!directories_) directories_ = std::make_unique<TSessionDirectories>(*this);
  return *directories_;
}

void TDataSession::SetSessionName(std::string_view name) { sessionName_ = ShortString(name); }

const std::string& TDataSession::ScratchPassword() {
  if (scratchPassword_.empty()) {
    unsigned char bytes[16];
    plat::RandomBytes(bytes, sizeof bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    // Each random byte gives two hex digits, high nibble first, so 16 bytes yield 32 characters;
    // for example byte 0x3c appends "3c".
    for (const unsigned char b : bytes) {
      scratchPassword_ += kDigits[b >> 4];
      scratchPassword_ += kDigits[b & 15];
    }
    // The raw bytes are wiped from the stack once they are encoded.
    plat::WipeMemory(bytes, sizeof bytes);
  }
  return scratchPassword_;
}

std::string TDataSession::GetPrivateDir() const {
  // An empty stored value falls back to the current folder, trimmed and given a trailing slash,
  // read again on every call.
  if (!privateDir_.empty()) return privateDir_;
  return WithTrailingSlash(plat::TrimBlanks(plat::CurrentFolder()));
}

void TDataSession::SetPrivateDir(std::string_view dir) {
  std::string value;
  if (!dir.empty()) {
    const std::string_view trimmed = plat::TrimBlanks(dir);
    // Blank-only input stores an empty value, which makes GetPrivateDir use the current folder;
    // for example "  /var/tmp/qel  " stores "/var/tmp/qel/".
    value = trimmed.empty() ? std::string() : WithTrailingSlash(trimmed);
  }
  if (value != privateDir_) privateDir_ = ShortString(value);
}

}  // namespace vorezi
