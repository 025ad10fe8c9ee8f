#pragma once

#include <map>
#include <optional>
#include <string>

namespace plat {

// Read-only view of HKEY_LOCAL_MACHINE, kept in $QEL_PREFIX/system.reg in the
// text format that regedit exports ("Windows Registry Editor Version 5.00" or
// "REGEDIT4" first, then [HKEY_LOCAL_MACHINE\Key\Path] lines and
// "Name"="value" string values with \\ and \" escapes). A site moving from
// Windows exports its key and drops the file in. A Wine prefix's own
// system.reg is read too ("WINE REGISTRY Version 2" first, keys relative to
// HKEY_LOCAL_MACHINE each followed by a time stamp, C escapes, expandable
// strings as str(2):"value"), so that $QEL_PREFIX may be a Wine prefix whose
// drive_c holds the site. Key and value names compare
// without regard to case. The file is read afresh by every OpenKeyReadOnly, so
// a change takes effect at the next open.
class TRegistry {
 public:
  // Opens `key` (relative to HKEY_LOCAL_MACHINE, '\'-separated). Fails, as a
  // Windows key open does, when the file is missing or unreadable or does not
  // hold the key. A 64-bit Windows export keeps a 32-bit program's
  // Software\X under Software\WOW6432Node\X; that spelling is found too.
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  bool ValueExists(const std::string& name) const;
  // The string value `name`; throws plat::Exception when it is missing or not
  // a string value.
  std::string ReadString(const std::string& name) const;

  // The file the registry is read from.
  static std::string FileName();

 private:
  // Value names in upper case -> the value's text, or nullopt for a value of
  // another type (dword, hex), which exists but is no string.
  std::optional<std::map<std::string, std::optional<std::string>>> values_;
};

}  // namespace plat
