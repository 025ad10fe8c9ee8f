/*
 * Parses the vorezi command line against a static table of options and one of commands, runs the
 * chosen command on the engine it is given, and turns what it throws into an exit status.
 * RunVoreziTool calls ParseCommandLine, which reads the options as the command takes them, checks
 * the command's rules and runs its check hook. It then adds the site's passwords, asks for rekey's
 * new password, and calls RunCommand, which may run Run a second time after a password prompt. Run
 * configures the engine and builds the TTableTarget that each command's run function receives. A
 * failed write of the output outranks every status.
 */
#include "tools/vorezi/VoreziTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <cmath>
#include <fstream>
#include <iostream>
#include <filesystem>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/data/FieldDateTime.h"
#include "engine/base/TDataEngine.h"
#include "engine/blob/TBlobBuffer.h"
#include "engine/util/ByteOrder.h"
#include "engine/data/TDataFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/database/TDataSession.h"
#include "engine/crypto/TMD5.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/data/TRecord.h"
#include "platform/DrivePath.h"
#include "engine/expr/FilterPreparation.h"
#include "site/SiteEngineSettings.h"
#include "site/SitePaths.h"
#include "site/TSiteFile.h"
#include "tools/vorezi/ArgumentScanner.h"
#include "tools/vorezi/BackupCommands.h"
#include "tools/vorezi/CursorCommands.h"
#include "tools/vorezi/IndexCommands.h"
#include "tools/vorezi/RecordReader.h"
#include "tools/vorezi/RecordWriter.h"
#include "tools/vorezi/SqlCommand.h"
#include "tools/vorezi/TableCommands.h"
#include "tools/vorezi/TableSchema.h"
#include "tools/vorezi/ToolCommands.h"
#include "tools/vorezi/ToolOutput.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

// What the tool makes of its command line: the options' settings, the
// command's row and its positional arguments.
struct TVoreziCommandLine {
  const TVoreziCommand* command = nullptr;  // none for --help and --version
  std::vector<std::string> arguments;       // the positional arguments after its name
  std::string table;                        // the first of them
  std::string second;                       // the second, when there is one
  // Tried in this order: passwords from files and from the command line in the order given, then
  // VOREZI_PASSWORD (appended after parsing), then the site file's (RunVoreziTool), then one a
  // prompt adds. Each is windows-1252 bytes, or raw bytes for --password-hex.
  std::vector<std::string> passwords;
  // Set by --signature or --signature-hex, the later one winning. ConfigureEngine applies it after
  // the default or site signature, so it overrides both.
  std::optional<std::string> signature;
  // Holds exactly three entries when set (data, index, BLOB, in that order), because the
  // --extensions setter refuses any other count.
  std::optional<std::vector<std::string>> extensions;
  bool site = false;
  TRecordFormat format = TRecordFormat::Json;
  // Tells a given --format from the default. Only sql needs this: it passes no format at all when
  // none was given.
  bool formatGiven = false;
  std::optional<std::string> sqlText;                            // sql -c
  // In bytes: the MiB of --memory-limit shifted left by 20.
  std::size_t memoryBudget = TSqlSelectRun::kMemoryBudgetBytes;  // sql --memory-limit
  TKeysRequest keys;              // keys, dump, count, find: the index, named in UTF-8
  std::vector<std::string> rest;  // find: the key values; add-index: the key fields
  std::optional<std::pair<std::string, std::string>> range;                // dump, count
  std::optional<std::string> filter;                                       // dump, count
  bool noPartial = false;                                                  // dump, count
  bool unique = false, caseInsensitive = false, deleteViolations = false;  // add-index
  std::vector<std::string> descending;                                     // add-index
  // --blobs and --blobs-from both store here; the later of the two on the line wins.
  std::optional<std::string> blobFolder;  // records, dump, find, import
  std::optional<std::string> schemaFile;  // create
  bool printSchema = false;               // info --schema
  bool withPassword = false;              // info --schema --with-password
  bool rebuildIndex = false;              // a missing index file is made anew
  // A single digit from 0 to 9, checked by the --compression setter.
  int compression = 0;
  bool replace = false;                    // restore
  std::optional<std::string> newPassword;  // rekey
  bool plain = false;                      // rekey: no new password
  bool help = false;                       // -h, --help: the usage and nothing else
  bool version = false;                    // --version
};

// What a command runs with.
struct TVoreziRun {
  std::ostream& out;
  std::ostream& err;
  TDataEngine& engine;
  // Built by TargetOf before the command's run function is called, once per run attempt.
  TTableTarget target;  // the folder and name of TABLE, with the passwords
};

namespace {

// Follows every usage message, whether from parsing or from a usage error thrown while a command
// runs.
constexpr const char* kSeeHelp = "see vorezi --help\n";

// Splits a comma list and refuses any empty name. "a,,b" fails inside the loop. "a,b," fails at
// the end check, because getline yields no empty last field after a trailing comma. An empty list
// yields no names and fails too; the || keeps back() off an empty string.
std::vector<std::string> NameList(const std::string& list, const std::string& option) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    if (name.empty()) throw TUsageError{option + " has an empty field name"};
    names.push_back(name);
  }
  if (names.empty() || list.back() == ',') throw TUsageError{option + " has an empty field name"};
  return names;
}

// Turns the terminal's UTF-8 into bytes for the engine. A character without a windows-1252 byte is
// a usage error (status 2) that names `what`.
std::string Ansi(const std::string& utf8, const char* what) {
  auto bytes = Utf8ToWindows1252(utf8);
  if (!bytes)
    throw TUsageError{std::string(what) + " cannot be written in windows-1252; use the -hex form"};
  return *bytes;
}

// An odd length or a non-hex digit becomes a usage error naming `what`. The bytes are used as they
// are, with no code page conversion.
std::string Hex(const std::string& hex, const char* what) {
  auto bytes = HexToBytes(hex);
  if (!bytes) throw TUsageError{std::string(what) + " is not hexadecimal"};
  return *bytes;
}

// The lines of a password file, without their line ends; empty lines are
// passed over.
std::vector<std::string> PasswordFileLines(const std::string& path) {
  // Opened in binary mode, so the CR before each LF is stripped below by hand; files with either
  // line end give the same passwords.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TUsageError{"cannot read the password file " + path + ": " + std::strerror(errno)};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  // A stream that failed with a read error, not merely at end of file, is refused rather than
  // giving a partial list.
  if (in.bad()) throw TUsageError{"cannot read the password file " + path};
  return lines;
}

// The table passwords stored in the site file, after those given: what the
// site's programs use. A site file that cannot be read leaves them out, with
// a word why.
void AddSitePasswords(TVoreziCommandLine& o, std::ostream& err) {
  // Any std::exception from reading or decoding the site file is reported on err and swallowed, so
  // the command still runs with the passwords it already has.
  try {
    const qel::TSiteFile site = qel::TSiteFile::Read(qel::TSiteFile::PathIn(qel::GetFormsFolder()));
    // Empty decoded passwords are skipped. The others are appended after every password from the
    // command line and the environment.
    for (const std::string& password : {site.DecodedPassword1(), site.DecodedPassword2()}) {
      if (!password.empty()) o.passwords.push_back(password);
    }
  } catch (const std::exception& e) {
    err << "vorezi: the site's stored passwords are not used: " << MessageToUtf8(e.what()) << "\n";
  }
}

// Applies the signature and extensions to the engine; settings can change
// only while the engine is inactive.
void ConfigureEngine(const TVoreziCommandLine& o, TDataEngine& engine) {
  // Run calls this again when a prompted password repeats the command, so the engine may still be
  // active from the first attempt.
  if (engine.IsActive()) engine.Stop();
  // The defaults or the site's settings come first; the explicit --signature and --extensions
  // below then override either.
  if (o.site) {
    qel::ApplySiteEngineSettings(engine);
  } else {
    engine.SetSignature(kDefaultEngineSignature);
    engine.ResetFileExtensions();
  }
  if (o.signature) engine.SetSignature(*o.signature);
  if (o.extensions) {
    // Indexes 0 to 2 exist, because the --extensions setter accepts exactly three parts.
    engine.SetTableDataExtension((*o.extensions)[0]);
    engine.SetTableIndexExtension((*o.extensions)[1]);
    engine.SetTableBlobExtension((*o.extensions)[2]);
  }
  // Started only after every setting is in place.
  engine.Start();
}

// Holds what this file needs for a table opened directly. file is built from session and hooks and
// is declared after both, so it is destroyed before them.
struct TOpenTable {
  std::string path;
  std::string name;
  explicit TOpenTable(TDataEngine& engine) : session(engine) {}
  std::string folder;
  std::string base;
  TDataSession session;
  std::unique_ptr<TPlainTableHooks> hooks;
  std::unique_ptr<TDataFile> file;
};

// What a table's data file is opened for.
enum class TOpenFor {
  // Its header and descriptors, read only: on a damaged field layout too,
  // which is what info, verify and keys are for.
  kHeader,
  kRecords,  // its records, read only: the field layout must be sound
  kRepair,   // a repair: written, and held exclusively
};

// TABLE is split at its last '/': "data/orders" gives folder "data" and base "orders", while a
// bare "orders" gives folder ".". Every given password is added to the session before the file is
// made. Only a repair opens the file writable and exclusive. The flag passed to OpenDataFile is
// true only for kRecords, the purpose that needs a sound field layout.
void OpenTable(TOpenTable& t, const TVoreziCommandLine& o, TOpenFor purpose) {
  TDataEngine& engine = t.session.Engine();
  const std::size_t slash = o.table.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : o.table.substr(0, slash);
  const std::string base = slash == std::string::npos ? o.table : o.table.substr(slash + 1);
  t.folder = folder;
  t.base = base;
  t.path = engine.TableFileName(folder, base, engine.TableDataExtension());
  t.name = TDataEngine::TableNameFromFileName(base, engine.TableDataExtension());
  for (const std::string& p : o.passwords) t.session.AddPassword(p);
  t.hooks = std::make_unique<TPlainTableHooks>(t.name);
  t.file = std::make_unique<TDataFile>(t.session, t.hooks.get(), TFileRegistry::Of(engine));
  t.file->SetName(t.path);
  t.file->SetReadOnly(purpose != TOpenFor::kRepair);
  t.file->SetExclusive(purpose == TOpenFor::kRepair);
  t.file->OpenDataFile(purpose == TOpenFor::kRecords);
}

// Copies the table's files (data, index and BLOB file, those that exist) to
// their backup extensions before a repair changes anything, so that nothing
// a repair does is beyond undoing. An earlier repair's backup is never
// overwritten: it may hold the only copy of what that repair changed.
std::vector<std::string> KeepBackups(const TOpenTable& t) {
  // Works in two passes. Every backup name is checked before any copy is made, so a backup in the
  // way stops the repair with nothing copied.
  const TDataEngine& engine = t.session.Engine();
  const std::pair<std::string, std::string> files[] = {
      {engine.TableDataExtension(), engine.TableDataBackupExtension()},
      {engine.TableIndexExtension(), engine.TableIndexBackupExtension()},
      {engine.TableBlobExtension(), engine.TableBlobBackupExtension()},
  };
  std::vector<std::pair<std::string, std::string>> copies;
  for (const auto& [extension, backupExtension] : files) {
    const std::string from = plat::ResolvePath(engine.TableFileName(t.folder, t.base, extension));
    const std::string to = engine.TableFileName(t.folder, t.base, backupExtension);
    // A file the table lacks, such as an absent BLOB file, is skipped and gets no backup.
    if (!std::filesystem::exists(from)) continue;
    if (std::filesystem::exists(plat::ResolvePath(to))) {
      throw std::runtime_error("a backup from an earlier repair is in the way: " + to +
                               " (move it elsewhere and repair again)");
    }
    copies.emplace_back(from, to);
  }
  // The targets actually copied are returned so the caller can name each one.
  std::vector<std::string> made;
  for (const auto& [from, to] : copies) {
    std::filesystem::copy_file(from, to);
    made.push_back(to);
  }
  return made;
}

// Gives a readable type name for info's field list. The subtype refines string, BLOB, integer and
// float fields, and an unknown type code prints as "code " followed by its number.
std::string TypeName(const TFieldDescriptor& f) {
  const std::uint8_t sub = f.FieldSubType();
  switch (f.FieldType()) {
    case kFieldTypeString:
      return sub == kSubTypeFixedChar    ? "fixed-char string"
             : sub == kSubTypeWideString ? "wide string"
             : sub == kSubTypeGuid       ? "GUID"
                                         : "string";
    case kFieldTypeDate:
      return "date";
    case kFieldTypeBlob:
      return sub == kSubTypeMemo ? "memo" : sub == kSubTypeGraphic ? "graphic" : "BLOB";
    case kFieldTypeBoolean:
      return "boolean";
    case kFieldTypeSmallint:
      return "smallint";
    case kFieldTypeInteger:
      return sub == kSubTypeAutoInc ? "auto-increment" : "integer";
    case kFieldTypeFloat:
      return sub == kSubTypeCurrency ? "currency" : "float";
    case kFieldTypeBcd:
      return "BCD";
    case kFieldTypeBytes:
      return "bytes";
    case kFieldTypeTime:
      return "time";
    case kFieldTypeTimestamp:
      return "timestamp";
    case kFieldTypeWord:
      return "word";
    case kFieldTypeVarBytes:
      return "varbytes";
    case kFieldTypeLargeint:
      return "largeint";
    default:
      return "code " + std::to_string(f.FieldType());
  }
}

// Always prints the stored value at 17 significant digits, enough to round-trip a double. A
// readable timestamp is added only when the biased day count is finite and inside the bounds
// checked below; otherwise the number stands alone.
std::string LastUpdatedText(double stored) {
  std::ostringstream s;
  s << std::setprecision(17) << stored;
  const double days = stored + kLastUpdatedBias;  // since 1899-12-30
  if (std::isfinite(days) && days > -693593.0 && days < 2958466.0) {
    // Splits whole days from the rest of the day. The day count is shifted by a fixed offset
    // before both are combined into one millisecond count for FormatTimestampText. The fraction
    // becomes rounded milliseconds: half a day gives 43200000.
    const double whole = std::floor(days);
    const auto day = static_cast<std::int32_t>(whole) + 693594;
    const auto ms = static_cast<std::int32_t>(std::llround((days - whole) * 86400000.0));
    s << " (" << FormatTimestampText(static_cast<double>(day) * kMillisecondsPerDay + ms) << ")";
  }
  return s.str();
}

// Every text of the header and the descriptors is decoded with the code page of the header's
// locale. The table's path goes through MessageToUtf8 instead.
void PrintInfo(TOpenTable& t, std::ostream& out) {
  const TDataHeader& h = t.file->Header();
  const int cp = AnsiCodePageOfLocale(h.LocaleID());
  const std::string digest =
      BytesToHex(std::string(reinterpret_cast<const char*>(h.SignatureDigest()), 16));
  const auto& engineDigest = t.file->Engine().SignatureDigest();
  // True when the digest of the engine's configured signature equals the header's 16 bytes. The
  // header's digest is printed in hexadecimal either way.
  const bool own = std::equal(engineDigest.begin(), engineDigest.end(), h.SignatureDigest());
  // Record slots is NextRecordNumber minus one, guarded so that zero prints 0: a value of 5 gives
  // 4.
  out << "Table:              " << MessageToUtf8(t.path) << "\n"
      << "File version:       " << int(h.FileVersion()) << " (" << FileVersionName(h.FileVersion())
      << ")\n"
      << "Signature digest:   " << digest << (own ? " (this signature)" : " (default signature)")
      << "\n"
      << "Change count:       " << h.ChangeCount() << "\n"
      << "Last updated:       " << LastUpdatedText(h.LastUpdated()) << "\n"
      << "Description:        " << AnsiToUtf8(h.Description(), cp) << "\n"
      << "Locale:             " << h.LocaleID() << " (code page " << cp << ")\n"
      << "User version:       " << h.UserMajorVersion() << "." << h.UserMinorVersion() << "\n"
      << "Encrypted:          " << (h.Encrypted() ? "yes" : "no") << "\n"
      << "Record size:        " << h.RecordSize() << "\n"
      << "Record slots:       " << (h.NextRecordNumber() > 0 ? h.NextRecordNumber() - 1 : 0) << "\n"
      << "Live records:       " << h.LiveRecordCount() << "\n"
      << "First free record:  " << h.FirstFreeRecord() << "\n"
      << "Last record ID:     " << h.LastRecordID() << "\n"
      << "Last auto-inc:      " << h.LastAutoIncValue() << "\n"
      << "Last BLOB ID:       " << h.LastBlobID() << "\n"
      << "BLOB block size:    " << h.BlobBlockSize() << "\n"
      << "Index page size:    " << h.IndexPageSize() << "\n"
      << "Field count:        " << h.FieldCount() << "\n"
      << "BLOB field count:   " << h.BlobFieldCount() << "\n"
      << "Fields:\n";
  // Prints one line per descriptor. Size appears only when non-zero, scale only for BCD and
  // compression only for BLOB fields. Min, max, default and description appear only when
  // non-empty, each decoded and written as a JSON string.
  for (const TFieldDescriptor& f : t.file->Fields()) {
    out << "  " << std::setw(4) << f.FieldNo() << "  " << AnsiToUtf8(f.FieldName(), cp) << ": "
        << TypeName(f);
    if (f.FieldSize() != 0) out << " size " << f.FieldSize();
    if (f.FieldType() == kFieldTypeBcd) out << " scale " << int(f.FieldScale());
    out << ", offset " << f.FieldOffset() << ", " << f.PhysicalSize() << " bytes";
    if (f.Required()) out << ", required";
    if (f.CharCase() == kCharCaseLower) out << ", lower case";
    if (f.CharCase() == kCharCaseUpper) out << ", upper case";
    if (f.IsBlob()) out << ", compression " << int(f.Compression());
    auto quoted = [&](const std::string& s) { return JsonString(AnsiToUtf8(s, cp)); };
    if (!f.MinValue().empty()) out << ", min " << quoted(f.MinValue());
    if (!f.MaxValue().empty()) out << ", max " << quoted(f.MaxValue());
    if (!f.DefaultValue().empty()) out << ", default " << quoted(f.DefaultValue());
    if (!f.FieldDescription().empty()) out << ", description " << quoted(f.FieldDescription());
    out << "\n";
  }
}

// The folder of --blobs for the commands that write into it, made when it
// is missing.
std::string MadeBlobFolder(const TVoreziCommandLine& o) {
  // Without --blobs this returns an empty name. An existing folder is fine; a failure to make one
  // becomes a runtime_error carrying the system's message.
  if (!o.blobFolder) return {};
  std::error_code ec;
  std::filesystem::create_directories(*o.blobFolder, ec);
  if (ec) throw std::runtime_error("cannot make the folder " + *o.blobFolder + ": " + ec.message());
  return *o.blobFolder;
}

// The table's BLOB file beside a data file opened on its own, opened when
// the first BLOB value is read: a table whose BLOB fields are all NULL lists
// without one.
class TRecordBlobs {
 public:
  // Keeps a reference to the table, which must outlive it. The BLOB file is made on first use and
  // kept for every later value.
  explicit TRecordBlobs(TOpenTable& t) : t_(t) {}

  // Builds a buffer over the BLOB file for the field from 32-bit little-endian numbers in the
  // record image: one just after its first byte, two just after the first byte of the field. It
  // loads the value and returns its bytes as a string.
  std::string Read(const TFieldDescriptor& f, const std::uint8_t* image) {
    TBlobBuffer buffer(File(), f, LoadU32LE(image + 1), TBlobOpenMode::Internal);
    buffer.Load(LoadU32LE(image + f.FieldOffset() + 1),
                static_cast<std::int32_t>(LoadU32LE(image + f.FieldOffset() + 5)));
    return std::string(buffer.Value().begin(), buffer.Value().end());
  }

  // Opened once and read only, with the block size from the data file's header. For an encrypted
  // table it also gets the cipher state of the table's password. The header is checked right after
  // opening, so a damaged BLOB file throws on first use.
  TBlobFile& File() {
    if (!blobs_) {
      TDataEngine& engine = t_.session.Engine();
      blobs_ = std::make_unique<TBlobFile>(t_.hooks.get(), TFileRegistry::Of(engine));
      blobs_->SetName(engine.TableFileName(t_.folder, t_.base, engine.TableBlobExtension()));
      blobs_->SetReadOnly(true);
      blobs_->SetBlockSize(t_.file->Header().BlobBlockSize());
      blobs_->SetCipher(t_.file->Header().Encrypted() ? t_.file->TablePassword().CipherState()
                                                      : nullptr);
      blobs_->OpenBlobFile();
      blobs_->CheckHeader();
    }
    return *blobs_;
  }

 private:
  TOpenTable& t_;
  std::unique_ptr<TBlobFile> blobs_;
};

// The BLOB file's header and the length of its free chain.
void PrintBlobInfo(TOpenTable& t, std::ostream& out) {
  // A table without BLOB fields prints no BLOB section at all. A missing BLOB file is a line of
  // output, not an error.
  if (t.file->Header().BlobFieldCount() == 0) return;
  const TDataEngine& engine = t.session.Engine();
  if (!std::filesystem::exists(
          plat::ResolvePath(engine.TableFileName(t.folder, t.base, engine.TableBlobExtension())))) {
    out << "BLOB file:          missing\n";
    return;
  }
  TRecordBlobs blobs(t);
  TBlobFile& file = blobs.File();
  out << "BLOB file:\n"
      << "  Change count:     " << file.ChangeCount() << "\n"
      << "  Blocks:           " << file.BlockCount() << " of " << file.BlockSize() << " bytes\n"
      << "  First free block: " << file.FirstFreeBlock() << "\n";
  // Each block once at most: a chain that loops or leaves the file ends the
  // count, which says where. Only blocks the file holds count, whatever its
  // header claims.
  const std::uint32_t blocks = file.CheckedBlockCount();
  // Indexed by block number from 1 to blocks, hence one slot more than blocks. Slot 0 stays
  // unused, since 0 ends the chain.
  std::vector<bool> seen(blocks + std::size_t{1}, false);
  std::uint32_t length = 0;
  std::uint32_t n = file.FirstFreeBlock();
  // Stops at 0, at a number past the file's blocks, or at a block seen before. A chain 2, 5, 2 in
  // a 5-block file counts 2 blocks and ends with n = 2, printed as broken. A head of 3 in a
  // 2-block file counts 0 and names block 3.
  for (; n != 0 && n <= blocks && !seen[n]; ++length) {
    seen[n] = true;
    n = TPinnedBlock(file.GetBlock(n))->NextBlock();
  }
  out << "  Free chain:       " << length << " blocks";
  if (n != 0) out << " (broken: it leads to block " << n << ")";
  out << "\n";
}

// The writer decodes text with the code page of the table's locale and reads BLOB values through
// TRecordBlobs and the --blobs folder.
void PrintRecords(TOpenTable& t, TRecordFormat format, const std::string& blobFolder,
                  std::ostream& out) {
  TDataFile& file = *t.file;
  TRecordBlobs blobs(t);
  TBlobFiles files;
  files.folder = TBlobFolder::Open(blobFolder);
  files.read = [&](const TFieldDescriptor& f, const std::uint8_t* image) {
    return blobs.Read(f, image);
  };
  TRecordWriter writer(out, format, file.Fields(), AnsiCodePageOfLocale(file.Header().LocaleID()),
                       files);
  writer.Begin();
  std::vector<std::uint8_t> image;
  // Slots are numbered from 1 to PageSlots. ReadRecord returns false for a slot without a live
  // record, and such a slot is skipped.
  const std::uint32_t slots = file.PageSlots();
  for (std::uint32_t slot = 1; slot <= slots; ++slot) {
    if (file.ReadRecord(slot, image)) writer.Write(image.data());
  }
}

// The folder and base name of a TABLE argument.
TTableTarget TargetOf(const TVoreziCommandLine& o, TDataEngine& engine, std::ostream& err) {
  TTableTarget target;
  const std::size_t slash = o.table.find_last_of('/');
  target.folder = slash == std::string::npos ? "." : o.table.substr(0, slash);
  target.name = TDataEngine::TableNameFromFileName(
      slash == std::string::npos ? o.table : o.table.substr(slash + 1),
      engine.TableDataExtension());
  target.passwords = o.passwords;
  target.rebuildIndex = o.rebuildIndex;
  // Progress goes to a terminal only, never into a file or a pipe.
  target.showProgress = &err == &std::cerr && ::isatty(2) == 1;
  return target;
}

// Reads the whole file as bytes, with no code page conversion. A file that cannot be opened is a
// usage error (status 2).
std::string ReadSchemaFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TUsageError{"cannot read the schema file " + path};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the lines of the engine's checks on `out`. They name the table's
// indexes and fields, so they are in the table's code page.
std::function<void(const std::string&)> TableLines(const TOpenTable& t, std::ostream& out) {
  // Captures the table and the stream by reference, so the function must not outlive either. The
  // code page is looked up from the header at each message.
  return [&t, &out](const std::string& message) {
    out << AnsiToUtf8(message, AnsiCodePageOfLocale(t.file->Header().LocaleID())) << "\n";
  };
}

// The repair of a table that does not open as one: the data file's header
// and descriptors, and the free chain, with the file on its own. Only what
// it mended is written, so that a sound file keeps its change counter and
// time stamp. The records and the indexes are not checked on this path, and
// the last line says so.
int RepairFileByFile(TOpenTable& t, const TVoreziCommandLine& o, std::ostream& out) {
  // Opened writable and exclusive, for the header and descriptors only.
  OpenTable(t, o, TOpenFor::kRepair);
  const auto print = TableLines(t, out);
  int status = 0;
  // The header repair empties the free chain; a sound one is put back as it
  // was.
  const std::uint32_t chainHead = t.file->Header().FirstFreeRecord();
  // A failed check sets status 1, but the steps below still run.
  if (!t.file->VerifyDataFile(print, false)) status = 1;
  // The chain is relinked only where every slot lies where the record size
  // puts it; elsewhere the status bytes could not be told from data.
  if (!t.file->LayoutInDoubt() && t.file->LayoutExplainsFile()) {
    TDataFile::TDeletedSlots deleted = t.file->DeletedSlots();
    // Each slot that TakeLiveSlotsMarkedDeleted returns for the saved chain head is restored to
    // live and reported, setting status 1.
    for (std::uint32_t slot : TDataFile::TakeLiveSlotsMarkedDeleted(chainHead, deleted)) {
      t.file->RestoreLiveStatus(slot);
      print("Deleted flag for physical record # " + std::to_string(slot) +
            " is invalid, error fixed");
      status = 1;
    }
    // An unsound chain is rebuilt from `deleted`. A sound chain whose head the header check moved
    // is put back at chainHead without counting as a fault.
    if (!TDataFile::FreeChainIsSound(chainHead, deleted)) {
      t.file->RelinkFreeChain(deleted);
      print("Invalid free record chain, error fixed");
      status = 1;
    } else if (t.file->Header().FirstFreeRecord() != chainHead) {
      t.file->SetFreeChainHead(chainHead);
    }
  }
  // The header check marks the header and descriptors as changed whatever
  // it found: a file without faults is left as it is, and so is one whose
  // field layout is in doubt (the check changed nothing).
  if (t.file->LayoutInDoubt()) {
    t.file->Close();
    out << "The records and indexes were not checked: the field layout is in doubt\n";
    return status;
  }
  // Nothing was mended, so the file is closed without writing.
  if (status == 0) {
    t.file->Close();
    out << "The records and indexes were not checked: the files do not open as a table\n"
        << "no faults found in what was checked\n";
    return 0;
  }
  // Mended pages are flushed before the header and descriptors are written, and closing comes
  // last.
  t.file->FlushDirty(true);
  t.file->WriteHeader(true);
  t.file->WriteDescriptors();
  t.file->Close();
  out << "The records and indexes were not checked: the files do not open as a table\n";
  return status;
}

// The statements of -c, of a file or of standard input on the folder.
int RunSql(const TVoreziCommandLine& o, TVoreziRun& run) {
  // Here TABLE names the database folder. It is checked to be a directory before any statement
  // runs.
  TDataEngine& engine = run.engine;
  if (!std::filesystem::is_directory(plat::ResolvePath(o.table)))
    throw TUsageError{"there is no folder " + o.table};
  TTableTarget folder;
  folder.folder = o.table;
  folder.passwords = o.passwords;
  folder.rebuildIndex = o.rebuildIndex;
  // Only a format the user gave is passed on; otherwise the sql runner keeps its own default.
  const std::optional<TRecordFormat> format =
      o.formatGiven ? std::optional<TRecordFormat>(o.format) : std::nullopt;
  // The -c text is already windows-1252, because its option setter converted it.
  if (o.sqlText) return RunSqlText(engine, folder, *o.sqlText, format, run.out, o.memoryBudget);
  if (!o.second.empty()) {
    std::ifstream in(o.second, std::ios::binary);
    if (!in) throw TUsageError{"cannot read the file " + o.second};
    // The size is measured by seeking to the end before anything is read, so an oversized file
    // fails with status 2 without being loaded. kMaxSqlText >> 20 gives the limit in MiB for the
    // message.
    if (in.seekg(0, std::ios::end).tellg() > static_cast<std::streamoff>(kMaxSqlText)) {
      throw EInputError("the file " + o.second + " is longer than " +
                        std::to_string(kMaxSqlText >> 20) +
                        " MiB, the most that sql reads at once; give it on standard input instead");
    }
    // Back to the start for the read. The whole text is then converted from UTF-8 to windows-1252
    // at once, and a failure there is a usage error.
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    return RunSqlText(engine, folder, Ansi(text.str(), "the statements"), format, run.out,
                      o.memoryBudget);
  }
  // With neither -c nor FILE, statements come from the process's standard input, not from any
  // stream of the caller.
  return RunSqlStream(engine, folder, std::cin, format, run.out, run.err, o.memoryBudget);
}

int RunBackupCommand(const TVoreziCommandLine& o, TVoreziRun& run) {
  // Here TABLE is the source folder and the second argument the backup file. The passwords are
  // passed on as given.
  return RunBackup(run.engine, o.table, o.second, o.compression, run.target.showProgress, run.out,
                   run.err, o.passwords);
}

int RunBackupInfoCommand(const TVoreziCommandLine& o, TVoreziRun& run) {
  return RunBackupInfo(run.engine, o.table, run.out, run.err);
}

int RunRestoreCommand(const TVoreziCommandLine& o, TVoreziRun& run) {
  // Here TABLE is the backup file and the second argument the target folder.
  return RunRestore(run.engine, o.table, o.second, run.target.showProgress, run.out, run.err,
                    o.replace);
}

int RunCreate(const TVoreziCommandLine& o, TVoreziRun& run) {
  // A new table's folder must be there: without it the folder would only
  // seem read-only to the engine.
  if (!std::filesystem::is_directory(plat::ResolvePath(run.target.folder)))
    throw TUsageError{"there is no folder " + run.target.folder};
  return CreateTableFromSchema(run.engine, run.target, ReadSchemaFile(*o.schemaFile), run.out);
}

int RunInfo(const TVoreziCommandLine& o, TVoreziRun& run) {
  // info --schema goes to PrintTableSchema without this file's own open. Otherwise the header-only
  // open works on a damaged field layout too.
  if (o.printSchema) return PrintTableSchema(run.engine, run.target, o.withPassword, run.out);
  TOpenTable t(run.engine);
  OpenTable(t, o, TOpenFor::kHeader);
  PrintInfo(t, run.out);
  PrintBlobInfo(t, run.out);
  PrintIndexList(*t.file, t.path, t.hooks.get(), run.out);
  t.file->Close();
  return 0;
}

int RunEmpty(const TVoreziCommandLine&, TVoreziRun& run) {
  return EmptyTable(run.engine, run.target, run.out);
}

int RunRename(const TVoreziCommandLine& o, TVoreziRun& run) {
  // The new name passes through TableNameFromFileName with the engine's data extension, as TABLE
  // does.
  return RenameTable(run.engine, run.target,
                     TDataEngine::TableNameFromFileName(o.second, run.engine.TableDataExtension()),
                     run.out);
}

int RunDelete(const TVoreziCommandLine&, TVoreziRun& run) {
  return DeleteTable(run.engine, run.target, run.out);
}

int RunRekey(const TVoreziCommandLine& o, TVoreziRun& run) {
  // Receives an empty string only with --plain. CheckNewPassword refuses a new password together
  // with --plain, and RunVoreziTool leaves newPassword unset only when --plain was given.
  return ChangeTablePassword(run.engine, run.target, o.newPassword.value_or(""), run.out);
}

// The records that dump and count look at.
TIndexView ViewOf(const TVoreziCommandLine& o) {
  // Takes the index name, range and filter as given. The filter option bits start at 0, each flag
  // adds one, and the row's needs rules let both flags come only with --filter.
  TIndexView view{o.keys.indexName, o.range, o.filter, 0};
  if (o.caseInsensitive) view.filterOptions |= kFilterCaseInsensitive;
  if (o.noPartial) view.filterOptions |= kFilterNoPartialCompare;
  return view;
}

int RunDump(const TVoreziCommandLine& o, TVoreziRun& run) {
  // The --blobs folder is made before DumpRecords runs, even if no record turns out to have a
  // BLOB.
  return DumpRecords(run.engine, run.target, ViewOf(o), o.format, run.out, MadeBlobFolder(o));
}

int RunCount(const TVoreziCommandLine& o, TVoreziRun& run) {
  return CountRecords(run.engine, run.target, ViewOf(o), run.out);
}

int RunFind(const TVoreziCommandLine& o, TVoreziRun& run) {
  // rest holds the key values that TakeKeyValues copied, in the order given.
  return FindRecord(run.engine, run.target, o.keys.indexName, o.rest, o.format, run.out,
                    MadeBlobFolder(o));
}

int RunImport(const TVoreziCommandLine& o, TVoreziRun& run) {
  // Opened here in binary mode, so a missing file is a usage error (status 2) before the table is
  // touched.
  std::ifstream in(o.second, std::ios::binary);
  if (!in) throw TUsageError{"cannot read the file " + o.second};
  return ImportRecords(run.engine, run.target, in, o.format, run.out, run.err,
                       o.blobFolder.value_or(""));
}

int RunAddIndex(const TVoreziCommandLine& o, TVoreziRun& run) {
  // The second argument is the index name, and rest is the field list that TakeKeyFields split.
  const TNewIndex index{o.second,          o.rest, o.descending, o.unique, o.caseInsensitive,
                        o.deleteViolations};
  return AddTableIndex(run.engine, run.target, index, run.out, run.err);
}

int RunDropIndex(const TVoreziCommandLine& o, TVoreziRun& run) {
  return DropTableIndex(run.engine, run.target, o.second, run.out);
}

int RunRecords(const TVoreziCommandLine& o, TVoreziRun& run) {
  TOpenTable t(run.engine);
  // kRecords requires a sound field layout, or the open throws.
  OpenTable(t, o, TOpenFor::kRecords);
  PrintRecords(t, o.format, MadeBlobFolder(o), run.out);
  t.file->Close();
  return 0;
}

int RunKeys(const TVoreziCommandLine& o, TVoreziRun& run) {
  TOpenTable t(run.engine);
  OpenTable(t, o, TOpenFor::kHeader);
  // The index is named in the table's code page.
  TKeysRequest keys = o.keys;
  // The index name can only be converted once the header is read, because the table's locale
  // decides the code page.
  keys.indexName = TableText(keys.indexName, AnsiCodePageOfLocale(t.file->Header().LocaleID()),
                             "the index name");
  const bool clean =
      PrintIndexKeys(*t.file, t.path, t.hooks.get(), keys, run.out, TableLines(t, run.err));
  t.file->Close();
  return clean ? 0 : 1;
}

// The whole table's check where the files open as a table; the file by file
// check where they do not (see CheckTable).
int RunVerify(const TVoreziCommandLine& o, TVoreziRun& run) {
  // CheckTable gives no value when the files do not open as a table. In that case the data and
  // index files are checked on their own below.
  if (std::optional<int> status = CheckTable(run.engine, run.target, false, run.out, run.err)) {
    if (*status == 0) run.out << "no faults found\n";
    return *status;
  }
  TOpenTable t(run.engine);
  OpenTable(t, o, TOpenFor::kHeader);
  const auto print = TableLines(t, run.out);
  int status = 0;
  // Both checks run even when the first one fails, so every fault is printed.
  if (!t.file->VerifyDataFile(print, true)) status = 1;
  if (!VerifyIndexFile(*t.file, t.path, t.hooks.get(), print)) status = 1;
  run.out << "The record identifiers, checksums and counters were not checked: the files do not "
             "open as a table\n";
  if (status == 0) run.out << "no faults found in what was checked\n";
  t.file->Close();
  return status;
}

// Verify's check, mending what it finds, after the table's files are kept
// under their backup extensions.
int RunRepair(const TVoreziCommandLine& o, TVoreziRun& run) {
  std::vector<std::string> backups;
  {
    TOpenTable t(run.engine);
    OpenTable(t, o, TOpenFor::kHeader);
    backups = KeepBackups(t);
    t.file->Close();
  }
  // The kept files are named before the check prints anything.
  for (const std::string& backup : backups)
    run.out << MessageToUtf8("Kept the file as it was: " + backup) << "\n";
  if (std::optional<int> status = CheckTable(run.engine, run.target, true, run.out, run.err)) {
    if (*status == 0) run.out << "no faults found\n";
    return *status;
  }
  // A fresh TOpenTable, because the first one went with its scope.
  TOpenTable t(run.engine);
  return RepairFileByFile(t, o, run.out);
}

// What the system says of the table's data file when a command on a table
// failed, for the line after the engine's own message: the path and the
// system's reason, and a folder named where a table was wanted. Empty when
// the file is there and readable, or the command makes its table.
std::string TableFileCause(const TVoreziCommandLine& o, const TDataEngine& engine,
                           bool fileMissing) {
  // Commands whose row has existingTable false, those that make their table or take a folder or
  // backup file, get no cause.
  if (!o.command->action.existingTable) return {};
  const std::size_t slash = o.table.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : o.table.substr(0, slash);
  const std::string base = slash == std::string::npos ? o.table : o.table.substr(slash + 1);
  const std::string path = engine.TableFileName(folder, base, engine.TableDataExtension());
  struct stat st {};
  const std::string resolved = plat::ResolvePath(path);
  // errno is saved before the second stat can change it. A TABLE that is itself a folder gets its
  // own message instead of the data file's error.
  if (::stat(resolved.c_str(), &st) != 0) {
    const int error = errno;
    struct stat given {};
    if (::stat(plat::ResolvePath(o.table).c_str(), &given) == 0 && S_ISDIR(given.st_mode)) {
      return "vorezi: " + o.table + " is a folder, not a table";
    }
    return "vorezi: " + path + ": " + std::strerror(error);
  }
  if (S_ISDIR(st.st_mode)) return "vorezi: " + path + " is a folder, not a table's data file";
  // An unreadable data file gets the system's reason from access.
  if (::access(resolved.c_str(), R_OK) != 0) return "vorezi: " + path + ": " + std::strerror(errno);
  const std::string index = engine.TableFileName(folder, base, engine.TableIndexExtension());
  // The advice on a lost index file appears only when the engine reported VOREZI_OSENOENT,
  // --rebuild-index was not given, and the index file is really missing.
  if (fileMissing && !o.rebuildIndex && ::stat(plat::ResolvePath(index).c_str(), &st) != 0 &&
      errno == ENOENT) {
    return "vorezi: the index file " + index + " is missing: " + kLostIndexFileAdvice;
  }
  return {};
}

// Returns false for any exception that is not an EVOREZIEngineError; otherwise the engine's code
// decides.
bool IsEngineError(const std::exception& e, std::uint16_t code) {
  const auto* engineError = dynamic_cast<const EVOREZIEngineError*>(&e);
  return engineError != nullptr && engineError->ErrorCode() == code;
}

bool IsPasswordRefusal(const std::exception& e) {
  return IsEngineError(e, VOREZI_NOTSUFFTABLERIGHTS);
}

int Run(const TVoreziCommandLine& o, std::ostream& out, std::ostream& err, TDataEngine& engine) {
  // The engine is configured on every call, so a repeat after a password prompt starts from the
  // same settings. o.command is set here, because --help and --version never reach this point.
  ConfigureEngine(o, engine);
  TVoreziRun run{out, err, engine, TargetOf(o, engine, err)};
  return o.command->action.run(o, run);
}

// A password of the command line, a password file or the environment.
void AddPassword(TVoreziCommandLine& o, const std::string& utf8, const char* what) {
  // Converted to windows-1252. When that fails, the usage error names the source through `what`.
  o.passwords.push_back(Ansi(utf8, what));
}

// find: the key values after TABLE.
void TakeKeyValues(TVoreziCommandLine& o) {
  // Takes every argument after TABLE; the row's least of 2 guarantees at least one. "find t
  // --index Name Ann Lee" gives rest {"Ann", "Lee"}.
  o.rest.assign(o.arguments.begin() + 1, o.arguments.end());
}

// add-index: the key fields, the third argument.
void TakeKeyFields(TVoreziCommandLine& o) { o.rest = NameList(o.arguments[2], "the field list"); }

// rekey: a new password or none, and VOREZI_NEW_PASSWORD when the command
// line gives neither.
void CheckNewPassword(TVoreziCommandLine& o) {
  // A new password from a file or an option together with --plain is a usage error.
  if (o.newPassword && o.plain)
    throw TUsageError{"rekey takes a new password or --plain, not both"};
  if (!o.newPassword && !o.plain) {
    // The environment is read only when the command line gives neither a new password nor --plain,
    // and an empty variable counts as unset. If this still leaves none, RunVoreziTool asks on the
    // terminal.
    if (const char* password = std::getenv("VOREZI_NEW_PASSWORD");
        password != nullptr && *password != '\0') {
      o.newPassword = Ansi(password, "VOREZI_NEW_PASSWORD");
    }
  }
}

// sql: the statements of -c or of a file, not both.
void CheckStatementSource(TVoreziCommandLine& o) {
  // A second positional argument is FILE, so together with -c the statements would have two
  // sources.
  if (o.arguments.size() == 2 && o.sqlText)
    throw TUsageError{"sql takes -c TEXT or a FILE, not both"};
}

}  // namespace

// Built once, on the first call. Each row gives the spelling, a value placeholder (empty for a
// flag), the help text and the setter that stores the option's values into the command line. Some
// rows also give a scope, and one gives an alias.
const std::vector<TVoreziOption>& VoreziOptions() {
  using enum TOptionScope;
  using TValues = std::vector<std::string>;
  static const std::vector<TVoreziOption> options = {
      {"--password-file", "F",
       "table passwords, one a line (tried in order, before\n"
       "VOREZI_PASSWORD and the site's)",
       [](TVoreziCommandLine& o, const TValues& v) {
         // Each non-empty line becomes a password, in the file's order, converted like --password.
         for (const std::string& line : PasswordFileLines(v[0])) AddPassword(o, line, "a password");
       },
       kEveryCommand},
      {"--password", "P",
       "a table password (repeatable, tried in order); other users\n"
       "of the machine can see it while vorezi runs, and the\n"
       "shell's history keeps it: prefer --password-file",
       [](TVoreziCommandLine& o, const TValues& v) { AddPassword(o, v[0], "the password"); },
       kEveryCommand},
      {"--password-hex", "H", "a password given as hexadecimal bytes (seen as --password)",
       [](TVoreziCommandLine& o, const TValues& v) {
         // Taken as raw bytes with no windows-1252 conversion, so any bytes can be given.
         o.passwords.push_back(Hex(v[0], "the password"));
       },
       kEveryCommand},
      {"--new-password-file", "F", "rekey: the new password, the file's one line",
       [](TVoreziCommandLine& o, const TValues& v) {
         // Exactly one non-empty line is required. Empty lines do not count, so a final blank line
         // is allowed.
         const std::vector<std::string> lines = PasswordFileLines(v[0]);
         if (lines.size() != 1) {
           throw TUsageError{"the new password file " + v[0] + " holds " +
                             std::to_string(lines.size()) + " passwords; it must hold one"};
         }
         o.newPassword = Ansi(lines.front(), "the new password");
       }},
      {"--new-password", "P",
       "rekey: the new password; seen by other users and kept in\n"
       "the shell's history as --password is: prefer the file",
       [](TVoreziCommandLine& o, const TValues& v) {
         o.newPassword = Ansi(v[0], "the new password");
       }},
      {"--plain", "", "rekey: the table is written without encryption",
       [](TVoreziCommandLine& o, const TValues&) { o.plain = true; }},
      {"--signature", "S", "the engine signature (default: the engine's own)",
       [](TVoreziCommandLine& o, const TValues& v) { o.signature = Ansi(v[0], "the signature"); },
       kEveryCommand},
      {"--signature-hex", "H", "the signature as hexadecimal bytes",
       [](TVoreziCommandLine& o, const TValues& v) { o.signature = Hex(v[0], "the signature"); },
       kEveryCommand},
      {"--extensions", "D,I,B", "the data, index and BLOB file extensions",
       [](TVoreziCommandLine& o, const TValues& v) {
         // Each part is converted to windows-1252, and the count must be three: "dat,idx" fails.
         std::vector<std::string> parts;
         std::stringstream list(v[0]);
         for (std::string part; std::getline(list, part, ',');)
           parts.push_back(Ansi(part, "an extension"));
         if (parts.size() != 3)
           throw TUsageError{"--extensions takes three extensions: data,index,blob"};
         o.extensions = parts;
       },
       kEveryCommand},
      {"--site", "",
       "the site's extensions and signature, and the table\n"
       "passwords stored in its site file",
       [](TVoreziCommandLine& o, const TValues&) { o.site = true; }, kEveryCommand},
      {"--format", "json|csv",
       "records, dump and find output, import input (default json);\n"
       "in CSV an empty field is NULL and \"\" an empty text; sql\n"
       "results (default: aligned text)",
       [](TVoreziCommandLine& o, const TValues& v) {
         // Marked as given before the value is checked; a wrong value throws anyway.
         o.formatGiven = true;
         if (v[0] == "json") {
           o.format = TRecordFormat::Json;
         } else if (v[0] == "csv") {
           o.format = TRecordFormat::Csv;
         } else {
           throw TUsageError{"--format is json or csv"};
         }
       },
       kIgnoredElsewhere},
      {"--index", "NAME",
       "keys, dump, count, find: the index (default: the primary\n"
       "index, which the name Primary also selects)",
       [](TVoreziCommandLine& o, const TValues& v) { o.keys.indexName = v[0]; }, kIgnoredElsewhere},
      {"--range", "FROM TO",
       "dump, count: only records whose first key field of the\n"
       "index lies from FROM to TO in the index's order, both included",
       [](TVoreziCommandLine& o, const TValues& v) { o.range = std::make_pair(v[0], v[1]); }},
      {"--filter", "EXPR", "dump, count: only records the filter expression accepts",
       [](TVoreziCommandLine& o, const TValues& v) { o.filter = v[0]; }},
      {"--no-partial", "", "dump, count: a trailing * in a filter's string is no prefix",
       [](TVoreziCommandLine& o, const TValues&) { o.noPartial = true; }},
      {"--blobs", "FOLDER",
       "records, dump, find: each BLOB value goes to a file in\n"
       "FOLDER (made when missing) named RECORDID-FIELDNO-FIELD.txt\n"
       "(.bin for other BLOBs), whose path is written for it.\n"
       "Without it memos are text and other BLOBs hexadecimal",
       [](TVoreziCommandLine& o, const TValues& v) {
         // An empty folder is refused. --blobs-from below writes the same field, so the later of
         // the two wins.
         if (v[0].empty()) throw TUsageError{"--blobs needs a folder"};
         o.blobFolder = v[0];
       }},
      {"--blobs-from", "FOLDER",
       "import: BLOB values are such paths of files in FOLDER\n"
       "(regular files of at most 256 MiB; --blobs too)",
       [](TVoreziCommandLine& o, const TValues& v) {
         if (v[0].empty()) throw TUsageError{"--blobs-from needs a folder"};
         o.blobFolder = v[0];
       }},
      {"--unique", "", "add-index: no two records may have the same key",
       [](TVoreziCommandLine& o, const TValues&) { o.unique = true; }},
      {"--case-insensitive", "",
       "add-index: strings compare without regard to case; dump,\n"
       "count: the filter's string comparisons do so",
       [](TVoreziCommandLine& o, const TValues&) { o.caseInsensitive = true; }},
      {"--descending", "F,...", "add-index: the key fields that sort descending",
       [](TVoreziCommandLine& o, const TValues& v) {
         o.descending = NameList(v[0], "--descending");
       }},
      {"--delete-violations", "",
       "add-index --unique: delete the records whose key is taken\n"
       "by an earlier record instead of refusing the index",
       [](TVoreziCommandLine& o, const TValues&) { o.deleteViolations = true; }},
      {"--all", "", "keys: every index, each headed by its name",
       [](TVoreziCommandLine& o, const TValues&) { o.keys.all = true; }, kIgnoredElsewhere},
      // A flag of info (see its row), a file for create.
      {"--schema", "FILE",
       "create: the table's JSON schema; info --schema prints it\n"
       "(without the table's password unless --with-password)",
       [](TVoreziCommandLine& o, const TValues& v) {
         // The values are empty when the command takes --schema as a flag (OptionsOf clears its
         // placeholder for info), which selects printing. create takes it with a FILE.
         if (v.empty()) {
           o.printSchema = true;
         } else {
           o.schemaFile = v[0];
         }
       },
       kIgnoredElsewhere},
      {"--with-password", "", "",
       [](TVoreziCommandLine& o, const TValues&) { o.withPassword = true; }},
      {"--rebuild-index", "",
       "when the table's index file is missing, make a new one\n"
       "with the primary index only (its other indexes are lost:\n"
       "add them again with add-index); without it such a table\n"
       "is refused",
       [](TVoreziCommandLine& o, const TValues&) { o.rebuildIndex = true; }, kEveryCommand},
      {"--compression", "N", "backup: zlib level 0 (none) to 9 (default 0)",
       [](TVoreziCommandLine& o, const TValues& v) {
         // Exactly one digit: "10" and "" are both refused.
         if (v[0].size() != 1 || v[0][0] < '0' || v[0][0] > '9')
           throw TUsageError{"--compression is a level from 0 to 9"};
         o.compression = v[0][0] - '0';
       },
       kIgnoredElsewhere},
      {"--replace", "",
       "restore: replace the folder's tables of the backup's\n"
       "names (without it such a table stops the restore)",
       [](TVoreziCommandLine& o, const TValues&) { o.replace = true; }},
      {"-c", "TEXT", "sql: the statements to run",
       [](TVoreziCommandLine& o, const TValues& v) { o.sqlText = Ansi(v[0], "the statements"); }},
      {"--memory-limit", "MIB",
       "sql: the most memory a statement holds (default 256);\n"
       "larger results and sorts go to the user's temporary\n"
       "place on disk, and a statement that needs more for\n"
       "DISTINCT, GROUP BY, IN or the rows a change checks\n"
       "before it writes fails and says so",
       [](TVoreziCommandLine& o, const TValues& v) {
         std::size_t value = 0;
         const std::string& mib = v[0];
         // The whole text must be a decimal number from 1 to 1048576 (1 << 20); from_chars accepts
         // no sign and no leading space.
         const auto [end, fault] = std::from_chars(mib.data(), mib.data() + mib.size(), value);
         if (fault != std::errc() || end != mib.data() + mib.size() || value < 1 ||
             value > (std::size_t{1} << 20)) {
           throw TUsageError{"--memory-limit is a number of MiB from 1 to 1048576"};
         }
         // Converts MiB to bytes: 256 becomes 268435456.
         o.memoryBudget = value << 20;
       }},
      {"--help", "", "this text", [](TVoreziCommandLine& o, const TValues&) { o.help = true; },
       kEveryCommand, "-h"},
      {"--version", "", "the program's name and version",
       [](TVoreziCommandLine& o, const TValues&) { o.version = true; }, kEveryCommand},
  };
  return options;
}

// Built once. Each row gives the name, the help, the argument synopsis, the least and most
// positional arguments, and the options it lists and requires. Its action gives the run function,
// the message for a wrong argument count, option pairs where the first needs the second, options
// read as flags, and switches such as existingTable, runsOnce, asksNewPassword and the check hook.
const std::vector<TVoreziCommand>& VoreziCommands() {
  // Means no upper bound, for find's key values.
  constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
  static const std::vector<TVoreziCommand> commands = {
      {.name = "info",
       .help = "the data file's header and field descriptors (--schema: the table's\n"
               "schema as JSON, which create takes)",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .options = {"--schema", "--with-password"},
       .action = {.run = RunInfo,
                  .needs = {{"--with-password", "--schema"}},
                  .flags = {"--schema"}}},
      {.name = "verify",
       .help = "check the headers, every record, the counters and every index tree",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .action = {.run = RunVerify}},
      {.name = "repair",
       .help = "check and fix headers, records and counters, rebuild the free chain\n"
               "(the files are kept first with their backup extensions)",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .action = {.run = RunRepair}},
      {.name = "records",
       .help = "every live record in physical order",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .options = {"--format", "--blobs"},
       .action = {.run = RunRecords}},
      {.name = "keys",
       .help = "the entries of an index in key order: hexadecimal key, record number",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .options = {"--index", "--all"},
       .action = {.run = RunKeys}},
      {.name = "dump",
       .help = "the records in the order of an index (--index, --range)",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .options = {"--index", "--range", "--filter", "--no-partial", "--case-insensitive",
                   "--format", "--blobs"},
       .action = {.run = RunDump,
                  .needs = {{"--no-partial", "--filter"}, {"--case-insensitive", "--filter"}}}},
      {.name = "count",
       .help = "the number of records of an index's view (--index, --range)",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .options = {"--index", "--range", "--filter", "--no-partial", "--case-insensitive"},
       .action = {.run = RunCount,
                  .needs = {{"--no-partial", "--filter"}, {"--case-insensitive", "--filter"}}}},
      {.name = "find",
       .help = "search an index for the values of its leading key fields; prints\n"
               "\"found\" or \"not found\" and the record the search lands on",
       .arguments = "TABLE --index NAME VALUE...",
       .least = 2,
       .most = kAny,
       .options = {"--index", "--format", "--blobs"},
       .required = {"--index"},
       .action = {.run = RunFind,
                  .argumentError = "find needs a table and at least one key value",
                  .check = TakeKeyValues}},
      {.name = "import",
       .help = "insert the records of a file that dump wrote (or one like it) in one\n"
               "transaction: a row that fails undoes the whole import",
       .arguments = "TABLE FILE",
       .least = 2,
       .most = 2,
       .options = {"--format", "--blobs", "--blobs-from"},
       .action = {.run = RunImport,
                  .argumentError = "import needs a table and the file to import"}},
      {.name = "add-index",
       .help = "add a secondary index over the named fields and build it",
       .arguments = "TABLE NAME FIELD[,FIELD...]",
       .least = 3,
       .most = 3,
       .options = {"--unique", "--case-insensitive", "--descending", "--delete-violations"},
       .action = {.run = RunAddIndex,
                  .argumentError = "add-index needs a table, the index name and its fields",
                  .needs = {{"--delete-violations", "--unique"}},
                  .check = TakeKeyFields}},
      {.name = "drop-index",
       .help = "remove a secondary index",
       .arguments = "TABLE NAME",
       .least = 2,
       .most = 2,
       .action = {.run = RunDropIndex,
                  .argumentError = "drop-index needs a table and the index name"}},
      {.name = "create",
       .help = "make a new empty table from a JSON schema (--schema FILE)",
       .arguments = "TABLE --schema FILE",
       .least = 1,
       .most = 1,
       .options = {"--schema"},
       .required = {"--schema"},
       .action = {.run = RunCreate, .existingTable = false}},
      {.name = "empty",
       .help = "remove every record (the structure stays)",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .action = {.run = RunEmpty}},
      {.name = "rename",
       .help = "give the table's files a new name",
       .arguments = "TABLE NEWNAME",
       .least = 2,
       .most = 2,
       .action = {.run = RunRename, .argumentError = "rename needs a table and its new name"}},
      {.name = "delete",
       .help = "delete the table's files",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .action = {.run = RunDelete}},
      {.name = "rekey",
       .help = "change the password the table is enciphered with: its files are\n"
               "written anew beside it with the new password (--new-password-file,\n"
               "VOREZI_NEW_PASSWORD or a prompt; --plain for none), verified, and\n"
               "only then put in its place; the old password comes as for every\n"
               "command. A table open in another program or session is refused\n"
               "and left as it was",
       .arguments = "TABLE",
       .least = 1,
       .most = 1,
       .options = {"--new-password-file", "--new-password", "--plain"},
       .action = {.run = RunRekey, .asksNewPassword = true, .check = CheckNewPassword}},
      {.name = "backup",
       .help = "copy every table of a folder into one backup file (an existing FILE\n"
               "is replaced only by a whole new backup)",
       .arguments = "FOLDER FILE",
       .least = 2,
       .most = 2,
       .options = {"--compression"},
       .action = {.run = RunBackupCommand,
                  .argumentError = "backup needs a folder and a backup file",
                  .existingTable = false}},
      {.name = "backup-info",
       .help = "what a backup file holds",
       .arguments = "FILE",
       .least = 1,
       .most = 1,
       .action = {.run = RunBackupInfoCommand, .existingTable = false}},
      {.name = "restore",
       .help = "the tables of a backup file into a folder (made when missing)",
       .arguments = "FILE FOLDER",
       .least = 2,
       .most = 2,
       .options = {"--replace"},
       .action = {.run = RunRestoreCommand,
                  .argumentError = "restore needs a backup file and a folder",
                  .existingTable = false}},
      {.name = "sql",
       .help = "run statements of the query language on the folder's tables: the\n"
               "text of -c, of FILE or, with neither, of standard input, each run\n"
               "once a line ends it with ;",
       .arguments = "DATABASE_FOLDER [-c TEXT | FILE]",
       .least = 1,
       .most = 2,
       .options = {"-c", "--memory-limit", "--format"},
       .action = {.run = RunSql,
                  .argumentError = "sql needs a database folder",
                  .existingTable = false,
                  .runsOnce = true,
                  .check = CheckStatementSource}},
  };
  return commands;
}

namespace {

// The columns where the help's texts start: the commands', the options'.
constexpr std::size_t kCommandTextColumn = 12;
constexpr std::size_t kOptionTextColumn = 23;

// The usage text of --help: a synopsis line for each command whose
// arguments are not a single TABLE, the commands, the options, and what
// holds for all of them.
std::string Usage() {
  // Adds a line for each command whose arguments are not just TABLE, such as find and backup.
  // Options without help text, like --with-password, are left out of the options list below.
  std::string usage = "usage: vorezi COMMAND [options] TABLE\n";
  for (const TVoreziCommand& c : VoreziCommands()) {
    if (c.arguments != "TABLE")
      usage +=
          "       vorezi " + std::string(c.name) + " [options] " + std::string(c.arguments) + "\n";
  }
  usage += "commands:\n";
  for (const TVoreziCommand& c : VoreziCommands())
    usage += HelpEntry(c.name, c.help, kCommandTextColumn, TLabelOverflow::kTwoSpaces);
  usage += "options:\n";
  for (const TVoreziOption& o : VoreziOptions()) {
    if (o.help.empty()) continue;
    // An alias comes first: "-h, --help".
    std::string label = o.alias.empty() ? "" : std::string(o.alias) + ", ";
    label += o.spelling;
    if (!o.value.empty()) label += " " + std::string(o.value);
    usage += HelpEntry(label, o.help, kOptionTextColumn, TLabelOverflow::kTwoSpaces);
  }
  return usage +
         "TABLE is the data file's path, with or without its extension, for every command.\n"
         "Passwords also come from the environment variable VOREZI_PASSWORD (one password)\n"
         "and, when no password fits and standard input is a terminal, from a prompt.\n"
         "rekey's new password also comes from VOREZI_NEW_PASSWORD, else from a prompt\n"
         "on a terminal (asked twice).\n"
         "Values (find, --range, import) take the text forms dump writes.\n"
         "exit status: 0 done, 1 faults found (verify, repair, or a damaged index met by keys)\n"
         "or a row import refused (nothing was imported),\n"
         "2 usage error or a bad schema, 3 an engine or system error: the table could not be\n"
         "read, made or changed, or the output could not be written (the error is printed).\n";
}

// Options that a command refuses together, named in one message.
const std::vector<std::vector<std::string_view>>& RefusedTogether() {
  // An option of a group is refused with its whole group named, pointing at the commands that take
  // all of it.
  static const std::vector<std::vector<std::string_view>> groups = {
      {"--filter", "--no-partial"},
      {"--unique", "--case-insensitive", "--delete-violations"},
      {"--new-password", "--new-password-file", "--plain"},
  };
  return groups;
}

// Why a command that does not list the option refuses it: the options of
// its group, and the commands that take all of them.
std::string NotAnOptionOf(std::string_view spelling) {
  // Starts with the one option and replaces it with its whole group when it belongs to one.
  // --plain on info names the rekey group and finds rekey, the only command listing all three.
  std::vector<std::string_view> group = {spelling};
  for (const std::vector<std::string_view>& together : RefusedTogether()) {
    if (std::find(together.begin(), together.end(), spelling) != together.end()) group = together;
  }
  std::vector<std::string_view> takers;
  for (const TVoreziCommand& c : VoreziCommands()) {
    if (std::all_of(group.begin(), group.end(),
                    [&](std::string_view option) { return ListsOption(c, option); }))
      takers.push_back(c.name);
  }
  return ListText(group) + (group.size() == 1 ? " is an option of " : " are options of ") +
         ListText(takers);
}

// The rules of the table for a command: the number of its arguments, the
// options it takes, those it cannot do without and those that need others.
void CheckAgainstTable(const TVoreziCommand& c, const TVoreziCommandLine& o,
                       const TGivenOptions& given) {
  // Checks in this order: the argument count, an option the command does not list, a required
  // option that is missing, then each needs pair. find without --index gives "find needs --index
  // NAME".
  if (!TakesArgumentCount(c, o.arguments.size()))
    throw TUsageError{std::string(c.action.argumentError)};
  if (const std::string_view refused = RefusedOption(c, VoreziOptions(), given); !refused.empty())
    throw TUsageError{NotAnOptionOf(refused)};
  if (const std::string_view missing = MissingOption(c, given); !missing.empty()) {
    throw TUsageError{std::string(c.name) + " needs " + std::string(missing) + " " +
                      std::string(FindOption(VoreziOptions(), missing)->value)};
  }
  // dump --no-partial without --filter fails with "--no-partial needs --filter".
  for (const auto& [option, needed] : c.action.needs) {
    if (IsGiven(given, option) && !IsGiven(given, needed))
      throw TUsageError{std::string(option) + " needs " + std::string(needed)};
  }
}

// The options as the command takes them: those it takes as a flag lose
// their value.
std::vector<TVoreziOption> OptionsOf(const TVoreziCommand* c) {
  // Works on a copy of the table. A command's flags lose their value placeholder, so info --schema
  // reads no FILE, and a null command keeps every option as listed.
  std::vector<TVoreziOption> options = VoreziOptions();
  if (c == nullptr) return options;
  for (std::string_view flag : c->action.flags) {
    for (TVoreziOption& option : options) {
      if (option.spelling == flag) option.value = {};
    }
  }
  return options;
}

TVoreziCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  // The command is the first argument that is no option spelt with "--",
  // so that options that depend on it are read as it takes them.
  const auto first = std::find_if(args.begin(), args.end(),
                                  [](const std::string& a) { return a.rfind("--", 0) != 0; });
  const std::vector<TVoreziOption> options =
      OptionsOf(first == args.end() ? nullptr : FindCommand(VoreziCommands(), *first));
  TVoreziCommandLine o;
  const TReadCommandLine read = ReadCommandLine(args, options, TDashWord::kPositional, o);
  const std::vector<std::string>& words = read.words;
  // --help and --version end parsing before a command is needed, whatever else was given.
  if (o.help || o.version) return o;
  if (words.empty()) throw TUsageError{"a command is needed"};
  // The word help does the same as --help.
  if (words.front() == "help") {
    o.help = true;
    return o;
  }
  o.command = FindCommand(VoreziCommands(), words.front());
  if (o.command == nullptr) throw TUsageError{"unknown command " + words.front()};
  // Takes everything after the command's name. Every row needs at least one argument, and
  // CheckAgainstTable enforces that before front() is read.
  o.arguments.assign(words.begin() + 1, words.end());
  CheckAgainstTable(*o.command, o, read.given);
  o.table = o.arguments.front();
  if (o.arguments.size() > 1) o.second = o.arguments[1];
  // The row's check hook runs after the rules, so it can rely on the argument count.
  if (o.command->action.check != nullptr) o.command->action.check(o);
  // Added after every password from the command line; an empty variable counts as unset.
  if (const char* password = std::getenv("VOREZI_PASSWORD");
      password != nullptr && *password != '\0') {
    AddPassword(o, password, "VOREZI_PASSWORD");
  }
  return o;
}

// Runs a parsed command, turning its errors into their exit status. When no
// password fits and standard input is a terminal, the password is asked for
// and the command run again; a table refused for its password was not
// changed. The statements of sql are not run twice: earlier ones may have
// changed other tables.
int RunCommand(TVoreziCommandLine options, std::ostream& out, std::ostream& err,
               TDataEngine& engine, const TPasswordPrompt& prompt) {
  // Makes at most two passes. `asked` becomes true on the repeat, so a second refusal is reported
  // instead of asked again.
  for (bool asked = false;; asked = true) {
    try {
      return Run(options, out, err, engine);
    } catch (const TUsageError& e) {
      err << "vorezi: " << e.message << "\n" << kSeeHelp;
      return 2;
    } catch (const ESchemaError& e) {
      err << "vorezi: the schema: " << e.what() << "\n";
      return 2;
    } catch (const EInputError& e) {
      err << "vorezi: " << e.what() << "\n";
      return 2;
    } catch (const std::exception& e) {
      // A repeat needs a password refusal, a first attempt, a command that may run twice, and a
      // prompt. A declined prompt, or an answer without windows-1252 bytes, falls through to the
      // report.
      if (IsPasswordRefusal(e) && !asked && !options.command->action.runsOnce && prompt) {
        if (std::optional<std::string> password = prompt("Password: ")) {
          if (std::optional<std::string> bytes = Utf8ToWindows1252(*password)) {
            // Added after every password already tried, and the loop runs the whole command again.
            options.passwords.push_back(*bytes);
            continue;
          }
        }
      }
      err << MessageToUtf8(e.what()) << "\n";
      // When two given passwords both fail, the note says "(2 passwords tried)"; when none was
      // given, it says how to give one.
      if (IsPasswordRefusal(e)) {
        // The engine's text is the same for both; the tool knows which it was.
        err << (options.passwords.empty()
                    ? std::string("vorezi: the table is encrypted and no password was given "
                                  "(--password-file, VOREZI_PASSWORD or --password)")
                    : "vorezi: no password given fits the table (" +
                          std::to_string(options.passwords.size()) +
                          (options.passwords.size() == 1 ? " password tried)"
                                                         : " passwords tried)"))
            << "\n";
      } else if (const std::string cause =
                     TableFileCause(options, engine, IsEngineError(e, VOREZI_OSENOENT));
                 !cause.empty()) {
        err << cause << "\n";
      } else if (const std::string note = LockHolderNote(e); !note.empty()) {
        err << "vorezi: " << MessageToUtf8(note) << "\n";
      }
      // Every other failure gives status 3, with or without an added cause line.
      return 3;
    }
  }
}

// The new password of rekey, asked twice; nothing, and `why` says why,
// without a prompt, when the answers are empty or differ, or when the
// password cannot be written in windows-1252.
std::optional<std::string> AskNewPassword(const TPasswordPrompt& prompt, std::string& why) {
  // The default reason covers having no prompt and an empty or declined first answer; the later
  // checks replace it.
  why =
      "rekey needs the new password: --new-password-file, VOREZI_NEW_PASSWORD or a terminal to ask "
      "on (--plain writes the table without one)";
  if (!prompt) return std::nullopt;
  const std::optional<std::string> first = prompt("New password: ");
  if (!first || first->empty()) return std::nullopt;
  const std::optional<std::string> again = prompt("New password again: ");
  // A declined second prompt is reported the same as a mismatch.
  if (!again || *again != *first) {
    why = "the two entries of the new password differ";
    return std::nullopt;
  }
  // Converted only after both answers agree; a failed conversion returns nullopt with its own
  // reason.
  std::optional<std::string> bytes = Utf8ToWindows1252(*first);
  if (!bytes) why = "the new password cannot be written in windows-1252";
  return bytes;
}

}  // namespace

int RunVoreziTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  TDataEngine& engine, const TPasswordPrompt& prompt) {
  // A parse error gives status 2 before the engine is touched.
  TVoreziCommandLine options;
  try {
    options = ParseCommandLine(args);
  } catch (const TUsageError& e) {
    err << "vorezi: " << e.message << "\n" << kSeeHelp;
    return 2;
  }
  int status = 0;
  if (options.help) {
    // Help and version text also go through the output check below.
    out << Usage();
  } else if (options.version) {
    out << "vorezi " << VMK_VERSION << "\n";
  } else {
    // Runs after parsing, so the site's passwords also follow VOREZI_PASSWORD.
    if (options.site) AddSitePasswords(options, err);
    // Only rekey's row asks, and only when no new password or --plain came from the line, a file
    // or VOREZI_NEW_PASSWORD. A failure stops with status 2 before the table is opened.
    if (options.command->action.asksNewPassword && !options.newPassword && !options.plain) {
      std::string why;
      options.newPassword = AskNewPassword(prompt, why);
      if (!options.newPassword) {
        err << "vorezi: " << why << "\n" << kSeeHelp;
        return 2;
      }
    }
    status = RunCommand(options, out, err, engine, prompt);
  }
  // Output that did not reach its file is a failure, whatever the command
  // found.
  if (const std::string failure = OutputFailure(out); !failure.empty()) {
    err << "vorezi: the output could not be written: " << failure << "\n";
    // Status 3 replaces whatever status the command had, including 0 and 1.
    return 3;
  }
  return status;
}

}  // namespace vorezi::tool
