/*
 * Turns expression text into tokens one at a time. Next skips blanks and comments, records the
 * start position through Start, then picks a reader by the first byte; that reader consumes the
 * token and fills in its text, type and constant value. Every step goes through Advance, which
 * keeps line_ and column_ in step with pos_, so each token and each error carries the position
 * where it stands. Malformed tokens are reported through the shared TExpressionErrors object,
 * whose calls raise, so a reader never returns a half-read token.
 */
#include "engine/expr/TExpressionLexer.h"

#include <charconv>
#include <limits>

#include "engine/expr/BuiltinFunctions.h"

namespace vorezi {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool TExpLexeme::IsWord(std::string_view keyword) const {
  return type == Type::Word && SameWord(text, keyword);
}

bool IsIdentifierStart(unsigned char c) {
  // Every byte from 128 to 254 counts as a letter, but 255 does not, so a lone 0xFF byte lexes as
  // a Symbol.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsIdentifierPart(unsigned char c) {
  return IsIdentifierStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}

TExpressionLexer::TExpressionLexer(std::string_view text, const TExpressionErrors& errors,
                                   std::int32_t line, std::int32_t column)
    : text_(text), errors_(errors), line_(line), column_(column) {}

void TExpressionLexer::Advance() {
  if (At(pos_) == '\r') {
    ++pos_;
    if (!AtEnd() && At(pos_) == '\n') ++pos_;
  } else if (At(pos_) == '\n') {
    ++pos_;
  } else {
    ++pos_;
    ++column_;
    return;
  }
  ++line_;
  column_ = 1;
}

void TExpressionLexer::SkipBlanksAndComments() {
  while (!AtEnd()) {
    // Bytes below 33 are space and control characters, and all of them count as blanks.
    if (At(pos_) < 33) {
      Advance();
    } else if (At(pos_) == '-' && At(pos_ + 1) == '-') {
      while (!AtEnd() && !AtLineEnd()) Advance();
    } else if (At(pos_) == '/' && At(pos_ + 1) == '*') {
      Advance();
      Advance();
      // At returns 0 past the end, so this test never reads beyond the text. An unclosed block
      // comment raises once the end is reached, at the position just after the last character.
      while (!(At(pos_) == '*' && At(pos_ + 1) == '/')) {
        if (AtEnd()) errors_.Missing("/", line_, column_);
        Advance();
      }
      Advance();
      Advance();
    } else {
      return;
    }
  }
}

// Called before the token is read, so the token's line, column and offset are those of its first
// character.
TExpLexeme TExpressionLexer::Start(TExpLexeme::Type type) const {
  TExpLexeme token;
  token.type = type;
  token.line = line_;
  token.column = column_;
  token.offset = pos_;
  return token;
}

TExpLexeme TExpressionLexer::Next() {
  SkipBlanksAndComments();
  // The End token stands just past the last character, which is where errors about a missing part
  // point.
  if (AtEnd()) return Start(TExpLexeme::Type::End);
  const unsigned char c = At(pos_);
  TExpLexeme token = Start(TExpLexeme::Type::Symbol);
  if (IsIdentifierStart(c)) {
    ReadWord(token);
  } else if (c == '[') {
    ReadName(token, ']');
  } else if (c == '"') {
    ReadName(token, '"');
  } else if (c == '\'') {
    ReadString(token);
  } else if (c == '#') {
    ReadCharacter(token);
  } else if (IsDigit(c) || (c == '.' && IsDigit(At(pos_ + 1)))) {
    // A dot starts a number only when a digit follows it, so '.5' is a number while the dot in
    // 'a.b' stays a Symbol.
    ReadNumber(token);
  } else {
    // Any other byte becomes a one-character Symbol; the parser joins pairs such as '<=' and '||'.
    token.text.assign(1, static_cast<char>(c));
    Advance();
  }
  return token;
}

void TExpressionLexer::ReadWord(TExpLexeme& token) {
  token.type = TExpLexeme::Type::Word;
  const std::size_t start = pos_;
  while (!AtEnd() && IsIdentifierPart(At(pos_))) Advance();
  token.text.assign(text_.substr(start, pos_ - start));
}

void TExpressionLexer::ReadName(TExpLexeme& token, char close) {
  token.type = TExpLexeme::Type::Name;
  Advance();
  const std::size_t start = pos_;
  // The closing character must appear on the same line. The name is the text between the
  // delimiters, and there is no escape for the closing character.
  while (At(pos_) != static_cast<unsigned char>(close)) {
    if (AtEnd() || AtLineEnd()) errors_.Missing(std::string(1, close), line_, column_);
    Advance();
  }
  token.text.assign(text_.substr(start, pos_ - start));
  Advance();
}

void TExpressionLexer::ReadString(TExpLexeme& token) {
  token.type = TExpLexeme::Type::String;
  const std::size_t start = pos_;
  Advance();
  std::string value;
  // A quote followed by another quote adds one quote and the loop goes on; any other quote ends
  // the string. The text keeps the quotes as written while the value holds the unescaped
  // characters: 'it''s' gives the text 'it''s' and the value it's.
  for (;;) {
    if (AtEnd() || AtLineEnd()) errors_.Missing("'", line_, column_);
    if (At(pos_) == '\'') {
      Advance();
      if (At(pos_) != '\'') break;  // a doubled quote stands for one
    }
    value.push_back(static_cast<char>(At(pos_)));
    Advance();
  }
  token.text.assign(text_.substr(start, pos_ - start));
  // An empty string '' yields NULL rather than empty text.
  token.value = value.empty() ? TFieldValue::Null() : TFieldValue::OfText(std::move(value));
}

void TExpressionLexer::ReadCharacter(TExpLexeme& token) {
  token.type = TExpLexeme::Type::String;
  const std::size_t start = pos_;
  // After the '#', letters are read along with digits, so '#6a' is taken whole and then rejected
  // instead of splitting into '#6' and a word.
  Advance();
  while (!AtEnd() && (IsDigit(At(pos_)) || IsIdentifierPart(At(pos_)))) Advance();
  token.text.assign(text_.substr(start, pos_ - start));
  const std::string_view digits = std::string_view(token.text).substr(1);
  unsigned code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // The digits must be present, fully consumed and at most 255. So '#65' gives 'A' and '#0' gives
  // a single zero byte, while '#256' and a bare '#' raise.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || code > 255) {
    errors_.Expected("character constant", token.text, token.line, token.column);
  }
  token.value = TFieldValue::OfText(std::string(1, static_cast<char>(code)));
}

void TExpressionLexer::ReadNumber(TExpLexeme& token) {
  const std::size_t start = pos_;
  bool whole = true;
  while (IsDigit(At(pos_))) Advance();
  if (At(pos_) == '.') {
    whole = false;
    Advance();
    while (IsDigit(At(pos_))) Advance();
  }
  // An exponent is taken only when a digit follows the E and its optional sign; otherwise the E is
  // left for the next token. So '1e' is the integer 1 followed by the word e.
  const unsigned char e = At(pos_);
  if (e == 'E' || e == 'e') {
    const std::size_t digit = (At(pos_ + 1) == '+' || At(pos_ + 1) == '-') ? pos_ + 2 : pos_ + 1;
    if (IsDigit(At(digit))) {
      whole = false;
      while (pos_ < digit) Advance();
      while (IsDigit(At(pos_))) Advance();
    }
  }
  token.text.assign(text_.substr(start, pos_ - start));
  const char* first = token.text.data();
  const char* last = first + token.text.size();
  std::int64_t integer = 0;
  // Digit-only text that fits in 64 bits is an integer: Integer up to 2147483647 and LargeInt
  // above that. Text that overflows 64 bits, such as 9223372036854775808, falls through to the
  // float path.
  if (whole && std::from_chars(first, last, integer).ec == std::errc()) {
    const bool small = integer <= std::numeric_limits<std::int32_t>::max();
    token.type = small ? TExpLexeme::Type::Integer : TExpLexeme::Type::LargeInt;
    token.value = TFieldValue::OfInteger(integer);
    return;
  }
  double number = 0;
  // A number beyond the range of a float is not taken as some other value.
  if (std::from_chars(first, last, number).ec != std::errc()) {
    errors_.Invalid(token.text, token.line, token.column);
  }
  token.type = TExpLexeme::Type::Float;
  token.value = TFieldValue::OfFloat(number);
}

}  // namespace vorezi
