#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/TExtractTables.h"

namespace qel {

// One individual's values, as read from the tables.
struct TExtractRow {
  std::string familyNumber;  // as stored
  int individualNumber = 0;
  std::string firstName, lastName;
  std::string address1, city, state, zipCode, homePhone;  // "" without a home address
  std::string dateOfBirth;
  std::string workPhone;  // "" without a work phone
  std::string maritalStatus;
};

// Width of every extract line before its line end.
inline constexpr std::size_t kExtractLineLength = 193;

// The fixed-column line of `row`, exactly kExtractLineLength characters:
// a value longer than its column is cut to the column's width, since a
// shifted line would put every later column in the wrong place for the
// receiving product. Returns nullopt when the individual number's decimal
// text has more than two characters (100 and above, -10 and below): it fits
// no column, and cutting it would give another patron's identifier.
std::optional<std::string> FormatExtractLine(const TExtractRow& row);

// What the writer needs of the window it runs in.
class TExtractHost {
 public:
  virtual ~TExtractHost();
  virtual void SetProgress(int position) = 0;  // 0 to 100
  // Asked after every line: true ends the run there, keeping any earlier extract.
  virtual bool StopRequested() const { return false; }
};

struct TExtractResult {
  int written = 0;
  int skipped = 0;  // individuals whose numbers do not fit
  // The first kNamedLeftOut of them, as "family F, individual I".
  std::vector<std::string> leftOut;
  bool stopped = false;

  static constexpr std::size_t kNamedLeftOut = 10;
};

// What the run says of the individuals it left out: their count, why, who
// the first ten are and how many more there were; "" when none was.
std::string LeftOutText(const TExtractResult& result);

// Writes the extract of every individual of tables.INDVTable to `path`, with
// the family's home address and the individual's work phone looked up by
// key. The file replaces the earlier extract only when the run completes; a
// failed or stopped run leaves the earlier one untouched. Shows
// "Process Complete!" at the end (with a second line when individuals were
// left out). The individuals and phone tables are closed on every way out;
// the address table stays open.
TExtractResult WriteExtractFile(TExtractTables& tables, TExtractHost& host,
                                const std::string& path);

// Where the extract goes: "C:\QELTOVMK.DAT" in the site prefix.
std::string ExtractFilePath();

// Start's work: the import profile, then the extract.
TExtractResult WriteProfileAndExtract(TExtractTables& tables, TExtractHost& host);

}  // namespace qel
