#include "tools/qelsite/SiteEngine.h"

#include "engine/base/TDataEngine.h"
#include "site/SiteEngineSettings.h"

namespace qel {

void StartSiteEngine(vorezi::TDataEngine& engine) {
  using S = SiteEngineSettings;
  if (engine.IsActive()) engine.Stop();
  engine.SetSignature(S::Signature);
  engine.SetTableDataExtension(S::TableDataExtension);
  engine.SetTableIndexExtension(S::TableIndexExtension);
  engine.SetTableBlobExtension(S::TableBlobExtension);
  engine.SetTableDataBackupExtension(S::TableDataBackupExtension);
  engine.SetTableIndexBackupExtension(S::TableIndexBackupExtension);
  engine.SetTableBlobBackupExtension(S::TableBlobBackupExtension);
  engine.SetTableDataUpgradeExtension(S::TableDataUpgradeExtension);
  engine.SetTableIndexUpgradeExtension(S::TableIndexUpgradeExtension);
  engine.SetTableBlobUpgradeExtension(S::TableBlobUpgradeExtension);
  engine.SetTableDataTempExtension(S::TableDataTempExtension);
  engine.SetTableIndexTempExtension(S::TableIndexTempExtension);
  engine.SetTableBlobTempExtension(S::TableBlobTempExtension);
  engine.Start();
}

}  // namespace qel
