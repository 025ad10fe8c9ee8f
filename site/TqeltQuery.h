#pragma once

#include <exception>
#include <string>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/components/TVOREZIQuery.h"
#include "platform/EDatabaseError.h"
#include "site/EqeltException.h"
#include "site/SiteEngineSettings.h"

namespace qel {

// The maker's query component: a query of the people database unless told
// otherwise. An engine error of its open or close becomes an
// EqeltSQLException whose detail is the whole SQL text, so that the
// exception dialog shows the statement that failed; any other error a
// database error prefixed with the component's name.
class TqeltQuery : public vorezi::TVOREZIQuery {
 public:
  explicit TqeltQuery(vorezi::TComponent* owner = nullptr) : TVOREZIQuery(owner) {
    SetDatabaseName(kPeopleDatabaseAlias);
  }

 protected:
  void InternalOpen() override {
    Translated([&] { TVOREZIQuery::InternalOpen(); });
  }
  void InternalClose() override {
    Translated([&] { TVOREZIQuery::InternalClose(); });
  }

 private:
  template <typename F>
  void Translated(F&& operation) {
    try {
      operation();
    } catch (const vorezi::EVOREZIEngineError& e) {
      throw EqeltSQLException(e.what(), SQLText());
    } catch (const std::exception& e) {
      // The component's own errors carry its name already.
      const std::string message = e.what();
      const std::string prefix = Name() + ": ";
      if (!Name().empty() && message.rfind(prefix, 0) == 0) throw plat::EDatabaseError(message);
      DatabaseError(message);
    }
  }
};

}  // namespace qel
