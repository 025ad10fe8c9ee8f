#include "engine/table/TDatabaseBackup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/util/Quietly.h"
#include "engine/crypto/TMD5.h"
#include "engine/data/FieldDateTime.h"
#include "engine/data/TDataHeader.h"
#include "engine/data/TDataFile.h"
#include "engine/database/TDataDirectory.h"
#include "engine/files/FilePaths.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TableFileSwap.h"
#include "platform/SignalCleanup.h"
#include "platform/SystemServices.h"

namespace vorezi {

namespace {

constexpr std::size_t kDigestBytes = 16;

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void Log(const TBackupCallbacks& callbacks, const std::string& line) {
  if (callbacks.log) callbacks.log(line);
}

// Little-endian values written one after another.
class TBackupWriter {
 public:
  explicit TBackupWriter(TEngineFile& file) : file_(file) {}
  void Bytes(const void* data, std::size_t count) {
    file_.Write(data, static_cast<std::int64_t>(count));
  }
  void Int(std::uint64_t value, int bytes) {
    std::uint8_t b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    Bytes(b, static_cast<std::size_t>(bytes));
  }
  void Double(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Int(bits, 8);
  }
  // A length byte and the bytes; longer texts are cut to 255 bytes.
  void ShortString(const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    Int(n, 1);
    Bytes(text.data(), n);
  }

 private:
  TEngineFile& file_;
};

// Reads with every count checked against what is left of the file first, so
// that a damaged count fails as a read error instead of allocating or
// seeking past the end.
class TBackupReader {
 public:
  explicit TBackupReader(TEngineFile& file) : file_(file), end_(file.Size()) {}
  TEngineFile& File() { return file_; }
  std::int64_t Position() { return file_.Seek(1, 0); }
  std::int64_t Left() { return end_ - Position(); }
  void Need(std::int64_t count) {
    if (count < 0 || count > Left()) Damaged(VOREZI_READERR);
  }
  void Bytes(void* data, std::int64_t count) {
    Need(count);
    file_.Read(data, count);
  }
  std::uint64_t Int(int bytes) {
    std::uint8_t b[8];
    Bytes(b, bytes);
    std::uint64_t value = 0;
    for (int i = bytes; i-- > 0;) value = (value << 8) | b[i];
    return value;
  }
  std::int32_t Int32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Int(4))); }
  std::int64_t Int64() { return static_cast<std::int64_t>(Int(8)); }
  double Double() {
    const std::uint64_t bits = Int(8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string ShortString() {
    std::string text(static_cast<std::size_t>(Int(1)), '\0');
    Bytes(text.data(), static_cast<std::int64_t>(text.size()));
    return text;
  }
  [[noreturn]] void Damaged(int code) { file_.RaiseFileError(code); }

  // The stream bytes of a file of `size` bytes that starts here; the
  // position is left where it was.
  std::int64_t MeasureStream(std::int64_t size) {
    const std::int64_t start = Position();
    const std::int64_t left = Left();
    bool compressed = false;
    if (left >= static_cast<std::int64_t>(kDigestBytes)) {
      std::uint8_t head[kDigestBytes];
      file_.Read(head, sizeof head);
      compressed = std::memcmp(head, TEngineFile::CompressedMark().data(), kDigestBytes) == 0;
    }
    if (!compressed) {
      file_.Seek(0, start);
      Need(size);
      return size;
    }
    const std::int64_t chunks =
        size / TEngineFile::kCopyChunk + (size % TEngineFile::kCopyChunk != 0 ? 1 : 0);
    const std::int64_t headBytes = TEngineFile::kMarkBytes + 1;
    // Each chunk takes its length word and at least one byte.
    if (left < headBytes || chunks > (left - headBytes) / 5) Damaged(VOREZI_READERR);
    std::int64_t at = start + headBytes;
    for (std::int64_t i = 0; i < chunks; ++i) {
      file_.Seek(0, at);
      const std::int32_t n = Int32();
      if (n < 1 || n > end_ - at - 4) Damaged(VOREZI_READERR);
      at += 4 + n;
    }
    file_.Seek(0, start);
    return at - start;
  }

 private:
  TEngineFile& file_;
  std::int64_t end_;
};

// The backup time is the platform's plain local date-time: days since
// 1899-12-30 with the time of day as the fraction. Only the data header's
// LastUpdated carries a bias of 693594 days; a backup time written with it
// (earlier versions of this program did) lies before year 200, a date no
// backup can have, and is read as the date-time it stands for.
double LocalDateTimeValue(std::int32_t dayNumber, std::int32_t msec) {
  return LastUpdatedValue(dayNumber, msec) + kLastUpdatedBias;
}

double PlainBackupTime(double stored) {
  constexpr double kYear200 = -620000.0;  // days before 1899-12-30
  return stored < kYear200 ? stored + kLastUpdatedBias : stored;
}

// Everything before the tables' files, the digest checked first.
TBackupInfo ReadHeader(TBackupReader& reader, TDataEngine& engine) {
  std::uint8_t digest[kDigestBytes];
  reader.Bytes(digest, kDigestBytes);
  const TMD5Digest defaultDigest = TMD5::Digest(kDefaultEngineSignature);
  if (std::memcmp(digest, engine.SignatureDigest().data(), kDigestBytes) != 0 &&
      std::memcmp(digest, defaultDigest.data(), kDigestBytes) != 0) {
    reader.Damaged(VOREZI_BADSIGNATURE);
  }
  TBackupInfo info;
  info.formatNumber = reader.Int64();
  info.backupTime = PlainBackupTime(reader.Double());
  info.description = reader.ShortString();
  const std::int32_t count = reader.Int32();
  // Every name takes its length byte at least.
  if (count < 0 || count > reader.Left()) reader.Damaged(VOREZI_READERR);
  for (std::int32_t i = 0; i < count; ++i) info.tables.push_back(reader.ShortString());
  return info;
}

// A table name from a backup becomes a file name in the target folder: it
// must stay a plain name there.
bool PlainTableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return CompareFileNames(n, name) == 0; });
}

// Walks the files of a backup after its header, table by table: each file
// of a table that `wanted` accepts goes to `extract` (which reads its stream
// to the end), the others are skipped, and `tableDone` hears of each wanted
// table once its files are read. Counts are checked before they are used.
struct TBackupWalk {
  std::function<bool(const std::string& table)> wanted;
  std::function<void(const std::string& table, int kind, std::int64_t size,
                     std::int64_t streamBytes)>
      extract;
  std::function<void(const std::string& table)> tableDone;
};

void WalkTables(TBackupReader& reader, const TBackupInfo& info, std::int64_t maxFileSize,
                const TBackupWalk& walk) {
  for (const std::string& name : info.tables) {
    const bool wanted = walk.wanted && walk.wanted(name);
    int files = 2;
    for (int kind = 0; kind < files; ++kind) {
      reader.ShortString();  // the file's name where it was backed up
      if (kind == 0) {
        const std::int32_t blobFields = reader.Int32();
        if (blobFields < 0) reader.Damaged(VOREZI_HEADERCORRUPT);
        if (blobFields > 0) files = 3;
      }
      const std::int64_t size = reader.Int64();
      if (size < 0 || size > maxFileSize) reader.Damaged(VOREZI_READERR);
      const std::int64_t streamBytes = reader.MeasureStream(size);
      if (wanted) {
        walk.extract(name, kind, size, streamBytes);
      } else {
        reader.File().SkipInStream(reader.File(), streamBytes);
      }
    }
    if (wanted && walk.tableDone) walk.tableDone(name);
  }
}

// The header of a backup that a restore may trust: this format, and table
// names that stay plain file names in the target folder.
TBackupInfo ReadCheckedHeader(TBackupReader& reader, TDataEngine& engine) {
  TBackupInfo info = ReadHeader(reader, engine);
  if (info.formatNumber != kBackupFormatNumber) reader.Damaged(VOREZI_HEADERCORRUPT);
  for (const std::string& name : info.tables) {
    if (!PlainTableName(name)) reader.Damaged(VOREZI_HEADERCORRUPT);
  }
  return info;
}

// ---- Backup -----------------------------------------------------------------------

// Reads a written backup back as a restore would, without writing a file:
// its header, every stream's length words, and nothing after the last one.
void CheckWrittenBackup(TDataEngine& engine, const std::string& name) {
  TEngineFile in(TFileRegistry::Of(engine));
  in.SetName(name);
  in.SetReadOnly(true);
  in.Open();
  TBackupReader reader(in);
  const TBackupInfo info = ReadCheckedHeader(reader, engine);
  WalkTables(reader, info, engine.MaxFileSize(), {});
  if (reader.Left() != 0) reader.Damaged(VOREZI_READERR);
  in.Close();
}

// Creates the new file that becomes the backup, beside the target under a
// name of its own: with O_EXCL, so that neither an existing file nor a
// planted link is ever written through. A name that is taken is tried anew.
void CreateBesideTarget(TEngineFile& out, const std::string& target) {
  for (int attempt = 0;; ++attempt) {
    out.SetName(plat::SiblingTempName(target));
    try {
      out.Create(true);
      return;
    } catch (const EVOREZIEngineError& e) {
      if (e.ErrorCode() != VOREZI_OSEACCES || attempt == 8) throw;
    }
  }
}

// Writes the part of a table's file that its header describes. `slotBytes`
// (the data file's record size; 0 for the others) lets whole record slots
// beyond the header's count stay out: a writer that ended between writing
// records and the header leaves them, the table opens without them, and
// repair counts them in. The backup says which table and how many; they
// stay in the live table. Any other difference between the file and its
// header would restore as garbage, so it is refused here rather than found
// out at the restore.
void BackupTableFile(TBackupWriter& writer, TEngineFile& out, TBufferedFile& file, int corruptCode,
                     const std::string& what, const std::string& tableName, int level,
                     const TBackupCallbacks& callbacks, const std::int32_t* blobFieldCount,
                     std::int64_t slotBytes = 0) {
  const std::int64_t size = file.ProjectedSize();
  const std::int64_t beyond = file.Size() - size;
  if (beyond != 0 && (beyond < 0 || slotBytes <= 0 || beyond % slotBytes != 0))
    file.RaiseFileError(corruptCode);
  Log(callbacks,
      "Backing up table " + tableName + " (" + what + ") " + std::to_string(size) + " bytes");
  if (beyond > 0) {
    const std::int64_t slots = beyond / slotBytes;
    Log(callbacks, "Table " + tableName + " holds " + std::to_string(slots) + " record slot" +
                       (slots == 1 ? "" : "s") +
                       " beyond the count in its header, left out of the backup; repair the "
                       "table to count them in");
  }
  writer.ShortString(BaseName(file.GetName()));
  if (blobFieldCount != nullptr) writer.Int(static_cast<std::uint32_t>(*blobFieldCount), 4);
  writer.Int(static_cast<std::uint64_t>(size), 8);
  file.AppendToStream(out, level, TCopyProgress{callbacks.progress, callbacks.progressStep}, size);
}

// ---- Restore ----------------------------------------------------------------------

class TRestore {
 public:
  TRestore(TDataDirectory& directory, const TBackupCallbacks& callbacks)
      : directory_(directory),
        registry_(TFileRegistry::Of(directory.Engine())),
        callbacks_(callbacks),
        inMemory_(directory.IsMemoryDatabase()),
        swap_(directory, kRestoreAsideTag) {}

  ~TRestore() {
    for (const std::string& name : partial_) Quietly([&] { swap_.DeleteFile(name); });
  }

  // Files a killed restore left in the folder.
  void RemoveLeftovers() {
    for (const std::string& name :
         registry_.ListFiles(directory_.Directory() + "*" + kRestoreSuffix, inMemory_, true)) {
      swap_.DeleteFile(directory_.Directory() + name);
    }
  }

  void CheckNotInUse(const std::string& name) { swap_.CheckNotInUse(name); }

  // Extracts one file of the table under its temporary name; returns that
  // name.
  std::string ExtractFile(TBackupReader& reader, const std::string& tableName, int kind,
                          std::int64_t size, std::int64_t streamBytes) {
    const std::string finalName = swap_.FinalName(tableName, kind);
    const std::string temporary = finalName + kRestoreSuffix;
    TEngineFile target(registry_);
    target.SetName(temporary);
    target.SetInMemory(inMemory_);
    partial_.push_back(temporary);
    // A restore stopped by a signal removes what it had half extracted.
    if (!inMemory_) removedOnSignal_[temporary] = std::make_unique<plat::TWorkFileGuard>(temporary);
    TCopyProgress progress;
    progress.step = callbacks_.progressStep;
    if (callbacks_.progress) {
      progress.callback = [&](const std::string&, int percent) {
        callbacks_.progress(finalName, percent);
      };
    }
    target.ExtractFromStream(reader.File(), streamBytes, progress);
    // A chunk that unpacked to less than it should have is damage too.
    target.Open();
    const std::int64_t written = target.Size();
    target.Close();
    if (written != size) reader.Damaged(VOREZI_READERR);
    return temporary;
  }

  // Replaces the table by its restored files (see TTableFileSwap).
  void Install(const std::string& tableName, const std::vector<std::string>& temporaries) {
    swap_.Install(tableName, temporaries);
    for (const std::string& name : temporaries) {
      partial_.erase(std::remove(partial_.begin(), partial_.end(), name), partial_.end());
      removedOnSignal_.erase(name);
    }
  }

  // Every table is in place: the old files that stepped aside go. Before
  // this the asides of tables already replaced stay, as the only copy of
  // what a failed restore replaced.
  void Finish() { swap_.Finish(); }

  // Whether the folder has a table of this name (its data file).
  bool TableExists(const std::string& tableName) const {
    return swap_.Exists(swap_.FinalName(tableName, 0));
  }

  [[noreturn]] void Raise(std::uint16_t code, const std::string& tableName) const {
    swap_.Raise(code, tableName);
  }

 private:
  TDataDirectory& directory_;
  TFileRegistry& registry_;
  const TBackupCallbacks& callbacks_;
  bool inMemory_;
  TTableFileSwap swap_;
  std::vector<std::string> partial_;  // temporary files not moved into place
  std::map<std::string, std::unique_ptr<plat::TWorkFileGuard>> removedOnSignal_;  // of partial_
};

}  // namespace

std::string BackupTimeText(double backupTime) {
  // A day count since 1899-12-30; LocalDateTimeValue(0, 0) is day number 0.
  const double days = backupTime - LocalDateTimeValue(0, 0);
  return FormatTimestampText(std::round(days * static_cast<double>(kMillisecondsPerDay)));
}

bool BackupDatabase(TDataDirectory& directory, const std::string& backupFile,
                    const std::vector<std::string>& tables, const std::string& description,
                    int compressionLevel, const TBackupCallbacks& callbacks) {
  const std::string database = directory.GetDatabaseName();
  Log(callbacks, "Backup of database " + database + " started at " + LocalNowText());
  TDataEngine& engine = directory.Engine();
  TEngineFile out(TFileRegistry::Of(engine));
  bool created = false;
  std::vector<TDataTable*> opened;
  try {
    // Refused before anything is touched: a rename over a device, a pipe or
    // a link would replace that instead of a backup.
    if (const std::string what = plat::ReplaceRefusal(backupFile); !what.empty()) {
      throw std::runtime_error("the backup file " + backupFile + " is " + what +
                               ", not a regular file");
    }
    directory.CommitIfActive();
    const std::vector<std::string> names = tables.empty() ? directory.GetTableNames() : tables;
    if (names.empty()) {
      throw std::runtime_error("the folder holds no table to back up (no file named *" +
                               engine.TableDataExtension() + ")");
    }
    const int level = std::clamp(compressionLevel, 0, 9);
    TDatabaseTransHold hold(directory);
    // Written beside the target and put in its place only when whole and
    // read back: a failure leaves an earlier backup of that name as it was.
    CreateBesideTarget(out, backupFile);
    created = true;
    // A user who stops the backup (Ctrl-C) is left no half-written file.
    const plat::TWorkFileGuard removedOnSignal(out.GetName());
    Log(callbacks, "Backup file " + backupFile + " created");
    TBackupWriter writer(out);
    writer.Bytes(engine.SignatureDigest().data(), kDigestBytes);
    writer.Int(static_cast<std::uint64_t>(kBackupFormatNumber), 8);
    const TLocalNow now = LocalNow();
    writer.Double(LocalDateTimeValue(now.day, now.msec));
    writer.ShortString(description);
    writer.Int(static_cast<std::uint32_t>(names.size()), 4);
    for (const std::string& name : names) writer.ShortString(name);
    for (const std::string& name : names) {
      Log(callbacks, "Starting backup of table " + name);
      TTableRequest request;
      request.name = name;
      auto& table = static_cast<TDataTable&>(directory.OpenTable(request));
      opened.push_back(&table);
      // Taken anew, the read lock brings the headers up to date with what
      // other programs wrote before the transaction lock was held.
      table.ReadLock();
      const std::int32_t blobFields = table.BlobFieldCount();
      BackupTableFile(writer, out, table.DataFile(), VOREZI_FILECORRUPT, "data", name, level,
                      callbacks, &blobFields, table.RecordSize());
      BackupTableFile(writer, out, table.IndexFile(), VOREZI_INDEXCORRUPT, "index", name, level,
                      callbacks, nullptr);
      if (TBlobFile* blobs = table.BlobFile()) {
        BackupTableFile(writer, out, *blobs, VOREZI_MEMOCORRUPT, "BLOBs", name, level, callbacks,
                        nullptr);
      }
      table.ReadUnlock();
      Log(callbacks, "Backup of table " + name + " completed");
    }
    out.Flush();
    out.Close();
    CheckWrittenBackup(engine, out.GetName());
    out.ReplaceFile(backupFile);
    created = false;
  } catch (...) {
    const std::string text = ErrorText(std::current_exception());
    for (TDataTable* table : opened) Quietly([&] { table->ReadUnlock(); });
    Quietly([&] { out.Close(); });
    if (created) Quietly([&] { out.Delete(); });
    for (TDataTable* table : opened) Quietly([&] { directory.CloseTable(*table); });
    Log(callbacks, "Error during backup of database " + database + " - " + text);
    return false;
  }
  for (TDataTable* table : opened) Quietly([&] { directory.CloseTable(*table); });
  Log(callbacks, "Backup of database " + database + " completed at " + LocalNowText());
  return true;
}

bool ReadBackupInfo(TDataEngine& engine, const std::string& backupFile, TBackupInfo& info) {
  try {
    TEngineFile in(TFileRegistry::Of(engine));
    in.SetName(backupFile);
    in.SetReadOnly(true);
    in.Open();
    TBackupReader reader(in);
    info = ReadHeader(reader, engine);
    return true;
  } catch (...) {
    return false;
  }
}

bool RestoreDatabase(TDataDirectory& directory, const std::string& backupFile,
                     const std::vector<std::string>& tables, const TBackupCallbacks& callbacks,
                     const TRestoreOptions& options) {
  const std::string database = directory.GetDatabaseName();
  Log(callbacks, "Restore of database " + database + " started at " + LocalNowText());
  try {
    directory.CommitIfActive();
    TRestore restore(directory, callbacks);
    TEngineFile in(TFileRegistry::Of(directory.Engine()));
    in.SetName(backupFile);
    in.SetReadOnly(true);
    in.Open();
    TBackupReader reader(in);
    const TBackupInfo info = ReadCheckedHeader(reader, directory.Engine());
    for (const std::string& name : tables) {
      if (!Listed(info.tables, name)) restore.Raise(VOREZI_OSENOENT, name);
    }
    Log(callbacks, "Backup file " + backupFile + " read");
    directory.CheckWritable(info.tables.empty() ? std::string() : info.tables.front());

    TDatabaseTransHold hold(directory);
    restore.RemoveLeftovers();
    auto wanted = [&](const std::string& name) { return tables.empty() || Listed(tables, name); };
    // Before anything is written: a table in use anywhere stops the
    // restore, and so does one that exists unless replacing was asked for.
    for (const std::string& name : info.tables) {
      if (!wanted(name)) continue;
      if (!options.replaceExisting && restore.TableExists(name))
        restore.Raise(VOREZI_TABLEEXISTS, name);
      restore.CheckNotInUse(name);
    }
    // Every table's files are written and checked before the first table
    // is replaced, so that a damaged backup changes nothing.
    std::vector<std::pair<std::string, std::vector<std::string>>> restored;
    std::vector<std::string> temporaries;
    static const char* const kWhat[] = {"data", "indexes", "BLOBs"};
    TBackupWalk walk;
    walk.wanted = wanted;
    walk.extract = [&](const std::string& name, int kind, std::int64_t size,
                       std::int64_t streamBytes) {
      if (kind == 0) Log(callbacks, "Starting restore of table " + name);
      Log(callbacks,
          "Restoring table " + name + " (" + kWhat[kind] + ") " + std::to_string(size) + " bytes");
      temporaries.push_back(restore.ExtractFile(reader, name, kind, size, streamBytes));
    };
    walk.tableDone = [&](const std::string& name) {
      restored.emplace_back(name, std::move(temporaries));
      temporaries.clear();
      Log(callbacks, "Restore of table " + name + " completed");
    };
    WalkTables(reader, info, directory.Engine().MaxFileSize(), walk);
    for (const auto& table : restored) restore.Install(table.first, table.second);
    restore.Finish();
  } catch (...) {
    Log(callbacks, "Error during restore of database " + database + " - " +
                       ErrorText(std::current_exception()));
    return false;
  }
  Log(callbacks, "Restore of database " + database + " completed at " + LocalNowText());
  return true;
}

}  // namespace vorezi
