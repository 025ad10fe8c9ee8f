// The text operations of expressions, on single-byte text: LIKE patterns,
// positions and counts of a part, replacing, trimming, case, and the words of
// a text search.
//
// Thread contract: pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorezi {

// Whether `text` matches `pattern`, where '%' stands for any run of
// characters and '_' for any one, unless the escape character (when given)
// stands before it.
bool MatchesLikePattern(std::string_view text, std::string_view pattern, int escape = -1,
                        bool caseInsensitive = false);

// 1-based position of the first `part` in `text`; 0 when it is not there.
std::int64_t PositionOf(std::string_view part, std::string_view text);
// Occurrences of `part` in `text` that do not overlap.
std::int64_t OccurrencesOf(std::string_view part, std::string_view text);
// Every `part` of `text` replaced by `with`, the result no longer than
// `limit` bytes.
std::string ReplaceAll(std::string_view text, std::string_view part, std::string_view with,
                       std::size_t limit);
// `text` written `count` times, no longer than `limit` bytes.
std::string Repeated(std::string_view text, std::int64_t count, std::size_t limit);
// SQL SUBSTRING: the characters from 1-based `start`, `length` of them (all
// to the end when length is negative to mean "not given").
std::string Substring(std::string_view text, std::int64_t start, std::int64_t length);
// `c` removed from the start, the end or both ends.
std::string Trimmed(std::string_view text, char c, bool leading, bool trailing);
// ASCII letters in upper or lower case; other bytes unchanged.
std::string UpperCased(std::string_view text);
std::string LowerCased(std::string_view text);

// How often the words of `words` (runs of letters, digits and bytes from 128
// on) occur as whole words of `text`, without regard to case; and whether
// every one of them occurs.
std::int64_t WordOccurrences(std::string_view words, std::string_view text);
bool ContainsAllWords(std::string_view words, std::string_view text);

}  // namespace vorezi
