#include "site/TdmConnect.h"

#include <filesystem>
#include <memory>

#include "engine/components/TVOREZIDatabase.h"
#include "engine/components/TVOREZIEngine.h"
#include "engine/components/TVOREZISession.h"
#include "platform/EInOutError.h"
#include "platform/GuardedEvent.h"
#include "site/SitePaths.h"
#include "site/TSiteFile.h"
#include "site/TqeltDialog.h"

namespace qel {
namespace {

TErrorPresenter& Presenter() {
  static TErrorPresenter presenter;
  return presenter;
}

// The module's stored engine settings: the site's signature and its twelve
// extensions; everything else keeps the engine's defaults.
void LoadEngineSettings(vorezi::TVOREZIEngine& e) {
  e.BeginLoading();
  e.SetEngineType(vorezi::TEngineType::etClient);
  e.SetLockFileName("vorezi.lck");
  ApplySiteEngineSettings(e);
  e.SetActive(true);
  e.EndLoading();
}

TqeltQuery* MakeQuery(TdmConnect& owner, const char* name, const char* text) {
  auto* q = new TqeltQuery(&owner);
  q->SetName(name);
  q->SetSQLText(text);
  return q;
}

TqeltTable* MakeTable(TdmConnect& owner, const char* name, const char* table) {
  auto* t = new TqeltTable(&owner);
  t->SetName(name);
  t->SetTableName(table);
  return t;
}

std::unique_ptr<TdmConnect>& ModuleHolder() {
  // The engine object is made first, so that it outlives the module when the
  // program ends without freeing it.
  static vorezi::TVOREZIEngine& engine = vorezi::TVOREZIEngine::Instance();
  static std::unique_ptr<TdmConnect> module;
  (void)engine;
  return module;
}

}  // namespace

void SetErrorPresenter(TErrorPresenter presenter) { Presenter() = std::move(presenter); }

TdmConnect::TdmConnect() : VOREZIEngine(vorezi::TVOREZIEngine::AcquireComponent()) {
  SetName("dmConnect");
  VOREZIDatabase = new vorezi::TVOREZIDatabase(this);
  VOREZIDatabase->SetName("VOREZIDatabase");
  VOREZIDatabase->SetDatabaseName(kPeopleDatabaseAlias);
  VOREZIDatabase->SetSessionName("Default");
  VOREZIDatabase->SetKeepTablesOpen(false);
  VOREZIDatabase->SetDirectory("c:\\winqel\\qeldata");
  tblgenid = MakeTable(*this, "tblgenid", "zkgenid");
  tblgenid->AddField(std::make_unique<vorezi::TStringField>("Name", 30)).SetRequired(true);
  tblgenid->AddField(std::make_unique<vorezi::TIntegerField>("NextID")).SetRequired(true);
  tblgenid->AddField(std::make_unique<vorezi::TDateTimeField>("ModifiedDate"));
  tblgename = MakeTable(*this, "tblgename", "zkgename");
  tbgemods = MakeTable(*this, "tbgemods", "zkgemods");
  qyBackup = MakeQuery(*this, "qyBackup", "SELECT * FROM zkutback");
  qyAddReconcile = MakeQuery(*this, "qyAddReconcile", "INSERT INTO zkgerecon DEFAULT VALUES");
  try {
    LoadEngineSettings(VOREZIEngine);
    plat::SetErrorHook([this](const std::exception& e) { ApplicationEvents1Exception(e); });
  } catch (...) {
    vorezi::TVOREZIEngine::ReleaseComponent();
    throw;
  }
  try {
    DataModuleCreate();
  } catch (const std::exception& e) {
    // The module exists with the steps done so far.
    plat::HandleException(e);
  }
}

TdmConnect::~TdmConnect() {
  try {
    DataModuleDestroy();
  } catch (const std::exception& e) {
    plat::HandleException(e);
  }
  plat::SetErrorHook(nullptr);
  FreeComponents();
  vorezi::TVOREZIEngine::ReleaseComponent();
}

std::string TdmConnect::PrivateFolderFor(const std::string& formsFolder) {
  std::string folder = formsFolder;
  const std::size_t at = folder.find("QELFORM");
  if (at != std::string::npos) folder.erase(at, 7);
  return folder + "TEMP";
}

void TdmConnect::DataModuleCreate() {
  vorezi::TVOREZIDatabase& db = *VOREZIDatabase;
  db.Close();
  db.SetDatabaseName(kPeopleDatabaseAlias);
  db.SetDirectory(GetPeopleDataSetFolder());

  const std::string forms = GetFormsFolder();
  const std::string privateDir = PrivateFolderFor(forms);
  std::error_code ec;
  if (!std::filesystem::is_directory(privateDir, ec)) {
    std::filesystem::create_directories(privateDir, ec);
    if (ec) {
      plat::EInOutError error("Unable to create directory " + privateDir, ec.value());
      error.SetCause(ec.message());
      throw error;
    }
  }
  db.Session().SetPrivateDir(privateDir);

  db.Open();
  // The site's tables are shared: a table whose index file is lost is
  // refused and reported rather than given a new index file that has lost
  // every index but the primary one.
  db.Session().DataSession().SetRecreateMissingIndexFiles(false);

  // The stored passwords, first the 26-digit one, then the 30-digit one. A
  // platform session of another database layer has nothing to register
  // here; the engine session gets each password removed and added again,
  // so that none is listed twice.
  const TSiteFile site = TSiteFile::Read(TSiteFile::PathIn(forms));
  for (const std::string& password : {site.DecodedPassword1(), site.DecodedPassword2()}) {
    db.Session().RemovePassword(password);
    db.Session().AddPassword(password);
  }
}

void TdmConnect::DataModuleDestroy() {
  VOREZIDatabase->Close();
  tblgenid->Close();
  tblgename->Close();
  tbgemods->Close();
  qyBackup->Close();
  qyAddReconcile->Close();
  VOREZIEngine.SetActive(false);
}

void TdmConnect::ApplicationEvents1Exception(const std::exception& e) {
  if (Presenter()) {
    Presenter()(e);
  } else {
    ShowExceptionDialog(e, "");
  }
}

TdmConnect& ConnectModule() {
  auto& module = ModuleHolder();
  if (!module) module = std::make_unique<TdmConnect>();
  return *module;
}

void FreeConnectModule() { ModuleHolder().reset(); }

}  // namespace qel
