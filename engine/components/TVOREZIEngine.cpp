/*
 * Implements the process's single engine component on top of the core TDataEngine. Instance
 * creates the object and its "Default" session on first use, and AcquireComponent and
 * ReleaseComponent count references on top of the component layer's own. Every setting goes
 * through Change, which skips equal values and refuses real changes while the engine is active,
 * unless values are being loaded. SetActive called during loading is only recorded and then
 * applied by Loaded. Deactivation stops the sessions newest first and then the core. The session
 * list and the auto-session numbers are kept under a recursive mutex.
 */
#include "engine/components/TVOREZIEngine.h"

#include <algorithm>
#include <memory>

#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZISession.h"
#include "engine/table/TDataTable.h"
#include "platform/AsciiText.h"
#include "platform/EDatabaseError.h"

namespace vorezi {
namespace {

// A function-local static, so it is created on first use; the unique_ptr frees the engine when
// statics are destroyed.
std::unique_ptr<TVOREZIEngine>& EngineObject() {
  static std::unique_ptr<TVOREZIEngine> engine;
  return engine;
}

}  // namespace

TVOREZIEngine& TVOREZIEngine::Instance() {
  auto& engine = EngineObject();
  if (!engine) {
    // new is used because the constructor is private, which rules out make_unique.
    engine.reset(new TVOREZIEngine());
    // The default session exists from the start, owned by no form.
    engine->defaultSession_ = std::make_unique<TVOREZISession>(nullptr, *engine);
    // FindSession maps a blank name to this "Default" name.
    engine->defaultSession_->SetSessionName("Default");
  }
  return *engine;
}

TVOREZIEngine& TVOREZIEngine::AcquireComponent() {
  TVOREZIEngine& engine = Instance();
  // references_ starts at 1 for the component layer, so the first form component takes it to 2 and
  // any further call throws.
  if (engine.references_ >= 2) throw plat::EDatabaseError("An engine component already exists");
  ++engine.references_;
  return engine;
}

void TVOREZIEngine::ReleaseComponent() {
  auto& engine = EngineObject();
  // This never drops the count below 1, and does nothing when no engine was ever created.
  if (!engine || engine->references_ <= 1) return;
  // The component layer's own reference stays until the process ends.
  --engine->references_;
}

// The table factory is installed and the default "vorezi.lck" is pushed into the core before
// anything can activate it.
TVOREZIEngine::TVOREZIEngine() : core_(TDataEngine::Instance()) {
  TDataTable::InstallTableFactory(core_);
  core_.SetLockFileName(lockFileName_);
}

TVOREZIEngine::~TVOREZIEngine() {
  MarkDestroying();
  // A destructor must not throw, so any failure while shutting down is swallowed.
  try {
    SetActive(false);
  } catch (...) {
  }
  // Sessions made by forms are theirs to free; the default one is ours.
  defaultSession_.reset();
}

void TVOREZIEngine::CheckSettable() const {
  if (Active() && !Loading()) throw plat::EDatabaseError(std::string(kEngineActiveText));
}

template <typename T, typename Set>
void TVOREZIEngine::Change(const T& current, const T& value, Set set) {
  // Equal values return before CheckSettable, so setting a value to what it already is succeeds
  // even while the engine is active.
  if (current == value) return;
  CheckSettable();
  set(value);
}

void TVOREZIEngine::SetActive(bool active) {
  // Activation is deferred until Loaded, so every loaded setting is in place before the core
  // starts.
  if (Loading()) {
    storedActive_ = active;
    return;
  }
  if (active == Active()) return;
  if (active) {
    // Active() is still false at this point, so an OnStartup handler can still change settings.
    if (OnStartup) OnStartup(*this);
    core_.Start(lockFileName_);
    return;
  }
  // Sessions go first, the most recently registered first.
  for (TVOREZISession* session : [&] {
         auto list = Sessions();
         std::reverse(list.begin(), list.end());
         return list;
       }()) {
    session->SetActive(false);
  }
  // The core stops only after every session is inactive, and OnShutdown runs after that.
  core_.Stop();
  if (OnShutdown) OnShutdown(*this);
}

void TVOREZIEngine::Loaded() {
  TComponent::Loaded();
  if (storedActive_) SetActive(true);
}

// ---- Settings -------------------------------------------------------------------

void TVOREZIEngine::SetEngineType(TEngineType v) {
  Change(EngineType(), v, [&](TEngineType x) { core_.SetEngineType(x); });
}
void TVOREZIEngine::SetEngineSignature(std::string_view v) {
  Change(EngineSignature(), std::string(v),
         [&](const std::string& x) { core_.SetEngineSignature(x); });
}
void TVOREZIEngine::SetLargeFileSupport(bool v) {
  Change(LargeFileSupport(), v, [&](bool x) { core_.SetLargeFileSupport(x); });
}
void TVOREZIEngine::SetCreateTempTablesInDatabase(bool v) {
  Change(CreateTempTablesInDatabase(), v, [&](bool x) { core_.SetCreateTempTablesInDatabase(x); });
}
void TVOREZIEngine::SetLockFileName(std::string_view v) {
  Change(lockFileName_, std::string(v), [&](const std::string& x) {
    core_.SetLockFileName(x);
    // The name is read back from the core, so any change the core makes to it is what gets stored.
    lockFileName_ = core_.LockFileName();
  });
}

#define VOREZI_ENGINE_SETTING(Name, Type)                                                   \
  void TVOREZIEngine::Set##Name(Type v) {                                                   \
    Change<std::decay_t<decltype(Name())>>(Name(), v, [&](auto x) { core_.Set##Name(x); }); \
  }
// T is taken from the getter's decayed return type, so v is converted to that type before the
// comparison.
VOREZI_ENGINE_SETTING(MaxTableDataBufferSize, std::int32_t)
VOREZI_ENGINE_SETTING(MaxTableDataBufferCount, std::int32_t)
VOREZI_ENGINE_SETTING(MaxTableIndexBufferSize, std::int32_t)
VOREZI_ENGINE_SETTING(MaxTableIndexBufferCount, std::int32_t)
VOREZI_ENGINE_SETTING(MaxTableBlobBufferSize, std::int32_t)
VOREZI_ENGINE_SETTING(MaxTableBlobBufferCount, std::int32_t)
VOREZI_ENGINE_SETTING(TableReadLockWaitTime, std::uint16_t)
VOREZI_ENGINE_SETTING(TableReadLockRetryCount, std::uint16_t)
VOREZI_ENGINE_SETTING(TableWriteLockWaitTime, std::uint16_t)
VOREZI_ENGINE_SETTING(TableWriteLockRetryCount, std::uint16_t)
VOREZI_ENGINE_SETTING(TableTransLockWaitTime, std::uint16_t)
VOREZI_ENGINE_SETTING(TableTransLockRetryCount, std::uint16_t)
#undef VOREZI_ENGINE_SETTING

void TVOREZIEngine::SetTableFilterIndexThreshhold(std::uint8_t v) {
  // A value above 100 is dropped silently, with no error, even while the engine is active.
  if (v > 100) return;
  Change(TableFilterIndexThreshhold(), v,
         [&](std::uint8_t x) { core_.SetTableFilterIndexThreshhold(x); });
}

void TVOREZIEngine::SetTableMaxReadLockCount(std::uint16_t v) {
  // 0 is dropped silently, like an out-of-range threshold.
  if (v == 0) return;
  Change(TableMaxReadLockCount(), v, [&](std::uint16_t x) { core_.SetTableMaxReadLockCount(x); });
}

// The engine puts the "." in front; the comparison with the current value
// is made on the value as it will be stored.
#define VOREZI_ENGINE_EXTENSION(Name)                                         \
  void TVOREZIEngine::Set##Name(std::string_view v) {                         \
    std::string value(v);                                                     \
    if (value.empty() || value.front() != '.') value.insert(0, 1, '.');       \
    Change(Name(), value, [&](const std::string& x) { core_.Set##Name(x); }); \
  }
// For example, "dat" becomes ".dat" and "" becomes "."; setting "dat" while the value is ".dat"
// counts as no change.
VOREZI_ENGINE_EXTENSION(TableDataExtension)
VOREZI_ENGINE_EXTENSION(TableIndexExtension)
VOREZI_ENGINE_EXTENSION(TableBlobExtension)
VOREZI_ENGINE_EXTENSION(TableDataBackupExtension)
VOREZI_ENGINE_EXTENSION(TableIndexBackupExtension)
VOREZI_ENGINE_EXTENSION(TableBlobBackupExtension)
VOREZI_ENGINE_EXTENSION(TableDataUpgradeExtension)
VOREZI_ENGINE_EXTENSION(TableIndexUpgradeExtension)
VOREZI_ENGINE_EXTENSION(TableBlobUpgradeExtension)
VOREZI_ENGINE_EXTENSION(TableDataTempExtension)
VOREZI_ENGINE_EXTENSION(TableIndexTempExtension)
VOREZI_ENGINE_EXTENSION(TableBlobTempExtension)
#undef VOREZI_ENGINE_EXTENSION

void TVOREZIEngine::SetServerSettings(const TServerSettings& v) {
  // Compared with the defaulted ==, so any field that differs counts as a change.
  Change(server_, v, [&](const TServerSettings& x) { server_ = x; });
}

// Hooks are functions, which cannot be compared: every assignment counts as
// a change.
void TVOREZIEngine::SetOnCryptoInit(TCryptoInitEvent e) {
  // There is no comparison here, so even re-assigning the same handler fails while the engine is
  // active.
  CheckSettable();
  core_.SetOnCryptoInit(std::move(e));
}
void TVOREZIEngine::SetOnEncryptBlock(TCryptoBlockEvent e) {
  CheckSettable();
  core_.SetOnEncryptBlock(std::move(e));
}
void TVOREZIEngine::SetOnDecryptBlock(TCryptoBlockEvent e) {
  CheckSettable();
  core_.SetOnDecryptBlock(std::move(e));
}
void TVOREZIEngine::SetOnCryptoReset(TCryptoResetEvent e) {
  CheckSettable();
  core_.SetOnCryptoReset(std::move(e));
}
void TVOREZIEngine::SetOnCompress(TCompressEvent e) {
  CheckSettable();
  core_.SetOnCompress(std::move(e));
}
void TVOREZIEngine::SetOnDecompress(TDecompressEvent e) {
  CheckSettable();
  core_.SetOnDecompress(std::move(e));
}

void TVOREZIEngine::SetOnTextIndexFilter(TTextIndexFilterEvent e) {
  CheckSettable();
  core_.SetOnTextIndexFilter(std::move(e));
}
void TVOREZIEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent e) {
  CheckSettable();
  core_.SetOnTextIndexTokenFilter(std::move(e));
}

// ---- Sessions and databases ---------------------------------------------------------------

TVOREZISession& TVOREZIEngine::DefaultSession() { return *defaultSession_; }

void TVOREZIEngine::RegisterSession(TVOREZISession* session) {
  // The mutex is recursive, so a thread that already holds it can call another guarded method.
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  sessions_.push_back(session);
}

void TVOREZIEngine::UnregisterSession(TVOREZISession* session) {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // Every copy of the pointer is removed; a pointer that is not in the list leaves it unchanged.
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

std::vector<TVOREZISession*> TVOREZIEngine::Sessions() const {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // A copy is returned, so callers can loop over it without holding the lock.
  return sessions_;
}

TVOREZISession* TVOREZIEngine::FindSession(std::string_view name) const {
  // A name made only of blanks means the default session; names are matched ignoring ASCII case,
  // and the first registered match wins.
  const std::string_view wanted =
      plat::TrimBlanks(name).empty() ? std::string_view("Default") : name;
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  for (TVOREZISession* s : sessions_) {
    if (plat::EqualsIgnoringAsciiCase(s->SessionName(), wanted)) return s;
  }
  return nullptr;
}

int TVOREZIEngine::TakeAutoSessionNumber() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  int n = 0;
  while (autoSessionNumbers_.count(n) != 0) ++n;
  autoSessionNumbers_.insert(n);
  return n;
}

void TVOREZIEngine::ReturnAutoSessionNumber(int number) {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // Returning a number that is not taken does nothing.
  autoSessionNumbers_.erase(number);
}

int TVOREZIEngine::NextSessionInstanceNumber() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // Pre-increment makes the first number 1; numbers are never handed out twice.
  return ++sessionInstances_;
}

// This list is not under sessionsLock_; by the class's thread contract it is used from the owning
// thread.
void TVOREZIEngine::RegisterDatabase(TVOREZIDatabase* database) { databases_.push_back(database); }

void TVOREZIEngine::UnregisterDatabase(TVOREZIDatabase* database) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}

}  // namespace vorezi
