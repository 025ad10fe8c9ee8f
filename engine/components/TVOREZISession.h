// The session component: while active it owns one engine session, passes
// its settings and passwords to it, and hands databases to the datasets
// that open through it (making a temporary database for a name that no
// database component has).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/TComponent.h"
#include "engine/database/TDataSession.h"

namespace vorezi {

class TVOREZIEngine;
class TVOREZIDatabase;

enum class TSessionType : std::uint8_t { stLocal, stRemote };

// Thread contract: used by the thread that owns it, with its databases and
// datasets.
class TVOREZISession : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TVOREZISession&)>;
  using TPasswordEvent = std::function<void(TVOREZISession&, bool& continueOpen)>;

  explicit TVOREZISession(TComponent* owner = nullptr);
  TVOREZISession(TComponent* owner, TVOREZIEngine& engine);
  ~TVOREZISession() override;

  TVOREZIEngine& Engine() const { return engine_; }
  bool IsDefault() const;

  bool Active() const { return dataSession_ != nullptr; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The engine session while active.
  TDataSession& DataSession() const;

  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool v);

  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& dir);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool v) { keepConnections_ = v; }
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool v);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool v);
  std::uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(std::uint8_t v);
  std::uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(std::uint16_t v);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol v);
  // 0 to 100; larger values are ignored.
  std::uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(std::uint16_t v);
  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType v);
  std::string EngineVersion() const;

  // ---- Passwords (the session must be active) ----
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();

  // ---- Databases ----
  // The database components whose session this is.
  std::vector<TVOREZIDatabase*> Databases() const;
  TVOREZIDatabase* FindDatabase(std::string_view name) const;
  // An open database for a dataset: the database component of that name,
  // or a temporary one made for it; counted until ReleaseDatabase.
  TVOREZIDatabase& AcquireDatabase(const std::string& name);
  void ReleaseDatabase(TVOREZIDatabase* database);

  TPasswordEvent OnPassword;
  TNotifyEvent OnStartup, OnShutdown;

 protected:
  void Loaded() override;

 private:
  void CheckActive() const;
  void CheckInactive() const;
  // Asked by the engine session when no password it has opens a table.
  bool PasswordRequest();
  void ApplySettings();

  TVOREZIEngine& engine_;
  std::unique_ptr<TDataSession> dataSession_;
  std::string sessionName_;
  bool autoSessionName_ = false;
  int autoSessionNumber_ = -1;
  int instanceNumber_;
  bool storedActive_ = false;
  std::string privateDir_;
  bool keepConnections_ = true;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  std::uint8_t lockRetryCount_ = 15;
  std::uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  std::uint16_t progressSteps_ = 20;
  TSessionType sessionType_ = TSessionType::stLocal;
};

}  // namespace vorezi
