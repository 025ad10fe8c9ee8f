// libFuzzer target over statements of the query language: every statement
// of the text is parsed and prepared on a database of two small tables in
// memory, and a SELECT is also run (to the last row of its result). Any
// text must end in an engine error or a result, never a crash, a hang or a
// read or write out of bounds. Statements that change tables are prepared
// only, so that every input meets the same tables.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/sql/SqlTestSupport.h"
#include "engine/sql/TSqlStatement.h"
#include "engine/testing/TableTestSupport.h"

namespace {

using namespace vorezi;

struct TFuzzDatabase {
  TDataEngine engine;
  std::unique_ptr<testing::TTableSession> session;
  TFuzzDatabase() {
    engine.Start();
    session = std::make_unique<testing::TTableSession>(engine, "", false, "Memory");
    for (const char* text : {"create table a (Id integer primary key, Name varchar(10), Amount "
                             "float, Born date, Flag boolean)",
                             "create index ByName on a (Name)",
                             "create table b (K integer primary key, Id integer, Note varchar(20))",
                             "insert into a values (1, 'ann', 1.5, '2001-02-03', true), (2, 'bob', "
                             "NULL, NULL, false), "
                             "(3, NULL, -2, '1999-12-31', NULL)",
                             "insert into b values (10, 1, 'x'), (11, 1, 'y'), (12, 3, NULL)"}) {
      TSqlStatement(*session->directory, text).Execute();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TFuzzDatabase database;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t position = 0;
  for (int statements = 0; statements < 8 && position < text.size(); ++statements) {
    try {
      TSqlStatement statement(*database.session->directory, text, position);
      if (statement.NextPosition() <= position) break;
      position = statement.NextPosition();
      for (const std::string& name : statement.ParameterNames()) {
        statement.SetParameter(name, TFieldValue::OfInteger(1));
      }
      statement.SetMaxRowCount(100);
      if (statement.Class() == TSqlStatementClass::Select) testing::ExecuteForRows(statement);
    } catch (const EVOREZIEngineError&) {
      break;  // the text's fault: the rest has no known place to start
    }
  }
  return 0;
}
