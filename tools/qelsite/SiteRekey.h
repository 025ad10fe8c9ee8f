// The site's encrypted tables and the change of the passwords they use: what
// "qelsite set-passwords" needs to know before the site file's passwords
// change, and, with --rekey, the change of every table that uses a password
// being replaced.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// One encrypted table of the site: its folder, its name, and which of the
// passwords it was sought with fits its password check (none when none
// does).
struct TSiteTable {
  std::string folder;
  std::string name;
  std::optional<std::size_t> password;
  std::string Path() const;  // the data file's path
};

// The encrypted tables of the people data set folder and of the users'
// folders in it, sorted by path, each matched against `passwords`. A site
// whose data set folder cannot be named has none.
std::vector<TSiteTable> EncryptedSiteTables(const std::vector<std::string>& passwords);

// A change of the site's two passwords, by position: a table that uses
// oldPasswords[i] is changed to newPasswords[i] unless that old password is
// one of the new ones (such a table opens after the change as it is). Every
// table is changed through a verified copy (see vorezi::RekeyTable).
//
// The site file is written, by `writeSiteFile`, only after every table was
// changed, so that until then the site's programs open every table with the
// old passwords it stores. When a table cannot be changed (or the site file
// cannot be written), the tables changed so far are changed back to their
// old passwords and the site file is not written: every table then opens
// with the passwords the site file still stores. A table that cannot be
// changed back is named in the error with the password it uses, and the
// same command run again passes over the tables that use a new password
// already.
struct TSiteRekey {
  std::vector<std::string> oldPasswords;  // the site file's, in its order
  std::vector<std::string> newPasswords;  // the same number, in the same order
  std::function<void()> writeSiteFile;
  std::function<void(const std::string& line)> report;  // each table changed or left alone
};

// Raises plat::Exception with the tables and their passwords when it fails.
void RekeySiteTables(const TSiteRekey& rekey);

}  // namespace qel
