#include "tools/qelsite/TSiteTool.h"

#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "platform/AnsiText.h"
#include "platform/AsciiText.h"
#include "platform/DrivePath.h"
#include "platform/EInOutError.h"
#include "platform/Exception.h"
#include "platform/SystemServices.h"
#include "engine/base/TDataEngine.h"
#include "engine/data/TDataHeader.h"
#include "engine/data/TDataPassword.h"
#include "security/TUserStore.h"
#include "site/SiteEngineSettings.h"
#include "site/SitePaths.h"
#include "site/TPasswordDecoder.h"
#include "site/TSiteFile.h"
#include "tools/qelsite/DemoPeople.h"
#include "tools/qelsite/PeopleCommand.h"
#include "tools/qelsite/SiteRekey.h"
#include "tools/vorezi/ToolOutput.h"

namespace qel {
namespace {

const char kUsage[] =
    "usage: qelsite [--forms FOLDER] COMMAND [ARGUMENTS]\n"
    "       qelsite --help | -h | --version\n"
    "The forms folder is the site's (FormDirectory\\QELFORM in $QEL_PREFIX/system.reg)\n"
    "unless --forms names another.\n"
    "Commands:\n"
    "  init PREFIX [--library FILE] make a new site under PREFIX: the registry file with\n"
    "                               FormDirectory and DataDirectory C:\\winqel, the forms\n"
    "                               folder with the security library (FILE, else the one\n"
    "                               installed with qelsite) and a site file, the data folder\n"
    "  paths                        show the site's folders\n"
    "  set-passwords [--alphabet A] [--rekey]\n"
    "                               read the two table passwords and store them enciphered\n"
    "                               in the site file qelsite.ini; the alphabet is A, else\n"
    "                               the site file's, else a new one; a password that the\n"
    "                               site's encrypted tables use is not replaced, unless\n"
    "                               --rekey changes those tables first: a table that uses\n"
    "                               old password 1 gets new password 1, old 2 new 2, each\n"
    "                               through a verified copy, and the site file is written\n"
    "                               once all are done; when one fails, those done are\n"
    "                               changed back and the site file stays. Tables in use\n"
    "                               elsewhere stop it\n"
    "  encode --alphabet A [--key N]\n"
    "                               read a password and print its stored string\n"
    "  check                        decode the site file's stored strings; every fault found\n"
    "                               is reported\n"
    "  users                        list the users of the security library\n"
    "  add-user NAME FOLDER [--replace]\n"
    "                               read a password and add the user; a user of that name\n"
    "                               (in any case) is replaced only with --replace\n"
    "  remove-user NAME             remove a user\n"
    "  set-folder NAME FOLDER       set a user's folder name\n"
    "  people [--individuals N] [--seed S] [--demo] [--data DIR] [--user FOLDER]\n"
    "         [--csv DIR] [--replace]\n"
    "                               make the people tables ZKPEINDV, ZKPEADDR and ZKPEPHNE\n"
    "                               in the people data set folder (or DIR), encrypted with\n"
    "                               the site file's passwords: N made-up individuals\n"
    "                               (default 1000, at most 2000000) from seed S (default\n"
    "                               1), or with --demo the demo site's families; --user\n"
    "                               also makes the saved search results zkgesort in that\n"
    "                               user's folder, --csv writes the same rows as CSV files\n"
    "                               and load.sql for sqlite3; existing tables of those\n"
    "                               names are replaced only with --replace\n"
    "Passwords are read from standard input, one a line; on a terminal each is asked\n"
    "for twice. Empty passwords are refused. A FOLDER is one folder name: not empty,\n"
    "no '/' or '\\', no \"..\".\n"
    "Exit status: 0 done, 1 failed (or check found faults), 2 usage error.\n";

const char kSecurityLibraryName[] = "libzkgesec.so";

// A command line the tool does not understand; the message says what is wrong.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

uint8_t RandomByte() {
  unsigned char b = 0;
  if (RAND_bytes(&b, 1) != 1) throw plat::Exception("No random bytes");
  return b;
}

// Two random orders of the sixteen hexadecimal digits.
std::string NewAlphabet() {
  std::string alphabet;
  for (int half = 0; half < 2; ++half) {
    std::string digits = "0123456789ABCDEF";
    for (std::size_t i = digits.size() - 1; i > 0; --i)
      std::swap(digits[i], digits[RandomByte() % (i + 1)]);
    alphabet += digits;
  }
  return alphabet;
}

// A key whose alphabet is chosen at random too.
uint8_t NewKey() {
  uint8_t key = RandomByte();
  return key == 0 ? 1 : key;  // 0 would leave the bytes unshifted
}

// Each command: its words after the command name and the options it takes.
struct TCommand {
  const char* name;
  const char* arguments;
  std::size_t count;
  std::vector<std::string> options;
};

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      {"help", "", 0, {}},
      {"init", "PREFIX", 1, {"--library"}},
      {"paths", "", 0, {}},
      {"set-passwords", "", 0, {"--alphabet", "--forms", "--rekey"}},
      {"encode", "", 0, {"--alphabet", "--key"}},
      {"check", "", 0, {"--forms"}},
      {"users", "", 0, {"--forms"}},
      {"add-user", "NAME FOLDER", 2, {"--forms", "--replace"}},
      {"remove-user", "NAME", 1, {"--forms"}},
      {"set-folder", "NAME FOLDER", 2, {"--forms"}},
      {"people",
       "",
       0,
       {"--forms", "--individuals", "--seed", "--demo", "--data", "--user", "--csv", "--replace"}},
  };
  return commands;
}

struct TArgs {
  enum class TAction { kRun, kHelp, kVersion } action = TAction::kRun;
  std::vector<std::string> words;
  std::vector<std::string> options;  // the options given, for checking them against the command
  std::string forms;
  std::string alphabet;
  std::string library;
  bool replace = false;
  bool rekey = false;
  bool hasKey = false;
  int key = 0;
  TPeopleCommand people;
};

// A whole number from 0 to `most` given to `option`.
std::uint64_t Count(const std::string& option, const std::string& text, std::uint64_t most) {
  const bool digits =
      !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), ::isdigit);
  if (!digits || (text.size() == 20 && text > "18446744073709551615") || std::stoull(text) > most) {
    throw TUsageError(option + " takes a whole number from 0 to " + std::to_string(most) +
                      ", not \"" + text + "\"");
  }
  return std::stoull(text);
}

TArgs Parse(const std::vector<std::string>& args) {
  TArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw TUsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      parsed.action = TArgs::TAction::kHelp;
      return parsed;
    }
    if (a == "--version") {
      parsed.action = TArgs::TAction::kVersion;
      return parsed;
    }
    if (a.size() > 1 && a[0] == '-') parsed.options.push_back(a);
    if (a == "--forms") {
      parsed.forms = value();
    } else if (a == "--alphabet") {
      parsed.alphabet = plat::Utf8ToAnsi(value());
    } else if (a == "--library") {
      parsed.library = value();
    } else if (a == "--replace") {
      parsed.replace = true;
      parsed.people.replace = true;
    } else if (a == "--rekey") {
      parsed.rekey = true;
    } else if (a == "--individuals") {
      parsed.people.individuals = Count(a, value(), kMaxDemoIndividuals);
    } else if (a == "--seed") {
      parsed.people.seed = Count(a, value(), UINT64_MAX);
    } else if (a == "--demo") {
      parsed.people.demo = true;
    } else if (a == "--data") {
      parsed.people.dataFolder = value();
    } else if (a == "--user") {
      parsed.people.userFolder = value();
    } else if (a == "--csv") {
      parsed.people.csvFolder = value();
    } else if (a == "--key") {
      const std::string text = value();
      if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), ::isdigit) ||
          std::stoi(text) > 255) {
        throw TUsageError("--key takes a number from 0 to 255, not \"" + text + "\"");
      }
      parsed.hasKey = true;
      parsed.key = std::stoi(text);
    } else if (a.size() > 1 && a[0] == '-') {
      throw TUsageError("unknown option " + a);
    } else {
      parsed.words.push_back(a);
    }
  }
  if (parsed.words.empty()) throw TUsageError("no command given");
  const std::string& name = parsed.words[0];
  const auto command = std::find_if(Commands().begin(), Commands().end(),
                                    [&](const TCommand& c) { return name == c.name; });
  if (command == Commands().end()) throw TUsageError("unknown command \"" + name + "\"");
  if (parsed.words.size() != command->count + 1) {
    throw TUsageError(name + (command->count == 0 ? std::string(" takes no arguments")
                                                  : std::string(" takes ") + command->arguments));
  }
  for (const std::string& option : parsed.options) {
    if (std::find(command->options.begin(), command->options.end(), option) ==
        command->options.end()) {
      throw TUsageError(name + " takes no option " + option);
    }
  }
  const auto given = [&](const char* option) {
    return std::find(parsed.options.begin(), parsed.options.end(), option) != parsed.options.end();
  };
  if (parsed.people.demo && (given("--individuals") || given("--seed"))) {
    throw TUsageError("--demo makes the demo families: it takes no --individuals or --seed");
  }
  return parsed;
}

// A new password, `what` naming it in the prompts and messages: on a
// terminal it is asked for twice and the two must agree. Empty and missing
// ones are refused.
std::string ReadNewPassword(TSiteToolIo& io, const std::string& what) {
  const auto first = io.readSecret("Enter the " + what + ": ");
  if (!first) throw plat::Exception("No " + what + " was given: the input ended");
  if (first->empty())
    throw plat::Exception("The " + what + " is empty; empty passwords are refused");
  if (io.terminal) {
    const auto again = io.readSecret("Enter the " + what + " again: ");
    if (!again || *again != *first)
      throw plat::Exception("The two entries of the " + what + " differ");
  }
  return *first;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Every fault of the alphabet that keeps stored strings from being made or
// read: it has 32 characters, each half holding each hexadecimal digit once.
std::vector<std::string> AlphabetFaults(const std::string& alphabet) {
  if (alphabet.size() != 32) {
    return {"the alphabet has " + std::to_string(alphabet.size()) + " characters, not 32"};
  }
  std::vector<std::string> faults;
  for (std::size_t half = 0; half < 2; ++half) {
    const auto begin = alphabet.begin() + static_cast<std::ptrdiff_t>(half * 16);
    for (const char digit : std::string("0123456789ABCDEF")) {
      const auto count = std::count(begin, begin + 16, digit);
      if (count != 1) {
        faults.push_back("half " + std::to_string(half + 1) + " of the alphabet holds '" + digit +
                         "' " + std::to_string(count) + " times, not once");
      }
    }
  }
  return faults;
}

// Every fault of one stored string, each digit checked; when there is none,
// `password` is what it decodes to.
std::vector<std::string> StoredFaults(const TPasswordDecoder& coder, const std::string& stored,
                                      std::string& password) {
  if (stored.empty()) return {"missing"};
  std::vector<std::string> faults;
  const std::size_t length = stored.size();
  const auto digit = [&](std::size_t i) {
    return "digit " + std::to_string(i + 1) + ", '" + plat::AnsiToUtf8(std::string(1, stored[i])) +
           "',";
  };
  if (length < 4 || length % 2 != 0) {
    faults.push_back(std::to_string(length) +
                     " digits; a stored password has an even number, at least 4");
    if (length < 2) return faults;
  }
  // The key's digits stand 4th and last in a long string, first and last in
  // a short one; in a long one the other digits are in the key's alphabet.
  const bool scrambled = length >= 9;
  const std::size_t keyAt = scrambled ? 3 : 0;
  for (const std::size_t i : {keyAt, length - 1}) {
    if (!IsHexDigit(stored[i]))
      faults.push_back(digit(i) + " part of the key, is not a hexadecimal digit");
  }
  if (!faults.empty()) return faults;
  const auto key =
      static_cast<uint8_t>(std::stoi(std::string{stored[keyAt], stored[length - 1]}, nullptr, 16));
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (i == keyAt) continue;
    if (!scrambled) {
      if (!IsHexDigit(stored[i])) faults.push_back(digit(i) + " is not a hexadecimal digit");
      continue;
    }
    try {
      coder.AlphabetIndexOf(key, stored[i]);
    } catch (const plat::Exception&) {
      faults.push_back(digit(i) + " is not in the alphabet of key " + std::to_string(key));
    }
  }
  if (!faults.empty()) return faults;
  try {
    password = coder.DecodeStoredPassword(stored, true);
  } catch (const std::exception& e) {
    return {std::string("does not decode: ") + e.what()};
  }
  return {};
}

// Reports the site file's faults on `io.err`, and the passwords it gives on
// `io.out`; returns the number of faults.
std::size_t CheckSiteFile(const TSiteFile& site, TSiteToolIo& io) {
  const std::vector<std::string> alphabetFaults = AlphabetFaults(site.alphabet);
  for (const std::string& fault : alphabetFaults) io.err << "qelsite: " << fault << "\n";
  std::size_t faults = alphabetFaults.size();
  const std::pair<const char*, const std::string*> strings[] = {{"Stored1", &site.stored1},
                                                                {"Stored2", &site.stored2}};
  for (const auto& [name, stored] : strings) {
    if (!alphabetFaults.empty() && !stored->empty()) continue;  // no digit can be judged without it
    std::string password;
    const auto found = stored->empty()
                           ? std::vector<std::string>{"missing"}
                           : StoredFaults(TPasswordDecoder(site.alphabet), *stored, password);
    for (const std::string& fault : found) io.err << "qelsite: " << name << ": " << fault << "\n";
    faults += found.size();
    if (found.empty() && password.empty()) {
      io.err << "qelsite: " << name << " gives an empty password\n";
      ++faults;
    } else if (found.empty()) {
      io.out << name << " (" << stored->size() << " digits) gives a password of " << password.size()
             << " characters\n";
    }
  }
  return faults;
}

// Lays out a new site under `prefix` in the demo layout: C:\winqel holds both
// the forms folder and the people data set.
void InitSite(const std::string& prefix, const std::string& library, std::ostream& out) {
  namespace fs = std::filesystem;
  const fs::path root(prefix);
  const fs::path registry = root / "system.reg";
  // A link of that name counts as a registry file, even one that leads nowhere.
  if (fs::exists(fs::symlink_status(registry))) {
    throw plat::Exception(registry.string() + " exists already: init makes new sites only");
  }
  if (library.empty() || !fs::is_regular_file(library)) {
    throw plat::Exception("The security library \"" + library +
                          "\" is missing; name it with --library FILE");
  }
  const fs::path forms = root / "drive_c" / "winqel" / "QELFORM";
  const fs::path data = root / "drive_c" / "winqel" / "QELDATA";
  fs::create_directories(forms);
  fs::create_directories(data);
  std::ifstream in(library, std::ios::binary);
  const std::string libraryBytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (!in && !in.eof())
    throw plat::Exception("Cannot read the security library \"" + library + "\"");
  plat::WriteWholeFile((forms / kSecurityLibraryName).string(), libraryBytes);
  const std::string site = TSiteFile::PathIn(forms.string());
  if (!fs::exists(site)) TSiteFile{NewAlphabet(), {}, {}}.Write(site);
  plat::WriteWholeFile(registry.string(),
                       "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n"
                       "\"FormDirectory\"=\"C:\\\\winqel\"\r\n"
                       "\"DataDirectory\"=\"C:\\\\winqel\"\r\n");
  out << "Made the site " << root.string() << ":\n"
      << "  registry file:     " << registry.string() << "\n"
      << "  security library:  " << (forms / kSecurityLibraryName).string() << "\n"
      << "  site file:         " << site << " (no table passwords yet)\n"
      << "  people data set:   " << data.string() << "\n";
}

int RunCommand(const std::vector<std::string>& args, TSiteToolIo& io) {
  try {
    const TArgs a = Parse(args);
    if (a.action == TArgs::TAction::kHelp) {
      io.out << kUsage;
      return 0;
    }
    if (a.action == TArgs::TAction::kVersion) {
      io.out << "qelsite " << VMK_VERSION << "\n";
      return 0;
    }
    const std::string& command = a.words[0];
    const auto formsFolder = [&] {
      return a.forms.empty() ? GetFormsFolder() : plat::NativePath(a.forms);
    };
    const auto storePath = [&] {
      return plat::IncludeTrailingSeparator(formsFolder()) + TUserStore::kFileName;
    };

    if (command == "help") {
      io.out << kUsage;
    } else if (command == "init") {
      InitSite(a.words[1], a.library.empty() ? io.securityLibrary : a.library, io.out);
    } else if (command == "paths") {
      io.out << "prefix:                 " << plat::QelPrefix() << "\n"
             << "form directory:         " << GetFormDirectory() << "\n"
             << "forms folder:           " << GetFormsFolder() << "\n"
             << "people data set folder: " << GetPeopleDataSetFolder() << "\n"
             << "application data:       " << GetAppDataFolder() << "\n";
    } else if (command == "encode") {
      if (a.alphabet.empty()) throw TUsageError("encode needs --alphabet");
      const std::string password = plat::Utf8ToAnsi(ReadNewPassword(io, "password"));
      io.out << TPasswordDecoder(a.alphabet)
                    .EncodeStoredPassword(password,
                                          a.hasKey ? static_cast<uint8_t>(a.key) : NewKey())
             << "\n";
    } else if (command == "set-passwords") {
      const std::string path = TSiteFile::PathIn(formsFolder());
      TSiteFile site;
      if (plat::FileExists(path)) site = TSiteFile::Read(path);
      // The stored strings decode with the alphabet they were made with,
      // whatever alphabet the new ones get.
      const TSiteFile before = site;
      if (!a.alphabet.empty()) site.alphabet = a.alphabet;
      if (site.alphabet.empty()) site.alphabet = NewAlphabet();
      const TPasswordDecoder coder(site.alphabet);
      // Both are read, and nothing more is given, before the file changes.
      const std::string first = plat::Utf8ToAnsi(ReadNewPassword(io, "first table password"));
      const std::string second = plat::Utf8ToAnsi(ReadNewPassword(io, "second table password"));
      if (!io.terminal && io.readSecret("")) {
        throw plat::Exception(
            "More than two passwords were given; set-passwords reads exactly two lines");
      }
      site.stored1 = coder.EncodeStoredPassword(first, NewKey());
      site.stored2 = coder.EncodeStoredPassword(second, NewKey());
      std::vector<std::string> olds;
      if (!before.stored1.empty() || !before.stored2.empty()) {
        olds = {before.DecodedPassword1(), before.DecodedPassword2()};
      }
      if (a.rekey) {
        TSiteRekey rekey;
        rekey.oldPasswords = olds;
        rekey.newPasswords = {first, second};
        rekey.writeSiteFile = [&] { site.Write(path); };
        rekey.report = [&](const std::string& line) { io.out << line << "\n"; };
        RekeySiteTables(rekey);
      } else {
        // Passwords that the site's tables use are not replaced: the site's
        // programs would no longer open those tables.
        std::vector<std::string> dropped;
        for (const std::string& old : olds) {
          if (!old.empty() && old != first && old != second) dropped.push_back(old);
        }
        std::string list;
        for (const TSiteTable& table : EncryptedSiteTables(dropped)) {
          if (table.password) list += "\n  " + table.Path();
        }
        if (!list.empty()) {
          throw plat::Exception(
              "The site's tables use the passwords that would be replaced, and its programs "
              "could no longer open them:" +
              list +
              "\nKeep the passwords these tables use, or give --rekey to change those "
              "tables to the new passwords; the site file is unchanged");
        }
        site.Write(path);
      }
      io.out << "Wrote " << plat::ResolvePath(path) << "\n";
    } else if (command == "check") {
      const std::string path = TSiteFile::PathIn(formsFolder());
      const std::size_t faults = CheckSiteFile(TSiteFile::Read(path), io);
      if (faults != 0) {
        io.err << "qelsite: " << plat::ResolvePath(path) << ": " << faults
               << (faults == 1 ? " fault" : " faults") << "\n";
        return 1;
      }
    } else if (command == "users") {
      const TUserStore store = TUserStore::Load(storePath());
      for (const auto& u : store.Users()) io.out << u.name << "\t" << u.folder << "\n";
    } else if (command == "add-user") {
      const std::string& name = a.words[1];
      const std::string& folder = a.words[2];
      TUserStore store = TUserStore::Load(storePath());
      const bool exists = store.HasUser(name);
      if (exists && !a.replace) {
        throw plat::Exception(
            "There is a user " + name +
            " already (names compare without regard to case); --replace replaces it");
      }
      TUserStore::CheckFolder(folder);  // before the password is asked for
      store.SetUser(name, ReadNewPassword(io, "password for " + name), folder);
      store.Save(storePath());
      io.out << (exists ? "Replaced" : "Added") << " user " << name << " with folder " << folder
             << "\n";
    } else if (command == "remove-user") {
      TUserStore store = TUserStore::Load(storePath());
      if (!store.RemoveUser(a.words[1])) throw plat::Exception("No user " + a.words[1]);
      store.Save(storePath());
      io.out << "Removed user " << a.words[1] << "\n";
    } else if (command == "set-folder") {
      TUserStore store = TUserStore::Load(storePath());
      if (!store.SetFolder(a.words[1], a.words[2])) throw plat::Exception("No user " + a.words[1]);
      store.Save(storePath());
      io.out << "Set the folder of user " << a.words[1] << " to " << a.words[2] << "\n";
    } else if (command == "people") {
      TPeopleCommand people = a.people;
      people.formsFolder = formsFolder();
      if (!people.dataFolder.empty()) people.dataFolder = plat::NativePath(people.dataFolder);
      RunPeopleCommand(people, io.out, io.err);
    }
    return 0;
  } catch (const TUsageError& e) {
    io.err << "qelsite: " << e.what() << "\n"
           << "Try 'qelsite --help' for more information.\n";
    return 2;
  } catch (const std::exception& e) {
    io.err << "qelsite: " << plat::AnsiToUtf8(e.what()) << "\n";
    return 1;
  }
}

}  // namespace

int RunSiteTool(const std::vector<std::string>& args, TSiteToolIo& io) {
  const int status = RunCommand(args, io);
  // Output that did not reach its file is a failure, whatever the command
  // did: a list of users cut short by a full disk is no list.
  if (const std::string failure = vorezi::tool::OutputFailure(io.out); !failure.empty()) {
    io.err << "qelsite: the output could not be written: " << failure << "\n";
    return 1;
  }
  return status;
}

}  // namespace qel
