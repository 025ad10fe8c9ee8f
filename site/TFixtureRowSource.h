#pragma once

#include <optional>
#include <string>
#include <vector>

#include "site/TRowSource.h"

namespace qel {

// A row source over a small text fixture, used by tests and by the demo site
// until the people tables are read through the table engine. The table
// "<TABLE>" of a database folder is the file <TABLE><data extension> there
// (found without regard to case), a UTF-8-free, tab-separated text:
//
//   #vmk-fixture-table
//   fields  Family_Number  Individual_Number:int  First_Name ...
//   index   PRIMARY        Family_Number;Individual_Number
//   index   ByName         Last_Name;First_Name
//   row     42             7                      Ann ...
//
// Fields are strings unless marked ":int". The first index is the primary
// index. In values, \N is NULL, \t a tab and \\ a backslash. The database
// name is the alias "QEL_DATA" (the people data set folder) or a folder path.
class TFixtureRowSource : public TRowSource {
 public:
  explicit TFixtureRowSource(std::string dataExtension);

  void SetDatabaseName(const std::string& name) override;
  std::string DatabaseName() const override { return databaseName_; }
  void SetTableName(const std::string& name) override;
  std::string TableName() const override { return tableName_; }
  void SetIndexName(const std::string& name) override;
  void SetIndexFieldNames(const std::string& fields) override;
  void SetDeclaredFields(std::vector<std::string> fields) override;

  void Open() override;
  void Close() override;
  bool Active() const override { return active_; }

  int RecordCount() override;
  void First() override;
  void Next() override;
  bool Eof() const override;

  std::string AsString(const std::string& field) const override;
  int AsInteger(const std::string& field) const override;
  bool FindKey(const std::vector<TKeyValue>& key) override;

  // The file that Open reads, from the current settings.
  std::string TableFilePath() const;

 private:
  struct Field {
    std::string name;
    bool isInteger = false;
  };
  struct Index {
    std::string name;
    std::vector<std::size_t> fields;  // positions in fields_
  };
  using Row = std::vector<std::optional<std::string>>;

  void CheckClosed() const;
  void CheckOpen() const;
  void Load(const std::string& path);
  std::size_t FieldPosition(const std::string& name) const;
  const Index& ResolveIndex() const;
  const std::optional<std::string>& Value(const std::string& field) const;

  std::string dataExtension_;
  std::string databaseName_;
  std::string tableName_;
  std::string indexName_;
  std::string indexFieldNames_;
  bool byFieldNames_ = false;
  std::vector<std::string> declared_;

  bool active_ = false;
  std::vector<Field> fields_;
  std::vector<Index> indexes_;
  std::vector<Row> rows_;             // in the active index's order
  std::vector<std::size_t> keyFields_;
  std::size_t current_ = 0;
};

}  // namespace qel
