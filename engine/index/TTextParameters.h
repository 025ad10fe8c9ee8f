// The full-text index's word rules and the chain of pages that stores them.
//
// The rules are a stream of values (the stop-word count, each word's length
// and bytes, the two 32-byte character sets with their lengths) laid out on
// text-parameter pages linked from the text index's data root. A value never
// straddles two pages: one that does not fit in the rest of a page starts on
// the next.
//
// Thread contract: used by the thread that uses the index file.
#pragma once

#include <bitset>
#include <string>
#include <vector>

namespace vorezi {

class TIndexFile;

// Stop words, the characters that separate words and the characters words
// are made of (code c is bit c of the set).
struct TTextParameters {
  std::vector<std::string> stopWords;
  std::bitset<256> spaceChars;
  std::bitset<256> includeChars;

  // The engine's rules for a table that stores none.
  static TTextParameters Defaults();
  bool operator==(const TTextParameters&) const = default;
};

class TTextParameterChain {
 public:
  explicit TTextParameterChain(TIndexFile& file) : file_(file) {}

  // The rules the file stores, or the defaults when it stores none. A chain
  // that loops, leaves the text-parameter pages or holds a negative or
  // impossible length is 8965 VOREZI_INDEXCORRUPT.
  TTextParameters Read();
  // Stores the rules, reusing the pages of the chain there is, taking more
  // as needed and freeing the rest. A value larger than a page's payload is
  // 9487 VOREZI_INDEXLIMIT.
  void Write(const TTextParameters& parameters);

 private:
  TIndexFile& file_;
};

}  // namespace vorezi
