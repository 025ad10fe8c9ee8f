// Shared by the expression tests: a filter's error reporter, the fault a text
// raises, a table of fields of every type, and a compact rendering of trees.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/base/ErrorCodes.h"
#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/TDataEngine.h"
#include "engine/data/FieldText.h"
#include "engine/expr/ExpressionSampleTable.h"
#include "engine/expr/TExpressionColumns.h"
#include "engine/expr/TExpressionParser.h"
#include "engine/expr/TExpressionVerifier.h"

namespace vorezi {

// Values in failure messages as their kind and text form.
inline void PrintTo(const TFieldValue& v, std::ostream* os) {
  *os << "kind " << static_cast<int>(v.kind) << " '" << FormatFieldText(v) << "'";
}

}  // namespace vorezi

namespace vorezi::testing {

inline const TExpressionErrors& FilterErrors() {
  static const TExpressionErrors errors(TDataEngine::Instance(), VOREZI_INVALIDFILTER, "People",
                                        "Site", "filter expression");
  return errors;
}

struct TExprFault {
  std::uint16_t code = 0;
  std::string message;
  std::int32_t line = 0;
  std::int32_t column = 0;
  bool raised = false;
};

inline TExprFault FaultOf(const std::function<void()>& action) {
  TExprFault fault;
  try {
    action();
  } catch (const EVOREZIEngineError& e) {
    fault = {e.ErrorCode(), e.ErrorMessage(), e.ErrorLine(), e.ErrorColumn(), true};
    EXPECT_EQ(e.ErrorTableName(), "People");
    EXPECT_EQ(e.ErrorDatabaseName(), "Site");
  }
  return fault;
}

inline TExpTree ParseFilter(std::string_view text,
                            const TCustomFunctionCatalog* functions = nullptr) {
  return TExpressionParser(text, FilterErrors(), functions).Parse();
}

// Parses and verifies a text against EveryTypeFields.
inline TExpTree VerifiedExpression(std::string_view text,
                                   const TCustomFunctionCatalog* functions = nullptr) {
  TExpTree tree = ParseFilter(text, functions);
  TFieldListColumns columns(EveryTypeFields());
  TExpressionVerifier(columns, FilterErrors()).Verify(*tree);
  return tree;
}

// A tree as text: operators and functions as "(op a b)", columns in
// brackets, constants by value.
inline std::string Render(const TExpToken& node) {
  std::string out;
  switch (node.kind) {
    case TExpKind::Column:
    case TExpKind::Parameter:
      return "[" + node.text + "]";
    case TExpKind::Constant:
      switch (node.value.kind) {
        case TFieldValue::Kind::Null:
          return "NULL";
        case TFieldValue::Kind::Text:
          return "'" + node.value.text + "'";
        case TFieldValue::Kind::Boolean:
          return node.value.integer ? "TRUE" : "FALSE";
        case TFieldValue::Kind::Float:
          return std::to_string(node.value.number);
        default:
          return std::to_string(node.value.integer);
      }
    case TExpKind::Unary:
    case TExpKind::Binary:
    case TExpKind::Compare:
      out = "(" + std::to_string(node.code) + " " + Render(*node.left);
      if (node.right) out += " " + Render(*node.right);
      return out + ")";
    case TExpKind::ExtendedBinary:
    case TExpKind::Function:
      out = (node.kind == TExpKind::Function ? "f" : "x") + std::to_string(node.code) + "(";
      for (std::size_t i = 0; i < node.arguments.size(); ++i) {
        out += (i ? " " : "") + Render(*node.arguments[i]);
      }
      return out + ")";
  }
  return out;
}

}  // namespace vorezi::testing
