#pragma once

#include <string_view>

namespace qel {

// The engine settings of a Qel site, as the connection module gives them to
// the engine: the site's signature (its digest is stamped in every table
// file, so a table made with another signature does not open) and its own
// file extensions. Every other setting keeps the engine's default.
struct SiteEngineSettings {
  // 23 windows-1252 bytes: 0xB6 is the pilcrow and 0xA7 the section sign.
  // Written with escapes, never as UTF-8 text, whose digest differs.
  static constexpr std::string_view Signature{
      "%\xB6"
      "9k4t8w6\xA7"
      "mj}(2b7e5ud1x",
      23};

  static constexpr const char* TableDataExtension = ".qeldat";
  static constexpr const char* TableIndexExtension = ".qelidx";
  static constexpr const char* TableBlobExtension = ".qelblb";
  static constexpr const char* TableDataBackupExtension = ".qeldbk";
  static constexpr const char* TableIndexBackupExtension = ".qelibk";
  static constexpr const char* TableBlobBackupExtension = ".qelbbk";
  static constexpr const char* TableDataUpgradeExtension = ".qeldup";
  static constexpr const char* TableIndexUpgradeExtension = ".qeliup";
  static constexpr const char* TableBlobUpgradeExtension = ".qelbup";
  static constexpr const char* TableDataTempExtension = ".qeldat";
  static constexpr const char* TableIndexTempExtension = ".qelidx";
  static constexpr const char* TableBlobTempExtension = ".qelblb";
};

// Gives an engine (the engine object or the engine component: both have
// these setters) the site's signature and its twelve extensions. Settings
// change only while the engine is inactive.
template <typename Engine>
void ApplySiteEngineSettings(Engine& e) {
  using S = SiteEngineSettings;
  e.SetEngineSignature(S::Signature);
  e.SetTableDataExtension(S::TableDataExtension);
  e.SetTableIndexExtension(S::TableIndexExtension);
  e.SetTableBlobExtension(S::TableBlobExtension);
  e.SetTableDataBackupExtension(S::TableDataBackupExtension);
  e.SetTableIndexBackupExtension(S::TableIndexBackupExtension);
  e.SetTableBlobBackupExtension(S::TableBlobBackupExtension);
  e.SetTableDataUpgradeExtension(S::TableDataUpgradeExtension);
  e.SetTableIndexUpgradeExtension(S::TableIndexUpgradeExtension);
  e.SetTableBlobUpgradeExtension(S::TableBlobUpgradeExtension);
  e.SetTableDataTempExtension(S::TableDataTempExtension);
  e.SetTableIndexTempExtension(S::TableIndexTempExtension);
  e.SetTableBlobTempExtension(S::TableBlobTempExtension);
}

// The database alias of the people data set folder.
inline constexpr const char* kPeopleDatabaseAlias = "QEL_DATA";

}  // namespace qel
