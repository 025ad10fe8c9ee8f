/*
 * Makes a site's people tables from the command's options. It reads the table passwords from the
 * site file in the forms folder and builds the rows, either the fixed demo families or generated
 * ones from count and seed. It writes ZKPEINDV, ZKPEADDR and ZKPEPHNE into the data folder, then
 * optionally the saved search results under a user folder and CSV copies of the same rows.
 * Passwords and the user folder are checked before any rows are made. Progress goes to `err` and
 * the summary to `out`.
 */
#include "tools/qelsite/PeopleCommand.h"

#include <chrono>
#include <cstdio>
#include <ostream>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "platform/Exception.h"
#include "security/TUserStore.h"
#include "site/SitePaths.h"
#include "site/TSiteFile.h"
#include "tools/qelsite/DemoPeople.h"
#include "tools/qelsite/PeopleCsv.h"
#include "tools/qelsite/PeopleTables.h"

namespace qel {
namespace {

// Tables shorter than this fill too quickly for progress reports.
constexpr std::size_t kReportedTableSize = 200'000;

std::string Seconds(std::chrono::steady_clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
  return text;
}

}  // namespace

void RunPeopleCommand(const TPeopleCommand& c, std::ostream& out, std::ostream& err) {
  const TSiteFile site = TSiteFile::Read(TSiteFile::PathIn(c.formsFolder));
  TPeopleTablesOptions options;
  options.password1 = site.DecodedPassword1();
  options.password2 = site.DecodedPassword2();
  // Both passwords are required; the command stops before generating anything if either is empty.
  if (options.password1.empty() || options.password2.empty()) {
    throw plat::Exception(
        "The site file has no table passwords; set them with qelsite set-passwords");
  }
  options.replace = c.replace;
  // The table writer calls this as it goes. Only tables of 200,000 records or more report, and the
  // flush makes each line show while writing continues.
  options.progress = [&err](const std::string& table, std::size_t written, std::size_t total) {
    if (total >= kReportedTableSize) {
      err << table << ": " << written << " of " << total << " records\n" << std::flush;
    }
  };
  if (!c.userFolder.empty()) TUserStore::CheckFolder(c.userFolder);

  // The clock starts before the rows are built, so the reported time covers both generating and
  // writing.
  const auto start = std::chrono::steady_clock::now();
  const TPeopleRows rows = c.demo ? DemoFamilies() : GeneratePeople(c.individuals, c.seed);
  std::string folder = c.dataFolder.empty() ? GetPeopleDataSetFolder() : c.dataFolder;
  // Only one trailing slash is dropped, so "data/" becomes "data" and the user folder below
  // becomes "data/u1" rather than "data//u1".
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  // A table-exists engine error is rethrown with a hint about --replace; every other error
  // propagates unchanged.
  const auto write = [](auto&& writeTables) {
    try {
      writeTables();
    } catch (const vorezi::EVOREZIEngineError& e) {
      if (e.ErrorCode() != vorezi::VOREZI_TABLEEXISTS) throw;
      throw plat::Exception(std::string(e.what()) + "; --replace replaces the people tables");
    }
  };
  write([&] { WritePeopleTables(rows, folder, options); });
  out << "Made the people tables in " << folder << " ("
      << Seconds(std::chrono::steady_clock::now() - start) << "):\n"
      << "  ZKPEINDV  " << rows.individuals.size() << " individuals\n"
      << "  ZKPEADDR  " << rows.addresses.size() << " addresses\n"
      << "  ZKPEPHNE  " << rows.phones.size() << " phones\n";
  if (!c.userFolder.empty()) {
    // The user folder is taken relative to the data folder.
    const std::string userFolder = folder + "/" + c.userFolder;
    write([&] { WriteSearchResultsTable(rows.searchResults, userFolder, options); });
    out << "Made the saved search results " << userFolder << "/" << kSearchResultsTableName << " ("
        << rows.searchResults.size() << " individuals)\n";
  }
  if (!c.csvFolder.empty()) {
    WritePeopleCsv(rows, c.csvFolder);
    out << "Wrote the same rows as CSV files, with load.sql for sqlite3, in " << c.csvFolder
        << "\n";
  }
}

}  // namespace qel
