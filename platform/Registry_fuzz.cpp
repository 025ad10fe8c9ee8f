// libFuzzer target over reading the machine registry file (regedit's export
// text, UTF-16LE with its byte-order mark or single-byte) and looking up the
// site's key and values: any file must give an open that fails or values,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/TTempFolder.h"

namespace {

// The prefix folder that holds system.reg, made once for the run.
const std::string& Prefix() {
  static const plat::TTempFolder folder;
  static const std::string prefix = [] {
    ::setenv("QEL_PREFIX", folder.Path().c_str(), 1);
    return folder.Path();
  }();
  return prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(Prefix() + "/system.reg", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  plat::TRegistry registry;
  if (registry.OpenKeyReadOnly("Software\\NPX_QEL")) {
    for (const char* name : {"FormDirectory", "DataDirectory"}) {
      try {
        if (registry.ValueExists(name)) registry.ReadString(name);
      } catch (const plat::Exception&) {
      }
    }
  }
  return 0;
}
