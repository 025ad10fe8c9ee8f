// Test support for the dataset components: a folder with a table written
// as another program writes it, and the process's engine component put
// back to its defaults, inactive, after each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZIEngine.h"
#include "engine/components/TVOREZISession.h"
#include "engine/components/TVOREZITable.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TextTableWriter.h"

namespace vorezi::testing {

// "people": Family string 6, Number smallint, Flag string 1, Kind string 15,
// Phone string 20, Note string 30 (stored description "Remark"), Born date.
// Primary index on the first five fields; "ByPhone" over Phone; "ByKindDesc"
// descending over Kind.
inline TTextTable PeopleTable(std::vector<TTextRow> rows, std::string password = {}) {
  TTextTable t;
  t.name = "people";
  t.password = std::move(password);
  t.columns = {{"Family", kFieldTypeString, 6}, {"Number", kFieldTypeSmallint},
               {"Flag", kFieldTypeString, 1},   {"Kind", kFieldTypeString, 15},
               {"Phone", kFieldTypeString, 20}, {"Note", kFieldTypeString, 30},
               {"Born", kFieldTypeDate}};
  t.columns[5].description = "Remark";
  t.primary = {"Family", "Number", "Flag", "Kind", "Phone"};
  t.secondaries = {{"ByPhone", {"Phone"}, false, false}, {"ByKindDesc", {"Kind"}, false, true}};
  t.rows = std::move(rows);
  return t;
}

inline std::vector<TTextRow> SomePeople() {
  return {
      {"1", "0", "P", "Home", "555-0100", "first", "1960-01-02"},
      {"1", "1", "P", "Work", "555-0111", {}, "1961-03-04"},
      {"1", "1", "P", "Work", "555-0110", "second work", {}},
      {"1", "1", "P", "Cell", "555-0119", {}, {}},
      {"2", "0", "P", "Home", "555-0200", {}, {}},
      {"3", "0", "N", "Home", "555-0300", "unlisted", {}},
  };
}

class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest() {
    TVOREZIEngine& e = TVOREZIEngine::Instance();
    e.SetActive(false);
    // The engine is the process's one: an earlier test (a site's module)
    // may have left its own signature and extensions on it.
    e.Core().SetSignature(kDefaultEngineSignature);
    e.Core().ResetFileExtensions();
    writer_.Start();
    engine_ = &e;
  }
  ~ComponentTest() override {
    components_.clear();
    engine_->SetActive(false);
    engine_->SetFilterRecordCounts(true);
    engine_->DefaultSession().SetKeepConnections(true);
    engine_->DefaultSession().OnPassword = nullptr;
  }
  void Write(const TTextTable& table, const std::string& folder = {}) {
    WriteTextTable(writer_, folder.empty() ? dir_.Path() : folder, table);
  }
  // A component owned by the test.
  template <typename T>
  T& Make() {
    components_.push_back(std::make_unique<T>());
    return static_cast<T&>(*components_.back());
  }
  // A database "PEOPLE" on the test's folder.
  TVOREZIDatabase& Database(const std::string& name = "PEOPLE") {
    auto& db = Make<TVOREZIDatabase>();
    db.SetDatabaseName(name);
    db.SetDirectory(dir_.Path());
    return db;
  }
  TVOREZITable& Table(const std::string& database = "PEOPLE", const std::string& name = "people") {
    auto& t = Make<TVOREZITable>();
    t.SetDatabaseName(database);
    t.SetTableName(name);
    return t;
  }

  TTempDir dir_;
  TDataEngine writer_;
  TVOREZIEngine* engine_ = nullptr;
  std::vector<std::unique_ptr<TComponent>> components_;
};

// The message of what `f` throws ("" when it throws nothing).
inline std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

inline int ErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVOREZIEngineError& e) {
    return e.ErrorCode();
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

}  // namespace vorezi::testing
