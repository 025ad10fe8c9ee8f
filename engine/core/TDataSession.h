// A session: one caller's unit of work in the engine. It keeps the table
// passwords the caller gave (with their cipher states), the private folder
// for temporary files, and the progress and lock settings that the tables
// opened through it obey.
//
// Password entries are never destroyed while the session lives: tables that
// are open share their cipher states, so an entry taken out of the active
// list is kept in the removed list and reused when its text comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TDataPassword.h"

namespace vorezi {

class TDataEngine;
class TSessionDirectories;

enum class TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// Settings of a remote session (a session that forwards its requests to a
// database server). This build has no remote sessions; the values are only
// stored so that callers can set and read them.
struct TRemoteSettings {
  std::string RemoteAddress = "127.0.0.1";
  std::uint16_t RemotePort = 12005;
  std::uint16_t RemoteTimeout = 300;  // seconds
  std::uint8_t RemoteCompression = 0;
  bool RemoteEncryption = false;
  std::string RemoteEncryptionPassword = "mapletrunks";
};

class TDataSession {
 public:
  // Asked when no password fits a table; returns true to have the search
  // tried again (after adding a password to the session).
  using TPasswordCallback = std::function<bool()>;

  explicit TDataSession(TDataEngine* engine = nullptr);
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return *engine_; }

  // The database directories the session has open (OpenDirectory and
  // CloseDirectory go through it); made on first use, freed with the session.
  TSessionDirectories& Directories();

  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);

  // ---- Passwords ---------------------------------------------------------
  void AddPassword(std::string_view password);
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

  // The entry that opens a table with this password check: the first fitting
  // active entry, asking the callback for more while it answers true.
  // Raises 10498 with the table and database names when none fits.
  TDataPassword PasswordForCheck(const std::uint8_t check[16], std::string_view tableName,
                                 std::string_view databaseName);
  // The entry for giving a table the password `text` (creation,
  // restructure); the same callback loop and 10498.
  TDataPassword PasswordForText(std::string_view text, std::string_view tableName,
                                std::string_view databaseName);

  std::size_t PasswordCount() const { return passwords_.size(); }
  const TDataPassword& PasswordAt(std::size_t i) const { return *passwords_[i]; }
  std::size_t RemovedPasswordCount() const { return removed_.size(); }

  // ---- Folders and settings ----------------------------------------------
  std::string GetPrivateDir() const;
  void SetPrivateDir(std::string_view dir);
  const std::string& StoredPrivateDir() const { return privateDir_; }

  std::uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(std::uint16_t v) { progressSteps_ = v; }
  // Percentage points between two progress reports.
  int ProgressStep() const { return progressSteps_ == 0 ? 100 : 100 / progressSteps_; }

  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool v) { forceBufferFlush_ = v; }
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool v) { strictChangeDetection_ = v; }
  std::uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(std::uint8_t v) { lockRetryCount_ = v; }
  std::uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(std::uint16_t v) { lockWaitTime_ = v; }
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol v) { lockProtocol_ = v; }

  bool Remote() const { return remote_; }
  void SetRemote(bool v) { remote_ = v; }
  TRemoteSettings& RemoteSettings() { return remoteSettings_; }
  const TRemoteSettings& RemoteSettings() const { return remoteSettings_; }

 private:
  using TPasswordList = std::vector<std::unique_ptr<TDataPassword>>;

  TDataEngine* engine_;
  std::string sessionName_;
  std::string privateDir_;
  std::uint16_t progressSteps_ = 20;
  TPasswordList passwords_;
  TPasswordList removed_;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  std::uint8_t lockRetryCount_ = 15;
  std::uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  bool remote_ = false;
  bool callbackSaved_ = false;
  std::mutex requestLock_;  // serialises a remote session's request exchange
  TPasswordCallback passwordCallback_;
  TPasswordCallback savedPasswordCallback_;
  TRemoteSettings remoteSettings_;
  std::unique_ptr<TSessionDirectories> directories_;
};

// The folder for temporary files with a trailing "/": $TMPDIR or /tmp/.
std::string TempPath();

}  // namespace vorezi
