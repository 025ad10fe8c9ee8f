/*
 * Keeps the user list in memory and moves it to and from a tab-separated text file. Load parses
 * and checks each line into a User record, and Save writes the records back with salt and hash as
 * lowercase hex. SetUser, RemoveUser and SetFolder edit the list between the two. Passwords are
 * kept only as PBKDF2-HMAC-SHA256 over a random salt; Verify recomputes that hash and compares it
 * in constant time. Every lookup goes through Find, which matches names without regard to ASCII
 * case.
 */
#include "security/TUserStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/EInOutError.h"
#include "platform/AsciiText.h"
#include "platform/SystemServices.h"

namespace qel {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Reverses Hex, which writes each byte as two lowercase digits. "a7" gives the byte 10*16+7 = 167,
// while "A7", "zz" or an odd length give nullopt, which Load treats as a damaged line.
std::optional<std::string> Unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::string Pbkdf2(const std::string& password, const std::string& salt, int iterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw plat::Exception("Password hashing failed");
  }
  return out;
}

// A tab would split a cell and a line break would split a line of the file, so such text could not
// be read back.
void CheckText(const std::string& what, const std::string& text) {
  if (text.find_first_of("\t\r\n") != std::string::npos) {
    throw plat::Exception(what + " must not hold tabs or line breaks");
  }
}

}  // namespace

TUserStore TUserStore::Load(const std::string& path) {
  TUserStore store;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a path that does not exist counts as an empty store; one that exists but cannot be
    // opened throws.
    if (::access(path.c_str(), F_OK) != 0) return store;
    throw plat::EInOutError::FromErrno("read file", path, errno);
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    // getline drops an empty last field, so a line ending in a tab, as one with an empty folder
    // would, needs its fifth cell added back.
    if (line.back() == '\t') cells.push_back("");
    User user;
    std::optional<std::string> salt, hash;
    bool ok = cells.size() == 5;
    if (ok) {
      user.name = cells[0];
      user.iterations = std::atoi(cells[1].c_str());
      salt = Unhex(cells[2]);
      hash = Unhex(cells[3]);
      user.folder = cells[4];
      // atoi gives 0 for text that is no number, so the check for iterations above zero catches
      // that too. The hash must be exactly kHashBytes long, because Verify compares that many
      // bytes.
      ok = !user.name.empty() && user.iterations > 0 && salt && hash && hash->size() == kHashBytes;
    }
    if (!ok)
      throw plat::Exception("User store \"" + path + "\" is damaged at line " +
                            std::to_string(lineNo));
    user.salt = *salt;
    user.hash = *hash;
    store.users_.push_back(std::move(user));
  }
  return store;
}

void TUserStore::Save(const std::string& path) const {
  // Replaced as a whole, so that a sign-on at the same moment reads either
  // the old or the new store, never half. A new store is readable by its
  // owner only; one that replaces a store keeps its mode and group, which
  // the site may have given read access so that its users can sign on.
  std::string text = "# Users of the security library: name, iterations, salt, hash, folder\n";
  for (const auto& u : users_) {
    text += u.name + '\t' + std::to_string(u.iterations) + '\t' + Hex(u.salt) + '\t' + Hex(u.hash) +
            '\t' + u.folder + '\n';
  }
  plat::WriteWholeFile(path, text, 0600);
}

// Returns the first user whose name matches without regard to ASCII case; the pointer stays valid
// only until users_ changes.
TUserStore::User* TUserStore::Find(const std::string& name) {
  for (auto& u : users_) {
    if (plat::EqualsIgnoringAsciiCase(u.name, name)) return &u;
  }
  return nullptr;
}

void TUserStore::SetUser(const std::string& name, const std::string& password,
                         const std::string& folder, int iterations) {
  // Every check and the hashing come before the list is touched, so a call that throws leaves the
  // store as it was.
  if (name.empty()) throw plat::Exception("A user needs a name");
  CheckText("A user name", name);
  CheckFolder(folder);
  if (password.empty()) throw plat::Exception("A user needs a password; an empty one is refused");
  User user{name, iterations, std::string(kSaltBytes, '\0'), {}, folder};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(user.salt.data()),
                 static_cast<int>(kSaltBytes)) != 1) {
    throw plat::Exception("No random bytes for a salt");
  }
  user.hash = Pbkdf2(password, user.salt, iterations);
  // Replacing keeps the user's place but takes the new spelling: SetUser("anne", ...) over "Anne"
  // stores the name "anne".
  if (User* existing = Find(name)) {
    *existing = std::move(user);
  } else {
    users_.push_back(std::move(user));
  }
}

bool TUserStore::RemoveUser(const std::string& name) {
  User* user = Find(name);
  if (user == nullptr) return false;
  users_.erase(users_.begin() + (user - users_.data()));
  return true;
}

bool TUserStore::HasUser(const std::string& name) const {
  return const_cast<TUserStore*>(this)->Find(name) != nullptr;
}

bool TUserStore::SetFolder(const std::string& name, const std::string& folder) {
  // The folder is checked before the lookup, so a bad folder throws even for an unknown user.
  CheckFolder(folder);
  User* user = Find(name);
  if (user == nullptr) return false;
  user->folder = folder;
  return true;
}

void TUserStore::CheckFolder(const std::string& folder) {
  CheckText("A folder name", folder);
  if (folder.size() > 255) throw plat::Exception("A folder name has at most 255 characters");
  // The folder is joined to the people data set folder: it must stay inside.
  if (folder.find_first_not_of(' ') == std::string::npos) {
    throw plat::Exception("A user needs a folder name");
  }
  // The ".." test looks for the pair anywhere, so "a..b" is refused too. A single dot, as in
  // ".hidden" or "a.b", passes, and "." alone is caught by the last test.
  if (folder.find_first_of("/\\") != std::string::npos || folder.find("..") != std::string::npos ||
      folder == ".") {
    throw plat::Exception("The folder name \"" + folder +
                          "\" must name one folder: no '/', '\\', \"..\" or \".\"");
  }
}

std::optional<std::string> TUserStore::Verify(const std::string& name,
                                              const std::string& password) const {
  const User* user = const_cast<TUserStore*>(this)->Find(name);
  // An empty password is refused here, before any stored hash is used, so a stored hash of the
  // empty password never matches. The dummy work below uses a salt of the real length and
  // kDefaultIterations, which matches the cost of a user stored with that count.
  if (user == nullptr || password.empty()) {
    // Spend the same work on a user who does not exist.
    Pbkdf2(password, std::string(kSaltBytes, '\x5a'), kDefaultIterations);
    return std::nullopt;
  }
  const std::string hash = Pbkdf2(password, user->salt, user->iterations);
  // CRYPTO_memcmp takes the same time whichever bytes differ. Both hashes are kHashBytes long: one
  // comes from Pbkdf2 and the other was checked by Load.
  if (CRYPTO_memcmp(hash.data(), user->hash.data(), kHashBytes) != 0) return std::nullopt;
  return user->folder;
}

}  // namespace qel
