/*
 * Runs the qelsite command-line tool: it lays out new sites, writes and checks the site file's
 * enciphered table passwords, manages the user store and makes the people tables. Parse reads the
 * arguments against two static tables. Each option's lambda fills a TSiteCommandLine, and the
 * command row it names carries the argument counts, the accepted and required options, and the Run
 * function that receives the filled line. RunCommand turns usage errors into status 2 and other
 * exceptions into status 1, and RunSiteTool then turns a failed write to the output into a failure
 * too. Passwords and alphabets are converted between UTF-8 and the ANSI encoding.
 */
#include "tools/qelsite/TSiteTool.h"

#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <utility>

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
#include "tools/vorezi/ArgumentScanner.h"
#include "tools/vorezi/ToolCommands.h"
#include "tools/vorezi/ToolOutput.h"

namespace qel {
using vorezi::tool::FindCommand;
using vorezi::tool::FindOption;
using vorezi::tool::HelpEntry;
using vorezi::tool::MissingOption;
using vorezi::tool::ReadCommandLine;
using vorezi::tool::RefusedOption;
using vorezi::tool::TakesArgumentCount;
using vorezi::tool::TDashWord;
using vorezi::tool::TLabelOverflow;
using vorezi::tool::TOptionScope;
using vorezi::tool::TReadCommandLine;
using vorezi::tool::TUsageError;
using vorezi::tool::WrappedWords;

// What the tool makes of its command line: the command's row, its
// positional arguments and the options' settings.
struct TSiteCommandLine {
  // kHelp and kVersion are set by their options and make RunCommand print text instead of running
  // a command.
  enum class TAction { kRun, kHelp, kVersion } action = TAction::kRun;
  // Points into the static table of SiteToolCommands, so it stays valid for the program's life; it
  // is null only when action is not kRun.
  const TSiteCommand* command = nullptr;
  std::vector<std::string> arguments;  // the positional arguments after its name
  std::vector<std::string> options;    // the options given, each as spelt in the table
  std::string forms;
  std::string alphabet;
  std::string library;
  bool replace = false;
  bool rekey = false;
  // Tells an explicit --key, including --key 0, from no key: RunEncode draws a random key only
  // when this is false.
  bool hasKey = false;
  int key = 0;
  // Filled directly by the people options; RunPeople copies it and adds the resolved folders
  // before running it.
  TPeopleCommand people;
};

namespace {

// The option that the usage line shows before the command, rather than each
// command's synopsis.
constexpr std::string_view kFormsOption = "--forms";

// The name the copied security library gets in the forms folder, whatever the source file was
// called.
const char kSecurityLibraryName[] = "libzkgesec.so";

// RAND_bytes returns 1 on success; any other result ends the command with an error instead of
// producing a byte that is not random.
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
    // Swaps each position, from the last down, with a random one at or before it, so each half
    // holds every digit exactly once, as AlphabetFaults requires.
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

// A whole number from 0 to `most` given to `option`.
std::uint64_t Count(const std::string& option, const std::string& text, std::uint64_t most) {
  // Allows at most 20 digits, the length of the largest 64-bit value. A 20-digit text is first
  // compared as a string with that value, because at equal length string order is numeric order.
  // So "18446744073709551616" becomes a usage error instead of making stoull throw out_of_range.
  const bool digits =
      !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), ::isdigit);
  if (!digits || (text.size() == 20 && text > "18446744073709551615") || std::stoull(text) > most) {
    throw TUsageError{option + " takes a whole number from 0 to " + std::to_string(most) +
                      ", not \"" + text + "\""};
  }
  return std::stoull(text);
}

// A new password, `what` naming it in the prompts and messages: on a
// terminal it is asked for twice and the two must agree. Empty and missing
// ones are refused.
std::string ReadNewPassword(TSiteToolIo& io, const std::string& what) {
  // readSecret gives no value when the input has ended, which is told apart from an empty line.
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

// Accepts both upper and lower case, while AlphabetFaults counts the alphabet's digits in upper
// case only.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Every fault of the alphabet that keeps stored strings from being made or
// read: it has 32 characters, each half holding each hexadecimal digit once.
std::vector<std::string> AlphabetFaults(const std::string& alphabet) {
  // A wrong length is reported alone, since the halves cannot be judged without 32 characters.
  if (alphabet.size() != 32) {
    return {"the alphabet has " + std::to_string(alphabet.size()) + " characters, not 32"};
  }
  std::vector<std::string> faults;
  for (std::size_t half = 0; half < 2; ++half) {
    const auto begin = alphabet.begin() + static_cast<std::ptrdiff_t>(half * 16);
    for (const char digit : std::string("0123456789ABCDEF")) {
      // Counts within each 16-character half separately: a half with 'A' twice and no 'B' gives
      // two faults, one for each digit.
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
  // An empty string is a single fault, and nothing else is checked.
  if (stored.empty()) return {"missing"};
  std::vector<std::string> faults;
  const std::size_t length = stored.size();
  const auto digit = [&](std::size_t i) {
    return "digit " + std::to_string(i + 1) + ", '" + plat::AnsiToUtf8(std::string(1, stored[i])) +
           "',";
  };
  // A wrong length is recorded, but checking goes on while at least two characters remain for the
  // key, so other faults are reported with it; with one character only the length fault is
  // returned.
  if (length < 4 || length % 2 != 0) {
    faults.push_back(std::to_string(length) +
                     " digits; a stored password has an even number, at least 4");
    if (length < 2) return faults;
  }
  // The key's digits stand 4th and last in a long string, first and last in
  // a short one; in a long one the other digits are in the key's alphabet.
  const bool scrambled = length >= 9;
  // Example: with 10 characters the key is stored[3] and stored[9]; with 6 it is stored[0] and
  // stored[5]. Key digits '4' and 'A' give key 0x4A, which is 74.
  const std::size_t keyAt = scrambled ? 3 : 0;
  for (const std::size_t i : {keyAt, length - 1}) {
    if (!IsHexDigit(stored[i]))
      faults.push_back(digit(i) + " part of the key, is not a hexadecimal digit");
  }
  // Without a readable key the other digits cannot be judged, because a long string's alphabet
  // depends on the key.
  if (!faults.empty()) return faults;
  const auto key =
      static_cast<uint8_t>(std::stoi(std::string{stored[keyAt], stored[length - 1]}, nullptr, 16));
  // The condition i + 1 < length skips the last character, which belongs to the key.
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (i == keyAt) continue;
    if (!scrambled) {
      if (!IsHexDigit(stored[i])) faults.push_back(digit(i) + " is not a hexadecimal digit");
      continue;
    }
    try {
      // Only the exception matters here: the call shows whether the character is in that key's
      // alphabet.
      coder.AlphabetIndexOf(key, stored[i]);
    } catch (const plat::Exception&) {
      faults.push_back(digit(i) + " is not in the alphabet of key " + std::to_string(key));
    }
  }
  // Decoding runs only when no fault was found, including a length fault.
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
    // Empty strings are still reported as missing even when the alphabet is faulty.
    const auto found = stored->empty()
                           ? std::vector<std::string>{"missing"}
                           : StoredFaults(TPasswordDecoder(site.alphabet), *stored, password);
    for (const std::string& fault : found) io.err << "qelsite: " << name << ": " << fault << "\n";
    faults += found.size();
    // A string that decodes without faults to an empty password counts as one more fault.
    if (found.empty() && password.empty()) {
      io.err << "qelsite: " << name << " gives an empty password\n";
      ++faults;
    } else if (found.empty()) {
      // Only lengths are printed, never the decoded password.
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
  // Both refusals come before anything is created, so a refused init leaves the prefix untouched.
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
  // A library file that could not be opened leaves failbit set without eofbit, and init stops
  // here.
  if (!in && !in.eof())
    throw plat::Exception("Cannot read the security library \"" + library + "\"");
  plat::WriteWholeFile((forms / kSecurityLibraryName).string(), libraryBytes);
  const std::string site = TSiteFile::PathIn(forms.string());
  // An existing site file, with its alphabet and stored passwords, is kept; a new one gets a
  // random alphabet and no passwords.
  if (!fs::exists(site)) TSiteFile{NewAlphabet(), {}, {}}.Write(site);
  // Written last: init refuses only when this file exists, so if an earlier step throws, the same
  // init can be run again.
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

std::string FormsFolder(const TSiteCommandLine& a) {
  // --forms overrides the site's forms folder and is converted to a native path; without it, the
  // folder comes from the site's settings.
  return a.forms.empty() ? GetFormsFolder() : plat::NativePath(a.forms);
}

std::string UserStorePath(const TSiteCommandLine& a) {
  return plat::IncludeTrailingSeparator(FormsFolder(a)) + TUserStore::kFileName;
}

std::string Usage();

int RunHelp(const TSiteCommandLine&, TSiteToolIo& io) {
  io.out << Usage();
  return 0;
}

int RunInit(const TSiteCommandLine& a, TSiteToolIo& io) {
  // --library takes precedence over the library that io names.
  InitSite(a.arguments[0], a.library.empty() ? io.securityLibrary : a.library, io.out);
  return 0;
}

int RunPaths(const TSiteCommandLine&, TSiteToolIo& io) {
  io.out << "prefix:                 " << plat::QelPrefix() << "\n"
         << "form directory:         " << GetFormDirectory() << "\n"
         << "forms folder:           " << GetFormsFolder() << "\n"
         << "people data set folder: " << GetPeopleDataSetFolder() << "\n"
         << "application data:       " << GetAppDataFolder() << "\n";
  return 0;
}

int RunEncode(const TSiteCommandLine& a, TSiteToolIo& io) {
  // The password is converted to ANSI before encoding, as set-passwords does. An explicit --key,
  // even 0, is used as given; otherwise NewKey draws a nonzero key.
  const std::string password = plat::Utf8ToAnsi(ReadNewPassword(io, "password"));
  io.out << TPasswordDecoder(a.alphabet)
                .EncodeStoredPassword(password, a.hasKey ? static_cast<uint8_t>(a.key) : NewKey())
         << "\n";
  return 0;
}

int RunSetPasswords(const TSiteCommandLine& a, TSiteToolIo& io) {
  // A missing site file starts as an empty TSiteFile, so the alphabet and both stored strings
  // begin empty.
  const std::string path = TSiteFile::PathIn(FormsFolder(a));
  TSiteFile site;
  if (plat::FileExists(path)) site = TSiteFile::Read(path);
  // The stored strings decode with the alphabet they were made with,
  // whatever alphabet the new ones get.
  const TSiteFile before = site;
  // The alphabet is --alphabet, else the file's, else a new random one.
  if (!a.alphabet.empty()) site.alphabet = a.alphabet;
  if (site.alphabet.empty()) site.alphabet = NewAlphabet();
  const TPasswordDecoder coder(site.alphabet);
  // Both are read, and nothing more is given, before the file changes.
  const std::string first = plat::Utf8ToAnsi(ReadNewPassword(io, "first table password"));
  const std::string second = plat::Utf8ToAnsi(ReadNewPassword(io, "second table password"));
  // Off a terminal a third line would otherwise be ignored without notice, so any further input is
  // refused before the file changes.
  if (!io.terminal && io.readSecret("")) {
    throw plat::Exception(
        "More than two passwords were given; set-passwords reads exactly two lines");
  }
  // Both passwords are enciphered with the new alphabet, each with its own random key.
  site.stored1 = coder.EncodeStoredPassword(first, NewKey());
  site.stored2 = coder.EncodeStoredPassword(second, NewKey());
  // Old passwords are known only when the file held a stored string; they are decoded with the old
  // alphabet kept in `before`.
  std::vector<std::string> olds;
  if (!before.stored1.empty() || !before.stored2.empty()) {
    olds = {before.DecodedPassword1(), before.DecodedPassword2()};
  }
  // With no old passwords, RekeySiteTables finds no table on an old position, changes nothing and
  // only writes the file.
  if (a.rekey) {
    TSiteRekey rekey;
    rekey.oldPasswords = olds;
    rekey.newPasswords = {first, second};
    rekey.writeSiteFile = [&] { site.Write(path); };
    rekey.report = [&](const std::string& line) { io.out << line << "\n"; };
    // On failure it throws without writing the file, so the Wrote line below is never reached.
    RekeySiteTables(rekey);
  } else {
    // Passwords that the site's tables use are not replaced: the site's
    // programs would no longer open those tables.
    std::vector<std::string> dropped;
    for (const std::string& old : olds) {
      // Example: with old {a, b} and new {b, c}, only a is dropped, and only tables that use a
      // block the write.
      if (!old.empty() && old != first && old != second) dropped.push_back(old);
    }
    std::string list;
    // Tables that match none of the dropped passwords are not listed.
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
  return 0;
}

int RunCheck(const TSiteCommandLine& a, TSiteToolIo& io) {
  const std::string path = TSiteFile::PathIn(FormsFolder(a));
  const std::size_t faults = CheckSiteFile(TSiteFile::Read(path), io);
  // Any fault, even a single empty password, gives status 1, with the count on the error stream.
  if (faults == 0) return 0;
  io.err << "qelsite: " << plat::ResolvePath(path) << ": " << faults
         << (faults == 1 ? " fault" : " faults") << "\n";
  return 1;
}

int RunUsers(const TSiteCommandLine& a, TSiteToolIo& io) {
  const TUserStore store = TUserStore::Load(UserStorePath(a));
  // One line per user: the name and the folder, separated by a tab.
  for (const auto& u : store.Users()) io.out << u.name << "\t" << u.folder << "\n";
  return 0;
}

int RunAddUser(const TSiteCommandLine& a, TSiteToolIo& io) {
  const std::string& name = a.arguments[0];
  const std::string& folder = a.arguments[1];
  TUserStore store = TUserStore::Load(UserStorePath(a));
  // Looked up before SetUser so that the message can say Replaced or Added.
  const bool exists = store.HasUser(name);
  if (exists && !a.replace) {
    throw plat::Exception("There is a user " + name +
                          " already (names compare without regard to case); --replace replaces it");
  }
  TUserStore::CheckFolder(folder);  // before the password is asked for
  store.SetUser(name, ReadNewPassword(io, "password for " + name), folder);
  store.Save(UserStorePath(a));
  io.out << (exists ? "Replaced" : "Added") << " user " << name << " with folder " << folder
         << "\n";
  return 0;
}

int RunRemoveUser(const TSiteCommandLine& a, TSiteToolIo& io) {
  TUserStore store = TUserStore::Load(UserStorePath(a));
  // The store is saved only when a user was actually removed.
  if (!store.RemoveUser(a.arguments[0])) throw plat::Exception("No user " + a.arguments[0]);
  store.Save(UserStorePath(a));
  io.out << "Removed user " << a.arguments[0] << "\n";
  return 0;
}

int RunSetFolder(const TSiteCommandLine& a, TSiteToolIo& io) {
  TUserStore store = TUserStore::Load(UserStorePath(a));
  // SetFolder returns false for an unknown name, and nothing is saved then.
  if (!store.SetFolder(a.arguments[0], a.arguments[1]))
    throw plat::Exception("No user " + a.arguments[0]);
  store.Save(UserStorePath(a));
  io.out << "Set the folder of user " << a.arguments[0] << " to " << a.arguments[1] << "\n";
  return 0;
}

int RunPeople(const TSiteCommandLine& a, TSiteToolIo& io) {
  // The people options have defaults, so only the list of options given shows whether
  // --individuals or --seed was passed.
  const auto given = [&](const char* option) {
    return std::find(a.options.begin(), a.options.end(), option) != a.options.end();
  };
  if (a.people.demo && (given("--individuals") || given("--seed")))
    throw TUsageError{"--demo makes the demo families: it takes no --individuals or --seed"};
  TPeopleCommand people = a.people;
  // The people command receives the resolved forms folder and a native --data path instead of the
  // raw option values.
  people.formsFolder = FormsFolder(a);
  if (!people.dataFolder.empty()) people.dataFolder = plat::NativePath(people.dataFolder);
  RunPeopleCommand(people, io.out, io.err);
  return 0;
}

}  // namespace

const std::vector<TSiteOption>& SiteToolOptions() {
  using TValues = std::vector<std::string>;
  // Each row holds the spelling, the value placeholder shown in the help, a third string that is
  // empty in every row, and the lambda that stores the values, with an optional scope and short
  // spelling after them.
  static const std::vector<TSiteOption> options = {
      {"--forms", "FOLDER", "", [](TSiteCommandLine& a, const TValues& v) { a.forms = v[0]; }},
      {"--library", "FILE", "", [](TSiteCommandLine& a, const TValues& v) { a.library = v[0]; }},
      {"--alphabet", "A", "",
       [](TSiteCommandLine& a, const TValues& v) { a.alphabet = plat::Utf8ToAnsi(v[0]); }},
      {"--key", "N", "",
       [](TSiteCommandLine& a, const TValues& v) {
         const std::string& text = v[0];
         // At most three digits keeps stoi in range: "007" is accepted as 7, and "256" is refused.
         if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), ::isdigit) ||
             std::stoi(text) > 255) {
           throw TUsageError{"--key takes a number from 0 to 255, not \"" + text + "\""};
         }
         a.hasKey = true;
         a.key = std::stoi(text);
       }},
      {"--replace", "", "",
       [](TSiteCommandLine& a, const TValues&) {
         // --replace serves both add-user and people, so it sets both flags.
         a.replace = true;
         a.people.replace = true;
       }},
      {"--rekey", "", "", [](TSiteCommandLine& a, const TValues&) { a.rekey = true; }},
      {"--individuals", "N", "",
       [](TSiteCommandLine& a, const TValues& v) {
         a.people.individuals = Count("--individuals", v[0], kMaxDemoIndividuals);
       }},
      {"--seed", "S", "",
       [](TSiteCommandLine& a, const TValues& v) {
         // With UINT64_MAX as the bound, any value that Count's digit checks accept is taken.
         a.people.seed = Count("--seed", v[0], UINT64_MAX);
       }},
      {"--demo", "", "", [](TSiteCommandLine& a, const TValues&) { a.people.demo = true; }},
      {"--data", "DIR", "",
       [](TSiteCommandLine& a, const TValues& v) { a.people.dataFolder = v[0]; }},
      {"--user", "FOLDER", "",
       [](TSiteCommandLine& a, const TValues& v) { a.people.userFolder = v[0]; }},
      {"--csv", "DIR", "",
       [](TSiteCommandLine& a, const TValues& v) { a.people.csvFolder = v[0]; }},
      {"--help", "", "",
       [](TSiteCommandLine& a, const TValues&) { a.action = TSiteCommandLine::TAction::kHelp; },
       TOptionScope::kEveryCommand, "-h"},
      {"--version", "", "",
       [](TSiteCommandLine& a, const TValues&) { a.action = TSiteCommandLine::TAction::kVersion; },
       TOptionScope::kEveryCommand},
  };
  return options;
}

const std::vector<TSiteCommand>& SiteToolCommands() {
  // Usage lists the rows in this order; help has no text, so it is not listed.
  static const std::vector<TSiteCommand> commands = {
      {.name = "help", .action = RunHelp},
      {.name = "init",
       .help = "make a new site under PREFIX: the registry file with\n"
               "FormDirectory and DataDirectory C:\\winqel, the forms\n"
               "folder with the security library (FILE, else the one\n"
               "installed with qelsite) and a site file, the data folder",
       .arguments = "PREFIX",
       .least = 1,
       .most = 1,
       .options = {"--library"},
       .action = RunInit},
      {.name = "paths", .help = "show the site's folders", .action = RunPaths},
      {.name = "set-passwords",
       .help = "read the two table passwords and store them enciphered\n"
               "in the site file qelsite.ini; the alphabet is A, else\n"
               "the site file's, else a new one; a password that the\n"
               "site's encrypted tables use is not replaced, unless\n"
               "--rekey changes those tables first: a table that uses\n"
               "old password 1 gets new password 1, old 2 new 2, each\n"
               "through a verified copy, and the site file is written\n"
               "once all are done; when one fails, those done are\n"
               "changed back and the site file stays. Tables in use\n"
               "elsewhere stop it",
       .options = {"--alphabet", "--forms", "--rekey"},
       .action = RunSetPasswords},
      {.name = "encode",
       .help = "read a password and print its stored string",
       .options = {"--alphabet", "--key"},
       .required = {"--alphabet"},
       .action = RunEncode},
      {.name = "check",
       .help = "decode the site file's stored strings; every fault found\n"
               "is reported",
       .options = {"--forms"},
       .action = RunCheck},
      {.name = "users",
       .help = "list the users of the security library",
       .options = {"--forms"},
       .action = RunUsers},
      {.name = "add-user",
       .help = "read a password and add the user; a user of that name\n"
               "(in any case) is replaced only with --replace",
       .arguments = "NAME FOLDER",
       .least = 2,
       .most = 2,
       .options = {"--forms", "--replace"},
       .action = RunAddUser},
      {.name = "remove-user",
       .help = "remove a user",
       .arguments = "NAME",
       .least = 1,
       .most = 1,
       .options = {"--forms"},
       .action = RunRemoveUser},
      {.name = "set-folder",
       .help = "set a user's folder name",
       .arguments = "NAME FOLDER",
       .least = 2,
       .most = 2,
       .options = {"--forms"},
       .action = RunSetFolder},
      {.name = "people",
       .help = "make the people tables ZKPEINDV, ZKPEADDR and ZKPEPHNE\n"
               "in the people data set folder (or DIR), encrypted with\n"
               "the site file's passwords: N made-up individuals\n"
               "(default 1000, at most 2000000) from seed S (default\n"
               "1), or with --demo the demo site's families; --user\n"
               "also makes the saved search results zkgesort in that\n"
               "user's folder, --csv writes the same rows as CSV files\n"
               "and load.sql for sqlite3; existing tables of those\n"
               "names are replaced only with --replace",
       .options = {"--forms", "--individuals", "--seed", "--demo", "--data", "--user", "--csv",
                   "--replace"},
       .action = RunPeople},
  };
  return commands;
}

namespace {

// The column where the commands' texts start in the help, and the width of
// its lines.
constexpr std::size_t kCommandTextColumn = 31;
constexpr std::size_t kHelpWidth = 80;

// A command as the help shows it: its name, its arguments and its options
// (in brackets where it can do without them), wrapped under the name.
std::string Synopsis(const TSiteCommand& c) {
  // Example: set-passwords gives "set-passwords [--alphabet A] [--rekey]", since --forms is left
  // to the usage line; continuation lines start at column 2 + 13 + 1 = 16, under the first
  // argument.
  std::vector<std::string> words = {std::string(c.name)};
  if (!c.arguments.empty()) words.emplace_back(c.arguments);
  for (std::string_view spelling : c.options) {
    if (spelling == kFormsOption) continue;
    // Each spelling in a command's options is looked up in the option table and dereferenced, so
    // each must appear there.
    const TSiteOption& option = *FindOption(SiteToolOptions(), spelling);
    std::string word(spelling);
    if (!option.value.empty()) word += " " + std::string(option.value);
    const bool required =
        std::find(c.required.begin(), c.required.end(), spelling) != c.required.end();
    words.push_back(required ? word : "[" + word + "]");
  }
  return WrappedWords(words, 2, 2 + c.name.size() + 1, kHelpWidth);
}

std::string Usage() {
  std::string usage =
      "usage: qelsite [" + std::string(kFormsOption) +
      " FOLDER] COMMAND [ARGUMENTS]\n"
      "       qelsite --help | -h | --version\n"
      "The forms folder is the site's (FormDirectory\\QELFORM in $QEL_PREFIX/system.reg)\n"
      "unless --forms names another.\n"
      "Commands:\n";
  for (const TSiteCommand& c : SiteToolCommands()) {
    // Rows without help text, such as help itself, are left out of the list.
    if (!c.help.empty())
      usage += HelpEntry(Synopsis(c), c.help, kCommandTextColumn, TLabelOverflow::kTextBelow);
  }
  return usage +
         "Passwords are read from standard input, one a line; on a terminal each is asked\n"
         "for twice. Empty passwords are refused. A FOLDER is one folder name: not empty,\n"
         "no '/' or '\\', no \"..\".\n"
         "Exit status: 0 done, 1 failed (or check found faults), 2 usage error.\n";
}

// The command line read against the tables: the command, the number of its
// arguments and the options it takes. --help and --version end the reading.
TSiteCommandLine Parse(const std::vector<std::string>& args) {
  TSiteCommandLine parsed;
  // The predicate stops reading once --help or --version has set the action, so words after it,
  // even a wrong command, are not judged.
  const TReadCommandLine read = ReadCommandLine(
      args, SiteToolOptions(), TDashWord::kUnknownOption, parsed,
      +[](const TSiteCommandLine& a) { return a.action != TSiteCommandLine::TAction::kRun; });
  // With help or version requested, no command is looked up, so command stays null.
  if (parsed.action != TSiteCommandLine::TAction::kRun) return parsed;
  // Only the spellings are kept; the option lambdas have already stored the values.
  for (const auto& [spelling, value] : read.given) parsed.options.emplace_back(spelling);
  if (read.words.empty()) throw TUsageError{"no command given"};
  const std::string& name = read.words.front();
  parsed.command = FindCommand(SiteToolCommands(), name);
  if (parsed.command == nullptr) throw TUsageError{"unknown command \"" + name + "\""};
  const TSiteCommand& command = *parsed.command;
  parsed.arguments.assign(read.words.begin() + 1, read.words.end());
  // The checks run in order, argument count first, then refused options, then required options,
  // and only the first failure is reported.
  if (!TakesArgumentCount(command, parsed.arguments.size())) {
    throw TUsageError{name + (command.arguments.empty()
                                  ? std::string(" takes no arguments")
                                  : " takes " + std::string(command.arguments))};
  }
  if (const std::string_view refused = RefusedOption(command, SiteToolOptions(), read.given);
      !refused.empty())
    throw TUsageError{name + " takes no option " + std::string(refused)};
  if (const std::string_view missing = MissingOption(command, read.given); !missing.empty())
    throw TUsageError{name + " needs " + std::string(missing)};
  return parsed;
}

int RunCommand(const std::vector<std::string>& args, TSiteToolIo& io) {
  try {
    const TSiteCommandLine a = Parse(args);
    if (a.action == TSiteCommandLine::TAction::kHelp) {
      io.out << Usage();
      return 0;
    }
    if (a.action == TSiteCommandLine::TAction::kVersion) {
      io.out << "qelsite " << VMK_VERSION << "\n";
      return 0;
    }
    // Reached only with action kRun, where Parse has set command.
    return a.command->action(a, io);
  } catch (const TUsageError& e) {
    io.err << "qelsite: " << e.message << "\n"
           << "Try 'qelsite --help' for more information.\n";
    return 2;
  } catch (const std::exception& e) {
    // Exception texts are in the ANSI encoding and are converted to UTF-8 before printing.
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
    // This replaces any status, including 2 for a usage error.
    return 1;
  }
  return status;
}

}  // namespace qel
