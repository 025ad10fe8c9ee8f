// The tool's backup commands: "backup FOLDER FILE [--compression N]",
// "backupinfo FILE" and "restore FILE FOLDER". Each runs in a session of its
// own on the engine the tool has configured and returns the exit status:
// 0 when the work was done, 1 when it failed and the reason was printed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vorezi {
class TDataEngine;
}  // namespace vorezi

namespace vorezi::tool {

// Backs up every table of the folder. The log lines go to out, the error
// line of a failure to err; with showProgress each file's progress goes to
// err as "\r<file> NN%", the line ended at 100. Encrypted tables need their
// passwords.
int RunBackup(TDataEngine& engine, const std::string& folder, const std::string& backupFile, int compression,
              bool showProgress, std::ostream& out, std::ostream& err,
              const std::vector<std::string>& passwords = {});

// Prints the backup's format number, time, description and tables.
int RunBackupInfo(TDataEngine& engine, const std::string& backupFile, std::ostream& out, std::ostream& err);

// Restores every table of the backup into the folder, made when missing.
int RunRestore(TDataEngine& engine, const std::string& backupFile, const std::string& folder, bool showProgress,
               std::ostream& out, std::ostream& err);

}  // namespace vorezi::tool
