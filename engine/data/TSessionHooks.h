// What a data file asks of the session that opens it: the table passwords
// (with the session's way of asking for more) and the flush setting. The
// session implements it, as a table implements the cache hooks, so that the
// data file needs nothing from the layers above it.
//
// Thread contract: called from the thread that uses the data file, which is
// the session's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/data/TDataPassword.h"

namespace vorezi {

class TSessionHooks {
 public:
  virtual ~TSessionHooks() = default;

  // Adds a password to the session (nothing when it is there already).
  virtual void AddPassword(std::string_view password) = 0;
  // The entry that opens a table with this password check; raises 10498
  // VOREZI_NOTSUFFTABLERIGHTS with the names when none fits.
  virtual TDataPassword PasswordForCheck(const std::uint8_t check[16], std::string_view tableName,
                                         std::string_view databaseName) = 0;
  // The entry for giving a table the password `text`;
  // 10498 VOREZI_NOTSUFFTABLERIGHTS likewise.
  virtual TDataPassword PasswordForText(std::string_view text, std::string_view tableName,
                                        std::string_view databaseName) = 0;
  // Whether every change is flushed to the operating system at once.
  virtual bool ForceBufferFlush() const = 0;
};

}  // namespace vorezi
