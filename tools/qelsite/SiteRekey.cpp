/*
 * Finds the site's encrypted tables from each data file's clear header and moves tables from the
 * site's old passwords to new ones. RekeySiteTables uses EncryptedSiteTables to pick the tables to
 * change. A TSiteTables object then holds one started engine and a session with every password,
 * and rekeys the tables one at a time. The tables already changed are recorded so that, on a
 * failure, they are rekeyed back in reverse order. The site file is written only after every
 * change has succeeded.
 */
#include "tools/qelsite/SiteRekey.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "engine/base/TDataEngine.h"
#include "engine/data/TDataHeader.h"
#include "engine/data/TDataPassword.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TableRekey.h"
#include "platform/AsciiText.h"
#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "site/SiteEngineSettings.h"
#include "site/SitePaths.h"
#include "tools/qelsite/SiteEngine.h"
#include "tools/vorezi/TableCommands.h"

namespace qel {

std::string TSiteTable::Path() const {
  return (std::filesystem::path(folder) / (name + SiteEngineSettings::TableDataExtension)).string();
}

std::vector<TSiteTable> EncryptedSiteTables(const std::vector<std::string>& passwords) {
  std::vector<TSiteTable> found;
  std::string folder;
  try {
    folder = GetPeopleDataSetFolder();
  } catch (const std::exception&) {
    return found;
  }
  vorezi::TDataEngine engine;
  // Each entry owns its cipher state (a copy would only share it), so the
  // entries are never copied or moved.
  std::vector<std::unique_ptr<vorezi::TDataPassword>> keys;
  // keys[i] belongs to passwords[i], so the index a table matches is its position in the caller's
  // list.
  for (const std::string& password : passwords) {
    keys.push_back(std::make_unique<vorezi::TDataPassword>(&engine));
    keys.back()->SetPassword(password);
  }
  const std::string extension = SiteEngineSettings::TableDataExtension;
  std::error_code error;
  namespace fs = std::filesystem;
  // Iteration errors come back through `error` instead of being thrown: the first one ends the
  // scan, and the tables found so far are still returned.
  for (fs::recursive_directory_iterator it(plat::ResolvePath(folder), error), end;
       !error && it != end; it.increment(error)) {
    if (it.depth() > 1) it.disable_recursion_pending();
    const fs::path& path = it->path();
    if (!it->is_regular_file() ||
        plat::CompareIgnoringAsciiCase(path.extension().string(), extension) != 0) {
      continue;
    }
    // The header is in clear: it says whether the table is encrypted and
    // holds the check of its password.
    std::ifstream in(path, std::ios::binary);
    vorezi::TDataHeader header;
    if (!in.read(reinterpret_cast<char*>(header.Bytes().data()), vorezi::kDataHeaderSize) ||
        !header.Encrypted()) {
      continue;
    }
    TSiteTable table{path.parent_path().string(), path.stem().string(), std::nullopt};
    // The first matching key wins, so when two passwords are equal the lower position is reported.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const auto& k) {
      return k->MatchesCheck(header.PasswordCheck());
    });
    if (key != keys.end()) table.password = static_cast<std::size_t>(key - keys.begin());
    found.push_back(std::move(table));
  }
  // Sorting by full path fixes the order in which tables are changed and reported, whatever order
  // the directory walk gave.
  std::sort(found.begin(), found.end(),
            [](const TSiteTable& a, const TSiteTable& b) { return a.Path() < b.Path(); });
  return found;
}

namespace {

// A table to change: from the old password at `position` to the new one.
struct TTableChange {
  TSiteTable table;
  std::size_t position;
};

// Positions are zero-based and names one-based: position 0 with "old" gives "old password 1".
std::string PasswordName(const char* which, std::size_t position) {
  return std::string(which) + " password " + std::to_string(position + 1);
}

// The site's engine with a session that holds both the old and the new
// passwords, which changes one table at a time.
class TSiteTables {
 public:
  // engine_ is declared before session_, so it is constructed, started and given the table factory
  // before the session is built on it; swapping the two members would hand the session an
  // unconstructed engine. Empty passwords are not added.
  explicit TSiteTables(const TSiteRekey& rekey) : session_(StartedEngine(engine_)) {
    for (const auto* list : {&rekey.oldPasswords, &rekey.newPasswords}) {
      for (const std::string& password : *list) {
        if (!password.empty()) session_.AddPassword(password);
      }
    }
  }

  // Opens the table's folder for this one call and closes it on success and on any exception, so
  // no directory stays open between tables.
  void Change(const TSiteTable& table, const std::string& password) {
    vorezi::TDataDirectory& directory = vorezi::OpenDirectory(session_, table.folder, table.folder);
    vorezi::TRekeyOptions options;
    options.prepareCheck = vorezi::tool::InstallToolIndexCheck;
    try {
      vorezi::RekeyTable(directory, table.name, password, options);
    } catch (...) {
      vorezi::CloseDirectory(session_, &directory);
      throw;
    }
    vorezi::CloseDirectory(session_, &directory);
  }

 private:
  static vorezi::TDataEngine& StartedEngine(vorezi::TDataEngine& engine) {
    StartSiteEngine(engine);
    vorezi::TDataTable::InstallTableFactory(engine);
    return engine;
  }

  vorezi::TDataEngine engine_;
  vorezi::TDataSession session_;
};

}  // namespace

void RekeySiteTables(const TSiteRekey& rekey) {
  const auto report = [&](const std::string& line) {
    if (rekey.report) rekey.report(line);
  };
  // Old passwords come first, so an index below oldPasswords.size() means an old password. With
  // old {a, b} and new {b, c}: a table on a gets index 0 and is changed to b; one on b gets index
  // 1, but b is new, so it is skipped; one on c gets index 3 and is left as it is.
  std::vector<std::string> passwords = rekey.oldPasswords;
  passwords.insert(passwords.end(), rekey.newPasswords.begin(), rekey.newPasswords.end());
  const auto isNew = [&](const std::string& password) {
    return std::find(rekey.newPasswords.begin(), rekey.newPasswords.end(), password) !=
           rekey.newPasswords.end();
  };
  std::vector<TTableChange> changes;
  for (const TSiteTable& table : EncryptedSiteTables(passwords)) {
    if (!table.password) {
      report("Left alone: " + table.Path() + " uses none of the site's passwords, old or new");
    } else if (*table.password < rekey.oldPasswords.size() && !isNew(passwords[*table.password])) {
      changes.push_back({table, *table.password});
    }
  }
  // With nothing to change, the engine is never started and the site file is written at once.
  if (changes.empty()) {
    rekey.writeSiteFile();
    return;
  }
  TSiteTables tables(rekey);
  std::vector<TTableChange> done;
  // Points into `changes`, which is not modified afterwards; in the handler it tells a table's
  // failure from a failure of writeSiteFile, which leaves it null.
  const TTableChange* current = nullptr;
  try {
    for (const TTableChange& change : changes) {
      current = &change;
      tables.Change(change.table, rekey.newPasswords[change.position]);
      done.push_back(change);
      report("Changed " + change.table.Path() + " from " + PasswordName("old", change.position) +
             " to " + PasswordName("new", change.position));
    }
    // Cleared before the write, so a throw from writeSiteFile is reported as the site file's
    // failure.
    current = nullptr;
    rekey.writeSiteFile();
  } catch (const std::exception& e) {
    std::string message =
        current != nullptr
            ? "Changing the password of " + current->table.Path() + " failed: " + e.what()
            : std::string("The site file could not be written: ") + e.what();
    // Back to the passwords the site file still stores, the last changed first.
    std::vector<std::string> stuck;
    // Each table goes back to oldPasswords at its recorded position; a failure here is collected,
    // not thrown, so every other changed table still gets changed back.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        tables.Change(it->table, rekey.oldPasswords[it->position]);
      } catch (const std::exception& back) {
        stuck.push_back("  " + it->table.Path() + " uses " + PasswordName("new", it->position) +
                        " (" + back.what() + ")");
      }
    }
    if (stuck.empty()) {
      message += done.empty() ? "\nNo table was changed"
                              : "\nThe " + std::to_string(done.size()) +
                                    (done.size() == 1 ? " table changed before it was"
                                                      : " tables changed before it were") +
                                    " changed back to the old passwords";
      message += "; the site file keeps the old passwords, which every table uses";
    } else {
      message +=
          "\nThese tables could not be changed back and use the new passwords, which the site file "
          "does "
          "not hold yet:";
      for (const std::string& line : stuck) message += "\n" + line;
      message +=
          "\nEvery other table uses the old passwords the site file keeps. Run the same command "
          "again "
          "to change the rest: tables that use a new password are passed over";
    }
    throw plat::Exception(message);
  }
}

}  // namespace qel
