/*
 * Keeps a session's password entries in an active list and a removed list. Entries move between
 * the lists instead of being destroyed, so cipher states shared with open tables stay valid.
 * Lookups scan only the active list. PasswordForCheck and PasswordForText repeat the scan each
 * time the password callback answers true, and return a copy of the fitting entry that shares its
 * cipher state.
 */
#include "engine/data/TSessionPasswords.h"

#include "engine/base/TDataEngine.h"

namespace vorezi {

TSessionPasswords::~TSessionPasswords() {
  // Entries are freed last-first after all of them have left the active list.
  RemoveAllPasswords();
  while (!removed_.empty()) removed_.pop_back();
}

void TSessionPasswords::AddPassword(std::string_view password) {
  // Empty text and text that is already active are ignored, so one text never appears twice in the
  // active list.
  if (password.empty() || FindPassword(password) != nullptr) return;
  // A removed entry with the same text is revived rather than rebuilt, so it keeps the cipher
  // state that open tables may still use.
  for (auto it = removed_.begin(); it != removed_.end(); ++it) {
    if ((*it)->Matches(password)) {
      passwords_.push_back(std::move(*it));
      removed_.erase(it);
      return;
    }
  }
  auto entry = std::make_unique<TDataPassword>(&engine_);
  // The entry is pushed only after SetPassword succeeds.
  entry->SetPassword(password);  // a failure leaves the lists unchanged
  passwords_.push_back(std::move(entry));
}

void TSessionPasswords::RemovePassword(std::string_view password) {
  for (auto it = passwords_.begin(); it != passwords_.end(); ++it) {
    if ((*it)->Matches(password)) {
      removed_.push_back(std::move(*it));
      passwords_.erase(it);
      return;
    }
  }
}

void TSessionPasswords::RemoveAllPasswords() {
  while (!passwords_.empty()) {
    removed_.push_back(std::move(passwords_.back()));
    passwords_.pop_back();
  }
}

const TDataPassword* TSessionPasswords::FindPassword(std::string_view password) const {
  for (const auto& entry : passwords_) {
    if (entry->Matches(password)) return entry.get();
  }
  return nullptr;
}

const TDataPassword* TSessionPasswords::FindPasswordForCheck(const std::uint8_t check[16]) const {
  for (const auto& entry : passwords_) {
    if (entry->MatchesCheck(check)) return entry.get();
  }
  return nullptr;
}

bool TSessionPasswords::RequestPassword() {
  // Without a callback, the search ends after the first failed scan.
  return passwordCallback_ ? passwordCallback_() : false;
}

void TSessionPasswords::SetCallbackSaved(bool saved) {
  if (saved == callbackSaved_) return;
  callbackSaved_ = saved;
  if (saved) {
    // The current callback is copied, not moved, so it stays in effect while saved. Clearing
    // restores the saved copy over any callback set in between.
    savedPasswordCallback_ = passwordCallback_;
  } else {
    passwordCallback_ = std::move(savedPasswordCallback_);
    savedPasswordCallback_ = nullptr;
  }
}

TDataPassword TSessionPasswords::PasswordForCheck(const std::uint8_t check[16],
                                                  std::string_view tableName,
                                                  std::string_view databaseName) {
  for (;;) {
    // The result is a copy made by Assign, which shares the entry's cipher state without owning
    // it.
    if (const TDataPassword* entry = FindPasswordForCheck(check)) return *entry;
    if (!RequestPassword()) break;
  }
  engine_.RaiseError(
      {.code = VOREZI_NOTSUFFTABLERIGHTS, .databaseName = databaseName, .tableName = tableName});
}

TDataPassword TSessionPasswords::PasswordForText(std::string_view text, std::string_view tableName,
                                                 std::string_view databaseName) {
  for (;;) {
    if (const TDataPassword* entry = FindPassword(text)) return *entry;
    if (!RequestPassword()) break;
  }
  engine_.RaiseError(
      {.code = VOREZI_NOTSUFFTABLERIGHTS, .databaseName = databaseName, .tableName = tableName});
}

}  // namespace vorezi
