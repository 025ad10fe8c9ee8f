/*
 * Runs the backup, backup-info and restore commands over the engine's backup routines and turns
 * their outcome into the tool's exit statuses. RunBackup and RunRestore first check their
 * arguments without the engine. They then share WithFolder, which opens the folder in a fresh
 * session and turns any exception into a printed message and a failure. They also share
 * ToolCallbacks, which routes log and progress lines. One TProgressLine serves both the callbacks
 * and the error path, so a pending progress line is ended before any other line is written.
 */
#include "tools/vorezi/BackupCommands.h"

#include <algorithm>
#include <filesystem>
#include <exception>
#include <functional>
#include <system_error>

#include "engine/base/TDataEngine.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TDatabaseBackup.h"
#include "tools/vorezi/ToolOutput.h"

namespace vorezi::tool {

namespace {

// Log lines to out, the error line to err, progress to err when asked for.
TBackupCallbacks ToolCallbacks(bool showProgress, std::ostream& out, std::ostream& err,
                               TProgressLine& progress) {
  TBackupCallbacks callbacks;
  callbacks.log = [&out, &err, &progress](const std::string& line) {
    progress.End();
    (line.rfind("Error during ", 0) == 0 ? err : out) << line << "\n";
  };
  // Without showProgress the progress callback stays unset.
  if (showProgress) {
    callbacks.progress = [&progress](const std::string& file, int percent) {
      progress.Show(file, percent);
    };
  }
  return callbacks;
}

// Runs work on the folder opened in a session of its own.
bool WithFolder(TDataEngine& engine, const std::string& folder,
                const std::vector<std::string>& passwords, std::ostream& err,
                TProgressLine& progress, const std::function<bool(TDataDirectory&)>& work) {
  try {
    // The table factory is installed on every call, before the session that opens tables exists.
    TDataTable::InstallTableFactory(engine);
    TDataSession session(engine);
    // Passwords are added before the folder is opened, so the session holds them when the work
    // reads encrypted tables.
    for (const std::string& password : passwords) session.AddPassword(password);
    TDataDirectory& directory = OpenDirectory(session, folder, folder);
    const bool ok = work(directory);
    CloseDirectory(session, &directory);
    return ok;
  } catch (const std::exception& e) {
    progress.End();
    err << e.what() << "\n";
    return false;
  }
}

// Whether the folder has a table of a name the backup holds.
bool AnyTableExists(TDataEngine& engine, TDataDirectory& directory, const std::string& backupFile) {
  TBackupInfo info;
  // An unreadable backup counts as having no existing table, so RunRestore then prints no
  // --replace hint.
  if (!ReadBackupInfo(engine, backupFile, info)) return false;
  return std::any_of(info.tables.begin(), info.tables.end(), [&](const std::string& name) {
    return directory.TableExists(name, false, false);
  });
}

}  // namespace

int RunBackup(TDataEngine& engine, const std::string& folder, const std::string& backupFile,
              int compression, bool showProgress, std::ostream& out, std::ostream& err,
              const std::vector<std::string>& passwords) {
  // This is checked before the folder, so a bad level gives status 2 even for a missing folder.
  if (compression < 0 || compression > 9) {
    err << "The compression level must be 0 to 9\n";
    return 2;
  }
  if (!std::filesystem::is_directory(folder)) {
    err << "No such folder: " << folder << "\n";
    return kBackupFailed;
  }
  // The progress line and the callbacks are locals that live until WithFolder returns, which the
  // callbacks' references need.
  TProgressLine progress(err);
  const TBackupCallbacks callbacks = ToolCallbacks(showProgress, out, err, progress);
  return WithFolder(engine, folder, passwords, err, progress,
                    [&](TDataDirectory& directory) {
                      if (BackupDatabase(directory, backupFile, {}, "", compression, callbacks))
                        return true;
                      // The engine's own failure line has already gone to err through the log
                      // callback. The extensions hint is added only when the folder shows no table
                      // at all, for example a folder holding just "people.qeldat".
                      if (directory.GetTableNames().empty()) {
                        err << "vorezi: tables made with other file extensions need --site or "
                               "--extensions\n";
                      }
                      return false;
                    })
             ? 0
             : kBackupFailed;
}

int RunBackupInfo(TDataEngine& engine, const std::string& backupFile, std::ostream& out,
                  std::ostream& err) {
  TBackupInfo info;
  if (!ReadBackupInfo(engine, backupFile, info)) {
    err << "Cannot read the backup file " << backupFile << "\n";
    return kBackupFailed;
  }
  out << "Format: " << info.formatNumber << "\n"
      << "Time: " << BackupTimeText(info.backupTime) << "\n"
      << "Description: " << info.description << "\n"
      << "Tables: " << info.tables.size() << "\n";
  for (const std::string& table : info.tables) out << "  " << table << "\n";
  return 0;
}

int RunRestore(TDataEngine& engine, const std::string& backupFile, const std::string& folder,
               bool showProgress, std::ostream& out, std::ostream& err, bool replace) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The is_directory check also catches a path that exists but is not a folder, which
  // create_directories may not report.
  if (error || !std::filesystem::is_directory(folder)) {
    err << "Cannot make the folder " << folder << ": " << error.message() << "\n";
    return kBackupFailed;
  }
  TProgressLine progress(err);
  const TBackupCallbacks callbacks = ToolCallbacks(showProgress, out, err, progress);
  TRestoreOptions options;
  options.replaceExisting = replace;
  // The restore session gets no passwords.
  return WithFolder(engine, folder, {}, err, progress,
                    [&](TDataDirectory& directory) {
                      if (RestoreDatabase(directory, backupFile, {}, callbacks, options))
                        return true;
                      // The hint is given only when --replace was not given and one of the
                      // backup's table names already exists in the folder.
                      if (!replace && AnyTableExists(engine, directory, backupFile)) {
                        err << "vorezi: restore replaces tables that exist only with --replace\n";
                      }
                      return false;
                    })
             ? 0
             : kBackupFailed;
}

}  // namespace vorezi::tool
