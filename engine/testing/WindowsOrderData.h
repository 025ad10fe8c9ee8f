// Test support for string order: the corpus of each single-byte code page and
// the orders and upper-casing the Windows calls gave it in each locale, as
// measured under a Windows implementation by tools/localeprobe and kept in
// engine/locale/testdata.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorezi::testing {

struct WindowsOrder {
  std::uint32_t localeId = 0;
  int codePage = 0;
  std::vector<int> caseSensitive;    // corpus indexes in the order CompareStringA gives
  std::vector<int> caseInsensitive;  // the same after upper-casing every string
  std::string upper;                 // bytes 1..255, upper-cased by LCMapStringA
};

inline std::string LocaleTestDataPath(const std::string& name) {
  return std::string(VMK_LOCALE_TESTDATA) + "/" + name;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The corpus of a code page, one string an entry, in file order.
inline std::vector<std::string> ReadCorpus(int codePage) {
  std::ifstream in(LocaleTestDataPath("corpus-" + std::to_string(codePage) + ".txt"));
  if (!in) throw std::runtime_error("no corpus for code page " + std::to_string(codePage));
  std::vector<std::string> corpus;
  for (std::string line; std::getline(in, line);) corpus.push_back(FromHex(line));
  return corpus;
}

// Every locale that was measured, with its orders.
inline std::vector<WindowsOrder> ReadWindowsOrders() {
  std::ifstream index(LocaleTestDataPath("orders.txt"));
  if (!index) throw std::runtime_error("no orders.txt in " + std::string(VMK_LOCALE_TESTDATA));
  std::vector<WindowsOrder> orders;
  std::string id, file;
  int codePage = 0;
  while (index >> id >> codePage >> file) {
    WindowsOrder order;
    order.localeId = static_cast<std::uint32_t>(std::stoul(id, nullptr, 16));
    order.codePage = codePage;
    std::ifstream in(LocaleTestDataPath("orders/" + file));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string kind;
      fields >> kind;
      if (kind == "up") {
        std::string hex;
        fields >> hex;
        order.upper = FromHex(hex);
        continue;
      }
      std::vector<int>& target = kind == "cs" ? order.caseSensitive : order.caseInsensitive;
      for (int i; fields >> i;) target.push_back(i);
    }
    orders.push_back(std::move(order));
  }
  return orders;
}

}  // namespace vorezi::testing
