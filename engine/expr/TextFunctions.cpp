/*
 * Byte-level text helpers: LIKE matching with an optional escape byte and ASCII case folding,
 * substring search and counting, replace and repeat capped at a byte limit, 1-based substrings,
 * trimming, ASCII case conversion, and word-based search. Only the ASCII letters a to z and A to Z
 * change case anywhere in the file; other bytes pass through unchanged. Word search splits text
 * into runs of letters, digits and bytes of 128 and above, upper-cased for comparison.
 */
#include "engine/expr/TextFunctions.h"

#include <algorithm>
#include <vector>

namespace vorezi {

namespace {

// Maps a to z onto A to Z (c - 32) only when folding is asked for; every other byte is returned
// unchanged.
unsigned char Fold(unsigned char c, bool caseInsensitive) {
  return caseInsensitive && c >= 'a' && c <= 'z' ? c - 32 : c;
}

// Digits, ASCII letters and every byte from 128 up form words; all other bytes separate them.
bool IsWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
}

// Splits text into maximal runs of word bytes, upper-cased: "a-b c" gives A, B and C.
std::vector<std::string> WordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsWordByte(c)) {
      word.push_back(static_cast<char>(Fold(c, true)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // The moved-from string is cleared so the next word starts empty.
      word.clear();
    }
  }
  // Keeps a word that runs to the end of the text.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

// % matches any run of bytes and _ matches exactly one. The escape byte, or none when negative,
// makes the next byte literal; an escape byte in last position falls through and is read as an
// ordinary byte or wildcard.
bool MatchesLikePattern(std::string_view text, std::string_view pattern, int escape,
                        bool caseInsensitive) {
  // The common 'abc%': literal characters and then only '%'. The text need
  // only begin with them.
  const std::size_t head = pattern.find_first_of("%_");
  // Fast path when a wildcard exists, everything from the first wildcard on is %, and the escape
  // byte does not appear: 'abc%%' has head 3, so only the first 3 bytes of the text are compared.
  if (head != std::string_view::npos &&
      pattern.find_first_not_of('%', head) == std::string_view::npos &&
      (escape < 0 || pattern.find(static_cast<char>(escape)) == std::string_view::npos)) {
    if (text.size() < head) return false;
    for (std::size_t i = 0; i < head; ++i) {
      if (Fold(static_cast<unsigned char>(text[i]), caseInsensitive) !=
          Fold(static_cast<unsigned char>(pattern[i]), caseInsensitive)) {
        return false;
      }
    }
    return true;
  }
  // One pattern element: a literal byte or a wildcard.
  struct Element {
    unsigned char c;
    enum { Literal, AnyOne, AnyRun } kind;
  };
  std::vector<Element> elements;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    // The escape branch consumes the next pattern byte, so an escaped % or _ becomes a literal.
    if (escape >= 0 && c == escape && i + 1 < pattern.size()) {
      elements.push_back({static_cast<unsigned char>(pattern[++i]), Element::Literal});
    } else if (c == '%') {
      elements.push_back({c, Element::AnyRun});
    } else if (c == '_') {
      elements.push_back({c, Element::AnyOne});
    } else {
      elements.push_back({c, Element::Literal});
    }
  }
  // Greedy matching that backs up to the last '%' on a mismatch.
  std::size_t t = 0, p = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < elements.size() && elements[p].kind == Element::AnyRun) {
      starP = p++;
      starT = t;
    } else if (p < elements.size() &&
               (elements[p].kind == Element::AnyOne ||
                Fold(elements[p].c, caseInsensitive) ==
                    Fold(static_cast<unsigned char>(text[t]), caseInsensitive))) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < elements.size() && elements[p].kind == Element::AnyRun) ++p;
  return p == elements.size();
}

// 1-based byte position of the first match, case-sensitive, 0 when not found or when part is
// empty: "b" in "abc" gives 2.
std::int64_t PositionOf(std::string_view part, std::string_view text) {
  if (part.empty()) return 0;
  const std::size_t at = text.find(part);
  return at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1;
}

// Counts non-overlapping matches from the left: "aa" in "aaaa" gives 2; an empty part gives 0.
std::int64_t OccurrencesOf(std::string_view part, std::string_view text) {
  if (part.empty()) return 0;
  std::int64_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Replaces non-overlapping matches from the left until the output reaches limit, then cuts it to
// exactly limit bytes. An empty part copies the text unchanged, and a limit of 0 gives an empty
// result.
std::string ReplaceAll(std::string_view text, std::string_view part, std::string_view with,
                       std::size_t limit) {
  std::string out;
  std::size_t from = 0;
  while (out.size() < limit) {
    const std::size_t at = part.empty() ? std::string_view::npos : text.find(part, from);
    if (at == std::string_view::npos) {
      out.append(text.substr(from));
      break;
    }
    out.append(text.substr(from, at - from)).append(with);
    from = at + part.size();
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Appends text count times but stops once limit is reached; a count of zero or less, or empty
// text, gives an empty result.
std::string Repeated(std::string_view text, std::int64_t count, std::size_t limit) {
  std::string out;
  for (std::int64_t i = 0; i < count && out.size() < limit && !text.empty(); ++i) {
    out.append(text);
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Example: "hello", start 0, length 3 covers positions 0 to 2, of which only 1 and 2 exist, giving
// "he"; a negative length runs to the end.
std::string Substring(std::string_view text, std::int64_t start, std::int64_t length) {
  // Positions p with start <= p < start + length and 1 <= p <= size; the
  // bounds are clamped first so that no sum can overflow.
  const auto size = static_cast<std::int64_t>(text.size());
  const std::int64_t s = std::clamp<std::int64_t>(start, -size - 1, size + 1);
  const std::int64_t end =
      length < 0 ? size + 1 : std::min(size + 1, s + std::min<std::int64_t>(length, 2 * size + 2));
  const std::int64_t first = std::max<std::int64_t>(s, 1);
  if (first >= end) return {};
  return std::string(
      text.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(end - first)));
}

// Removes runs of c from the chosen ends; text made only of c gives an empty result.
std::string Trimmed(std::string_view text, char c, bool leading, bool trailing) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (leading && first < last && text[first] == c) ++first;
  while (trailing && last > first && text[last - 1] == c) --last;
  return std::string(text.substr(first, last - first));
}

std::string UpperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string LowerCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Counts each word of text that equals any wanted word, once per occurrence in text: wanted "a a"
// and text "A b a" give 2.
std::int64_t WordOccurrences(std::string_view words, std::string_view text) {
  const std::vector<std::string> wanted = WordsOf(words);
  std::int64_t count = 0;
  for (const std::string& word : WordsOf(text)) {
    count += std::count(wanted.begin(), wanted.end(), word) > 0 ? 1 : 0;
  }
  return count;
}

// True only when there is at least one wanted word and every wanted word occurs somewhere in text,
// in any order.
bool ContainsAllWords(std::string_view words, std::string_view text) {
  const std::vector<std::string> wanted = WordsOf(words);
  const std::vector<std::string> present = WordsOf(text);
  if (wanted.empty()) return false;
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
    return std::find(present.begin(), present.end(), w) != present.end();
  });
}

}  // namespace vorezi
