// libFuzzer target over the parameters a query reads from its SQL text: the
// input is two texts (split at the first NUL byte), given to a query one
// after the other as its lines. Every text must give a parameter list
// without a crash, a hang or a sanitizer report; the names are found again
// by name, and a parameter whose name both texts use keeps the value given
// under the first text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/TVOREZIQuery.h"

namespace {

using namespace vorezi;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string first = input.substr(0, split);
  const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

  TVOREZIQuery query;
  query.SetSQL(Lines(first));
  std::int64_t n = 0;
  for (TParam& p : query.Params()) {
    if (&query.Params().ParamByName(p.name) != query.Params().FindParam(p.name)) __builtin_trap();
    p.SetValue(TVarRec(++n));
  }
  TParams before = query.Params();
  query.SetSQL(Lines(second));
  for (const TParam& p : query.Params()) {
    // A name the first text had too keeps its value; the others have none.
    const TParam* old = before.FindParam(p.name);
    if (old != nullptr ? !p.bound || p.value.integer != old->value.integer : p.bound)
      __builtin_trap();
  }
  return 0;
}
