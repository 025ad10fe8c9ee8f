/*
 * Builds the people tables through the vorezi engine. Each layout becomes a table definition
 * carrying one password, and each row's values are set into a record image and inserted through a
 * cursor. WriteTables opens one engine, session and directory for the folder. It refuses up front
 * if any table exists and replace is unset; otherwise, for each job in turn, it deletes an old
 * table, creates the files, fills them in batches of transactions and closes the cursor. A failure
 * deletes every table the run started, so no cut-short table stays. WritePeopleTables and
 * WriteSearchResultsTable only choose the layouts, passwords and rows.
 */
#include "tools/qelsite/PeopleTables.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldCodec.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TTableDefinition.h"
#include "engine/util/Quietly.h"
#include "tools/qelsite/SiteEngine.h"

namespace qel {
namespace {

using vorezi::TFieldValue;

// Rows between two progress reports.
constexpr std::size_t kProgressStep = 50'000;
// Rows inserted in one transaction. Outside a transaction every insert
// writes (and enciphers) each page it changed; inside one a page is written
// once at the commit. Small batches keep the caches small: a cache full of
// dirty pages is slow to find a free buffer in. A thousand rows made the
// tables fastest (200,000 individuals: 4.2 s, against 4.9 s with 500 rows
// and 6.9 s with 5,000).
constexpr std::size_t kRowsPerTransaction = 1'000;

// Maps the tool's three field types onto the engine's type codes; the throw is reached only by a
// value outside the enum.
std::uint8_t TypeCode(TPeopleFieldType type) {
  switch (type) {
    case TPeopleFieldType::String:
      return vorezi::kFieldTypeString;
    case TPeopleFieldType::Smallint:
      return vorezi::kFieldTypeSmallint;
    case TPeopleFieldType::Date:
      return vorezi::kFieldTypeDate;
  }
  throw std::logic_error("unknown field type");
}

// Field numbers are 1-based positions in layout.fields, so the second field is 2. A name that is
// not in the layout throws logic_error.
std::vector<std::uint16_t> FieldNumbers(const TPeopleTableLayout& layout,
                                        const std::vector<std::string>& names) {
  std::vector<std::uint16_t> numbers;
  for (const std::string& name : names) {
    const auto field = std::find_if(layout.fields.begin(), layout.fields.end(),
                                    [&](const TPeopleField& f) { return name == f.name; });
    if (field == layout.fields.end()) {
      throw std::logic_error(std::string(layout.name) + " has no field " + name);
    }
    numbers.push_back(static_cast<std::uint16_t>(field - layout.fields.begin() + 1));
  }
  return numbers;
}

// When primaryKey is empty, no primary index is defined and the table keeps its insertion order,
// which is the phones' case. A named secondary index is added on its own.
vorezi::TTableDefinition DefinitionOf(const TPeopleTableLayout& layout,
                                      const std::string& password) {
  vorezi::TTableDefinition definition;
  definition.password = password;
  for (const TPeopleField& f : layout.fields) {
    definition.fields.push_back(
        vorezi::TFieldDescriptor::Make(f.name, TypeCode(f.type), 0, f.size));
  }
  if (!layout.primaryKey.empty()) {
    definition.primary =
        vorezi::IndexDefinitionOn("", FieldNumbers(layout, layout.primaryKey), true);
  }
  if (layout.secondaryName != nullptr) {
    definition.secondaries.push_back(
        vorezi::IndexDefinitionOn(layout.secondaryName, FieldNumbers(layout, layout.secondaryKey)));
  }
  return definition;
}

// The NULL alternative becomes the engine's null value.
TFieldValue EngineValue(const TPeopleValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return TFieldValue::OfText(*text);
  if (const auto* number = std::get_if<int>(&value)) return TFieldValue::OfInteger(*number);
  if (const auto* day = std::get_if<TPeopleDay>(&value)) return TFieldValue::OfDate(day->number);
  return TFieldValue::Null();
}

// A table to make: its layout, its password and its rows.
struct TTableJob {
  const TPeopleTableLayout* layout;
  const std::string* password;
  // count and values hide the row type, so jobs over different row types fit in one vector.
  std::function<std::size_t()> count;
  std::function<std::vector<TPeopleValue>(std::size_t)> values;
};

// The job keeps only the addresses of layout and password and captures rows by reference, so all
// three must outlive the job.
template <typename Row>
TTableJob JobOf(const TPeopleTableLayout& layout, const std::string& password,
                const std::vector<Row>& rows) {
  return {&layout, &password, [&rows] { return rows.size(); },
          [&rows](std::size_t i) { return FieldValues(rows[i]); }};
}

void FillTable(vorezi::TDataDirectory& directory, const TTableJob& job,
               const TPeopleTablesOptions& options) {
  const std::string name = job.layout->name;
  vorezi::TTableRequest request;
  request.name = name;
  // The table is opened exclusively, which lets its caches hold pages until the close below writes
  // them.
  request.exclusive = true;
  // The callback writes the table's files from the layout and password. The table is closed at
  // once, and the cursor reopens it with the same request.
  vorezi::TDirectoryTable& made = directory.CreateTable(request, [&](vorezi::TDirectoryTable& t) {
    static_cast<vorezi::TDataTable&>(t).CreateFiles(DefinitionOf(*job.layout, *job.password));
  });
  directory.CloseTable(made);

  vorezi::TDataCursor cursor(directory, request);
  const vorezi::TDataTable& table = cursor.Table();
  const vorezi::TFieldList& fields = table.DataFile().Fields();
  const std::size_t total = job.count();
  // If an insert or commit throws, the open transaction is rolled back. Quietly keeps a failed
  // rollback from throwing out of a destructor during unwinding.
  struct TRollbackOnError {
    vorezi::TDataDirectory& directory;
    ~TRollbackOnError() {
      if (directory.InTransaction()) vorezi::Quietly([&] { directory.Rollback(); });
    }
  } rollback{directory};
  for (std::size_t i = 0; i < total; ++i) {
    // New transactions start at rows 0, 1000, 2000 and so on. At row 0, CommitIfActive finds no
    // transaction to commit.
    if (i % kRowsPerTransaction == 0) {
      directory.CommitIfActive();
      directory.StartTransaction({name});
    }
    std::vector<std::uint8_t> image = cursor.NewRecord();
    const std::vector<TPeopleValue> values = job.values(i);
    // values[f] goes to fields[f] because both follow the layout's order. A value the field cannot
    // take, such as 40000 in a smallint, fails the whole run.
    for (std::size_t f = 0; f < values.size(); ++f) {
      if (!vorezi::SetFieldValue(fields[f], image.data(), EngineValue(values[f]),
                                 table.LocaleID())) {
        throw std::invalid_argument(name + " row " + std::to_string(i + 1) + ": field " +
                                    job.layout->fields[f].name + " cannot take its value");
      }
    }
    cursor.InsertRecord(image, /*relocate=*/false);
    // Reports every 50,000 rows except at the last row. For 100,000 rows it reports 50,000 here,
    // and the final call after close reports 100,000 of 100,000.
    if (options.progress && (i + 1) % kProgressStep == 0 && i + 1 < total) {
      options.progress(name, i + 1, total);
    }
  }
  // Commits the last batch, which may be short: rows 2000 to 2049 of 2050.
  directory.CommitIfActive();
  // Closing writes what the exclusive table's caches hold; a failure there
  // is reported, not lost in a destructor.
  cursor.Close();
  // Runs only after a successful close; a table with no rows reports 0 of 0.
  if (options.progress) options.progress(name, total, total);
}

// Makes the tables in `folder`: all of them, or, when one exists already
// and may not be replaced, none.
void WriteTables(const std::string& folder, const std::vector<TTableJob>& jobs,
                 const TPeopleTablesOptions& options) {
  std::filesystem::create_directories(folder);
  vorezi::TDataEngine engine;
  StartSiteEngine(engine);
  vorezi::TDataTable::InstallTableFactory(engine);
  vorezi::TDataSession session(engine);
  // Both passwords go to the session so that either kind of table can be opened; each table's own
  // password comes from its definition.
  session.AddPassword(options.password1);
  session.AddPassword(options.password2);
  vorezi::TDataDirectory& directory = vorezi::OpenDirectory(session, folder, folder);
  // Closes the directory on every way out, returning or throwing.
  struct TClose {
    vorezi::TDataSession& session;
    vorezi::TDataDirectory* directory;
    ~TClose() { vorezi::CloseDirectory(session, directory); }
  } close{session, &directory};
  // This first pass only checks names, so an existing table stops the run before anything is
  // deleted or made.
  for (const TTableJob& job : jobs) {
    // RaiseError throws, which ends the run here; the tests catch it as EVOREZIEngineError with
    // VOREZI_TABLEEXISTS.
    if (directory.TableExists(job.layout->name, false, false) && !options.replace) {
      engine.RaiseError({.code = vorezi::VOREZI_TABLEEXISTS,
                         .databaseName = directory.GetDatabaseName(),
                         .tableName = job.layout->name});
    }
  }
  // A run that fails takes away the tables it made: a table cut short
  // would pass for the whole one.
  std::vector<std::string> made;
  try {
    for (const TTableJob& job : jobs) {
      // A table can exist here only when replace is set. The old table is gone from this point on,
      // and a later failure does not bring it back.
      if (directory.TableExists(job.layout->name, false, false))
        directory.DeleteTable(job.layout->name);
      // The name is recorded before filling, so a table that fails midway is removed too.
      made.push_back(job.layout->name);
      FillTable(directory, job, options);
    }
  } catch (...) {
    for (const std::string& name : made) {
      // Each deletion is quiet, so one failed delete neither stops the others nor replaces the
      // error rethrown below.
      vorezi::Quietly([&] {
        if (directory.TableExists(name, false, false)) directory.DeleteTable(name);
      });
    }
    throw;
  }
}

}  // namespace

void WritePeopleTables(const TPeopleRows& rows, const std::string& folder,
                       const TPeopleTablesOptions& options) {
  // The individuals take the second password, the addresses and phones the first. The order of the
  // jobs is the order in which the tables are made.
  WriteTables(folder,
              {JobOf(IndividualsLayout(), options.password2, rows.individuals),
               JobOf(AddressesLayout(), options.password1, rows.addresses),
               JobOf(PhonesLayout(), options.password1, rows.phones)},
              options);
}

void WriteSearchResultsTable(const std::vector<TIndividualRow>& rows, const std::string& folder,
                             const TPeopleTablesOptions& options) {
  // Built once, on the first call: the individuals' layout under the search results' name.
  static const TPeopleTableLayout layout = [] {
    TPeopleTableLayout l = IndividualsLayout();
    l.name = kSearchResultsTableName;
    return l;
  }();
  // The search results take the second password, like the individuals.
  WriteTables(folder, {JobOf(layout, options.password2, rows)}, options);
}

}  // namespace qel
