// A session of the tool's own with a table's folder open on it: what every
// command that works through the engine's table objects and cursors starts
// from. The session holds the passwords the command was given.
#pragma once

#include <string>

#include "engine/database/TDataSession.h"
#include "engine/database/TDirectoryTable.h"

namespace vorezi {
class TDataDirectory;
class TDataEngine;
class TDataTable;
}  // namespace vorezi

namespace vorezi::tool {

struct TTableTarget;

class TToolFolder {
 public:
  TToolFolder(TDataEngine& engine, const TTableTarget& target);
  ~TToolFolder();
  TToolFolder(const TToolFolder&) = delete;
  TToolFolder& operator=(const TToolFolder&) = delete;

  TDataDirectory& Directory() { return *directory_; }

  // The request that opens the named table of the folder.
  static TTableRequest Request(const std::string& name, bool exclusive, bool checkHeaders = true);
  TDataTable& Open(const std::string& name, bool exclusive, bool checkHeaders = true);
  bool Exists(const std::string& name);

 private:
  TDataSession session_;
  TDataDirectory* directory_;
};

}  // namespace vorezi::tool
