#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel {

// The security library's users: name, salted PBKDF2-HMAC-SHA256 password
// hash and the name of the user's own folder under the people data set.
// Kept in the text file "zkgesec.users" beside the library, one user a line:
//   name <TAB> iterations <TAB> salt (hex) <TAB> hash (hex) <TAB> folder
// The site tool edits it; the library only reads it. User names compare
// without regard to case.
class TUserStore {
 public:
  static constexpr const char* kFileName = "zkgesec.users";
  static constexpr int kDefaultIterations = 210000;

  struct User {
    std::string name;
    int iterations = 0;
    std::string salt;  // raw bytes
    std::string hash;  // raw bytes
    std::string folder;
  };

  // Reads `path`; a missing file is an empty store. Throws plat::Exception
  // for a file it cannot read or understand.
  static TUserStore Load(const std::string& path);
  // Replaces `path` with the store, readable and writable by its owner only.
  void Save(const std::string& path) const;

  // Adds the user, or gives an existing one a new password and folder.
  // Throws plat::Exception for an empty password, and for names or folders
  // the file cannot hold or that are no plain folder name (see CheckFolder).
  void SetUser(const std::string& name, const std::string& password, const std::string& folder,
               int iterations = kDefaultIterations);
  bool HasUser(const std::string& name) const;
  // Returns false when there is no such user.
  bool RemoveUser(const std::string& name);
  bool SetFolder(const std::string& name, const std::string& folder);

  // The user's folder when `password` is the user's password. An unknown
  // user costs as much time as a known one, so timing tells nothing. An
  // empty password never signs on, whatever a store written before the
  // rule holds.
  std::optional<std::string> Verify(const std::string& name, const std::string& password) const;

  // Throws plat::Exception unless `folder` names one folder inside the
  // people data set: not empty or blank, no '/' or '\', no "..", not ".".
  static void CheckFolder(const std::string& folder);

  const std::vector<User>& Users() const { return users_; }

 private:
  User* Find(const std::string& name);
  std::vector<User> users_;
};

}  // namespace qel
