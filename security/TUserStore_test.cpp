/*
 * Exercises TUserStore through its public calls with a low iteration count. The tests cover
 * verifying users and round-tripping them through Save and Load, and keeping a replaced store's
 * mode and group without writing through a planted link. They also cover refusing text the file
 * cannot hold, empty passwords and folders outside the data set. The last two tests check what
 * TCredentialsFile demands of a credentials file's mode and contents.
 */
#include "security/TUserStore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/SystemServices.h"
#include "platform/TTempFolder.h"
#include "security/TCredentialsFile.h"

namespace qel {
namespace {

constexpr int kFast = 1000;

// The umask can only be read by setting it, so it is set to 0 and put straight back. The link test
// needs it to know the mode the victim file was created with.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}  // iterations: the tests check behaviour, not strength

TEST(UserStoreTest, VerifiesPasswordsAndKeepsUsersAcrossSaveAndLoad) {
  plat::TTempFolder dir;
  TUserStore store;
  store.SetUser("Anne", "s3cret", "ANNE", kFast);
  store.SetUser("bob", "pw", "BOB", kFast);
  store.Save(dir / TUserStore::kFileName);

  struct stat st;
  ASSERT_EQ(::stat((dir / TUserStore::kFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TUserStore loaded = TUserStore::Load(dir / TUserStore::kFileName);
  // Names match without regard to case, but passwords match exactly, so "S3cret" fails.
  EXPECT_EQ(loaded.Verify("anne", "s3cret"), std::optional<std::string>("ANNE"));
  EXPECT_EQ(loaded.Verify("ANNE", "S3cret"), std::nullopt);
  EXPECT_EQ(loaded.Verify("bob", "pw"), std::optional<std::string>("BOB"));
  EXPECT_TRUE(loaded.HasUser("BOB"));
  EXPECT_FALSE(loaded.HasUser("carol"));
  EXPECT_EQ(loaded.Verify("carol", "pw"), std::nullopt);

  EXPECT_TRUE(loaded.SetFolder("BOB", "Bob's folder"));
  EXPECT_FALSE(loaded.SetFolder("carol", "x"));
  loaded.SetUser("anne", "new", "ANNE2", kFast);  // replaces, does not add
  // "Bob" removes the user stored as "bob"; the second call finds no one and returns false.
  EXPECT_TRUE(loaded.RemoveUser("Bob"));
  EXPECT_FALSE(loaded.RemoveUser("bob"));
  loaded.Save(dir / TUserStore::kFileName);
  const TUserStore again = TUserStore::Load(dir / TUserStore::kFileName);
  ASSERT_EQ(again.Users().size(), 1u);
  EXPECT_EQ(again.Verify("anne", "s3cret"), std::nullopt);
  EXPECT_EQ(again.Verify("anne", "new"), std::optional<std::string>("ANNE2"));
  // The same password gets a fresh salt each time.
  TUserStore twice;
  twice.SetUser("a", "pw", "A", kFast);
  twice.SetUser("b", "pw", "B", kFast);
  EXPECT_NE(twice.Users()[0].hash, twice.Users()[1].hash);
}

TEST(UserStoreTest, SavingKeepsTheStoresAccessAndNeverWritesThroughALink) {
  plat::TTempFolder dir;
  const std::string path = dir / TUserStore::kFileName;
  TUserStore store;
  store.SetUser("anne", "pw", "ANNE", kFast);
  store.Save(path);
  // The site lets a group read the store, so that its users can sign on.
  const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
  ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // A link where the new store is written first, planted by someone else.
  const std::string victim = dir.Write("victim", "kept");
  ASSERT_EQ(::symlink(victim.c_str(), (path + ".new").c_str()), 0);
  store.SetUser("bob", "pw", "BOB", kFast);
  store.Save(path);
  EXPECT_EQ(plat::ReadWholeFile(victim), "kept");
  struct stat st;
  ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
  // The victim keeps the mode the test expects from its creation, 0666 less the umask (0644 under
  // umask 022), so the save changed no mode through the link.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>(CurrentUmask()));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The replacing store kept the 0640 and the group set above rather than taking 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_TRUE(TUserStore::Load(path).HasUser("bob"));
  // The store, the victim and the planted link: no file of the save stays.
  std::vector<std::string> names = plat::ListFolder(dir.Path());
  std::sort(names.begin(), names.end());
  // The planted link is still there under its own name, so the save put its new content somewhere
  // else and left nothing of that behind.
  EXPECT_EQ(names, (std::vector<std::string>{"victim", TUserStore::kFileName,
                                             std::string(TUserStore::kFileName) + ".new"}));
}

TEST(UserStoreTest, RejectsWhatTheFileCannotHoldAndDamagedFiles) {
  TUserStore store;
  EXPECT_THROW(store.SetUser("", "pw", "A", kFast), plat::Exception);
  EXPECT_THROW(store.SetUser("a\tb", "pw", "A", kFast), plat::Exception);
  EXPECT_THROW(store.SetUser("a", "pw", std::string(256, 'x'), kFast), plat::Exception);
  plat::TTempFolder dir;
  EXPECT_TRUE(TUserStore::Load(dir / "missing").Users().empty());
  // "zz" is not hex and the hash "00" is one byte instead of 32, so the line counts as damaged.
  dir.Write("bad", "anne\t1000\tzz\t00\tANNE\n");
  EXPECT_THROW(TUserStore::Load(dir / "bad"), plat::Exception);
}

TEST(UserStoreTest, RefusesEmptyPasswordsWhenSettingAndWhenSigningOn) {
  TUserStore store;
  EXPECT_THROW(store.SetUser("anne", "", "ANNE", kFast), plat::Exception);
  EXPECT_FALSE(store.HasUser("anne"));
  // A store written before empty passwords were refused may hold the hash of
  // one; it still does not sign on.
  const std::string salt(16, 's');
  std::string hash(32, '\0');
  ASSERT_EQ(PKCS5_PBKDF2_HMAC("", 0, reinterpret_cast<const unsigned char*>(salt.data()), 16, kFast,
                              EVP_sha256(), 32, reinterpret_cast<unsigned char*>(hash.data())),
            1);
  std::string line = "anne\t" + std::to_string(kFast) + "\t";
  // Each of salt and hash is followed by a tab, so the folder appended below becomes the fifth
  // cell.
  for (const std::string& bytes : {salt, hash}) {
    for (unsigned char c : bytes) {
      static const char digits[] = "0123456789abcdef";
      line += {digits[c >> 4], digits[c & 15]};
    }
    line += '\t';
  }
  plat::TTempFolder dir;
  dir.Write("old", line + "ANNE\n");
  const TUserStore old = TUserStore::Load(dir / "old");
  ASSERT_TRUE(old.HasUser("anne"));
  // Verify refuses the empty password before hashing, even though the stored hash would match it.
  EXPECT_EQ(old.Verify("anne", ""), std::nullopt);
  EXPECT_EQ(old.Verify("anne", "x"), std::nullopt);
}

TEST(UserStoreTest, FolderNamesMustNameOneFolderInsideTheDataSet) {
  TUserStore store;
  store.SetUser("anne", "pw", "ANNE", kFast);
  for (const std::string bad :
       {"", "   ", "a/b", "/abs", "a\\b", "..", "../up", "a..b", ".", "x\ty"}) {
    EXPECT_THROW(store.SetUser("bob", "pw", bad, kFast), plat::Exception) << bad;
    EXPECT_THROW(store.SetFolder("anne", bad), plat::Exception) << bad;
  }
  EXPECT_FALSE(store.HasUser("bob"));
  // Dots are allowed unless they form ".." or the whole name is ".".
  for (const std::string good : {"BOB", "Bob's folder", ".hidden", "a.b"}) {
    EXPECT_TRUE(store.SetFolder("anne", good)) << good;
  }
}

TEST(CredentialsFileTest, AcceptsOnlyAFileNobodyElseCanRead) {
  plat::TTempFolder dir;
  // The user line's CRLF does not end up in the name. The password keeps its further '=' signs, so
  // the value runs from the first '=' to the end of the line.
  const std::string path = dir.Write("creds", "user=anne\r\npassword=pw=with=equals\n");
  ::chmod(path.c_str(), 0600);
  const auto credentials = TCredentialsFile::Read(path);
  EXPECT_EQ(credentials.user, "anne");
  EXPECT_EQ(credentials.password, "pw=with=equals");
  // A read or write bit for group or others makes the file unacceptable.
  for (mode_t loose : {0640, 0604, 0620, 0644}) {
    ::chmod(path.c_str(), loose);
    EXPECT_THROW(TCredentialsFile::Read(path), plat::Exception) << std::oct << loose;
  }
  EXPECT_THROW(TCredentialsFile::Read(dir / "missing"), plat::Exception);
  EXPECT_THROW(TCredentialsFile::Read(dir.Path()), plat::Exception);
}

TEST(CredentialsFileTest, RefusesAFileWithoutAUserOrAPassword) {
  plat::TTempFolder dir;
  // Each of these throws: a missing or empty user or password, with LF or CRLF endings, and an
  // empty file.
  for (const std::string text :
       {"user=anne\n", "user=anne\npassword=\n", "user=anne\r\npassword=\r\n", "password=pw\n",
        "user=\npassword=pw\n", ""}) {
    const std::string path = dir.Write("creds", text);
    ::chmod(path.c_str(), 0600);
    EXPECT_THROW(TCredentialsFile::Read(path), plat::Exception) << text;
  }
}

}  // namespace
}  // namespace qel
