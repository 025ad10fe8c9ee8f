/*
 * Checks the lexer against tables of cases. They cover the token stream with each token's type and
 * position, the values of constant tokens, and the message and position of each malformed-token
 * error. They also cover the full engine message that such an error produces. Each loop attaches
 * the input text to a failure so that the failing case is named.
 */
#include "engine/expr/TExpressionLexer.h"

#include <gtest/gtest.h>

#include "engine/expr/ExpressionTestSupport.h"

namespace vorezi {
namespace {

using testing::FaultOf;
using testing::FilterErrors;

// Every token of a text as "<type><text>@line:column", blank-separated; the
// end token last.
std::string Tokens(std::string_view text) {
  // One letter per TExpLexeme::Type in enum order: End, Word, Name, String, Integer, LargeInt,
  // Float, Symbol.
  static constexpr char kTypes[] = "EWNSILFY";
  TExpressionLexer lexer(text, FilterErrors());
  std::string out;
  for (;;) {
    // The loop reads until End, so the end token and its position are part of every expected
    // string.
    const TExpLexeme t = lexer.Next();
    if (!out.empty()) out += ' ';
    out += kTypes[static_cast<int>(t.type)] + t.text + "@" + std::to_string(t.line) + ":" +
           std::to_string(t.column);
    if (t.type == TExpLexeme::Type::End) return out;
  }
}

TEST(ExpressionLexer, TokensLinesAndColumns) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  // The cases cover blanks and control bytes below 33, all three line ends and both comment forms.
  // They cover identifier bytes from 128 to 254 but not 255, and names with their delimiters
  // removed. They cover strings and #n constants kept as written and the Integer, LargeInt and
  // Float boundaries. They also cover the exponent and dot rules that split '1e' and '1.x' into
  // two tokens each.
  const Case cases[] = {
      {"a=1", "Wa@1:1 Y=@1:2 I1@1:3 E@1:4"},
      {" \t\x01Name\x1f<>", "WName@1:4 Y<@1:9 Y>@1:10 E@1:11"},
      {"a\rb\nc\r\nd", "Wa@1:1 Wb@2:1 Wc@3:1 Wd@4:1 E@4:2"},
      {"a -- note\r\nb", "Wa@1:1 Wb@2:1 E@2:2"},
      {"a /* one\ntwo */ b", "Wa@1:1 Wb@2:8 E@2:9"},
      {"a-b", "Wa@1:1 Y-@1:2 Wb@1:3 E@1:4"},
      {"_x1!$@ y", "W_x1!$@@1:1 Wy@1:8 E@1:9"},
      {"\x80\xfe"
       "9 \xff",
       "W\x80\xfe"
       "9@1:1 Y\xff@1:5 E@1:6"},
      {"[First Name] \"Last Name\"", "NFirst Name@1:1 NLast Name@1:14 E@1:25"},
      {"'it''s' ''", "S'it''s'@1:1 S''@1:9 E@1:11"},
      {"#65#0", "S#65@1:1 S#0@1:4 E@1:6"},
      {"2147483647 2147483648", "I2147483647@1:1 L2147483648@1:12 E@1:22"},
      {"9223372036854775807 9223372036854775808",
       "L9223372036854775807@1:1 F9223372036854775808@1:21 E@1:40"},
      {"1.5 .5 1e3 1E+3 2e-1 3.",
       "F1.5@1:1 F.5@1:5 F1e3@1:8 F1E+3@1:12 F2e-1@1:17 F3.@1:22 E@1:24"},
      {"1e 1.x", "I1@1:1 We@1:2 F1.@1:4 Wx@1:6 E@1:7"},
      {"|| (a,b)", "Y|@1:1 Y|@1:2 Y(@1:4 Wa@1:5 Y,@1:6 Wb@1:7 Y)@1:8 E@1:9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(ExpressionLexer, ConstantValues) {
  struct Case {
    std::string text;
    TFieldValue value;
  };
  // The '' case expects NULL rather than empty text, and #0 expects a one-byte string holding a
  // zero byte.
  const Case cases[] = {
      {"'it''s'", TFieldValue::OfText("it's")},
      {"''", TFieldValue::Null()},
      {"''''", TFieldValue::OfText("'")},
      {"#65", TFieldValue::OfText("A")},
      {"#0", TFieldValue::OfText(std::string(1, '\0'))},
      {"#255", TFieldValue::OfText("\xff")},
      {"2147483648", TFieldValue::OfInteger(2147483648LL)},
      {".25", TFieldValue::OfFloat(0.25)},
      {"1E+3", TFieldValue::OfFloat(1000)},
  };
  for (const Case& c : cases) {
    TExpressionLexer lexer(c.text, FilterErrors());
    EXPECT_EQ(lexer.Next().value, c.value) << c.text;
  }
}

TEST(ExpressionLexer, MalformedTokensRaiseWhereTheyFail) {
  struct Case {
    std::string text;
    std::string message;
    std::int32_t line, column;
  };
  // Positions are where the lexer stood when it gave up. For an unclosed comment that is after the
  // last character, and for a name or string cut by a line end it is that line end. For a bad
  // character constant it is the token's start.
  const Case cases[] = {
      {"a /* open", "Missing / in filter expression", 1, 10},
      {"a\n/* x *", "Missing / in filter expression", 2, 7},
      {"[First\nName]", "Missing ] in filter expression", 1, 7},
      {"\"Name", "Missing \" in filter expression", 1, 6},
      {"x = 'abc\r\n'", "Missing ' in filter expression", 1, 9},
      {"#256", "Expected character constant but instead found #256 in filter expression", 1, 1},
      {" # ", "Expected character constant but instead found # in filter expression", 1, 2},
      {"#6a", "Expected character constant but instead found #6a in filter expression", 1, 1},
  };
  for (const Case& c : cases) {
    const auto fault = FaultOf([&] {
      TExpressionLexer lexer(c.text, FilterErrors());
      // Every token is read, since an error may be raised only on a later token.
      while (lexer.Next().type != TExpLexeme::Type::End) {
      }
    });
    EXPECT_TRUE(fault.raised) << c.text;
    // Every lexer error carries the filter error code, whatever its message.
    EXPECT_EQ(fault.code, VOREZI_INVALIDFILTER) << c.text;
    EXPECT_EQ(fault.message, c.message) << c.text;
    EXPECT_EQ(fault.line, c.line) << c.text;
    EXPECT_EQ(fault.column, c.column) << c.text;
  }
}

TEST(ExpressionLexer, TheEngineErrorCarriesTheFilterMessage) {
  try {
    TExpressionLexer("'open", FilterErrors()).Next();
    FAIL() << "an unterminated string was accepted";
  } catch (const EVOREZIEngineError& e) {
    // After the raise, the engine is expected to report for VOREZI_INVALIDFILTER a message that
    // wraps the lexer's text in the table context and adds the line and column.
    EXPECT_EQ(TDataEngine::Instance().GetErrorMessage(VOREZI_INVALIDFILTER),
              "Filter error for the table 'People' - Missing ' in filter expression at line 1, "
              "column 6");
  }
}

}  // namespace
}  // namespace vorezi
