/*
 * Turns people rows into one CSV file per table and a load.sql script for the sqlite3 shell.
 * WritePeopleCsv opens load.sql first and writes its header and BEGIN. It then calls WriteTable
 * for the individuals, addresses, phones and search results; the search results reuse the
 * individuals' layout under another name. Each WriteTable call writes its CSV file and appends
 * that table's CREATE TABLE and .import lines to the shared load stream. The values first go
 * through StoredValues, so each file holds what the engine table stores.
 */
#include "tools/qelsite/PeopleCsv.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/data/FieldDateTime.h"
#include "tools/vorezi/RecordWriter.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Called after opening and again after close, so both a failed open and a failed final flush throw
// with the file's path.
void Check(const std::ofstream& out, const fs::path& path) {
  if (!out) throw std::runtime_error("Cannot write " + path.string());
}

// `text` as one argument of a sqlite3 shell command: in double quotes, in
// which the shell reads backslash escapes.
std::string ShellArgument(const std::string& text) {
  // Each quote and backslash gets a backslash before it, so the shell reads the path back
  // unchanged: C:\a"b is written as "C:\\a\"b".
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A stored value's CSV field: NULL is empty, a text is quoted where it must be.
std::string CsvValue(const TPeopleValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return vorezi::tool::CsvField(*text);
  if (const auto* number = std::get_if<int>(&value)) return std::to_string(*number);
  if (const auto* day = std::get_if<TPeopleDay>(&value)) return vorezi::FormatDateText(day->number);
  // The NULL alternative falls through to here and becomes an empty field.
  return {};
}

template <typename Row>
void WriteTable(const fs::path& folder, const TPeopleTableLayout& layout,
                const std::vector<Row>& rows, std::ostream& load) {
  const fs::path path = folder / (std::string(layout.name) + ".csv");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Check(out, path);
  for (std::size_t f = 0; f < layout.fields.size(); ++f) {
    out << (f == 0 ? "" : ",") << layout.fields[f].name;
  }
  out << "\n";
  for (const Row& row : rows) {
    // StoredValues applies the layout, so the CSV shows the stored form, such as a text cut to its
    // field's size.
    const std::vector<TPeopleValue> values = StoredValues(FieldValues(row), layout);
    for (std::size_t f = 0; f < values.size(); ++f)
      out << (f == 0 ? "" : ",") << CsvValue(values[f]);
    out << "\n";
  }
  out.close();
  Check(out, path);

  // A layout without a primary key takes its secondary key as the SQL primary key. The phones are
  // such a table, so their key is the index the program reads them by.
  const std::vector<std::string>& key =
      layout.primaryKey.empty() ? layout.secondaryKey : layout.primaryKey;
  load << "CREATE TABLE " << layout.name << " (\n";
  for (const TPeopleField& f : layout.fields) {
    // Only Smallint fields become INTEGER; strings and dates, written as yyyy-mm-dd, are TEXT.
    load << "  " << f.name << (f.type == TPeopleFieldType::Smallint ? " INTEGER" : " TEXT")
         << ",\n";
  }
  load << "  PRIMARY KEY (";
  for (std::size_t k = 0; k < key.size(); ++k) load << (k == 0 ? "" : ", ") << key[k];
  // --skip 1 passes over the header line of field names. The path is made absolute so the script
  // works from any current folder.
  load << ")\n) WITHOUT ROWID;\n"
       << ".import --csv --skip 1 " << ShellArgument(fs::absolute(path).string()) << " "
       << layout.name << "\n";
}

}  // namespace

void WritePeopleCsv(const TPeopleRows& rows, const std::string& folder) {
  const fs::path dir(folder);
  fs::create_directories(dir);
  const fs::path loadPath = dir / "load.sql";
  std::ofstream load(loadPath, std::ios::binary | std::ios::trunc);
  Check(load, loadPath);
  // .bail on stops the shell at the first failing statement, before COMMIT is reached, so the four
  // loads go in together or not at all.
  load << "-- Makes the people tables and loads them from the CSV files beside this one.\n"
       << ".bail on\nBEGIN;\n";
  WriteTable(dir, IndividualsLayout(), rows.individuals, load);
  WriteTable(dir, AddressesLayout(), rows.addresses, load);
  WriteTable(dir, PhonesLayout(), rows.phones, load);
  // Only the name differs from the individuals, and it names both the CSV file and the SQL table.
  TPeopleTableLayout searchResults = IndividualsLayout();
  searchResults.name = kSearchResultsTableName;
  WriteTable(dir, searchResults, rows.searchResults, load);
  load << "COMMIT;\n";
  // Closing flushes the last buffered bytes; the check after it catches a write that failed there.
  load.close();
  Check(load, loadPath);
}

}  // namespace qel
