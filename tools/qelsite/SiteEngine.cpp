/*
 * Restarts a table engine with the site's settings, stopping it first if it is already running.
 */
#include "tools/qelsite/SiteEngine.h"

#include "engine/base/TDataEngine.h"
#include "site/SiteEngineSettings.h"

namespace qel {

void StartSiteEngine(vorezi::TDataEngine& engine) {
  if (engine.IsActive()) engine.Stop();
  ApplySiteEngineSettings(engine);
  engine.Start();
}

}  // namespace qel
