// The table engine as a Qel site's programs run it.
#pragma once

namespace vorezi {
class TDataEngine;
}

namespace qel {

// Gives `engine` the site's signature and its twelve file extensions (see
// SiteEngineSettings.h), then starts it; settings change only while an
// engine is stopped, so an active one is stopped first. Tables made on it
// open in the site's programs, and only there.
void StartSiteEngine(vorezi::TDataEngine& engine);

}  // namespace qel
