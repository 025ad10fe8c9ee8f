#include "tools/qelsite/TSiteTool.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ostream>

#include "platform/AnsiText.h"
#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "security/TUserStore.h"
#include "site/SitePaths.h"
#include "site/TPasswordDecoder.h"
#include "site/TSiteFile.h"

namespace qel {
namespace {

const char kUsage[] =
    "usage: qelsite [--forms FOLDER] COMMAND [ARGUMENTS]\n"
    "The forms folder is the site's (FormDirectory\\QELFORM in $QEL_PREFIX/system.reg)\n"
    "unless --forms names another.\n"
    "Commands:\n"
    "  paths                        show the site's folders\n"
    "  set-passwords [--alphabet A] read the two table passwords (one a line) and store\n"
    "                               them enciphered in the site file qelsite.ini; the\n"
    "                               alphabet is A, else the site file's, else a new one\n"
    "  encode [--alphabet A] [--key N]\n"
    "                               read a password and print its stored string\n"
    "  check                        decode the site file's stored strings\n"
    "  users                        list the users of the security library\n"
    "  add-user NAME FOLDER         read a password; add the user or replace the user's\n"
    "                               password and folder\n"
    "  remove-user NAME             remove a user\n"
    "  set-folder NAME FOLDER       set a user's folder name\n";

class TUsageError : public std::exception {};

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
    for (std::size_t i = digits.size() - 1; i > 0; --i) std::swap(digits[i], digits[RandomByte() % (i + 1)]);
    alphabet += digits;
  }
  return alphabet;
}

// A key whose alphabet is chosen at random too.
uint8_t NewKey() {
  uint8_t key = RandomByte();
  return key == 0 ? 1 : key;  // 0 would leave the bytes unshifted
}

struct TArgs {
  std::vector<std::string> words;
  std::string alphabet;
  bool hasKey = false;
  int key = 0;
};

TArgs Parse(const std::vector<std::string>& args, std::string& formsFolder) {
  TArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw TUsageError();
      return args[++i];
    };
    if (a == "--forms") {
      formsFolder = value();
    } else if (a == "--alphabet") {
      parsed.alphabet = plat::Utf8ToAnsi(value());
    } else if (a == "--key") {
      const std::string text = value();
      if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), ::isdigit) ||
          std::stoi(text) > 255) {
        throw plat::Exception("--key takes a number from 0 to 255");
      }
      parsed.hasKey = true;
      parsed.key = std::stoi(text);
    } else if (a.rfind("--", 0) == 0) {
      throw TUsageError();
    } else {
      parsed.words.push_back(a);
    }
  }
  if (parsed.words.empty()) throw TUsageError();
  return parsed;
}

std::string ReadPassword(TSiteToolIo& io, const std::string& prompt) {
  return plat::Utf8ToAnsi(io.readSecret(prompt));
}

}  // namespace

int RunSiteTool(const std::vector<std::string>& args, TSiteToolIo& io) {
  try {
    std::string forms;
    const TArgs a = Parse(args, forms);
    const std::string& command = a.words[0];
    const auto need = [&](std::size_t count) {
      if (a.words.size() != count + 1) throw TUsageError();
    };
    const auto formsFolder = [&] { return forms.empty() ? GetFormsFolder() : plat::NativePath(forms); };
    const auto storePath = [&] { return plat::IncludeTrailingSeparator(formsFolder()) + TUserStore::kFileName; };

    if (command == "help") {
      io.out << kUsage;
    } else if (command == "paths") {
      need(0);
      io.out << "prefix:                 " << plat::QelPrefix() << "\n"
             << "form directory:         " << GetFormDirectory() << "\n"
             << "forms folder:           " << GetFormsFolder() << "\n"
             << "people data set folder: " << GetPeopleDataSetFolder() << "\n"
             << "application data:       " << GetAppDataFolder() << "\n";
    } else if (command == "encode") {
      need(0);
      if (a.alphabet.empty()) throw plat::Exception("encode needs --alphabet");
      const std::string password = ReadPassword(io, "Password: ");
      io.out << TPasswordDecoder(a.alphabet).EncodeStoredPassword(
                    password, a.hasKey ? static_cast<uint8_t>(a.key) : NewKey())
             << "\n";
    } else if (command == "set-passwords") {
      need(0);
      const std::string path = TSiteFile::PathIn(formsFolder());
      TSiteFile site;
      if (plat::FileExists(path)) site = TSiteFile::Read(path);
      if (!a.alphabet.empty()) site.alphabet = a.alphabet;
      if (site.alphabet.empty()) site.alphabet = NewAlphabet();
      const TPasswordDecoder coder(site.alphabet);
      site.stored1 = coder.EncodeStoredPassword(ReadPassword(io, "First table password: "), NewKey());
      site.stored2 = coder.EncodeStoredPassword(ReadPassword(io, "Second table password: "), NewKey());
      site.Write(path);
      io.out << "Wrote " << plat::ResolvePath(path) << "\n";
    } else if (command == "check") {
      need(0);
      const std::string path = TSiteFile::PathIn(formsFolder());
      const TSiteFile site = TSiteFile::Read(path);
      io.out << "Stored1 (" << site.stored1.size() << " digits) gives a password of "
             << site.DecodedPassword1().size() << " characters\n"
             << "Stored2 (" << site.stored2.size() << " digits) gives a password of "
             << site.DecodedPassword2().size() << " characters\n";
    } else if (command == "users") {
      need(0);
      const TUserStore store = TUserStore::Load(storePath());
      for (const auto& u : store.Users()) io.out << u.name << "\t" << u.folder << "\n";
    } else if (command == "add-user") {
      need(2);
      TUserStore store = TUserStore::Load(storePath());
      store.SetUser(a.words[1], io.readSecret("Password for " + a.words[1] + ": "), a.words[2]);
      store.Save(storePath());
    } else if (command == "remove-user" || command == "set-folder") {
      need(command == "remove-user" ? 1 : 2);
      TUserStore store = TUserStore::Load(storePath());
      const bool found = command == "remove-user" ? store.RemoveUser(a.words[1])
                                                  : store.SetFolder(a.words[1], a.words[2]);
      if (!found) throw plat::Exception("No user " + a.words[1]);
      store.Save(storePath());
    } else {
      throw TUsageError();
    }
    return 0;
  } catch (const TUsageError&) {
    io.err << kUsage;
    return 2;
  } catch (const std::exception& e) {
    io.err << "qelsite: " << plat::AnsiToUtf8(e.what()) << "\n";
    return 1;
  }
}

}  // namespace qel
