/*
 * Small text helpers behind the command tables. ValueCount gives an option's argument count from
 * the words of its value, and IsGiven looks up a spelling among the options a command line gave.
 * ListText and HelpEntry word messages and --help entries. WrappedWords breaks a long synopsis
 * into lines before HelpEntry places it as a label.
 */
#include "tools/vorezi/ToolCommands.h"

#include <algorithm>

namespace vorezi::tool {

// A word is counted where a non-space character starts the text or follows a space, so runs of
// spaces never add words: " A  B C " counts 3, and "" counts 0.
std::size_t ValueCount(std::string_view value) {
  std::size_t words = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != ' ' && (i == 0 || value[i - 1] == ' ')) ++words;
  }
  return words;
}

bool IsGiven(const TGivenOptions& given, std::string_view spelling) {
  return std::any_of(given.begin(), given.end(),
                     [&](const auto& option) { return option.first == spelling; });
}

std::string ListText(const std::vector<std::string_view>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item after the first: " and " before the last, ", " before
    // the others, so {"a","b","c"} gives "a, b and c".
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

std::string HelpEntry(std::string_view label, std::string_view text, std::size_t column,
                      TLabelOverflow overflow) {
  std::string entry = "  " + std::string(label);
  // Only the label's last line decides where the text starts: for "  people [--a N]\n   [--b]"
  // that line is "   [--b]", 8 columns, so with column 12 it gets 4 spaces of padding.
  const std::size_t lastLine = entry.rfind('\n');
  const std::size_t end =
      lastLine == std::string::npos ? entry.size() : entry.size() - lastLine - 1;
  if (end < column) {
    entry.append(column - end, ' ');
  } else if (overflow == TLabelOverflow::kTwoSpaces) {
    entry += "  ";
  } else {
    // Here the label reaches the column, so the text moves to the next line, indented to the
    // column; a shorter label is padded on its own line whatever the overflow choice.
    entry += "\n" + std::string(column, ' ');
  }
  for (char c : text) {
    entry += c;
    // Each further line of the text is indented to the column; a newline at the very end of the
    // text would leave a line of spaces before the final newline.
    if (c == '\n') entry.append(column, ' ');
  }
  return entry + "\n";
}

std::string WrappedWords(const std::vector<std::string>& words, std::size_t column,
                         std::size_t indent, std::size_t width) {
  std::string text;
  std::size_t at = column;  // the column the text has reached
  for (const std::string& word : words) {
    // The first word is never moved, even when it alone passes the width; a later one wraps when
    // the space plus the word would end past the width. With column 2, "people [--individuals N]
    // [--seed S]" reaches 37, and " [--demo]" would end at 46, so width 45 wraps and width 46 does
    // not.
    if (!text.empty() && at + 1 + word.size() > width) {
      text += "\n" + std::string(indent, ' ');
      at = indent;
    } else if (!text.empty()) {
      text += ' ';
      ++at;
    }
    text += word;
    at += word.size();
  }
  return text;
}

}  // namespace vorezi::tool
