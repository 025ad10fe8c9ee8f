// A session: one caller's unit of work in the engine. It keeps the table
// passwords the caller gave (with their cipher states), the private folder
// for temporary files, and the progress and lock settings that the tables
// opened through it obey.
//
// Thread contract: used by one thread at a time, with its directories,
// tables and cursors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/TSessionPasswords.h"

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

class TDataSession : public TSessionPasswords {
 public:
  explicit TDataSession(TDataEngine& engine);
  ~TDataSession() override;
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return *engine_; }

  // The database directories the session has open (OpenDirectory and
  // CloseDirectory go through it); made on first use, freed with the session.
  TSessionDirectories& Directories();

  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);

  // The password of the session's scratch tables on disk (query results,
  // sort runs): 128 random bits drawn on first use, kept in memory only and
  // never shown, so that rows of encrypted tables that a query spills to a
  // file are as unreadable there as in their own table.
  const std::string& ScratchPassword();

  // ---- Folders and settings ----------------------------------------------
  std::string GetPrivateDir() const;
  void SetPrivateDir(std::string_view dir);
  const std::string& StoredPrivateDir() const { return privateDir_; }

  std::uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(std::uint16_t v) { progressSteps_ = v; }
  // Percentage points between two progress reports.
  int ProgressStep() const { return progressSteps_ == 0 ? 100 : 100 / progressSteps_; }

  bool ForceBufferFlush() const override { return forceBufferFlush_; }
  void SetForceBufferFlush(bool v) { forceBufferFlush_ = v; }
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool v) { strictChangeDetection_ = v; }
  std::uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(std::uint8_t v) { lockRetryCount_ = v; }
  std::uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(std::uint16_t v) { lockWaitTime_ = v; }
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol v) { lockProtocol_ = v; }
  // Whether a table whose index file is missing or unreadable opens with a
  // new index file (the primary index rebuilt, the secondary indexes lost),
  // as the engine does by default, or is refused with the index file's own
  // error, for programs that tell the user rather than lose indexes.
  bool RecreatesMissingIndexFiles() const { return recreateMissingIndexFiles_; }
  void SetRecreateMissingIndexFiles(bool v) { recreateMissingIndexFiles_ = v; }

  bool Remote() const { return remote_; }
  void SetRemote(bool v) { remote_ = v; }
  TRemoteSettings& RemoteSettings() { return remoteSettings_; }
  const TRemoteSettings& RemoteSettings() const { return remoteSettings_; }

 private:
  TDataEngine* engine_;
  std::string sessionName_;
  std::string privateDir_;
  std::string scratchPassword_;
  std::uint16_t progressSteps_ = 20;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  std::uint8_t lockRetryCount_ = 15;
  std::uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  bool recreateMissingIndexFiles_ = true;
  bool remote_ = false;
  TRemoteSettings remoteSettings_;
  std::unique_ptr<TSessionDirectories> directories_;
};

}  // namespace vorezi
