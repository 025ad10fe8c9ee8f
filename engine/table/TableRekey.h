// A change of the password a table is enciphered with: the table's three
// files are copied beside it with every enciphered buffer (the descriptor
// area, each record, the index file's header, definitions and pages, the
// BLOB file's header and blocks) deciphered with the old password and
// enciphered with the new one, and the data header given the new password
// check. Each buffer starts a fresh cipher chain, so a buffer is changed on
// its own and the copy holds the same plain bytes at the same places: record
// numbers, BLOB chains and index pages stay as they were.
//
// The copy is a table of its own, kept under the table's name with
// kRekeyCopyTag and the backup extensions ("people.rekey.dbk"), so that no
// table list takes it for a table. It is opened with the new password and
// verified (headers, every record's checksum and BLOB chains, and with
// the cursor layer's check the indexes against the records) before it takes
// the table's place as a restored table does (TTableFileSwap): a failure at
// any point before leaves the table as it was, on its old password.
//
// The same copy adds encryption to a plain table (no old password) and
// removes it (no new password).
#pragma once

#include <functional>
#include <string>

namespace vorezi {

class TDataDirectory;
class TDataTable;

// After a table's name in the names of the copy a password change makes.
inline constexpr const char* kRekeyCopyTag = ".rekey";
// After a table's name while its old files wait for the new ones to be in
// place; files of this name are what a killed change left.
inline constexpr const char* kRekeyAsideTag = ".rekey-old";

struct TRekeyOptions {
  // Given the copy's table object before it is verified: the cursor layer's
  // InstallIndexCheck, so that the copy's indexes are compared with its
  // records too.
  std::function<void(TDataTable&)> prepareCheck;
  // Each message of the copy's verify.
  std::function<void(const std::string& message)> message;
};

enum class TRekeyOutcome {
  kRekeyed,
  kUnchanged,  // the table uses the new password already (or, for none, is plain)
};

// Changes the password of the table `tableName` of the directory to
// `newPassword`; an empty one leaves the table plain. The session must hold
// the password the table uses now. The table must be in use nowhere: it is
// refused (11013 VOREZI_OSEACCES) when this session, another session or
// another program has it open, and it is held exclusively while it is
// copied, and the folder's database-wide transaction lock throughout. A
// table whose index file is missing is refused (11010 VOREZI_OSENOENT,
// naming the file), and neither the table nor its copy is ever opened with
// an index file made anew (as a session may make one for a file that
// cannot be read), which would put a table without its indexes in place. Files an
// earlier change left aside (kRekeyAsideTag) stop the change: they may hold
// the only copy of the table as it was. Copies an earlier change left
// (kRekeyCopyTag) without such files are deleted. A copy that does not
// verify is deleted and its faults raised; the table is then unchanged.
TRekeyOutcome RekeyTable(TDataDirectory& directory, const std::string& tableName,
                         const std::string& newPassword, const TRekeyOptions& options = {});

}  // namespace vorezi
