#pragma once

#include <string>

namespace qel {

// The site's folders. The installation records two base folders in the
// registry key HKEY_LOCAL_MACHINE\Software\NPX_QEL (values FormDirectory and
// DataDirectory); the user's active people data set is named in
// "apppath.ini" in the user's application data folder. Drive paths in the
// registry ("C:\winqel") map into the site prefix; every result is a native
// path. Nothing is cached: each call reads the registry and the profile afresh.

// The registry value `valueName` as a folder with a trailing separator.
// Throws plat::Exception "Unable to open QEL registry key." or
// "<valueName> does not exist in QEL registry key.".
std::string ReadSiteFolder(const std::string& valueName);

std::string GetFormDirectory();        // FormDirectory, trailing separator
std::string GetFormsFolder();          // form directory + "QELFORM"
std::string GetPeopleDataSetFolder();  // DataDirectory + the active data set
// The people data set folder, a separator, then `name` unchanged.
std::string GetUserDataFolder(const std::string& name);
// $APPDATA/QelWorks/ (created when missing), or "" when APPDATA is unset or empty.
std::string GetAppDataFolder();

}  // namespace qel
