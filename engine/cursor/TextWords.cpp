/*
 * Splits text into index words in a single pass. Space characters close the current word and
 * included characters extend it. Any other character is skipped without splitting the word. When a
 * word closes, it is dropped if it matches a stop word, ignoring A-Z case.
 */
#include "engine/cursor/TextWords.h"

#include <algorithm>

namespace vorezi {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpper(x) == AsciiUpper(y);
         });
}

}  // namespace

std::vector<std::string> TextIndexWords(std::string_view text, const TTextParameters& parameters) {
  std::vector<std::string> words;
  std::string word;
  auto finish = [&] {
    if (word.empty()) return;
    const bool stop = std::any_of(parameters.stopWords.begin(), parameters.stopWords.end(),
                                  [&](const std::string& s) { return SameWord(s, word); });
    if (!stop) words.push_back(word);
    word.clear();
  };
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A zero byte ends the text, even when the view goes on past it.
    if (c == 0) break;
    if (parameters.spaceChars.test(c)) {
      finish();
    } else if (parameters.includeChars.test(c)) {
      word.push_back(ch);
    }
  }
  // Flushes the last word, which has no space character after it.
  finish();
  return words;
}

}  // namespace vorezi
