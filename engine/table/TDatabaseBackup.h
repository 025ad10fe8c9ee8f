// Backup and restore of a database folder: the chosen tables' files copied,
// raw or compressed, into one backup file, and written back from it.
//
// Backup file layout (little-endian):
//   16 bytes  MD5 digest of the engine signature it was made under
//   int64     format number (kBackupFormatNumber)
//   double    backup time, a local date-time in the form of the data
//             header's LastUpdated
//   string    description (a length byte and that many bytes)
//   int32     number of tables, then each table name as a string
//   per table, in the order of the names:
//     string  data file name (without folder)
//     int32   the table's BLOB field count
//     int64   data file size (its ProjectedSize)
//     stream  the data file's copy stream (raw or compressed)
//     string, int64, stream   the index file
//     string, int64, stream   the BLOB file, only when the count is above 0
//
// The file sizes are those of the files' contents, not of their streams. A
// raw stream is exactly size bytes. A compressed stream is the mark, the
// level byte and one length-prefixed chunk per kCopyChunk bytes of the file
// (the last one shorter), so a reader knows how many chunks a file of that
// size has and walks their length words to find where the stream ends.
//
// A restore writes each table's files under temporary names that carry
// kRestoreSuffix after the table file name, so that no table list ever
// takes them for a table, and gives them the table's names only when all of
// them are whole: the old table steps aside under names of the restore's
// own (the table name with kRestoreAsideTag, and the backup extensions; its
// data file first), then the index and BLOB files move into place, and the
// data file last, which makes the table appear whole or not at all; when a
// file cannot be moved into place the old table comes back. The old files
// are deleted once every table is in place, so that a restore that
// succeeds leaves nothing behind, and one that fails later keeps them as
// the only copy of what it replaced. Files with the suffix are what a
// killed restore left; the next restore of the folder deletes them. The
// tables are moved into place only after the files of every table have
// been written and checked, so a damaged backup replaces nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorezi {

class TDataDirectory;
class TDataEngine;

inline constexpr std::int64_t kBackupFormatNumber = 42200;
inline constexpr const char* kRestoreSuffix = ".vmkrestore";
// Between a replaced table's name and its backup extension while a restore
// runs: "people.restore.dbk".
inline constexpr const char* kRestoreAsideTag = ".restore";

// Where backup and restore report to: the log lines, and each file copy's
// progress (file name, percent) at 0, every progressStep percent and 100.
struct TBackupCallbacks {
  std::function<void(const std::string& line)> log;
  std::function<void(const std::string& fileName, int percent)> progress;
  int progressStep = 10;
};

struct TBackupInfo {
  std::int64_t formatNumber = 0;
  // The local date-time of the backup: days since 1899-12-30, the fraction
  // the time of day (a value written with the data header's LastUpdated
  // bias is read back as the date-time it stands for).
  double backupTime = 0;
  std::string description;
  std::vector<std::string> tables;
};

// Copies the tables (every table of the folder when the list is empty) into
// backupFile, at compressionLevel 0 (raw) to 9. An active transaction is
// committed first; the database-wide transaction lock is held throughout, so
// that no program changes the tables meanwhile. The backup is written to a
// new file beside backupFile (created with O_EXCL under a hidden name of its
// own), synced, read back and only then renamed over backupFile: a failure
// deletes that new file and leaves an earlier backupFile as it was. A
// backupFile that exists and is not a regular file (a link, a device, a
// pipe, a folder) is refused before anything is written, and so is a folder
// without a table. Any failure logs the error line and returns false.
bool BackupDatabase(TDataDirectory& directory, const std::string& backupFile,
                    const std::vector<std::string>& tables, const std::string& description,
                    int compressionLevel, const TBackupCallbacks& callbacks);

// Reads a backup file's header. False for any failure, among them a digest
// of neither the engine's signature nor the default one.
bool ReadBackupInfo(TDataEngine& engine, const std::string& backupFile, TBackupInfo& info);

struct TRestoreOptions {
  // Tables of the folder with the names of restored ones are replaced; when
  // false such a table fails the restore before anything is written.
  bool replaceExisting = true;
};

// Writes the tables of the backup (all when the list is empty) into the
// directory's folder, replacing tables of the same names. Fails, logging
// the error line and returning false, when a table is open elsewhere
// (11013 VOREZI_OSEACCES, nothing changed), when a table exists that the
// options do not let it replace (13060 VOREZI_TABLEEXISTS, nothing
// changed), when the digest is foreign (12036 VOREZI_BADSIGNATURE) and when
// the backup is damaged (nothing changed either).
bool RestoreDatabase(TDataDirectory& directory, const std::string& backupFile,
                     const std::vector<std::string>& tables, const TBackupCallbacks& callbacks,
                     const TRestoreOptions& options = {});

// The text of a backup time: "yyyy-mm-dd hh:mm:ss.zzz".
std::string BackupTimeText(double backupTime);

}  // namespace vorezi
