// The words of a text value as the full-text index takes them: runs of the
// table's word characters between its space characters. A character that is
// neither is left out of the word it stands in ("O'Brien" gives OBRIEN), so
// that punctuation inside a word neither splits it nor enters the index.
// Stop words are dropped; the comparison ignores the case of A-Z.
//
// Thread contract: a pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/index/TTextParameters.h"

namespace vorezi {

// The words in order of appearance, repeats included.
std::vector<std::string> TextIndexWords(std::string_view text, const TTextParameters& parameters);

}  // namespace vorezi
