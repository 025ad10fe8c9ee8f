#pragma once

namespace qel {

// The site's engine settings that the program needs before the people
// database is opened: Qel sites name their table files with their own
// extensions.
struct SiteEngineSettings {
  static constexpr const char* TableDataExtension = ".qeldat";
  static constexpr const char* TableIndexExtension = ".qelidx";
  static constexpr const char* TableBlobExtension = ".qelblb";
};

// The database alias of the people data set folder.
inline constexpr const char* kPeopleDatabaseAlias = "QEL_DATA";

}  // namespace qel
