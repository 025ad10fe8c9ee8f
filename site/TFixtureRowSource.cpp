/*
 * Reads a tab-separated fixture table into memory and serves it as a row source. Settings may
 * change only while closed. Open resolves the file from the database name, parses it with Load,
 * checks the declared fields, and picks an index with ResolveIndex. It then stable-sorts the rows
 * by that index's fields. The cursor current_ then walks the sorted rows, and FindKey scans them
 * in that order. Close drops the rows, and the next Load clears fields and indexes before reading
 * them again.
 */
#include "site/TFixtureRowSource.h"


#include <algorithm>
#include <charconv>
#include <fstream>

#include "platform/DrivePath.h"
#include "platform/EDatabaseError.h"
#include "site/SiteEngineSettings.h"
#include "site/SitePaths.h"
#include "platform/AsciiText.h"

namespace qel {
namespace {

bool SameName(const std::string& a, const std::string& b) {
  return plat::EqualsIgnoringAsciiCase(a, b);
}

// Keeps every part, empty ones too: "a\t\tb" gives three parts and "" gives one. So a split line
// always has a first cell.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Only a whole cell of \N is NULL. Elsewhere a backslash keeps the next character, with 't' turned
// into a tab: tab\there gives "tab", a tab, "here". A lone trailing backslash is kept as it is.
std::optional<std::string> Unescape(const std::string& cell) {
  if (cell == "\\N") return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '\\' && i + 1 < cell.size()) {
      ++i;
      out.push_back(cell[i] == 't' ? '\t' : cell[i]);
    } else {
      out.push_back(cell[i]);
    }
  }
  return out;
}

// The whole text must be an int: "" and "12x" fail, as do values out of int range. "042" parses to
// 42.
std::optional<int> ParseInt(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

TFixtureRowSource::TFixtureRowSource(std::string dataExtension)
    : dataExtension_(std::move(dataExtension)) {}

void TFixtureRowSource::CheckClosed() const {
  if (active_) throw plat::EDatabaseError("Cannot perform this operation on an open dataset");
}

void TFixtureRowSource::CheckOpen() const {
  if (!active_) throw plat::EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TFixtureRowSource::SetDatabaseName(const std::string& name) {
  CheckClosed();
  databaseName_ = name;
}

void TFixtureRowSource::SetTableName(const std::string& name) {
  CheckClosed();
  tableName_ = name;
}

void TFixtureRowSource::SetIndexName(const std::string& name) {
  CheckClosed();
  indexName_ = name;
  // Selecting by name makes ResolveIndex ignore any field list set earlier, and the field-list
  // setter does the reverse.
  byFieldNames_ = false;
}

void TFixtureRowSource::SetIndexFieldNames(const std::string& fields) {
  CheckClosed();
  indexFieldNames_ = fields;
  byFieldNames_ = true;
}

void TFixtureRowSource::SetDeclaredFields(std::vector<std::string> fields) {
  CheckClosed();
  declared_ = std::move(fields);
}

std::string TFixtureRowSource::TableFilePath() const {
  // The alias is matched without regard to case and maps to the people data set folder. Any other
  // name is taken as a folder path.
  const std::string folder = SameName(databaseName_, kPeopleDatabaseAlias)
                                 ? GetPeopleDataSetFolder()
                                 : plat::NativePath(databaseName_);
  return plat::ResolvePath(plat::IncludeTrailingSeparator(folder) + tableName_ + dataExtension_);
}

void TFixtureRowSource::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw plat::EDatabaseError("Table '" + tableName_ + "' does not exist: " + path);
  // Cleared only after the file opened, so a missing file leaves the earlier table description in
  // place.
  fields_.clear();
  indexes_.clear();
  rows_.clear();
  const auto damaged = [&](int lineNo, const std::string& why) {
    return plat::EDatabaseError("Table file '" + path + "' is damaged at line " +
                                std::to_string(lineNo) + ": " + why);
  };
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Files written with CR LF read the same as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNo == 1) {
      // The first line must be exactly the header; a file that is only that header loads with no
      // fields and no rows.
      if (line != "#vmk-fixture-table") throw damaged(lineNo, "not a fixture table");
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    auto cells = Split(line, '\t');
    const std::string kind = cells[0];
    cells.erase(cells.begin());
    if (kind == "fields") {
      for (const auto& cell : cells) {
        // Only the exact suffix ":int" marks an integer. The name is always the text before the
        // first colon, so "A:text" is a string field named A.
        const auto colon = cell.find(':');
        fields_.push_back({cell.substr(0, colon), colon != std::string::npos && cell.substr(colon) == ":int"});
      }
    } else if (kind == "index") {
      if (cells.size() != 2) throw damaged(lineNo, "an index needs a name and a field list");
      Index index{cells[0], {}};
      for (const auto& name : Split(cells[1], ';')) {
        // Index fields are looked up among the fields read so far, so the fields line must come
        // before any index line.
        const std::size_t pos = FieldPosition(name);
        if (pos == fields_.size()) throw damaged(lineNo, "no field " + name);
        index.fields.push_back(pos);
      }
      indexes_.push_back(std::move(index));
    } else if (kind == "row") {
      // Each row needs exactly one cell per field; with no fields line yet, any row is rejected.
      if (cells.size() != fields_.size()) throw damaged(lineNo, "wrong number of values");
      Row row;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        row.push_back(Unescape(cells[i]));
        // NULL is allowed in an integer column; only a present value must parse.
        if (fields_[i].isInteger && row.back() && !ParseInt(*row.back())) {
          throw damaged(lineNo, fields_[i].name + " is not an integer");
        }
      }
      rows_.push_back(std::move(row));
    } else {
      throw damaged(lineNo, "unknown line kind " + kind);
    }
  }
  // No line at all, so the header check never ran.
  if (lineNo == 0) throw damaged(1, "empty file");
}

std::size_t TFixtureRowSource::FieldPosition(const std::string& name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (SameName(fields_[i].name, name)) return i;
  }
  // Returns fields_.size() when no field matches, which callers test as "not found".
  return fields_.size();
}

const TFixtureRowSource::Index& TFixtureRowSource::ResolveIndex() const {
  static const Index noIndex;
  if (!byFieldNames_ || indexFieldNames_.empty()) {
    // With neither a name nor a field list, the first index in the file is used. A file with no
    // index gives an empty one, leaving the rows in file order.
    if (indexName_.empty()) return indexes_.empty() ? noIndex : indexes_.front();
    for (const auto& index : indexes_) {
      if (SameName(index.name, indexName_)) return index;
    }
    throw plat::EDatabaseError("Index '" + indexName_ + "' not found");
  }
  // An index whose field list is the given one, else the first whose list
  // begins with it.
  const auto listOf = [&](const Index& index) {
    std::string list;
    for (const std::size_t f : index.fields) list += (list.empty() ? "" : ";") + fields_[f].name;
    return list;
  };
  for (const auto& index : indexes_) {
    if (SameName(listOf(index), indexFieldNames_)) return index;
  }
  for (const auto& index : indexes_) {
    const std::string list = listOf(index);
    // The prefix must end at a ';' boundary. "Family_Number" matches
    // "Family_Number;Individual_Number", but "Family" does not.
    if (list.size() > indexFieldNames_.size() && list[indexFieldNames_.size()] == ';' &&
        SameName(list.substr(0, indexFieldNames_.size()), indexFieldNames_)) {
      return index;
    }
  }
  throw plat::EDatabaseError("No index for fields '" + indexFieldNames_ + "'");
}

void TFixtureRowSource::Open() {
  // Opening an open source is a no-op, so changed settings need a Close first.
  if (active_) return;
  if (tableName_.empty()) throw plat::EDatabaseError("Missing table name");
  Load(TableFilePath());
  // Declared fields are checked after loading, so a missing field fails Open rather than the first
  // read.
  for (const auto& name : declared_) {
    if (FieldPosition(name) == fields_.size()) {
      throw plat::EDatabaseError(tableName_ + ": Field '" + name + "' not found");
    }
  }
  keyFields_ = ResolveIndex().fields;
  const auto less = [this](const Row& a, const Row& b) {
    for (const std::size_t f : keyFields_) {
      if (!a[f] || !b[f]) {
        // A NULL key value sorts before any value, and two NULLs count as equal for that field.
        if (a[f].has_value() != b[f].has_value()) return !a[f].has_value();  // NULL first
        continue;
      }
      // Integer fields compare as numbers, so 2 sorts before 10. String fields compare bytewise,
      // so "42" sorts before "7".
      if (fields_[f].isInteger) {
        const int x = *ParseInt(*a[f]), y = *ParseInt(*b[f]);
        if (x != y) return x < y;
      } else if (*a[f] != *b[f]) {
        return *a[f] < *b[f];
      }
    }
    return false;
  };
  // Rows equal on every key field keep their file order.
  std::stable_sort(rows_.begin(), rows_.end(), less);
  active_ = true;
  current_ = 0;
}

void TFixtureRowSource::Close() {
  active_ = false;
  rows_.clear();
  current_ = 0;
}

int TFixtureRowSource::RecordCount() {
  CheckOpen();
  return static_cast<int>(rows_.size());
}

void TFixtureRowSource::First() {
  CheckOpen();
  current_ = 0;
}

void TFixtureRowSource::Next() {
  CheckOpen();
  // Stops at rows_.size(), the Eof position, so extra Next calls are harmless.
  if (current_ < rows_.size()) ++current_;
}

// Does not throw when closed, so a First/Eof/Next loop just ends.
bool TFixtureRowSource::Eof() const { return !active_ || current_ >= rows_.size(); }

const std::optional<std::string>& TFixtureRowSource::Value(const std::string& field) const {
  CheckOpen();
  const std::size_t pos = FieldPosition(field);
  if (pos == fields_.size()) throw plat::EDatabaseError(tableName_ + ": Field '" + field + "' not found");
  static const std::optional<std::string> none;
  // At Eof the shared empty value is returned, which reads as "" or 0.
  return current_ < rows_.size() ? rows_[current_][pos] : none;
}

std::string TFixtureRowSource::AsString(const std::string& field) const {
  return Value(field).value_or("");
}

int TFixtureRowSource::AsInteger(const std::string& field) const {
  const auto& value = Value(field);
  // NULL reads as 0. A non-numeric text in a string field throws instead.
  if (!value) return 0;
  const auto number = ParseInt(*value);
  if (!number) throw plat::EDatabaseError("'" + *value + "' is not a valid integer value");
  return *number;
}

bool TFixtureRowSource::FindKey(const std::vector<TKeyValue>& key) {
  CheckOpen();
  if (keyFields_.empty()) throw plat::EDatabaseError("No fields defined for the current index");
  // A key shorter than the index matches on its leading fields only; extra key values beyond the
  // index's fields are ignored.
  const std::size_t count = std::min(key.size(), keyFields_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    bool match = true;
    for (std::size_t k = 0; k < count && match; ++k) {
      const auto& cell = rows_[r][keyFields_[k]];
      if (const int* number = std::get_if<int>(&key[k])) {
        // An int key compares by value, so "042" in the cell would match 1 only if it parsed to 1.
        // A NULL cell matches only the key 0.
        match = cell ? ParseInt(*cell) == *number : *number == 0;
      } else {
        // String keys compare exactly, with NULL read as "", so "042" does not match "42".
        match = cell.value_or("") == std::get<std::string>(key[k]);
      }
    }
    if (match) {
      current_ = r;
      return true;
    }
  }
  // No match leaves the cursor where it was.
  return false;
}

}  // namespace qel
