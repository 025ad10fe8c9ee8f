#include "security/TUserStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Exception.h"
#include "platform/TTempFolder.h"
#include "security/TCredentialsFile.h"

namespace qel {
namespace {

constexpr int kFast = 1000;  // iterations: the tests check behaviour, not strength

TEST(UserStoreTest, VerifiesPasswordsAndKeepsUsersAcrossSaveAndLoad) {
  plat::TTempFolder dir;
  TUserStore store;
  store.SetUser("Anne", "s3cret", "ANNE", kFast);
  store.SetUser("bob", "pw", "", kFast);
  store.Save(dir / TUserStore::kFileName);

  struct stat st;
  ASSERT_EQ(::stat((dir / TUserStore::kFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TUserStore loaded = TUserStore::Load(dir / TUserStore::kFileName);
  EXPECT_EQ(loaded.Verify("anne", "s3cret"), std::optional<std::string>("ANNE"));
  EXPECT_EQ(loaded.Verify("ANNE", "S3cret"), std::nullopt);
  EXPECT_EQ(loaded.Verify("bob", "pw"), std::optional<std::string>(""));
  EXPECT_EQ(loaded.Verify("carol", "pw"), std::nullopt);

  EXPECT_TRUE(loaded.SetFolder("BOB", "Bob's folder"));
  EXPECT_FALSE(loaded.SetFolder("carol", "x"));
  loaded.SetUser("anne", "new", "ANNE2", kFast);  // replaces, does not add
  EXPECT_TRUE(loaded.RemoveUser("Bob"));
  EXPECT_FALSE(loaded.RemoveUser("bob"));
  loaded.Save(dir / TUserStore::kFileName);
  const TUserStore again = TUserStore::Load(dir / TUserStore::kFileName);
  ASSERT_EQ(again.Users().size(), 1u);
  EXPECT_EQ(again.Verify("anne", "s3cret"), std::nullopt);
  EXPECT_EQ(again.Verify("anne", "new"), std::optional<std::string>("ANNE2"));
  // The same password gets a fresh salt each time.
  TUserStore twice;
  twice.SetUser("a", "pw", "", kFast);
  twice.SetUser("b", "pw", "", kFast);
  EXPECT_NE(twice.Users()[0].hash, twice.Users()[1].hash);
}

TEST(UserStoreTest, RejectsWhatTheFileCannotHoldAndDamagedFiles) {
  TUserStore store;
  EXPECT_THROW(store.SetUser("", "pw", "", kFast), plat::Exception);
  EXPECT_THROW(store.SetUser("a\tb", "pw", "", kFast), plat::Exception);
  EXPECT_THROW(store.SetUser("a", "pw", std::string(256, 'x'), kFast), plat::Exception);
  plat::TTempFolder dir;
  EXPECT_TRUE(TUserStore::Load(dir / "missing").Users().empty());
  dir.Write("bad", "anne\t1000\tzz\t00\tANNE\n");
  EXPECT_THROW(TUserStore::Load(dir / "bad"), plat::Exception);
}

TEST(CredentialsFileTest, AcceptsOnlyAFileNobodyElseCanRead) {
  plat::TTempFolder dir;
  const std::string path = dir.Write("creds", "user=anne\r\npassword=pw=with=equals\n");
  ::chmod(path.c_str(), 0600);
  const auto credentials = TCredentialsFile::Read(path);
  EXPECT_EQ(credentials.user, "anne");
  EXPECT_EQ(credentials.password, "pw=with=equals");
  for (mode_t loose : {0640, 0604, 0620, 0644}) {
    ::chmod(path.c_str(), loose);
    EXPECT_THROW(TCredentialsFile::Read(path), plat::Exception) << std::oct << loose;
  }
  EXPECT_THROW(TCredentialsFile::Read(dir / "missing"), plat::Exception);
  EXPECT_THROW(TCredentialsFile::Read(dir.Path()), plat::Exception);
}

}  // namespace
}  // namespace qel
