// Test support for the programs' bash completion scripts, which their
// command tables are held to.
#pragma once

#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace vorezi::tool {

// The words of a list the completion script names (`commands="..."`).
inline std::set<std::string> CompletionList(const std::string& script, const std::string& list) {
  const std::regex assignment("\\b" + list + "=\"([^\"]*)\"");
  std::smatch found;
  if (!std::regex_search(script, found, assignment)) return {};
  std::set<std::string> words;
  std::istringstream in(found[1].str());
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

}  // namespace vorezi::tool
