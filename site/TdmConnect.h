#pragma once

#include <exception>
#include <functional>
#include <string>

#include "engine/components/TComponent.h"
#include "site/TqeltQuery.h"
#include "site/TqeltTable.h"

namespace vorezi {
class TVOREZIDatabase;
class TVOREZIEngine;
}  // namespace vorezi

namespace qel {

// The connection module: the one per process that connects the program to
// the people database. It holds the engine component with the site's
// engine settings, the database "QEL_DATA" on the active people data set
// folder, and the application-wide error hook; when it is created it gives
// the session its private folder, opens the database and registers the two
// table passwords of the site file.
//
// Thread contract: created and used on the main thread only.
class TdmConnect : public vorezi::TComponent {
 public:
  // Loads the module's stored settings (the site's engine settings, which
  // activate the engine, and the error hook), then runs DataModuleCreate. An
  // error inside DataModuleCreate goes to the error hook and the module
  // stays with the steps done so far.
  TdmConnect();
  ~TdmConnect() override;

  vorezi::TVOREZIEngine& VOREZIEngine;
  vorezi::TVOREZIDatabase* VOREZIDatabase = nullptr;
  TqeltTable* tblgenid = nullptr;
  TqeltTable* tblgename = nullptr;
  TqeltTable* tbgemods = nullptr;
  // Stored queries the module keeps for other parts of the site's programs;
  // this program never opens them: the backup list (table "zkutback") and
  // the insert of a new reconciliation row (table "zkgerecon", a row of the
  // table's defaults).
  TqeltQuery* qyBackup = nullptr;
  TqeltQuery* qyAddReconcile = nullptr;

  void DataModuleCreate();
  void DataModuleDestroy();
  // Shows every error that reaches the message loop.
  void ApplicationEvents1Exception(const std::exception& e);

  // The form directory's TEMP folder: the forms folder with the first
  // "QELFORM" taken out, and "TEMP" after it.
  static std::string PrivateFolderFor(const std::string& formsFolder);
};

// The module, created on the first call.
TdmConnect& ConnectModule();
// Frees the module if it was created (the program's end).
void FreeConnectModule();

// How the module's error hook shows an error: the exception dialog, unless a
// program without windows puts its own presenter in.
using TErrorPresenter = std::function<void(const std::exception&)>;
void SetErrorPresenter(TErrorPresenter presenter);

}  // namespace qel
