// libFuzzer target over reading the site file (the password alphabet and the
// two stored table passwords) and decoding the stored strings: any file must
// give the passwords or the decoder's and reader's own errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Exception.h"
#include "platform/TTempFolder.h"
#include "site/TSiteFile.h"

namespace {

// The site file in one scratch folder for the whole run.
std::string Path() {
  static const plat::TTempFolder folder;
  return folder / "qelsite.ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const qel::TSiteFile site = qel::TSiteFile::Read(Path());
    site.DecodedPassword1();
    site.DecodedPassword2();
  } catch (const plat::Exception&) {
  }
  return 0;
}
