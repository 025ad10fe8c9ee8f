// Filters whose conditions bound the leading column of an index build the
// view from that index's key range: which index serves which condition,
// how many records are then read, and, over random expressions on a random
// table, that the view is exactly the records a plain evaluation over every
// row accepts.
#include "engine/cursor/FilterIndexRanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/CursorFilterExpression.h"
#include "engine/expr/FilterPreparation.h"
#include "engine/locale/TableLocaleText.h"
#include "engine/testing/FilterTestTable.h"

namespace vorezi {
namespace {

using testing::TFilterRow;
using testing::TFilterTable;

// Takes the ids by value and sorts them, so a walk in the cursor's index order can be compared
// with the expected lists, which are built in ascending id order.
std::vector<std::int32_t> Sorted(std::vector<std::int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// ---- Which index serves which condition ---------------------------------------------------------

TEST(FilterIndexRanges, ConditionsOnALeadingColumnReadOnlyTheirIndexRange) {
  TFilterTable t;
  std::vector<TFilterRow> rows;
  static const char* kNames[] = {"Smith", "smith", "SMITH", "Smyth",
                                 "Adams", "Brown", "Sm",    "Young"};
  // Builds 800 rows: every 11th has no name and every 13th no age. Names cycle through the eight
  // stems with a digit suffix unless i is a multiple of 3; for example, i = 1 gives "Young1" and i
  // = 3 gives "Brown".
  for (int i = 1; i <= 800; ++i) {
    TFilterRow r;
    r.id = i;
    if (i % 11 != 0)
      r.name = std::string(kNames[(i * 7) % 8]) + (i % 3 == 0 ? "" : std::to_string(i % 5));
    if (i % 13 != 0) r.age = (i * 37) % 90;
    r.score = ((i * 13) % 80) / 8.0 - 5;
    r.small = static_cast<std::int16_t>((i * 17) % 200 - 100);
    // Big alternates sign on a grid of 1000000007, so i = 7 gives -7000000049, the value one
    // equality case looks for.
    r.big = (i % 2 == 0 ? 1 : -1) * static_cast<std::int64_t>(i) * 1000000007LL;
    rows.push_back(r);
    t.Insert(r);
  }
  // True only when the name exists and begins with p; rfind at position 0 checks only the start.
  auto starts = [](const TFilterRow& r, const char* p) {
    return r.name && r.name->rfind(p, 0) == 0;
  };
  // Upper-cases ASCII only, which is enough for the case-insensitive cases because their names are
  // ASCII.
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
  };
  struct TCase {
    const char* filter;
    // Filter option bits, passed unchanged to AddFilterExpression.
    std::uint8_t options;
    const char* index;  // nullptr: every record is read
    std::function<bool(const TFilterRow&)> accepts;
  };
  // Each accepts is the expectation written by hand. Id holds whole numbers from 1 to 800, so "Id
  // = 2.5" and "Id > 1e12" accept nothing. Small lies in -100..99, so "Small <= -95.5" is Small <=
  // -96. With kFilterNoPartialCompare, "Sm*" accepts nothing because no name contains a star.
  const std::vector<TCase> cases = {
      {"Id = 17", 0, "ById", [](const TFilterRow& r) { return r.id == 17; }},
      {"Id BETWEEN 10 AND 19 AND Age > 5", 0, "ById",
       [](const TFilterRow& r) { return r.id >= 10 && r.id <= 19 && r.age && *r.age > 5; }},
      {"700 < Id", 0, "ById", [](const TFilterRow& r) { return r.id > 700; }},
      {"Id > 1e12", 0, "ById", [](const TFilterRow&) { return false; }},
      {"Id = 2.5", 0, "ById", [](const TFilterRow&) { return false; }},
      {"Small < -40000", 0, "BySmall", [](const TFilterRow&) { return false; }},
      {"Small <= -95.5", 0, "BySmall", [](const TFilterRow& r) { return *r.small <= -96; }},
      {"Big >= 790000000000 AND Big < 1e300", 0, "ByBig",
       [](const TFilterRow& r) { return *r.big >= 790000000000LL; }},
      {"Big = -7000000049", 0, "ByBig",
       [](const TFilterRow& r) { return *r.big == -7000000049LL; }},
      {"Score >= 2.5 AND Score < 3", 0, "ByScoreDown",
       [](const TFilterRow& r) { return *r.score >= 2.5 && *r.score < 3; }},
      {"Score = -0", 0, "ByScoreDown", [](const TFilterRow& r) { return *r.score == 0; }},
      {"Name = 'Sm*' AND Age < 30", 0, "ByName",
       [&](const TFilterRow& r) { return starts(r, "Sm") && r.age && *r.age < 30; }},
      {"Name = 'Sm*'", kFilterNoPartialCompare, "ByName", [](const TFilterRow&) { return false; }},
      {"Name LIKE 'Smy%'", 0, "ByName", [&](const TFilterRow& r) { return starts(r, "Smy"); }},
      {"Name = 'smith2'", kFilterCaseInsensitive, "ByNameCI",
       [&](const TFilterRow& r) { return r.name && upper(*r.name) == "SMITH2"; }},
      {"Name = 'SMITH*'", kFilterCaseInsensitive, "ByNameCI",
       [&](const TFilterRow& r) { return r.name && upper(*r.name).rfind("SMITH", 0) == 0; }},
      {"Name < 'B'", 0, "ByName", [](const TFilterRow& r) { return r.name && *r.name < "B"; }},
      {"Name BETWEEN 'Brown' AND 'Smith'", 0, "ByName",
       [](const TFilterRow& r) { return r.name && *r.name >= "Brown" && *r.name <= "Smith"; }},
      {"Age = 3 AND Age = 4", 0, "ByAgeName", [](const TFilterRow&) { return false; }},
      // Nothing that every accepted record must meet bounds an index.
      {"Age + 0 > 80", 0, nullptr, [](const TFilterRow& r) { return r.age && *r.age > 80; }},
      {"Age > 85 OR Id = 3", 0, nullptr,
       [](const TFilterRow& r) { return (r.age && *r.age > 85) || r.id == 3; }},
      {"NOT (Id > 3)", 0, nullptr, [](const TFilterRow& r) { return r.id <= 3; }},
      {"Name <> 'Smith*'", 0, nullptr, [&](const TFilterRow& r) { return !starts(r, "Smith"); }},
      {"Name = ''", 0, nullptr, [](const TFilterRow& r) { return !r.name; }},
  };
  // Each case adds its filter, checks the walk and the count against the expectation and the index
  // that served it, then removes the filter so the next case starts unfiltered.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.filter);
    const int handle = AddFilterExpression(*t.cursor, c.filter, c.options);
    std::vector<std::int32_t> expected;
    for (const TFilterRow& r : rows) {
      if (c.accepts(r)) expected.push_back(r.id);
    }
    EXPECT_EQ(Sorted(t.Walk(*t.cursor)), expected);
    EXPECT_EQ(t.cursor->RecordCount(), expected.size());
    if (c.index == nullptr) {
      EXPECT_EQ(t.cursor->FilterIndexUsed(), -1);
      EXPECT_EQ(t.cursor->FilterRecordsRead(), rows.size());
    } else {
      // FindIndex maps the index name to the number that FilterIndexUsed reports.
      EXPECT_EQ(t.cursor->FilterIndexUsed(), t.Table().IndexFile().FindIndex(c.index));
      // A part of the table is read; nothing when no value can pass.
      EXPECT_LT(t.cursor->FilterRecordsRead(), rows.size() / 2);
      // An empty expectation here means the key range itself is empty, so not one record is read.
      if (expected.empty()) {
        EXPECT_EQ(t.cursor->FilterRecordsRead(), 0u);
      }
    }
    t.cursor->RemoveFilter(handle);
  }
}

// ---- Random expressions against a plain evaluation
// -----------------------------------------------------

using TRowTest = std::function<bool(const TFilterRow&)>;
using TRowNumber = std::function<std::optional<long double>(const TFilterRow&)>;

// The filter text paired with the test's own evaluation of it on a row.
struct TBoolExpr {
  std::string text;
  TRowTest eval;
};
// A numeric term's text and its value on a row, where nullopt stands for NULL.
struct TNumExpr {
  std::string text;
  TRowNumber eval;
};

// LIKE: '%' any run of characters, '_' any one, byte for byte.
bool Like(const std::string& s, const std::string& p, std::size_t i = 0, std::size_t j = 0) {
  // Recursive match: when the pattern is used up, the string must be too. A '%' tries every split
  // point k from i to the end, including the empty run; any other pattern character must consume
  // exactly one string character. For example, "Smy%" on "Smyth" matches S, m and y, then '%'
  // takes "th".
  if (j == p.size()) return i == s.size();
  if (p[j] == '%') {
    for (std::size_t k = i; k <= s.size(); ++k) {
      if (Like(s, p, k, j + 1)) return true;
    }
    return false;
  }
  return i < s.size() && (p[j] == '_' || p[j] == s[i]) && Like(s, p, i + 1, j + 1);
}

// Generates random filter texts, each with an evaluation that mirrors the filter's semantics, from
// a seeded generator, so a failing expression recurs with the same seed.
class TExpressionMaker {
 public:
  TExpressionMaker(std::uint32_t seed, std::uint32_t locale, const std::vector<TFilterRow>& rows)
      : rng_(seed), locale_(locale), rows_(rows) {}

  // The option bits for the next expressions; NameComparison reads the case-insensitive and
  // no-partial-compare bits to choose how it evaluates.
  std::uint8_t options = 0;

  TBoolExpr Condition(int depth) {
    // At depth 0 only the leaf picks 0 to 6 can come out, which ends the recursion; above it, 7
    // gives NOT and both 8 and 9 give AND or OR.
    const int pick = Int(0, depth > 0 ? 9 : 6);
    switch (pick) {
      case 0:
      case 1:
        return NumberComparison();
      case 2:
      case 3:
        return NameComparison();
      case 4:
        return Between();
      case 5:
        return In();
      case 6:
        return Chance(70) ? LikeCondition() : NullTest();
      case 7: {
        TBoolExpr inner = Condition(depth - 1);
        return {"NOT (" + inner.text + ")",
                [e = inner.eval](const TFilterRow& r) { return !e(r); }};
      }
      default: {
        TBoolExpr a = Condition(depth - 1), b = Condition(depth - 1);
        // AND takes 60 percent of the two-operand cases and OR the rest.
        if (Chance(60)) {
          return {"(" + a.text + ") AND (" + b.text + ")",
                  [x = a.eval, y = b.eval](const TFilterRow& r) { return x(r) && y(r); }};
        }
        return {"(" + a.text + ") OR (" + b.text + ")",
                [x = a.eval, y = b.eval](const TFilterRow& r) { return x(r) || y(r); }};
      }
    }
  }

 private:
  // Both ends are inclusive, as with uniform_int_distribution.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    // The vector must not be empty, since Int(0, -1) would be an invalid range.
    return v[static_cast<std::size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }

  // Strings in the table's order; the filter's case-insensitive
  // comparisons fold both sides in the table's locale first.
  int Compare(const std::string& a, const std::string& b, bool caseInsensitive) const {
    // With locale 0, strings compare byte by byte, upper-casing only ASCII a to z when
    // case-insensitive; the result is clamped to -1, 0 or 1.
    if (locale_ == 0) {
      auto fold = [&](std::string s) {
        if (caseInsensitive) {
          for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        return s;
      };
      const int c = fold(a).compare(fold(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (!caseInsensitive) return TableCompareStrings(locale_, a, b);
    return TableCompareStrings(locale_, TableUpperCase(locale_, a), TableUpperCase(locale_, b));
  }

  // Turns a three-way order into the truth of op; any operator not listed is treated as ">=".
  static bool Holds(int order, const std::string& op) {
    if (op == "=") return order == 0;
    if (op == "<>") return order != 0;
    if (op == "<") return order < 0;
    if (op == "<=") return order <= 0;
    if (op == ">") return order > 0;
    return order >= 0;
  }
  // Gives the operator with the same truth once the operands are swapped: a < b is b > a, while
  // "=" and "<>" stay as they are.
  static std::string Mirror(const std::string& op) {
    if (op == "<") return ">";
    if (op == ">") return "<";
    if (op == "<=") return ">=";
    if (op == ">=") return "<=";
    return op;
  }
  std::string Op() { return Pick(std::vector<std::string>{"=", "<>", "<", "<=", ">", ">="}); }

  // Whole values print as integers and others with three decimals, which is exact for the eighths
  // and halves that Constant produces.
  static std::string NumberText(long double v, bool whole) {
    char buffer[64];
    if (whole) {
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
    } else {
      std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(v));
    }
    return buffer;
  }

  // Picks one of the five numeric columns; each yields nullopt for a NULL except Id, which always
  // has a value.
  TNumExpr Column() {
    switch (Int(0, 4)) {
      case 0:
        return {"Id", [](const TFilterRow& r) { return std::optional<long double>(r.id); }};
      case 1:
        return {"Age", [](const TFilterRow& r) {
                  return r.age ? std::optional<long double>(*r.age) : std::nullopt;
                }};
      case 2:
        return {"Score", [](const TFilterRow& r) {
                  return r.score ? std::optional<long double>(*r.score) : std::nullopt;
                }};
      case 3:
        return {"Small", [](const TFilterRow& r) {
                  return r.small ? std::optional<long double>(*r.small) : std::nullopt;
                }};
      default:
        return {"Big", [](const TFilterRow& r) {
                  return r.big ? std::optional<long double>(*r.big) : std::nullopt;
                }};
    }
  }

  // A constant near the values of the column: a whole number, a multiple of
  // an eighth, or one far beyond every value.
  TNumExpr Constant(const std::string& column) {
    long double v;
    bool whole = true;
    if (column == "Big") {
      // Big constants are multiples of 1000000007 like the stored values, sometimes off by up to 2
      // so that equality misses; for example, a draw of 3 gives 3000000021.
      v = static_cast<long double>(Int(-600, 600)) * 1000000007LL + (Chance(20) ? Int(-2, 2) : 0);
    } else if (column == "Score") {
      // Score constants are eighths in -11.25..11.25, written as whole numbers only when integral
      // and the 30 percent chance hits.
      v = Int(-90, 90) / 8.0L;
      whole = Chance(30) && v == std::floor(v);
    } else if (Chance(10)) {
      // Gives a constant beyond every stored value of any column.
      v = Chance(50) ? 1e10L : -1e10L;
    } else {
      // Otherwise draws whole numbers in -120..620, and 15 percent of the time adds a half, which
      // no integer column can equal.
      v = Int(-120, 620);
      if (Chance(15)) {
        v += 0.5L;
        whole = false;
      }
    }
    // Puts the sign in front of the magnitude, so -95.5 reads "-95.500".
    std::string text = NumberText(v < 0 ? -v : v, whole);
    if (v < 0) text = "-" + text;
    return {text, [v](const TFilterRow&) { return std::optional<long double>(v); }};
  }

  // A column, sometimes with a little arithmetic on it.
  TNumExpr Operand(std::string& column) {
    TNumExpr c = Column();
    column = c.text;
    // Big is always returned bare, and the other columns get arithmetic only 25 percent of the
    // time; column keeps the bare name so that Constant can match its scale.
    if (column == "Big" || !Chance(25)) return c;
    const int k = Int(1, 4);
    switch (Int(0, 3)) {
      case 0:
        return {c.text + " + " + std::to_string(k),
                [e = c.eval, k](const TFilterRow& r) -> std::optional<long double> {
                  auto v = e(r);
                  return v ? std::optional<long double>(*v + k) : std::nullopt;
                }};
      case 1:
        return {c.text + " - " + std::to_string(k),
                [e = c.eval, k](const TFilterRow& r) -> std::optional<long double> {
                  auto v = e(r);
                  return v ? std::optional<long double>(*v - k) : std::nullopt;
                }};
      case 2:
        return {c.text + " * " + std::to_string(k),
                [e = c.eval, k](const TFilterRow& r) -> std::optional<long double> {
                  auto v = e(r);
                  return v ? std::optional<long double>(*v * k) : std::nullopt;
                }};
      default: {
        // Division by 2 or 4 is exact; by 0 it gives NULL.
        const int d = Pick(std::vector<int>{2, 4, 0});
        return {c.text + " / " + std::to_string(d),
                [e = c.eval, d](const TFilterRow& r) -> std::optional<long double> {
                  auto v = e(r);
                  if (!v || d == 0) return std::nullopt;
                  return *v / d;
                }};
      }
    }
  }

  // 85 percent of comparisons set an operand against a constant of its column's scale, and the
  // rest set two operands against each other; the second Operand call overwrites column, but
  // nothing reads it afterwards.
  TBoolExpr NumberComparison() {
    std::string column;
    TNumExpr a = Operand(column);
    TNumExpr b = Chance(85) ? Constant(column) : Operand(column);
    std::string op = Op();
    // Swapping the sides and mirroring the operator keeps the meaning while putting the other side
    // first; for example, "Age < 30" becomes "30 > Age".
    if (Chance(30)) {
      std::swap(a, b);
      op = Mirror(op);
    }
    auto eval = [x = a.eval, y = b.eval, op](const TFilterRow& r) {
      const auto u = x(r), v = y(r);
      // With a NULL side, only "=" between two NULLs or "<>" between a NULL and a value holds;
      // every ordering comparison fails.
      if (!u || !v)
        return (op == "=" && !u && !v) || (op == "<>" && (u.has_value() != v.has_value()));
      return Holds(*u < *v ? -1 : (*u > *v ? 1 : 0), op);
    };
    return {a.text + " " + op + " " + b.text, eval};
  }

  // Short pieces, some differing only in case, from which names and patterns are assembled.
  std::string NamePiece() {
    static const std::vector<std::string> kPieces = {"Sm", "sm", "SM",  "Sa",   "Ab",   "ab", "Zo",
                                                     "B",  "b",  "ith", "\xe4", "\xc4", "r"};
    return Pick(kPieces);
  }

 public:
  // Joins one to four pieces and cuts the result to at most 11 bytes; "Sm" + "ith" + "B" gives
  // "SmithB".
  std::string RandomName() {
    std::string s;
    const int n = Int(1, 4);
    for (int i = 0; i < n; ++i) s += NamePiece();
    return s.substr(0, 11);
  }

 private:
  // A text constant: often a stored name or its beginning.
  std::string NameConstant() {
    std::string s;
    const TFilterRow& row =
        rows_[static_cast<std::size_t>(Int(0, static_cast<int>(rows_.size()) - 1))];
    // For 60 percent of draws that hit a named row, takes a prefix of 1 byte up to the full name,
    // so prefix and equality tests find stored rows.
    if (row.name && Chance(60)) {
      s = row.name->substr(0, static_cast<std::size_t>(Int(1, static_cast<int>(row.name->size()))));
    } else {
      s = RandomName();
    }
    return s;
  }

  TBoolExpr NameComparison() {
    std::string op = Op();
    std::string constant = NameConstant();
    const bool equality = op == "=" || op == "<>";
    // Only "=" and "<>" take trailing stars: 40 percent get one or two, and 3 percent become just
    // "*".
    if (equality && Chance(40)) constant += Chance(80) ? "*" : "**";
    if (equality && Chance(3)) constant = "*";
    const bool ci = (options & kFilterCaseInsensitive) != 0;
    const bool partial = (options & kFilterNoPartialCompare) == 0;
    std::size_t stars = 0;
    while (stars < constant.size() && constant[constant.size() - 1 - stars] == '*') ++stars;
    // Special treatment applies only to equality with case folding or stars. Ordering comparisons
    // ignore both, so a star there is a plain character.
    const bool prepared = equality && (ci || stars > 0);
    std::string text = "Name " + op + " '" + constant + "'";
    // Equalities may put the constant first unchanged; orderings put it first with the mirrored
    // operator.
    if (equality && Chance(30))
      text = "'" + constant + "' " + op + " Name";
    else if (!equality && Chance(30))
      text = "'" + constant + "' " + Mirror(op) + " Name";
    auto eval = [this, op, constant, prepared, ci, partial, stars](const TFilterRow& r) {
      const bool equal = op == "=";
      // With partial compare on, trailing stars turn equality into a test on the name cut to the
      // prefix length: "Sm*" on "Smyth1" compares "Sm" with "Sm". An all-star constant matches any
      // non-NULL name for "=" and only NULL names for "<>". With partial compare off, the stars
      // stay literal and fall through to the plain comparison below.
      if (prepared && partial && stars > 0) {
        const std::string prefix = constant.substr(0, constant.size() - stars);
        if (prefix.empty()) return equal ? r.name.has_value() : !r.name.has_value();
        if (!r.name) return !equal;
        const std::string head =
            r.name->size() > prefix.size() ? r.name->substr(0, prefix.size()) : *r.name;
        return (Compare(head, prefix, ci) == 0) == equal;
      }
      // Without a name only "<>" holds, as in NumberComparison.
      if (!r.name) return op == "<>";
      return Holds(Compare(*r.name, constant, prepared && ci), op);
    };
    return {text, eval};
  }

  TBoolExpr Between() {
    const bool negated = Chance(30);
    const std::string word = negated ? " NOT BETWEEN " : " BETWEEN ";
    // Name ranges always compare case-sensitively, whatever the options are, because Compare gets
    // false.
    if (Chance(40)) {
      const std::string a = NameConstant(), b = NameConstant();
      return {"Name" + word + "'" + a + "' AND '" + b + "'",
              [this, a, b, negated](const TFilterRow& r) {
                const bool in =
                    r.name && Compare(*r.name, a, false) >= 0 && Compare(*r.name, b, false) <= 0;
                return in != negated;
              }};
    }
    TNumExpr c = Column();
    TNumExpr a = Constant(c.text), b = Constant(c.text);
    return {c.text + word + a.text + " AND " + b.text,
            [x = c.eval, a = a.eval, b = b.eval, negated](const TFilterRow& r) {
              const auto v = x(r);
              // NOT BETWEEN flips the result, so a NULL value passes it, and bounds given in
              // descending order accept no value.
              const bool in = v && *v >= *a(r) && *v <= *b(r);
              return in != negated;
            }};
  }

  TBoolExpr In() {
    const bool negated = Chance(30);
    const std::string word = negated ? " NOT IN (" : " IN (";
    const int n = Int(1, 4);
    if (Chance(40)) {
      std::vector<std::string> items;
      std::string text = "Name" + word;
      for (int i = 0; i < n; ++i) {
        items.push_back(NameConstant());
        text += (i > 0 ? ", '" : "'") + items.back() + "'";
      }
      return {text + ")", [this, items, negated](const TFilterRow& r) {
                bool found = false;
                for (const std::string& s : items)
                  found = found || (r.name && Compare(*r.name, s, false) == 0);
                return found != negated;
              }};
    }
    TNumExpr c = Column();
    std::vector<TRowNumber> items;
    std::string text = c.text + word;
    for (int i = 0; i < n; ++i) {
      TNumExpr k = Constant(c.text);
      text += (i > 0 ? ", " : "") + k.text;
      items.push_back(k.eval);
    }
    return {text + ")", [x = c.eval, items, negated](const TFilterRow& r) {
              const auto v = x(r);
              bool found = false;
              // A NULL value matches no item, so NOT IN accepts it.
              for (const TRowNumber& k : items) found = found || (v && *v == *k(r));
              return found != negated;
            }};
  }

  TBoolExpr LikeCondition() {
    std::string pattern;
    // Five pattern shapes: a stored prefix then '%', a piece anywhere, piece + any one character +
    // piece then '%', an exact stored prefix, and a piece at the start with another at the end.
    switch (Int(0, 4)) {
      case 0:
        pattern = NameConstant() + "%";
        break;
      case 1:
        pattern = "%" + NamePiece() + "%";
        break;
      case 2:
        pattern = NamePiece() + "_" + NamePiece() + "%";
        break;
      case 3:
        pattern = NameConstant();
        break;
      default:
        pattern = NamePiece() + "%" + NamePiece();
        break;
    }
    const bool negated = Chance(25);
    return {std::string("Name") + (negated ? " NOT LIKE '" : " LIKE '") + pattern + "'",
            [pattern, negated](const TFilterRow& r) {
              // A NULL name fails LIKE and so passes NOT LIKE; Like compares bytes, so matching is
              // case-sensitive.
              return (r.name && Like(*r.name, pattern)) != negated;
            }};
  }

  TBoolExpr NullTest() {
    TNumExpr c = Column();
    // Tests Name for NULL 40 percent of the time, otherwise the numeric column drawn above.
    if (Chance(40)) {
      const bool is = Chance(50);
      return {std::string("Name IS ") + (is ? "NULL" : "NOT NULL"),
              [is](const TFilterRow& r) { return r.name.has_value() != is; }};
    }
    const bool is = Chance(50);
    return {c.text + (is ? " IS NULL" : " IS NOT NULL"),
            [x = c.eval, is](const TFilterRow& r) { return x(r).has_value() != is; }};
  }

  // Seeded in the constructor, so one seed always gives the same sequence of expressions.
  std::mt19937 rng_;
  std::uint32_t locale_;
  // Held by reference: the vector must outlive the maker and hold at least one row before
  // Condition can reach NameConstant.
  const std::vector<TFilterRow>& rows_;
};

// The table's locale, and whether its name index descends.
class FilterDifferential : public ::testing::TestWithParam<std::tuple<std::uint32_t, bool>> {};

TEST_P(FilterDifferential, TheCursorAcceptsWhatAPlainEvaluationOfEveryRowAccepts) {
  const auto [locale, nameDescending] = GetParam();
  TFilterTable t(locale, 5, nameDescending);
  std::vector<TFilterRow> rows;
  // The seed varies with the parameters; the maker sees the rows through its reference as they are
  // added below.
  TExpressionMaker maker(20261213 + locale + (nameDescending ? 1 : 0), locale, rows);
  std::mt19937 rng(7 + locale);
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(1, 100)(rng) <= percent;
  };
  auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // 700 rows, with each optional column NULL about one time in ten and Big on the same 1000000007
  // grid that Constant draws from.
  for (int i = 1; i <= 700; ++i) {
    TFilterRow r;
    r.id = i;
    if (chance(90)) r.name = maker.RandomName();
    if (chance(90)) r.age = number(-50, 150);
    if (chance(90)) r.score = number(-80, 80) / 8.0;
    if (chance(90)) r.small = static_cast<std::int16_t>(number(-300, 300));
    if (chance(90)) r.big = static_cast<std::int64_t>(number(-600, 600)) * 1000000007LL;
    rows.push_back(r);
    t.Insert(r);
  }
  // Some records deleted, so that the data file has free slots.
  t.cursor->SetIndexByName("ById");
  // Deletes ids 5, 18, 31 and on through 694 via the ById index; erase_if then drops the same ids
  // from the expectation with the matching test (id - 5) % 13 == 0.
  for (int id = 5; id <= 700; id += 13) {
    std::vector<std::uint8_t> key = t.Image(testing::RowOf(id));
    ASSERT_TRUE(t.cursor->FindKey(false, key.data(), nullptr, 0, false, 1));
    t.cursor->DeleteRecord();
  }
  std::erase_if(rows, [](const TFilterRow& r) { return r.id >= 5 && (r.id - 5) % 13 == 0; });

  // 5 indexes and 4 option sets cycle together with a period of 20, so over 400 expressions each
  // pairing occurs 20 times.
  const std::vector<std::string> indexes = {"", "ByName", "ByAgeName", "ByScoreDown", "ByNameCI"};
  const std::vector<std::uint8_t> optionSets = {0, kFilterCaseInsensitive, kFilterNoPartialCompare,
                                                kFilterCaseInsensitive | kFilterNoPartialCompare};
  int served = 0;
  for (int n = 0; n < 400; ++n) {
    maker.options = optionSets[static_cast<std::size_t>(n) % optionSets.size()];
    // Depth 2 allows up to two levels of NOT, AND or OR above the leaves.
    const TBoolExpr e = maker.Condition(2);
    SCOPED_TRACE(e.text + " (options " + std::to_string(maker.options) + ")");
    t.cursor->SetIndexByName(indexes[static_cast<std::size_t>(n) % indexes.size()]);
    int handle = 0;
    // Every generated text must be accepted; the handle is used to remove the filter at the end of
    // the iteration.
    ASSERT_NO_THROW(handle = AddFilterExpression(*t.cursor, e.text, maker.options));
    std::vector<std::int32_t> expected;
    for (const TFilterRow& r : rows) {
      if (e.eval(r)) expected.push_back(r.id);
    }
    // The first mismatch stops the test, with the trace showing the text and options.
    ASSERT_EQ(Sorted(t.Walk(*t.cursor)), expected);
    ASSERT_EQ(t.cursor->RecordCount(), expected.size());
    // Counts the expressions that a key range served; FilterIndexUsed is negative for the rest.
    if (t.cursor->FilterIndexUsed() >= 0) ++served;
    t.cursor->RemoveFilter(handle);
  }
  // The index ranges had their share of the expressions.
  EXPECT_GT(served, 40);
}

// Three tables: byte order with an ascending name index, locale 1031 with an ascending one, and
// byte order with a descending one.
INSTANTIATE_TEST_SUITE_P(Tables, FilterDifferential,
                         ::testing::Values(std::make_tuple(0u, false),
                                           std::make_tuple(1031u, false),
                                           std::make_tuple(0u, true)));

}  // namespace
}  // namespace vorezi
