// The table passwords of a session with what is derived from them (digests
// and cipher states), and the callback asked when none fits a table.
//
// Password entries are never destroyed while the list lives: tables that
// are open share their cipher states, so an entry taken out of the active
// list is kept in the removed list and reused when its text comes back.
//
// Thread contract: used by one session's thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/data/TDataPassword.h"
#include "engine/data/TSessionHooks.h"

namespace vorezi {

class TDataEngine;

class TSessionPasswords : public TSessionHooks {
 public:
  // Asked when no password fits a table; returns true to have the search
  // tried again (after adding a password).
  using TPasswordCallback = std::function<bool()>;

  explicit TSessionPasswords(TDataEngine& engine) : engine_(engine) {}
  ~TSessionPasswords() override;
  TSessionPasswords(const TSessionPasswords&) = delete;
  TSessionPasswords& operator=(const TSessionPasswords&) = delete;

  void AddPassword(std::string_view password) override;
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();
  const TDataPassword* FindPassword(std::string_view password) const;
  const TDataPassword* FindPasswordForCheck(const std::uint8_t check[16]) const;
  bool RequestPassword();

  void SetPasswordCallback(TPasswordCallback callback) { passwordCallback_ = std::move(callback); }
  const TPasswordCallback& PasswordCallback() const { return passwordCallback_; }
  // Setting keeps a copy of the current callback; clearing puts the copy back.
  bool CallbackSaved() const { return callbackSaved_; }
  void SetCallbackSaved(bool saved);

  // The first fitting active entry, asking the callback for more while it
  // answers true; 10498 VOREZI_NOTSUFFTABLERIGHTS with the table and
  // database names when none fits.
  TDataPassword PasswordForCheck(const std::uint8_t check[16], std::string_view tableName,
                                 std::string_view databaseName) override;
  TDataPassword PasswordForText(std::string_view text, std::string_view tableName,
                                std::string_view databaseName) override;

  std::size_t PasswordCount() const { return passwords_.size(); }
  const TDataPassword& PasswordAt(std::size_t i) const { return *passwords_[i]; }
  std::size_t RemovedPasswordCount() const { return removed_.size(); }

 protected:
  TDataEngine& PasswordEngine() const { return engine_; }

 private:
  using TEntries = std::vector<std::unique_ptr<TDataPassword>>;

  TDataEngine& engine_;
  TEntries passwords_;
  TEntries removed_;
  bool callbackSaved_ = false;
  TPasswordCallback passwordCallback_;
  TPasswordCallback savedPasswordCallback_;
};

}  // namespace vorezi
