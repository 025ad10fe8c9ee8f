#include "tools/vorezi/VoreziTool.h"

#include <sys/stat.h>
#include <unistd.h>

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
#include "tools/vorezi/BackupCommands.h"
#include "tools/vorezi/CursorCommands.h"
#include "tools/vorezi/IndexCommands.h"
#include "tools/vorezi/RecordReader.h"
#include "tools/vorezi/RecordWriter.h"
#include "tools/vorezi/SqlCommand.h"
#include "tools/vorezi/TableCommands.h"
#include "tools/vorezi/TableSchema.h"
#include "tools/vorezi/ToolOutput.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

namespace {

constexpr const char* kUsage =
    "usage: vorezi COMMAND [options] TABLE\n"
    "       vorezi rename [options] TABLE NEWNAME\n"
    "       vorezi backup [options] FOLDER FILE\n"
    "       vorezi backup-info [options] FILE\n"
    "       vorezi restore [--replace] [options] FILE FOLDER\n"
    "       vorezi find [options] TABLE --index NAME VALUE...\n"
    "       vorezi import [options] TABLE FILE\n"
    "       vorezi add-index [options] TABLE NAME FIELD[,FIELD...]\n"
    "       vorezi drop-index [options] TABLE NAME\n"
    "       vorezi sql [options] DATABASE_FOLDER [-c TEXT | FILE]\n"
    "commands:\n"
    "  info      the data file's header and field descriptors (--schema: the table's\n"
    "            schema as JSON, which create takes)\n"
    "  verify    check the headers, every record, the counters and every index tree\n"
    "  repair    check and fix headers, records and counters, rebuild the free chain\n"
    "            (the files are kept first with their backup extensions)\n"
    "  records   every live record in physical order\n"
    "  keys      the entries of an index in key order: hexadecimal key, record number\n"
    "  dump      the records in the order of an index (--index, --range)\n"
    "  count     the number of records of an index's view (--index, --range)\n"
    "  find      search an index for the values of its leading key fields; prints\n"
    "            \"found\" or \"not found\" and the record the search lands on\n"
    "  import    insert the records of a file that dump wrote (or one like it) in one\n"
    "            transaction: a row that fails undoes the whole import\n"
    "  add-index add a secondary index over the named fields and build it\n"
    "  drop-index  remove a secondary index\n"
    "  create    make a new empty table from a JSON schema (--schema FILE)\n"
    "  empty     remove every record (the structure stays)\n"
    "  rename    give the table's files a new name\n"
    "  delete    delete the table's files\n"
    "  rekey     change the password the table is enciphered with: its files are\n"
    "            written anew beside it with the new password (--new-password-file,\n"
    "            VOREZI_NEW_PASSWORD or a prompt; --plain for none), verified, and\n"
    "            only then put in its place; the old password comes as for every\n"
    "            command. A table open in another program or session is refused\n"
    "            and left as it was\n"
    "  backup    copy every table of a folder into one backup file (an existing FILE\n"
    "            is replaced only by a whole new backup)\n"
    "  backup-info  what a backup file holds\n"
    "  restore   the tables of a backup file into a folder (made when missing)\n"
    "  sql       run statements of the query language on the folder's tables: the\n"
    "            text of -c, of FILE or, with neither, of standard input, each run\n"
    "            once a line ends it with ;\n"
    "options:\n"
    "  --password-file F    table passwords, one a line (tried in order, before\n"
    "                       VOREZI_PASSWORD and the site's)\n"
    "  --password P         a table password (repeatable, tried in order); other users\n"
    "                       of the machine can see it while vorezi runs, and the\n"
    "                       shell's history keeps it: prefer --password-file\n"
    "  --password-hex H     a password given as hexadecimal bytes (seen as --password)\n"
    "  --new-password-file F  rekey: the new password, the file's one line\n"
    "  --new-password P     rekey: the new password; seen by other users and kept in\n"
    "                       the shell's history as --password is: prefer the file\n"
    "  --plain              rekey: the table is written without encryption\n"
    "  --signature S        the engine signature (default: the engine's own)\n"
    "  --signature-hex H    the signature as hexadecimal bytes\n"
    "  --extensions D,I,B   the data, index and BLOB file extensions\n"
    "  --site               the site's extensions and signature, and the table\n"
    "                       passwords stored in its site file\n"
    "  --format json|csv    records, dump and find output, import input (default json);\n"
    "                       in CSV an empty field is NULL and \"\" an empty text; sql\n"
    "                       results (default: aligned text)\n"
    "  --index NAME         keys, dump, count, find: the index (default: the primary\n"
    "                       index, which the name Primary also selects)\n"
    "  --range FROM TO      dump, count: only records whose first key field of the\n"
    "                       index lies from FROM to TO in the index's order, both included\n"
    "  --filter EXPR        dump, count: only records the filter expression accepts\n"
    "  --no-partial         dump, count: a trailing * in a filter's string is no prefix\n"
    "  --blobs FOLDER       records, dump, find: each BLOB value goes to a file in\n"
    "                       FOLDER (made when missing) named RECORDID-FIELDNO-FIELD.txt\n"
    "                       (.bin for other BLOBs), whose path is written for it.\n"
    "                       Without it memos are text and other BLOBs hexadecimal\n"
    "  --blobs-from FOLDER  import: BLOB values are such paths of files in FOLDER\n"
    "                       (regular files of at most 256 MiB; --blobs too)\n"
    "  --unique             add-index: no two records may have the same key\n"
    "  --case-insensitive   add-index: strings compare without regard to case; dump,\n"
    "                       count: the filter's string comparisons do so\n"
    "  --descending F,...   add-index: the key fields that sort descending\n"
    "  --delete-violations  add-index --unique: delete the records whose key is taken\n"
    "                       by an earlier record instead of refusing the index\n"
    "  --all                keys: every index, each headed by its name\n"
    "  --schema FILE        create: the table's JSON schema; info --schema prints it\n"
    "                       (without the table's password unless --with-password)\n"
    "  --rebuild-index      when the table's index file is missing, make a new one\n"
    "                       with the primary index only (its other indexes are lost:\n"
    "                       add them again with add-index); without it such a table\n"
    "                       is refused\n"
    "  --compression N      backup: zlib level 0 (none) to 9 (default 0)\n"
    "  --replace            restore: replace the folder's tables of the backup's\n"
    "                       names (without it such a table stops the restore)\n"
    "  -c TEXT              sql: the statements to run\n"
    "  --memory-limit MIB   sql: the most memory a statement holds (default 256);\n"
    "                       larger results and sorts go to the user's temporary\n"
    "                       place on disk, and a statement that needs more for\n"
    "                       DISTINCT, GROUP BY, IN or the rows a change checks\n"
    "                       before it writes fails and says so\n"
    "  -h, --help           this text\n"
    "  --version            the program's name and version\n"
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

constexpr const char* kSeeHelp = "see vorezi --help\n";

struct TUsageError {
  std::string message;
};

struct TOptions {
  std::string command;
  std::string table;
  std::vector<std::string> passwords;
  std::optional<std::string> signature;
  std::optional<std::vector<std::string>> extensions;
  bool site = false;
  TRecordFormat format = TRecordFormat::Json;
  bool formatGiven = false;
  std::optional<std::string> sqlText;                            // sql -c
  std::size_t memoryBudget = TSqlSelectRun::kMemoryBudgetBytes;  // sql --memory-limit
  bool memoryBudgetGiven = false;
  TKeysRequest keys;
  std::string second;  // rename: the new name; backup, restore, import, the index commands: the
                       // second argument
  std::vector<std::string> rest;  // find: the key values; add-index: the key fields
  std::optional<std::pair<std::string, std::string>> range;                // dump, count
  std::optional<std::string> filter;                                       // dump, count
  bool noPartial = false;                                                  // dump, count
  bool unique = false, caseInsensitive = false, deleteViolations = false;  // add-index
  std::vector<std::string> descending;                                     // add-index
  std::optional<std::string> blobFolder;  // records, dump, find, import
  bool blobsFrom = false;                 // import: the folder came as --blobs-from
  std::optional<std::string> schemaFile;  // create
  bool printSchema = false;               // info --schema
  bool withPassword = false;              // info --schema --with-password
  bool rebuildIndex = false;              // a missing index file is made anew
  int compression = 0;
  bool replace = false;                    // restore
  std::optional<std::string> newPassword;  // rekey
  bool plain = false;                      // rekey: no new password
  bool help = false;                       // -h, --help: the usage and nothing else
  bool version = false;                    // --version
};

// Positional arguments each command takes after its name (find takes at
// least this many).
std::size_t ArgumentCount(const std::string& command) {
  if (command == "add-index") return 3;
  if (command == "find") return 2;
  return command == "rename" || command == "backup" || command == "restore" ||
                 command == "import" || command == "drop-index"
             ? 2
             : 1;
}

// The one-line complaint about a command's positional arguments.
std::string ArgumentError(const std::string& command) {
  if (command == "rename") return "rename needs a table and its new name";
  if (command == "backup") return "backup needs a folder and a backup file";
  if (command == "restore") return "restore needs a backup file and a folder";
  if (command == "import") return "import needs a table and the file to import";
  if (command == "find") return "find needs a table and at least one key value";
  if (command == "add-index") return "add-index needs a table, the index name and its fields";
  if (command == "drop-index") return "drop-index needs a table and the index name";
  return "a command and a table are needed";
}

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

std::string Ansi(const std::string& utf8, const char* what) {
  auto bytes = Utf8ToWindows1252(utf8);
  if (!bytes)
    throw TUsageError{std::string(what) + " cannot be written in windows-1252; use the -hex form"};
  return *bytes;
}

std::string Hex(const std::string& hex, const char* what) {
  auto bytes = HexToBytes(hex);
  if (!bytes) throw TUsageError{std::string(what) + " is not hexadecimal"};
  return *bytes;
}

// The lines of a password file, without their line ends; empty lines are
// passed over.
std::vector<std::string> PasswordFileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TUsageError{"cannot read the password file " + path + ": " + std::strerror(errno)};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  if (in.bad()) throw TUsageError{"cannot read the password file " + path};
  return lines;
}

// The table passwords stored in the site file, after those given: what the
// site's programs use. A site file that cannot be read leaves them out, with
// a word why.
void AddSitePasswords(TOptions& o, std::ostream& err) {
  try {
    const qel::TSiteFile site = qel::TSiteFile::Read(qel::TSiteFile::PathIn(qel::GetFormsFolder()));
    for (const std::string& password : {site.DecodedPassword1(), site.DecodedPassword2()}) {
      if (!password.empty()) o.passwords.push_back(password);
    }
  } catch (const std::exception& e) {
    err << "vorezi: the site's stored passwords are not used: " << MessageToUtf8(e.what()) << "\n";
  }
}

TOptions ParseOptions(const std::vector<std::string>& args) {
  TOptions o;
  std::vector<std::string> positional;
  // "--schema" is a flag of info and takes a file for create.
  std::string command;
  for (const std::string& a : args) {
    if (a.rfind("--", 0) != 0) {
      command = a;
      break;
    }
  }
  bool optionsEnded = false;  // after "--" every argument is positional
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsEnded || arg == "--") {
      if (optionsEnded) positional.push_back(arg);
      optionsEnded = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    auto take = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= args.size()) throw TUsageError{arg + " needs a value"};
      return args[++i];
    };
    if (arg == "--password") {
      o.passwords.push_back(Ansi(take(), "the password"));
    } else if (arg == "--password-file") {
      for (const std::string& line : PasswordFileLines(take()))
        o.passwords.push_back(Ansi(line, "a password"));
    } else if (arg == "--new-password") {
      o.newPassword = Ansi(take(), "the new password");
    } else if (arg == "--new-password-file") {
      const std::string file = take();
      const std::vector<std::string> lines = PasswordFileLines(file);
      if (lines.size() != 1) {
        throw TUsageError{"the new password file " + file + " holds " +
                          std::to_string(lines.size()) + " passwords; it must hold one"};
      }
      o.newPassword = Ansi(lines.front(), "the new password");
    } else if (arg == "--plain") {
      o.plain = true;
    } else if (arg == "--with-password") {
      o.withPassword = true;
    } else if (arg == "--rebuild-index") {
      o.rebuildIndex = true;
    } else if (arg == "--password-hex") {
      o.passwords.push_back(Hex(take(), "the password"));
    } else if (arg == "--signature") {
      o.signature = Ansi(take(), "the signature");
    } else if (arg == "--signature-hex") {
      o.signature = Hex(take(), "the signature");
    } else if (arg == "--extensions") {
      std::vector<std::string> parts;
      std::stringstream list(take());
      for (std::string part; std::getline(list, part, ',');)
        parts.push_back(Ansi(part, "an extension"));
      if (parts.size() != 3)
        throw TUsageError{"--extensions takes three extensions: data,index,blob"};
      o.extensions = parts;
    } else if (arg == "--index") {
      o.keys.indexName = Ansi(take(), "the index name");
    } else if (arg == "--range") {
      if (inlineValue || i + 2 >= args.size())
        throw TUsageError{"--range needs two values: FROM TO"};
      o.range = std::make_pair(args[i + 1], args[i + 2]);
      i += 2;
    } else if (arg == "--filter") {
      o.filter = Ansi(take(), "the filter");
    } else if (arg == "--blobs" || arg == "--blobs-from") {
      o.blobFolder = take();
      if (o.blobFolder->empty()) throw TUsageError{arg + " needs a folder"};
      o.blobsFrom = o.blobsFrom || arg == "--blobs-from";
    } else if (arg == "--no-partial") {
      o.noPartial = true;
    } else if (arg == "--unique") {
      o.unique = true;
    } else if (arg == "--case-insensitive") {
      o.caseInsensitive = true;
    } else if (arg == "--delete-violations") {
      o.deleteViolations = true;
    } else if (arg == "--descending") {
      o.descending = NameList(take(), "--descending");
    } else if (arg == "--all") {
      o.keys.all = true;
    } else if (arg == "--schema" && command == "info" && !inlineValue) {
      o.printSchema = true;
    } else if (arg == "--schema") {
      o.schemaFile = take();
    } else if (arg == "--compression") {
      const std::string level = take();
      if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
        throw TUsageError{"--compression is a level from 0 to 9"};
      }
      o.compression = level[0] - '0';
    } else if (arg == "-c") {
      o.sqlText = Ansi(take(), "the statements");
    } else if (arg == "--memory-limit") {
      const std::string mib = take();
      std::size_t value = 0;
      const auto [end, fault] = std::from_chars(mib.data(), mib.data() + mib.size(), value);
      if (fault != std::errc() || end != mib.data() + mib.size() || value < 1 ||
          value > (std::size_t{1} << 20)) {
        throw TUsageError{"--memory-limit is a number of MiB from 1 to 1048576"};
      }
      o.memoryBudget = value << 20;
      o.memoryBudgetGiven = true;
    } else if (arg == "--replace") {
      o.replace = true;
    } else if (arg == "--site") {
      o.site = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--format") {
      const std::string f = take();
      o.formatGiven = true;
      if (f == "json") {
        o.format = TRecordFormat::Json;
      } else if (f == "csv") {
        o.format = TRecordFormat::Csv;
      } else {
        throw TUsageError{"--format is json or csv"};
      }
    } else if (arg.rfind("--", 0) == 0) {
      throw TUsageError{"unknown option " + arg};
    } else {
      positional.push_back(arg);
    }
  }
  if (o.help || o.version) return o;
  if (positional.empty()) throw TUsageError{"a command is needed"};
  o.command = positional[0];
  if (o.command == "help") {
    o.help = true;
    return o;
  }
  if (o.sqlText && o.command != "sql") throw TUsageError{"-c is an option of sql"};
  if (o.memoryBudgetGiven && o.command != "sql")
    throw TUsageError{"--memory-limit is an option of sql"};
  if (o.command == "sql") {
    if (positional.size() < 2 || positional.size() > 3)
      throw TUsageError{"sql needs a database folder"};
    if (positional.size() == 3 && o.sqlText)
      throw TUsageError{"sql takes -c TEXT or a FILE, not both"};
    o.table = positional[1];
    if (positional.size() == 3) o.second = positional[2];
    return o;
  }
  const std::size_t wanted = ArgumentCount(o.command);
  if (o.command == "find" ? positional.size() < wanted + 1 : positional.size() != wanted + 1) {
    throw TUsageError{ArgumentError(o.command)};
  }
  o.table = positional[1];
  if (o.command == "find") {
    o.rest.assign(positional.begin() + 2, positional.end());
    if (o.keys.indexName.empty()) throw TUsageError{"find needs --index NAME"};
  } else if (wanted >= 2) {
    o.second = positional[2];
  }
  if (o.command == "add-index") o.rest = NameList(positional[3], "the field list");
  if (o.range && o.command != "dump" && o.command != "count")
    throw TUsageError{"--range is an option of dump and count"};
  if (!o.descending.empty() && o.command != "add-index")
    throw TUsageError{"--descending is an option of add-index"};
  const bool viewCommand = o.command == "dump" || o.command == "count";
  if ((o.filter || o.noPartial) && !viewCommand)
    throw TUsageError{"--filter and --no-partial are options of dump and count"};
  if (o.noPartial && !o.filter) throw TUsageError{"--no-partial needs --filter"};
  if (o.caseInsensitive && viewCommand && !o.filter)
    throw TUsageError{"--case-insensitive needs --filter"};
  if ((o.unique || o.deleteViolations || (o.caseInsensitive && !viewCommand)) &&
      o.command != "add-index") {
    throw TUsageError{
        "--unique, --case-insensitive and --delete-violations are options of add-index"};
  }
  if (o.deleteViolations && !o.unique) throw TUsageError{"--delete-violations needs --unique"};
  if (o.blobFolder && o.command != "records" && o.command != "dump" && o.command != "find" &&
      o.command != "import") {
    throw TUsageError{"--blobs is an option of records, dump, find and import"};
  }
  if (o.blobsFrom && o.command != "import")
    throw TUsageError{"--blobs-from is an option of import"};
  if (o.command == "create" && !o.schemaFile) throw TUsageError{"create needs --schema FILE"};
  if (o.replace && o.command != "restore") throw TUsageError{"--replace is an option of restore"};
  if (o.withPassword && !o.printSchema)
    throw TUsageError{"--with-password is an option of info --schema"};
  if ((o.newPassword || o.plain) && o.command != "rekey") {
    throw TUsageError{"--new-password, --new-password-file and --plain are options of rekey"};
  }
  if (o.newPassword && o.plain)
    throw TUsageError{"rekey takes a new password or --plain, not both"};
  if (o.command == "rekey" && !o.newPassword && !o.plain) {
    if (const char* password = std::getenv("VOREZI_NEW_PASSWORD");
        password != nullptr && *password != '\0') {
      o.newPassword = Ansi(password, "VOREZI_NEW_PASSWORD");
    }
  }
  if (const char* password = std::getenv("VOREZI_PASSWORD");
      password != nullptr && *password != '\0') {
    o.passwords.push_back(Ansi(password, "VOREZI_PASSWORD"));
  }
  return o;
}

// Applies the signature and extensions to the engine; settings can change
// only while the engine is inactive.
void ConfigureEngine(const TOptions& o, TDataEngine& engine) {
  if (engine.IsActive()) engine.Stop();
  if (o.site) {
    qel::ApplySiteEngineSettings(engine);
  } else {
    engine.SetSignature(kDefaultEngineSignature);
    engine.ResetFileExtensions();
  }
  if (o.signature) engine.SetSignature(*o.signature);
  if (o.extensions) {
    engine.SetTableDataExtension((*o.extensions)[0]);
    engine.SetTableIndexExtension((*o.extensions)[1]);
    engine.SetTableBlobExtension((*o.extensions)[2]);
  }
  engine.Start();
}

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

void OpenTable(TOpenTable& t, const TOptions& o, bool forRepair) {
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
  t.file->SetReadOnly(!forRepair);
  t.file->SetExclusive(forRepair);
  // Only reading records needs a sound field layout; the header commands
  // work on damaged files too, which is what they are for.
  t.file->OpenDataFile(o.command == "records");
}

// Copies the table's files (data, index and BLOB file, those that exist) to
// their backup extensions before a repair changes anything, so that nothing
// a repair does is beyond undoing. An earlier repair's backup is never
// overwritten: it may hold the only copy of what that repair changed.
std::vector<std::string> KeepBackups(const TOpenTable& t) {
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
    if (!std::filesystem::exists(from)) continue;
    if (std::filesystem::exists(plat::ResolvePath(to))) {
      throw std::runtime_error("a backup from an earlier repair is in the way: " + to +
                               " (move it elsewhere and repair again)");
    }
    copies.emplace_back(from, to);
  }
  std::vector<std::string> made;
  for (const auto& [from, to] : copies) {
    std::filesystem::copy_file(from, to);
    made.push_back(to);
  }
  return made;
}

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

std::string LastUpdatedText(double stored) {
  std::ostringstream s;
  s << std::setprecision(17) << stored;
  const double days = stored + kLastUpdatedBias;  // since 1899-12-30
  if (std::isfinite(days) && days > -693593.0 && days < 2958466.0) {
    const double whole = std::floor(days);
    const auto day = static_cast<std::int32_t>(whole) + 693594;
    const auto ms = static_cast<std::int32_t>(std::llround((days - whole) * 86400000.0));
    s << " (" << FormatTimestampText(static_cast<double>(day) * kMillisecondsPerDay + ms) << ")";
  }
  return s.str();
}

void PrintInfo(TOpenTable& t, std::ostream& out) {
  const TDataHeader& h = t.file->Header();
  const int cp = AnsiCodePageOfLocale(h.LocaleID());
  const std::string digest =
      BytesToHex(std::string(reinterpret_cast<const char*>(h.SignatureDigest()), 16));
  const auto& engineDigest = t.file->Engine().SignatureDigest();
  const bool own = std::equal(engineDigest.begin(), engineDigest.end(), h.SignatureDigest());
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

// The folder of --blobs, made for the commands that write into it.
std::string BlobFolder(const TOptions& o) {
  if (!o.blobFolder) return {};
  if (o.command != "import") {
    std::error_code ec;
    std::filesystem::create_directories(*o.blobFolder, ec);
    if (ec)
      throw std::runtime_error("cannot make the folder " + *o.blobFolder + ": " + ec.message());
  }
  return *o.blobFolder;
}

// The table's BLOB file beside a data file opened on its own, opened when
// the first BLOB value is read: a table whose BLOB fields are all NULL lists
// without one.
class TRecordBlobs {
 public:
  explicit TRecordBlobs(TOpenTable& t) : t_(t) {}

  std::string Read(const TFieldDescriptor& f, const std::uint8_t* image) {
    TBlobBuffer buffer(File(), f, LoadU32LE(image + 1), TBlobOpenMode::Internal);
    buffer.Load(LoadU32LE(image + f.FieldOffset() + 1),
                static_cast<std::int32_t>(LoadU32LE(image + f.FieldOffset() + 5)));
    return std::string(buffer.Value().begin(), buffer.Value().end());
  }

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
  std::vector<bool> seen(blocks + std::size_t{1}, false);
  std::uint32_t length = 0;
  std::uint32_t n = file.FirstFreeBlock();
  for (; n != 0 && n <= blocks && !seen[n]; ++length) {
    seen[n] = true;
    n = TPinnedBlock(file.GetBlock(n))->NextBlock();
  }
  out << "  Free chain:       " << length << " blocks";
  if (n != 0) out << " (broken: it leads to block " << n << ")";
  out << "\n";
}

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
  const std::uint32_t slots = file.PageSlots();
  for (std::uint32_t slot = 1; slot <= slots; ++slot) {
    if (file.ReadRecord(slot, image)) writer.Write(image.data());
  }
}

// The folder and base name of a TABLE argument.
TTableTarget TargetOf(const TOptions& o, TDataEngine& engine, std::ostream& err) {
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

std::string ReadSchemaFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TUsageError{"cannot read the schema file " + path};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The repair of a table that does not open as one: the data file's header
// and descriptors, and the free chain, with the file on its own. Only what
// it mended is written, so that a sound file keeps its change counter and
// time stamp. The records and the indexes are not checked on this path, and
// the last line says so.
int RepairFileByFile(TOpenTable& t, const TOptions& o, std::ostream& out) {
  OpenTable(t, o, true);
  // Messages name the table's indexes and fields: in the table's code page.
  auto print = [&](const std::string& message) {
    out << AnsiToUtf8(message, AnsiCodePageOfLocale(t.file->Header().LocaleID())) << "\n";
  };
  int status = 0;
  // The header repair empties the free chain; a sound one is put back as it
  // was.
  const std::uint32_t chainHead = t.file->Header().FirstFreeRecord();
  if (!t.file->VerifyDataFile(print, false)) status = 1;
  // The chain is relinked only where every slot lies where the record size
  // puts it; elsewhere the status bytes could not be told from data.
  if (!t.file->LayoutInDoubt() && t.file->LayoutExplainsFile()) {
    TDataFile::TDeletedSlots deleted = t.file->DeletedSlots();
    for (std::uint32_t slot : TDataFile::TakeLiveSlotsMarkedDeleted(chainHead, deleted)) {
      t.file->RestoreLiveStatus(slot);
      print("Deleted flag for physical record # " + std::to_string(slot) +
            " is invalid, error fixed");
      status = 1;
    }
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
  if (status == 0) {
    t.file->Close();
    out << "The records and indexes were not checked: the files do not open as a table\n"
        << "no faults found in what was checked\n";
    return 0;
  }
  t.file->FlushDirty(true);
  t.file->WriteHeader(true);
  t.file->WriteDescriptors();
  t.file->Close();
  out << "The records and indexes were not checked: the files do not open as a table\n";
  return status;
}

// The statements of -c, of a file or of standard input on the folder.
int RunSql(const TOptions& o, std::ostream& out, std::ostream& err, TDataEngine& engine) {
  if (!std::filesystem::is_directory(plat::ResolvePath(o.table)))
    throw TUsageError{"there is no folder " + o.table};
  TTableTarget folder;
  folder.folder = o.table;
  folder.passwords = o.passwords;
  folder.rebuildIndex = o.rebuildIndex;
  const std::optional<TRecordFormat> format =
      o.formatGiven ? std::optional<TRecordFormat>(o.format) : std::nullopt;
  if (o.sqlText) return RunSqlText(engine, folder, *o.sqlText, format, out, o.memoryBudget);
  if (!o.second.empty()) {
    std::ifstream in(o.second, std::ios::binary);
    if (!in) throw TUsageError{"cannot read the file " + o.second};
    if (in.seekg(0, std::ios::end).tellg() > static_cast<std::streamoff>(kMaxSqlText)) {
      throw EInputError("the file " + o.second + " is longer than " +
                        std::to_string(kMaxSqlText >> 20) +
                        " MiB, the most that sql reads at once; give it on standard input instead");
    }
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    return RunSqlText(engine, folder, Ansi(text.str(), "the statements"), format, out,
                      o.memoryBudget);
  }
  return RunSqlStream(engine, folder, std::cin, format, out, err, o.memoryBudget);
}

int Run(const TOptions& o, std::ostream& out, std::ostream& err, TDataEngine& engine) {
  ConfigureEngine(o, engine);
  const TTableTarget target = TargetOf(o, engine, err);
  if (o.command == "backup") {
    return RunBackup(engine, o.table, o.second, o.compression, target.showProgress, out, err,
                     o.passwords);
  }
  if (o.command == "backup-info") return RunBackupInfo(engine, o.table, out, err);
  if (o.command == "restore")
    return RunRestore(engine, o.table, o.second, target.showProgress, out, err, o.replace);
  // A new table's folder must be there: without it the folder would only
  // seem read-only to the engine.
  if (o.command == "sql") return RunSql(o, out, err, engine);
  if (o.command == "create" && !std::filesystem::is_directory(plat::ResolvePath(target.folder))) {
    throw TUsageError{"there is no folder " + target.folder};
  }
  if (o.command == "create")
    return CreateTableFromSchema(engine, target, ReadSchemaFile(*o.schemaFile), out);
  if (o.command == "info" && o.printSchema)
    return PrintTableSchema(engine, target, o.withPassword, out);
  if (o.command == "empty") return EmptyTable(engine, target, out);
  if (o.command == "rename") {
    return RenameTable(engine, target,
                       TDataEngine::TableNameFromFileName(o.second, engine.TableDataExtension()),
                       out);
  }
  if (o.command == "delete") return DeleteTable(engine, target, out);
  if (o.command == "rekey")
    return ChangeTablePassword(engine, target, o.newPassword.value_or(""), out);
  TIndexView view{o.keys.indexName, o.range, o.filter, 0};
  if (o.caseInsensitive) view.filterOptions |= kFilterCaseInsensitive;
  if (o.noPartial) view.filterOptions |= kFilterNoPartialCompare;
  const std::string blobFolder = BlobFolder(o);
  if (o.command == "dump") return DumpRecords(engine, target, view, o.format, out, blobFolder);
  if (o.command == "count") return CountRecords(engine, target, view, out);
  if (o.command == "find")
    return FindRecord(engine, target, o.keys.indexName, o.rest, o.format, out, blobFolder);
  if (o.command == "import") {
    std::ifstream in(o.second, std::ios::binary);
    if (!in) throw TUsageError{"cannot read the file " + o.second};
    return ImportRecords(engine, target, in, o.format, out, err, blobFolder);
  }
  if (o.command == "add-index") {
    const TNewIndex index{o.second,          o.rest, o.descending, o.unique, o.caseInsensitive,
                          o.deleteViolations};
    return AddTableIndex(engine, target, index, out, err);
  }
  if (o.command == "drop-index") return DropTableIndex(engine, target, o.second, out);
  TOpenTable t(engine);
  const bool repair = o.command == "repair";
  if (o.command == "verify" || repair) {
    // The whole table's check where the files open as a table; the file by
    // file check where they do not (see CheckTable).
    std::vector<std::string> backups;
    if (repair) {
      OpenTable(t, o, false);
      backups = KeepBackups(t);
      t.file->Close();
      for (const std::string& backup : backups)
        out << MessageToUtf8("Kept the file as it was: " + backup) << "\n";
    }
    if (std::optional<int> status = CheckTable(engine, target, repair, out, err)) {
      if (*status == 0) out << "no faults found\n";
      return *status;
    }
    if (repair) {
      TOpenTable again(engine);
      return RepairFileByFile(again, o, out);
    }
  }
  OpenTable(t, o, repair);
  // Messages name the table's indexes and fields: in the table's code page.
  auto print = [&](const std::string& message) {
    out << AnsiToUtf8(message, AnsiCodePageOfLocale(t.file->Header().LocaleID())) << "\n";
  };
  int status = 0;
  if (o.command == "info") {
    PrintInfo(t, out);
    PrintBlobInfo(t, out);
    PrintIndexList(*t.file, t.path, t.hooks.get(), out);
  } else if (o.command == "verify") {
    if (!t.file->VerifyDataFile(print, true)) status = 1;
    if (!VerifyIndexFile(*t.file, t.path, t.hooks.get(), print)) status = 1;
  } else if (o.command == "records") {
    PrintRecords(t, o.format, BlobFolder(o), out);
  } else if (o.command == "keys") {
    auto fault = [&](const std::string& message) {
      err << AnsiToUtf8(message, AnsiCodePageOfLocale(t.file->Header().LocaleID())) << "\n";
    };
    if (!PrintIndexKeys(*t.file, t.path, t.hooks.get(), o.keys, out, fault)) status = 1;
  }
  if (o.command == "verify") {
    out << "The record identifiers, checksums and counters were not checked: the files do not open "
           "as a table\n";
    if (status == 0) out << "no faults found in what was checked\n";
  }
  t.file->Close();
  return status;
}

// What the system says of the table's data file when a command on a table
// failed, for the line after the engine's own message: the path and the
// system's reason, and a folder named where a table was wanted. Empty when
// the file is there and readable, or the command makes its table.
std::string TableFileCause(const TOptions& o, const TDataEngine& engine, bool fileMissing) {
  if (o.command == "create" || o.command == "backup" || o.command == "backup-info" ||
      o.command == "restore" || o.command == "sql") {
    return {};
  }
  const std::size_t slash = o.table.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : o.table.substr(0, slash);
  const std::string base = slash == std::string::npos ? o.table : o.table.substr(slash + 1);
  const std::string path = engine.TableFileName(folder, base, engine.TableDataExtension());
  struct stat st {};
  const std::string resolved = plat::ResolvePath(path);
  if (::stat(resolved.c_str(), &st) != 0) {
    const int error = errno;
    struct stat given {};
    if (::stat(plat::ResolvePath(o.table).c_str(), &given) == 0 && S_ISDIR(given.st_mode)) {
      return "vorezi: " + o.table + " is a folder, not a table";
    }
    return "vorezi: " + path + ": " + std::strerror(error);
  }
  if (S_ISDIR(st.st_mode)) return "vorezi: " + path + " is a folder, not a table's data file";
  if (::access(resolved.c_str(), R_OK) != 0) return "vorezi: " + path + ": " + std::strerror(errno);
  const std::string index = engine.TableFileName(folder, base, engine.TableIndexExtension());
  if (fileMissing && !o.rebuildIndex && ::stat(plat::ResolvePath(index).c_str(), &st) != 0 &&
      errno == ENOENT) {
    return "vorezi: the index file " + index + " is missing: " + kLostIndexFileAdvice;
  }
  return {};
}

bool IsEngineError(const std::exception& e, std::uint16_t code) {
  const auto* engineError = dynamic_cast<const EVOREZIEngineError*>(&e);
  return engineError != nullptr && engineError->ErrorCode() == code;
}

bool IsPasswordRefusal(const std::exception& e) {
  return IsEngineError(e, VOREZI_NOTSUFFTABLERIGHTS);
}

// Runs a parsed command, turning its errors into their exit status. When no
// password fits and standard input is a terminal, the password is asked for
// and the command run again; a table refused for its password was not
// changed. The statements of sql are not run twice: earlier ones may have
// changed other tables.
int RunCommand(TOptions options, std::ostream& out, std::ostream& err, TDataEngine& engine,
               const TPasswordPrompt& prompt) {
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
      if (IsPasswordRefusal(e) && !asked && options.command != "sql" && prompt) {
        if (std::optional<std::string> password = prompt("Password: ")) {
          if (std::optional<std::string> bytes = Utf8ToWindows1252(*password)) {
            options.passwords.push_back(*bytes);
            continue;
          }
        }
      }
      err << MessageToUtf8(e.what()) << "\n";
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
      return 3;
    }
  }
}

// The new password of rekey, asked twice; nothing, and `why` says why,
// without a prompt, when the answers are empty or differ, or when the
// password cannot be written in windows-1252.
std::optional<std::string> AskNewPassword(const TPasswordPrompt& prompt, std::string& why) {
  why =
      "rekey needs the new password: --new-password-file, VOREZI_NEW_PASSWORD or a terminal to ask "
      "on (--plain writes the table without one)";
  if (!prompt) return std::nullopt;
  const std::optional<std::string> first = prompt("New password: ");
  if (!first || first->empty()) return std::nullopt;
  const std::optional<std::string> again = prompt("New password again: ");
  if (!again || *again != *first) {
    why = "the two entries of the new password differ";
    return std::nullopt;
  }
  std::optional<std::string> bytes = Utf8ToWindows1252(*first);
  if (!bytes) why = "the new password cannot be written in windows-1252";
  return bytes;
}

}  // namespace

int RunVoreziTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  TDataEngine& engine, const TPasswordPrompt& prompt) {
  TOptions options;
  try {
    options = ParseOptions(args);
    static const char* const kCommands[] = {
        "info",   "verify", "repair",    "records",     "keys",    "create", "empty",
        "rename", "delete", "backup",    "backup-info", "restore", "dump",   "count",
        "find",   "import", "add-index", "drop-index",  "sql",     "rekey"};
    if (!options.help && !options.version &&
        std::find(std::begin(kCommands), std::end(kCommands), options.command) ==
            std::end(kCommands)) {
      throw TUsageError{"unknown command " + options.command};
    }
  } catch (const TUsageError& e) {
    err << "vorezi: " << e.message << "\n" << kSeeHelp;
    return 2;
  }
  int status = 0;
  if (options.help) {
    out << kUsage;
  } else if (options.version) {
    out << "vorezi " << VMK_VERSION << "\n";
  } else {
    if (options.site) AddSitePasswords(options, err);
    if (options.command == "rekey" && !options.newPassword && !options.plain) {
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
    return 3;
  }
  return status;
}

}  // namespace vorezi::tool
