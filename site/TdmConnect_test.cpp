#include "site/TdmConnect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZIEngine.h"
#include "platform/TTempFolder.h"

namespace qel {
namespace {

TEST(ConnectModule, ThePrivateFolderDropsTheFirstQelformWhereverItStands) {
  const struct {
    const char* forms;
    const char* folder;
  } cases[] = {
      {"/site/drive_c/winqel/QELFORM", "/site/drive_c/winqel/TEMP"},
      {"/site/drive_c/QELFORM/QELFORM", "/site/drive_c//QELFORMTEMP"},
      {"/site/drive_c/qelform/", "/site/drive_c/qelform/TEMP"},  // matched with case
  };
  for (const auto& c : cases) EXPECT_EQ(TdmConnect::PrivateFolderFor(c.forms), c.folder) << c.forms;
}

// A site without its registry file: the module's creation fails at its first
// step that needs the site, shows the error, and the module stays, made once.
TEST(ConnectModule, AnErrorWhileCreatingIsShownAndTheModuleStaysMadeOnce) {
  plat::TTempPrefix site;
  std::vector<std::string> shown;
  SetErrorPresenter([&](const std::exception& e) { shown.push_back(e.what()); });
  TdmConnect& first = ConnectModule();
  TdmConnect& second = ConnectModule();
  EXPECT_EQ(&first, &second);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(first.VOREZIDatabase->Connected());
  EXPECT_TRUE(first.VOREZIEngine.Active());
  EXPECT_EQ(first.VOREZIEngine.TableDataExtension(), ".qeldat");
  FreeConnectModule();
  SetErrorPresenter(nullptr);
  EXPECT_FALSE(vorezi::TVOREZIEngine::Instance().Active());
}

// The stored queries this program keeps but never opens work on the people
// database as another program of the site would run them.
TEST(ConnectModule, TheStoredQueriesRunOnThePeopleDatabase) {
  plat::TTempPrefix site;
  plat::TTempFolder data;
  SetErrorPresenter([](const std::exception&) {});  // no site: creation fails
  TdmConnect& module = ConnectModule();
  EXPECT_EQ(module.qyBackup->DatabaseName(), kPeopleDatabaseAlias);
  EXPECT_EQ(module.qyAddReconcile->DatabaseName(), kPeopleDatabaseAlias);
  module.VOREZIDatabase->SetDirectory(data.Path());
  module.VOREZIDatabase->Open();
  TqeltQuery& make = *new TqeltQuery(&module);  // freed with the module
  make.SetSQLText(
      "CREATE TABLE zkgerecon (ReconcileID AUTOINC, Opened DATE DEFAULT '2026-01-31', Closed "
      "BOOLEAN DEFAULT FALSE);\n"
      "CREATE TABLE zkutback (Name VARCHAR(30) PRIMARY KEY, Folder VARCHAR(120));\n"
      "INSERT INTO zkutback VALUES ('Weekly', 'C:\\backup\\weekly'), ('Daily', "
      "'C:\\backup\\daily')");
  make.ExecSQL();
  module.qyAddReconcile->ExecSQL();
  module.qyAddReconcile->ExecSQL();
  EXPECT_EQ(module.qyAddReconcile->RowsAffected(), 1u);
  make.SetSQLText("SELECT * FROM zkgerecon ORDER BY ReconcileID");
  make.Open();
  EXPECT_EQ(make.RecordCount(), 2u);
  EXPECT_EQ(make.FieldByName("Opened").AsString(), "2026-01-31");
  EXPECT_EQ(make.FieldByName("Closed").AsString(), "False");
  make.Close();
  module.qyBackup->Open();
  EXPECT_EQ(module.qyBackup->RecordCount(), 2u);
  EXPECT_EQ(module.qyBackup->FieldByName("Name").AsString(), "Daily");
  FreeConnectModule();
  SetErrorPresenter(nullptr);
}

}  // namespace
}  // namespace qel
