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

}  // namespace
}  // namespace qel
