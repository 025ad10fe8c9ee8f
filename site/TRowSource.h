#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qel {

// A value of a key search: text for string fields, a number for integer ones.
using TKeyValue = std::variant<std::string, int>;

// The reading side of a table component, as the extract writers use it: a
// table named by database (an alias or a folder path) and table name, walked
// in the order of its active index, read field by field, and searched by key.
// Writers see only this; what stores the rows is the implementation's affair.
class TRowSource {
 public:
  virtual ~TRowSource();

  // Closed-only settings.
  virtual void SetDatabaseName(const std::string& name) = 0;
  virtual std::string DatabaseName() const = 0;
  virtual void SetTableName(const std::string& name) = 0;
  virtual std::string TableName() const = 0;
  // The active index by name ("" is the primary index) or by a ";"-separated
  // list of its leading fields; the last one set wins.
  virtual void SetIndexName(const std::string& name) = 0;
  virtual void SetIndexFieldNames(const std::string& fields) = 0;
  // The fields the program relies on; opening fails when one is missing.
  virtual void SetDeclaredFields(std::vector<std::string> fields) = 0;

  // Opens and goes to the first row in index order.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;

  virtual int RecordCount() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;

  // The current row's field; a NULL field reads as "" and 0.
  virtual std::string AsString(const std::string& field) const = 0;
  virtual int AsInteger(const std::string& field) const = 0;

  // Goes to the first row, in index order, whose leading index fields equal
  // `key`; returns false and stays put when there is none.
  virtual bool FindKey(const std::vector<TKeyValue>& key) = 0;
};

}  // namespace qel
