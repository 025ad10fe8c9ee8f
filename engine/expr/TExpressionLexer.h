// Splits the text of an expression into tokens: words, bracketed or
// double-quoted names, string and character constants, numbers and single
// characters, each with its line and column. Blanks, control characters and
// both comment forms only separate tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/data/FieldCodec.h"
#include "engine/expr/TExpressionErrors.h"

namespace vorezi {

struct TExpLexeme {
  enum class Type : std::uint8_t {
    End,      // the end of the text
    Word,     // identifier, keyword or function name
    Name,     // [bracketed] or "double-quoted" name, brackets and quotes removed
    String,   // 'string' or #n constant; '' is NULL
    Integer,  // fits in 32 bits
    LargeInt,
    Float,
    Symbol,  // any other single character
  };
  Type type = Type::End;
  std::string text;   // source text (for a Name the name inside)
  TFieldValue value;  // constants
  std::int32_t line = 1;
  std::int32_t column = 1;
  std::size_t offset = 0;  // where the token starts, in bytes from the text's start

  bool IsSymbol(char c) const { return type == Type::Symbol && text.size() == 1 && text[0] == c; }
  // A word equal to `keyword` without regard to case.
  bool IsWord(std::string_view keyword) const;
};

// Thread contract: one lexer reads one text on one thread; the text must
// outlive it.
class TExpressionLexer {
 public:
  TExpressionLexer(std::string_view text, const TExpressionErrors& errors, std::int32_t line = 1,
                   std::int32_t column = 1);

  // The next token; at the end of the text a token of type End that carries
  // the position just after the last character. Raises on a malformed token.
  TExpLexeme Next();
  // The source text between two offsets (tokens' offsets), as written.
  std::string_view Source(std::size_t from, std::size_t to) const {
    return from < to && to <= text_.size() ? text_.substr(from, to - from) : std::string_view();
  }

 private:
  unsigned char At(std::size_t i) const {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool AtLineEnd() const { return At(pos_) == '\r' || At(pos_) == '\n'; }
  // Steps over one character, or over a line end (CR, LF or CR LF).
  void Advance();
  void SkipBlanksAndComments();
  TExpLexeme Start(TExpLexeme::Type type) const;

  void ReadWord(TExpLexeme& token);
  void ReadName(TExpLexeme& token, char close);
  void ReadString(TExpLexeme& token);
  void ReadCharacter(TExpLexeme& token);
  void ReadNumber(TExpLexeme& token);

  std::string_view text_;
  const TExpressionErrors& errors_;
  std::size_t pos_ = 0;
  std::int32_t line_;
  std::int32_t column_;
};

// Whether a byte may start an identifier (letters, underscore, 128 to 254)
// and whether it may continue one (also digits, '!', '$' and '@').
bool IsIdentifierStart(unsigned char c);
bool IsIdentifierPart(unsigned char c);

}  // namespace vorezi
