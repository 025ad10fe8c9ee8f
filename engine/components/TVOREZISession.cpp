/*
 * Wraps one engine data session per component. Activating creates a TDataSession named after the
 * session and its instance number, pushes the stored directory, lock, flush and progress settings
 * into it, and routes its password requests to OnPassword. Deactivating closes or frees the
 * session's databases and drops the data session. Active() is just whether that data session
 * exists, so each failure path resets the pointer to leave the component inactive. Databases
 * belong to a session by session name, looked up through the engine. AcquireDatabase and
 * ReleaseDatabase keep a reference count on them and make, then delete, session-owned temporary
 * databases for names that no component has.
 */
#include "engine/components/TVOREZISession.h"

#include <algorithm>

#include "engine/components/TVOREZIDBDataSet.h"
#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZIEngine.h"
#include "platform/AsciiText.h"
#include "platform/EDatabaseError.h"

namespace vorezi {
namespace {

// Longer passwords are cut to this many characters before they reach the data session, so a
// 300-character password is stored as its first 255.
constexpr std::size_t kMaxPasswordLength = 255;

// All session errors go out as plat::EDatabaseError, so callers catch one type.
[[noreturn]] void Fail(const std::string& message) { throw plat::EDatabaseError(message); }

}  // namespace

TVOREZISession::TVOREZISession(TComponent* owner)
    : TVOREZISession(owner, TVOREZIEngine::Instance()) {}

TVOREZISession::TVOREZISession(TComponent* owner, TVOREZIEngine& engine)
    : TComponent(owner), engine_(engine), instanceNumber_(engine.NextSessionInstanceNumber()) {
  engine_.RegisterSession(this);
}

TVOREZISession::~TVOREZISession() {
  // Marked first, so code reached from SetActive(false) and FreeComponents can see the session is
  // being destroyed.
  MarkDestroying();
  try {
    // Errors while shutting down are swallowed, because a destructor must not throw.
    SetActive(false);
  } catch (...) {
  }
  // Temporary databases belong to the session.
  FreeComponents();
  // Gives the auto-session number back so the engine can hand it out again.
  if (autoSessionNumber_ >= 0) engine_.ReturnAutoSessionNumber(autoSessionNumber_);
  engine_.UnregisterSession(this);
}

// Compares identity with the engine's default session, not names.
bool TVOREZISession::IsDefault() const { return &engine_.DefaultSession() == this; }

void TVOREZISession::CheckActive() const {
  if (!Active()) Fail("Cannot perform this operation on an inactive session");
}

void TVOREZISession::CheckInactive() const {
  if (Active()) Fail("Cannot perform this operation on an active session");
}

TDataSession& TVOREZISession::DataSession() const {
  CheckActive();
  return *dataSession_;
}

std::string TVOREZISession::EngineVersion() const { return kComponentEngineVersion; }

// ---- Activation ----------------------------------------------------------------------

void TVOREZISession::SetActive(bool active) {
  // While loading from stored properties, only the wanted state is kept; Loaded applies it once
  // all properties are read.
  if (Loading()) {
    storedActive_ = active;
    return;
  }
  if (active == Active()) return;
  if (!active) {
    // Databases of the session, the last first: temporary ones are freed,
    // the others closed.
    auto databases = Databases();
    // Databases() returns a copy, so deleting temporary databases here does not disturb the loop.
    for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
      if ((*it)->Temporary()) {
        delete *it;
      } else {
        (*it)->Close();
      }
    }
    // Dropping the data session is what makes Active() false.
    dataSession_.reset();
    if (OnShutdown) OnShutdown(*this);
    return;
  }
  if (sessionType_ == TSessionType::stRemote && engine_.EngineType() == TEngineType::etServer) {
    Fail("Cannot activate a remote session with the server engine");
  }
  try {
    // The engine is started before the handler runs. OnStartup still sees an inactive session, so
    // it may set the session name or other inactive-only properties.
    engine_.SetActive(true);
    if (OnStartup) OnStartup(*this);
    // Checked after OnStartup so the handler has the chance to supply the name.
    if (sessionName_.empty()) Fail("Session name is missing");
    // The default session is brought up first. Its own call skips this line because IsDefault() is
    // true for it.
    if (!IsDefault()) engine_.DefaultSession().SetActive(true);
    auto session = std::make_unique<TDataSession>(engine_.Core());
    // For example, name "Reports" with instance number 3 gives the engine session "Reports_3".
    session->SetSessionName(sessionName_ + "_" + std::to_string(instanceNumber_));
    dataSession_ = std::move(session);
    // Applies values set while the session was inactive, now that there is a data session to take
    // them.
    ApplySettings();
    dataSession_->SetPasswordCallback([this] { return PasswordRequest(); });
    if (sessionType_ == TSessionType::stRemote) {
      // Reached after the data session exists; the catch below resets it, so the session stays
      // inactive.
      Fail("Remote sessions are not supported by this engine");
    }
  } catch (...) {
    // Whatever step failed, the session is left inactive and the error goes on to the caller.
    dataSession_.reset();
    throw;
  }
}

void TVOREZISession::ApplySettings() {
  // While inactive the values stay only in the fields; activation applies them.
  if (!dataSession_) return;
  dataSession_->SetPrivateDir(privateDir_);
  dataSession_->SetStrictChangeDetection(strictChangeDetection_);
  dataSession_->SetForceBufferFlush(forceBufferFlush_);
  dataSession_->SetLockRetryCount(lockRetryCount_);
  dataSession_->SetLockWaitTime(lockWaitTime_);
  dataSession_->SetLockProtocol(lockProtocol_);
  dataSession_->SetProgressSteps(progressSteps_);
}

void TVOREZISession::Loaded() {
  TComponent::Loaded();
  // Delayed activation requested while loading.
  if (storedActive_) SetActive(true);
}

// The return value tells the data session whether to try opening again; false gives up.
bool TVOREZISession::PasswordRequest() {
  if (OnPassword) {
    bool continueOpen = false;
    // The handler is expected to add a password and set continueOpen to ask for a retry.
    OnPassword(*this, continueOpen);
    return continueOpen;
  }
  // This build offers no password dialog of its own.
  return false;
}

// ---- Properties ------------------------------------------------------------------------

void TVOREZISession::SetSessionName(const std::string& name) {
  if (name == sessionName_) return;
  // An auto-session's name is derived from its component name, so it may only be set while
  // loading.
  if (autoSessionName_ && !Loading())
    Fail("Cannot perform this operation on the active auto-session");
  CheckInactive();
  for (TVOREZISession* other : engine_.Sessions()) {
    // Names are compared without regard to ASCII case, so "REPORTS" clashes with "Reports". An
    // empty name is never checked against others.
    if (other != this && plat::EqualsIgnoringAsciiCase(other->SessionName(), name) &&
        !name.empty()) {
      Fail("Session name '" + name + "' already exists");
    }
  }
  sessionName_ = name;
}

void TVOREZISession::SetAutoSessionName(bool v) {
  if (v == autoSessionName_) return;
  CheckInactive();
  if (v) {
    for (TVOREZISession* other : engine_.Sessions()) {
      // Only sessions with the same non-null owner count. Any such session makes the call fail,
      // with the message telling whether that session is itself an auto-session.
      if (other == this || other->Owner() != Owner() || Owner() == nullptr) continue;
      if (other->AutoSessionName()) Fail("This auto-session already exists");
      Fail("The active auto-session can be the only active session");
    }
    autoSessionNumber_ = engine_.TakeAutoSessionNumber();
    // The number is zero-based and the name one-based: component "Session1" with number 0 becomes
    // "Session1_1".
    const std::string name = Name() + "_" + std::to_string(autoSessionNumber_ + 1);
    // Cleared so SetSessionName cannot return early on an equal name. It runs before
    // autoSessionName_ is set, so the auto-session check does not block it.
    sessionName_.clear();
    SetSessionName(name);
    autoSessionName_ = true;
    // Every database and dataset of the same owner works through it.
    if (Owner() != nullptr) {
      for (TComponent* c : Owner()->Components()) {
        if (auto* db = dynamic_cast<TVOREZIDatabase*>(c)) db->SetSessionName(name);
        if (auto* ds = dynamic_cast<TVOREZIDBDataSet*>(c)) ds->SetSessionName(name);
      }
    }
    return;
  }
  autoSessionName_ = false;
  engine_.ReturnAutoSessionNumber(autoSessionNumber_);
  autoSessionNumber_ = -1;
}

void TVOREZISession::SetPrivateDir(const std::string& dir) {
  privateDir_ = dir;
  // Passed straight to the live data session, if there is one.
  if (dataSession_) dataSession_->SetPrivateDir(dir);
}

void TVOREZISession::SetForceBufferFlush(bool v) {
  forceBufferFlush_ = v;
  ApplySettings();
}

void TVOREZISession::SetStrictChangeDetection(bool v) {
  strictChangeDetection_ = v;
  ApplySettings();
}

void TVOREZISession::SetLockRetryCount(std::uint8_t v) {
  lockRetryCount_ = v;
  ApplySettings();
}

void TVOREZISession::SetLockWaitTime(std::uint16_t v) {
  lockWaitTime_ = v;
  ApplySettings();
}

void TVOREZISession::SetLockProtocol(TLockProtocol v) {
  lockProtocol_ = v;
  ApplySettings();
}

void TVOREZISession::SetProgressSteps(std::uint16_t v) {
  // Values above 100 are dropped without error; the previous value, 20 by default, stays.
  if (v > 100) return;
  progressSteps_ = v;
  ApplySettings();
}

void TVOREZISession::SetSessionType(TSessionType v) {
  // The type decides how activation proceeds, so it cannot change while active.
  CheckInactive();
  sessionType_ = v;
}

// ---- Passwords ------------------------------------------------------------------------

void TVOREZISession::AddPassword(const std::string& password) {
  CheckActive();
  // Cutting on removal too means removing a long password matches the cut value stored by
  // AddPassword.
  dataSession_->AddPassword(std::string_view(password).substr(0, kMaxPasswordLength));
}

void TVOREZISession::RemovePassword(const std::string& password) {
  CheckActive();
  dataSession_->RemovePassword(std::string_view(password).substr(0, kMaxPasswordLength));
}

void TVOREZISession::RemoveAllPasswords() {
  CheckActive();
  dataSession_->RemoveAllPasswords();
}

// ---- Databases --------------------------------------------------------------------------

std::vector<TVOREZIDatabase*> TVOREZISession::Databases() const {
  std::vector<TVOREZIDatabase*> list;
  for (TVOREZIDatabase* db : engine_.Databases()) {
    // A database belongs to this session when the engine resolves its session name here; an empty
    // name resolves to the default session.
    if (engine_.FindSession(db->SessionName()) == this) list.push_back(db);
  }
  return list;
}

TVOREZIDatabase* TVOREZISession::FindDatabase(std::string_view name) const {
  std::string wanted(name);
  // Backslashes become forward slashes before the case-insensitive comparison, so "Data\\People"
  // finds "data/people".
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  for (TVOREZIDatabase* db : Databases()) {
    if (plat::EqualsIgnoringAsciiCase(db->DatabaseName(), wanted)) return db;
  }
  return nullptr;
}

TVOREZIDatabase& TVOREZISession::AcquireDatabase(const std::string& name) {
  // Activating first also brings up the engine and the default session.
  SetActive(true);
  TVOREZIDatabase* db = FindDatabase(name);
  if (db != nullptr) {
    db->Open();
    // Each acquire is counted; the database is closed or freed only when ReleaseDatabase brings
    // the count back to zero.
    db->AddReference();
    return *db;
  }
  // A temporary database, owned by the session, for a name that no database
  // component has; a name that is a path is its folder.
  auto* temp = new TVOREZIDatabase(this);
  try {
    temp->MakeTemporary(*this);
    temp->SetDatabaseName(name);
    if (TVOREZIDatabase::IsPathName(temp->DatabaseName())) temp->SetDirectory(name);
    temp->SetKeepConnection(keepConnections_);
    temp->Open();
  } catch (...) {
    // A database that failed to open is not kept.
    delete temp;
    throw;
  }
  temp->AddReference();
  return *temp;
}

void TVOREZISession::ReleaseDatabase(TVOREZIDatabase* database) {
  if (database == nullptr) return;
  // Nothing happens while references remain, while the database keeps its connection, or while it
  // is already closing.
  if (database->ReleaseReference() > 0 || database->KeepConnection() || database->Closing()) return;
  if (database->Temporary()) {
    // A temporary database already being destroyed is not deleted a second time.
    if (!database->Destroying()) delete database;
  } else {
    database->Close();
  }
}

}  // namespace vorezi
