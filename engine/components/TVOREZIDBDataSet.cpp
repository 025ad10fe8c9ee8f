/*
 * Ties a cursor dataset to a database that it acquires by name from a named session. OpenDatabase
 * asks the session for the database once, keeps the pointer and registers the dataset as one of
 * its clients. CloseDatabase undoes both steps. InternalClose closes the cursor first and then
 * gives the database back, even when the cursor's close throws. The database and session names can
 * change only while the dataset is closed and holds no database.
 */
#include "engine/components/TVOREZIDBDataSet.h"

#include <algorithm>

#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZIEngine.h"
#include "engine/components/TVOREZISession.h"
#include "engine/util/Quietly.h"
#include "platform/EDatabaseError.h"

namespace vorezi {

TVOREZIDBDataSet::TVOREZIDBDataSet(TComponent* owner) : TVOREZIDataSet(owner) {}

TVOREZIDBDataSet::~TVOREZIDBDataSet() {
  MarkDestroying();
  // Errors from closing are suppressed, so the database is still detached and given back below.
  Quietly([&] { Close(); });
  CloseDatabase();
}

void TVOREZIDBDataSet::CheckNoDatabase() const {
  CheckInactive();
  if (database_ != nullptr) DatabaseError("Cannot perform this operation on an open database");
}

void TVOREZIDBDataSet::SetDatabaseName(const std::string& name) {
  std::string value = name;
  std::replace(value.begin(), value.end(), '\\', '/');
  if (value == databaseName_) return;
  CheckNoDatabase();
  databaseName_ = value;
}

void TVOREZIDBDataSet::SetSessionName(const std::string& name) {
  if (name == sessionName_) return;
  CheckNoDatabase();
  sessionName_ = name;
}

TVOREZISession& TVOREZIDBDataSet::Session() const {
  TVOREZISession* session = TVOREZIEngine::Instance().FindSession(sessionName_);
  if (session == nullptr) DatabaseError("Session name '" + sessionName_ + "' is not valid");
  return *session;
}

TVOREZIDatabase& TVOREZIDBDataSet::OpenDatabase() {
  // Repeated calls return the held database without acquiring it again from the session.
  if (database_ != nullptr) return *database_;
  TVOREZIDatabase& db = Session().AcquireDatabase(databaseName_);
  database_ = &db;
  db.AttachDataSet(this);
  return db;
}

void TVOREZIDBDataSet::CloseDatabase() {
  TVOREZIDatabase* db = database_;
  if (db == nullptr) return;
  // The pointer is cleared before detaching, so a repeated call returns at once.
  database_ = nullptr;
  db->DetachDataSet(this);
  // The database is handed back to the session named by the database itself, not the dataset. If
  // no such session exists, it is only detached.
  TVOREZISession* session = TVOREZIEngine::Instance().FindSession(db->SessionName());
  if (session != nullptr) session->ReleaseDatabase(db);
}

void TVOREZIDBDataSet::InternalClose() {
  // The database is given back however the cursor's close ends.
  try {
    TVOREZIDataSet::InternalClose();
  } catch (...) {
    Quietly([&] { CloseDatabase(); });
    throw;
  }
  CloseDatabase();
}

}  // namespace vorezi
