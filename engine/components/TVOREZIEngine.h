// The engine component: the process's one engine, seen as a component. Its
// properties are the engine's settings and its events replace the engine's
// encryption and compression routines. It keeps the list of session
// components and the default session "Default".
//
// There is one engine object per process. The component layer holds one
// reference to it from start-up; an engine component on a form (the
// connection module's) takes the second. Asking for a third fails with "An
// engine component already exists". The object goes with its last
// reference, deactivated first.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/components/TComponent.h"
#include "engine/components/TField.h"

namespace vorezi {

class TVOREZISession;
class TVOREZIDatabase;

inline constexpr const char* kComponentEngineVersion = "4.22 Build 6";

// A custom function that filters and queries may call.
struct TFunctionDefinition {
  std::string name;
  std::vector<TFieldType> parameterTypes;
  TFieldType resultType = TFieldType::ftUnknown;
};

// Thread contract: the session list and the auto-session numbers are
// guarded; everything else is used from the thread that owns the
// components.
class TVOREZIEngine : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TVOREZIEngine&)>;
  using TCustomFunctionEvent =
      std::function<void(TVOREZIEngine&, const std::string& functionName,
                         const std::vector<TFieldValue>& params, TFieldValue& result)>;

  // The process's engine object (the component layer's own reference).
  static TVOREZIEngine& Instance();
  // An engine component on a form: one more reference to the process's
  // engine; fails while two references exist.
  static TVOREZIEngine& AcquireComponent();
  // Gives a form's reference back.
  static void ReleaseComponent();

  ~TVOREZIEngine() override;

  TDataEngine& Core() const { return core_; }

  bool Active() const { return core_.IsActive(); }
  void SetActive(bool active);
  std::string EngineVersion() const { return kComponentEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  // ---- Storage settings: each fails while the engine is active ----
  TEngineType EngineType() const { return core_.EngineType(); }
  void SetEngineType(TEngineType v);
  const std::string& EngineSignature() const { return core_.EngineSignature(); }
  void SetEngineSignature(std::string_view v);
  bool LargeFileSupport() const { return core_.LargeFileSupport(); }
  void SetLargeFileSupport(bool v);
  bool CreateTempTablesInDatabase() const { return core_.CreateTempTablesInDatabase(); }
  void SetCreateTempTablesInDatabase(bool v);
  // A plain switch, changeable at any time.
  bool FilterRecordCounts() const { return core_.FilterRecordCounts(); }
  void SetFilterRecordCounts(bool v) { core_.SetFilterRecordCounts(v); }
  const std::string& LockFileName() const { return lockFileName_; }
  void SetLockFileName(std::string_view v);
  std::int32_t MaxTableDataBufferSize() const { return core_.MaxTableDataBufferSize(); }
  void SetMaxTableDataBufferSize(std::int32_t v);
  std::int32_t MaxTableDataBufferCount() const { return core_.MaxTableDataBufferCount(); }
  void SetMaxTableDataBufferCount(std::int32_t v);
  std::int32_t MaxTableIndexBufferSize() const { return core_.MaxTableIndexBufferSize(); }
  void SetMaxTableIndexBufferSize(std::int32_t v);
  std::int32_t MaxTableIndexBufferCount() const { return core_.MaxTableIndexBufferCount(); }
  void SetMaxTableIndexBufferCount(std::int32_t v);
  std::int32_t MaxTableBlobBufferSize() const { return core_.MaxTableBlobBufferSize(); }
  void SetMaxTableBlobBufferSize(std::int32_t v);
  std::int32_t MaxTableBlobBufferCount() const { return core_.MaxTableBlobBufferCount(); }
  void SetMaxTableBlobBufferCount(std::int32_t v);
  // Extensions: a value that does not begin with "." gets one in front.
  const std::string& TableDataExtension() const { return core_.TableDataExtension(); }
  void SetTableDataExtension(std::string_view v);
  const std::string& TableIndexExtension() const { return core_.TableIndexExtension(); }
  void SetTableIndexExtension(std::string_view v);
  const std::string& TableBlobExtension() const { return core_.TableBlobExtension(); }
  void SetTableBlobExtension(std::string_view v);
  const std::string& TableDataBackupExtension() const { return core_.TableDataBackupExtension(); }
  void SetTableDataBackupExtension(std::string_view v);
  const std::string& TableIndexBackupExtension() const { return core_.TableIndexBackupExtension(); }
  void SetTableIndexBackupExtension(std::string_view v);
  const std::string& TableBlobBackupExtension() const { return core_.TableBlobBackupExtension(); }
  void SetTableBlobBackupExtension(std::string_view v);
  const std::string& TableDataUpgradeExtension() const { return core_.TableDataUpgradeExtension(); }
  void SetTableDataUpgradeExtension(std::string_view v);
  const std::string& TableIndexUpgradeExtension() const {
    return core_.TableIndexUpgradeExtension();
  }
  void SetTableIndexUpgradeExtension(std::string_view v);
  const std::string& TableBlobUpgradeExtension() const { return core_.TableBlobUpgradeExtension(); }
  void SetTableBlobUpgradeExtension(std::string_view v);
  const std::string& TableDataTempExtension() const { return core_.TableDataTempExtension(); }
  void SetTableDataTempExtension(std::string_view v);
  const std::string& TableIndexTempExtension() const { return core_.TableIndexTempExtension(); }
  void SetTableIndexTempExtension(std::string_view v);
  const std::string& TableBlobTempExtension() const { return core_.TableBlobTempExtension(); }
  void SetTableBlobTempExtension(std::string_view v);
  // Values above 100 are ignored.
  std::uint8_t TableFilterIndexThreshhold() const { return core_.TableFilterIndexThreshhold(); }
  void SetTableFilterIndexThreshhold(std::uint8_t v);
  std::uint16_t TableReadLockWaitTime() const { return core_.TableReadLockWaitTime(); }
  void SetTableReadLockWaitTime(std::uint16_t v);
  std::uint16_t TableReadLockRetryCount() const { return core_.TableReadLockRetryCount(); }
  void SetTableReadLockRetryCount(std::uint16_t v);
  std::uint16_t TableWriteLockWaitTime() const { return core_.TableWriteLockWaitTime(); }
  void SetTableWriteLockWaitTime(std::uint16_t v);
  std::uint16_t TableWriteLockRetryCount() const { return core_.TableWriteLockRetryCount(); }
  void SetTableWriteLockRetryCount(std::uint16_t v);
  std::uint16_t TableTransLockWaitTime() const { return core_.TableTransLockWaitTime(); }
  void SetTableTransLockWaitTime(std::uint16_t v);
  std::uint16_t TableTransLockRetryCount() const { return core_.TableTransLockRetryCount(); }
  void SetTableTransLockRetryCount(std::uint16_t v);
  // 0 is ignored.
  std::uint16_t TableMaxReadLockCount() const { return core_.TableMaxReadLockCount(); }
  void SetTableMaxReadLockCount(std::uint16_t v);

  // Server settings: kept for a server engine, which this build does not run.
  struct TServerSettings {
    std::string ServerName = "DBSRVR";
    std::string ServerDescription;
    std::string ServerMainAddress;
    std::uint16_t ServerMainPort = 12005;
    std::uint16_t ServerMainThreadCacheSize = 10;
    std::string ServerAdminAddress;
    std::uint16_t ServerAdminPort = 12006;
    std::uint16_t ServerAdminThreadCacheSize = 1;
    bool ServerEncryptedOnly = false;
    std::string ServerEncryptionPassword = "mapletrunks";
    std::string ServerConfigFileName = "dbsrvr.scf";
    std::string ServerConfigPassword = "mapletrunks";
    bool operator==(const TServerSettings&) const = default;
  };
  const TServerSettings& ServerSettings() const { return server_; }
  void SetServerSettings(const TServerSettings& v);

  // Custom functions; assigning copies the list.
  const std::vector<TFunctionDefinition>& Functions() const { return functions_; }
  void SetFunctions(std::vector<TFunctionDefinition> v) { functions_ = std::move(v); }

  // ---- Events ----
  // Assigning one of these installs a forwarder in the engine that replaces
  // the built-in routine; clearing it brings the built-in one back. Only
  // while the engine is inactive.
  void SetOnCryptoInit(TCryptoInitEvent e);
  void SetOnEncryptBlock(TCryptoBlockEvent e);
  void SetOnDecryptBlock(TCryptoBlockEvent e);
  void SetOnCryptoReset(TCryptoResetEvent e);
  void SetOnCompress(TCompressEvent e);
  void SetOnDecompress(TDecompressEvent e);
  void SetOnTextIndexFilter(TTextIndexFilterEvent e);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent e);
  TCustomFunctionEvent OnCustomFunction;
  TNotifyEvent OnStartup, OnShutdown;

  // ---- Sessions ----
  TVOREZISession& DefaultSession();
  void RegisterSession(TVOREZISession* session);
  void UnregisterSession(TVOREZISession* session);
  std::vector<TVOREZISession*> Sessions() const;
  // The session component of that name ("" is the default session).
  TVOREZISession* FindSession(std::string_view name) const;
  // Auto-session numbers: the lowest one not in use.
  int TakeAutoSessionNumber();
  void ReturnAutoSessionNumber(int number);
  // A number unique to each session component, for the engine sessions' names.
  int NextSessionInstanceNumber();

  // ---- Databases (every database component of every session) ----
  void RegisterDatabase(TVOREZIDatabase* database);
  void UnregisterDatabase(TVOREZIDatabase* database);
  std::vector<TVOREZIDatabase*> Databases() const { return databases_; }

 protected:
  void Loaded() override;

 private:
  TVOREZIEngine();
  // Fails while the engine is active, unless values are being loaded.
  void CheckSettable() const;
  template <typename T, typename Set>
  void Change(const T& current, const T& value, Set set);

  TDataEngine& core_;
  int references_ = 1;
  bool storedActive_ = false;
  std::string lockFileName_ = "vorezi.lck";
  TServerSettings server_;
  std::vector<TFunctionDefinition> functions_;
  mutable std::recursive_mutex sessionsLock_;
  std::vector<TVOREZISession*> sessions_;
  std::set<int> autoSessionNumbers_;
  int sessionInstances_ = 0;
  std::vector<TVOREZIDatabase*> databases_;
  std::unique_ptr<TVOREZISession> defaultSession_;
};

}  // namespace vorezi
