// A cursor dataset bound to a database and a session by name: opening it
// acquires the database from the session (a temporary one for a folder path
// or a name no database component has), closing it gives it back.
#pragma once

#include <string>

#include "engine/components/TVOREZIDataSet.h"

namespace vorezi {

class TVOREZIDatabase;
class TVOREZISession;

// Thread contract: used by one thread at a time.
class TVOREZIDBDataSet : public TVOREZIDataSet {
 public:
  explicit TVOREZIDBDataSet(TComponent* owner = nullptr);
  ~TVOREZIDBDataSet() override;

  // "\" becomes "/"; only while closed and no database is acquired.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);

  // The database acquired while open (null while closed).
  TVOREZIDatabase* Database() const { return database_; }
  // The database is closing: the dataset closes (and lets go of what else
  // it holds on the database).
  virtual void DatabaseClosing() { Close(); }
  TVOREZISession& Session() const;

 protected:
  // Acquires the database and registers as its client.
  TVOREZIDatabase& OpenDatabase();
  void CloseDatabase();
  void InternalClose() override;

 private:
  void CheckNoDatabase() const;

  std::string databaseName_;
  std::string sessionName_;
  TVOREZIDatabase* database_ = nullptr;
};

}  // namespace vorezi
