#pragma once

#include "engine/components/TVOREZITable.h"
#include "site/SiteEngineSettings.h"

namespace qel {

// The maker's table component: a table component of the people database
// unless told otherwise.
class TqeltTable : public vorezi::TVOREZITable {
 public:
  explicit TqeltTable(vorezi::TComponent* owner = nullptr) : TVOREZITable(owner) {
    SetDatabaseName(kPeopleDatabaseAlias);
  }
};

}  // namespace qel
