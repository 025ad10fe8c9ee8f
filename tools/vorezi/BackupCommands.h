// The tool's backup commands: "backup FOLDER FILE [--compression N]",
// "backup-info FILE" and "restore FILE FOLDER [--replace]". Each runs in a
// session of its own on the engine the tool has configured and returns the
// exit status: 0 when the work was done, kBackupFailed when it failed and
// the reason was printed (2 for a compression level out of range).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vorezi {
class TDataEngine;
}  // namespace vorezi

namespace vorezi::tool {

// The tool's status for an engine or system error.
inline constexpr int kBackupFailed = 3;

// Backs up every table of the folder. The log lines go to out, the error
// line of a failure to err; with showProgress each file's progress goes to
// err as "\r<file> NN%", the line ended at 100. Encrypted tables need their
// passwords. A FILE that exists is replaced only when the new backup is
// whole; a folder without a table is a failure.
int RunBackup(TDataEngine& engine, const std::string& folder, const std::string& backupFile,
              int compression, bool showProgress, std::ostream& out, std::ostream& err,
              const std::vector<std::string>& passwords = {});

// Prints the backup's format number, time, description and tables.
int RunBackupInfo(TDataEngine& engine, const std::string& backupFile, std::ostream& out,
                  std::ostream& err);

// Restores every table of the backup into the folder, made when missing.
// Tables of the folder with the backup's names are replaced only with
// `replace`; otherwise the restore fails and changes nothing.
int RunRestore(TDataEngine& engine, const std::string& backupFile, const std::string& folder,
               bool showProgress, std::ostream& out, std::ostream& err, bool replace = false);

}  // namespace vorezi::tool
