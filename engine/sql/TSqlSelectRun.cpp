/*
 * Runs a SELECT over the tables of a TSqlSources. Prepare must come first. It adds the tables,
 * expands star items, verifies every expression, decides whether rows are grouped, and moves each
 * aggregate into an extra column that its expression then reads. It also maps ORDER BY items that
 * name result columns, and asks the planner how to read each table. Then LiveCursor hands a
 * one-table plain query over as a filtered cursor, or Run walks the joined rows. Run makes result
 * rows with their sort keys, or groups, and removes DISTINCT duplicates. Rows made but not yet
 * written count in pendingBytes_, and groups and distinct values held count in heldBytes_, both
 * checked against memoryBudget_. Sorted runs go to disk when pending rows pass the sort limit, and
 * ForEachResultRow or Rows merges them back in order.
 */
#include "engine/sql/TSqlSelectRun.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>

#include "engine/base/ErrorCodes.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/FieldText.h"
#include "engine/database/TDataDirectory.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/table/TDataTable.h"
#include "engine/util/TDecimalSum.h"

namespace vorezi {

namespace {

// The widest string result column: Prepare clamps string sizes to it.
constexpr std::uint16_t kMaxResultString = 512;

// Relies on the aggregate codes forming one range, from COUNT(*) to AVG.
bool IsAggregate(const TExpToken& node) {
  return node.kind == TExpKind::Function && node.code >= kFnAggCountAll && node.code <= kFnAggAvg;
}

bool HasAggregate(const TExpToken* node) {
  if (node == nullptr) return false;
  if (IsAggregate(*node)) return true;
  if (HasAggregate(node->left.get()) || HasAggregate(node->right.get())) return true;
  for (const auto& a : node->arguments) {
    if (HasAggregate(a.get())) return true;
  }
  return false;
}

// A value as bytes that are equal exactly when the values are: the keys of
// groups and of DISTINCT.
void Encode(const TFieldValue& v, std::string& out) {
  // The kind comes first, so values of different kinds never share a key. A NULL is the kind byte
  // alone.
  out.push_back(static_cast<char>(v.kind));
  switch (v.kind) {
    case TFieldValue::Kind::Null:
      break;
    case TFieldValue::Kind::Float:
    case TFieldValue::Kind::Timestamp: {
      char bytes[sizeof(double)];
      // -0 == 0 is true, so a negative zero is stored as +0.0 and lands in the same group.
      const double d = v.number == 0 ? 0.0 : v.number;  // -0 groups with 0
      std::memcpy(bytes, &d, sizeof d);
      out.append(bytes, sizeof bytes);
      break;
    }
    case TFieldValue::Kind::Text:
    case TFieldValue::Kind::Bytes:
    case TFieldValue::Kind::Bcd:
      // The length prefix keeps concatenated keys apart: "ab" then "c" gives "2:ab1:c", while "a"
      // then "bc" gives "1:a2:bc".
      out.append(std::to_string(v.text.size())).push_back(':');
      out.append(v.text);
      break;
    default:
      out.append(std::to_string(v.integer)).push_back(';');
  }
}

double AsDouble(const TFieldValue& v) {
  switch (v.kind) {
    case TFieldValue::Kind::Float:
    case TFieldValue::Kind::Timestamp:
      return v.number;
    case TFieldValue::Kind::Bcd:
      // BCD values are held as decimal text, read here as a double.
      return std::strtod(v.text.c_str(), nullptr);
    default:
      return static_cast<double>(v.integer);
  }
}

bool IsNumeric(TFieldValue::Kind k) {
  return k == TFieldValue::Kind::Integer || k == TFieldValue::Kind::Float ||
         k == TFieldValue::Kind::Bcd;
}

}  // namespace

// One aggregate of the query. slot is the extra column its result is written to, which the
// rewritten expression reads.
struct TSqlSelectRun::TAggregate {
  std::uint8_t code = 0;
  TExpTree argument;  // null for COUNT(*)
  int slot = 0;
  bool floating = false;   // SUM in floating point
  bool decimal = false;    // SUM or AVG of BCD values, in exact decimal
  std::uint8_t scale = 0;  // the decimal places of a decimal result
  bool distinct = false;   // each value of the group counts once
};

// A group keeps the saved row of its first source row, which the non-aggregate outputs are
// evaluated from, and one state per aggregate, in the order of aggregates_.
struct TSqlSelectRun::TGroup {
  struct TState {
    std::int64_t count = 0;
    std::int64_t integerSum = 0;
    double floatSum = 0;
    TDecimalSum decimalSum;
    TFieldValue best;            // MIN, MAX
    std::set<std::string> seen;  // the values met, for DISTINCT
  };
  TSqlSources::TRowSnapshot row;
  std::vector<TState> states;
};

TSqlSelectRun::TSqlSelectRun(TDataDirectory& directory, TSqlSelect& select, std::int64_t maxRows)
    : directory_(directory), select_(select), maxRows_(maxRows), sources_(directory) {}

TSqlSelectRun::~TSqlSelectRun() = default;

// Expression items move their expression into outputs_ and are named by their alias, or else by
// their text. Star items become one column node per matching slot, in table order.
void TSqlSelectRun::ExpandItems() {
  for (TSqlSelectItem& item : select_.items) {
    if (item.expression) {
      TSqlResultColumn column;
      column.name = item.alias.empty() ? item.text : item.alias;
      columns_.push_back(column);
      outputs_.push_back(std::move(item.expression));
      continue;
    }
    bool any = false;
    for (std::size_t s = 0; s < sources_.Count(); ++s) {
      for (int slot : sources_.SourceSlots(s)) {
        const TFieldDescriptor& f = sources_.SlotField(slot);
        auto node = std::make_unique<TExpToken>();
        node->kind = TExpKind::Column;
        node->text = f.FieldName();
        node->fieldNo = slot;
        // The qualified name must resolve to this very field, which keeps only the columns of the
        // table that the qualifier names.
        if (!item.starTable.empty()) {
          // t.*: only the columns that the qualifier names.
          if (sources_.FindColumn(item.starTable + "." + node->text) != &f) continue;
        }
        any = true;
        TSqlResultColumn column;
        column.name = f.FieldName();
        columns_.push_back(column);
        outputs_.push_back(std::move(node));
      }
    }
    if (!any) sources_.Fail("No table is named " + item.starTable);
  }
}

// Walks left, right and arguments down to each aggregate. It then replaces the aggregate in the
// tree with a column that reads an extra column of the sources, where CompleteAggregates later
// writes the group's result.
void TSqlSelectRun::ExtractAggregates(TExpTree& tree) {
  if (!tree) return;
  if (!IsAggregate(*tree)) {
    ExtractAggregates(tree->left);
    ExtractAggregates(tree->right);
    for (auto& a : tree->arguments) ExtractAggregates(a);
    return;
  }
  auto aggregate = std::make_unique<TAggregate>();
  aggregate->code = tree->code;
  aggregate->distinct = tree->distinct;
  std::uint8_t type = kFieldTypeInteger;
  std::uint8_t subType = 0;
  std::uint16_t size = 0;
  // COUNT(*) has no argument, so its result keeps the integer type set above.
  if (!tree->arguments.empty()) {
    aggregate->argument = std::move(tree->arguments.front());
    if (HasAggregate(aggregate->argument.get())) {
      sources_.Errors().Raise("Aggregates cannot be nested in SQL statement", tree->line,
                              tree->column);
    }
    sources_.Verify(*aggregate->argument);
    const TExpToken& arg = *aggregate->argument;
    const bool blob = arg.resultType == kFieldTypeBlob;
    // Only COUNT accepts a blob argument.
    if (aggregate->code != kFnAggCount && blob) {
      sources_.Errors().Expected("numeric expression", arg.text, arg.line, arg.column);
    }
    switch (aggregate->code) {
      case kFnAggSum:
      case kFnAggAvg: {
        const bool integral =
            arg.resultType == kFieldTypeSmallint || arg.resultType == kFieldTypeInteger ||
            arg.resultType == kFieldTypeWord || arg.resultType == kFieldTypeLargeint ||
            arg.resultType == kExpTypeNull;
        const bool numeric =
            integral || arg.resultType == kFieldTypeFloat || arg.resultType == kFieldTypeBcd;
        if (!numeric)
          sources_.Errors().Expected("numeric expression", arg.text, arg.line, arg.column);
        // SUM and AVG of INTEGER: SUM gives a large integer and AVG a float. A float argument
        // makes both float. A BCD argument makes both exact decimals, just below.
        aggregate->floating = !integral;
        type = aggregate->code == kFnAggAvg || !integral ? kFieldTypeFloat : kFieldTypeLargeint;
        if (arg.resultType == kFieldTypeBcd) {
          // An exact numeric stays exact: the sum keeps the values' scale, the
          // average at least the four places of the currency conversion.
          aggregate->decimal = true;
          // AVG of DECIMAL(10, 2) gets scale 4, while SUM of it keeps scale 2.
          aggregate->scale =
              aggregate->code == kFnAggAvg ? std::max<std::uint8_t>(arg.scale, 4) : arg.scale;
          type = kFieldTypeBcd;
        }
        if (arg.subType == kSubTypeCurrency) subType = kSubTypeCurrency;
        break;
      }
      case kFnAggMin:
      case kFnAggMax:
        type = arg.resultType == kExpTypeNull ? std::uint8_t{kFieldTypeString} : arg.resultType;
        subType = arg.subType;
        // A string MIN or MAX is sized one less than its argument's size, at least 1, as Prepare
        // sizes string outputs: a size of 31 gives 30.
        size = type == kFieldTypeString ? static_cast<std::uint16_t>(std::max<int>(1, arg.size - 1))
                                        : arg.size;
        break;
      default:
        break;
    }
  }
  // The extra column is named by the aggregate's position, so each aggregate has its own column.
  aggregate->slot = sources_.AddExtraColumn("#aggregate" + std::to_string(aggregates_.size()), type,
                                            subType, size, aggregate->scale);
  // The aggregate's place in the expression reads its result.
  tree->kind = TExpKind::Column;
  tree->code = kOpNone;
  tree->arguments.clear();
  // The node now names the extra column, so Verify and evaluation resolve it like any other
  // column.
  tree->text = sources_.SlotField(aggregate->slot).FieldName();
  aggregates_.push_back(std::move(aggregate));
}

void TSqlSelectRun::Prepare() {
  // The tables must be added before ExpandItems, which walks their slots.
  sources_.Add(select_.from);
  for (TSqlJoin& join : select_.joins) sources_.Add(join.table, join.kind, join.on.get());
  ExpandItems();
  for (TSqlJoin& join : select_.joins) {
    // An aggregate in an ON condition is reported as an invalid expression at the condition's
    // position.
    if (HasAggregate(join.on.get()))
      sources_.Errors().Invalid(join.on->text, join.on->line, join.on->column);
    sources_.VerifyCondition(*join.on);
  }
  if (select_.where) {
    if (HasAggregate(select_.where.get())) {
      sources_.Fail("Aggregates are not allowed in WHERE");
    }
    sources_.VerifyCondition(*select_.where);
  }
  // Rows are grouped when there is a GROUP BY, or an aggregate in HAVING, in an output or in an
  // ORDER BY item.
  grouping_ = !select_.groupBy.empty() || HasAggregate(select_.having.get());
  for (const auto& o : outputs_) grouping_ = grouping_ || HasAggregate(o.get());
  for (const auto& o : select_.orderBy) grouping_ = grouping_ || HasAggregate(o.expression.get());
  if (select_.having && !grouping_) sources_.Fail("HAVING needs GROUP BY or an aggregate");
  for (auto& g : select_.groupBy) {
    if (HasAggregate(g.get())) sources_.Fail("Aggregates are not allowed in GROUP BY");
    sources_.Verify(*g);
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    // Aggregates are extracted before Verify, so Verify sees the extra columns in their place.
    if (grouping_) ExtractAggregates(outputs_[i]);
    sources_.Verify(*outputs_[i]);
    const TExpToken& e = *outputs_[i];
    TSqlResultColumn& c = columns_[i];
    c.type = e.resultType == kExpTypeNull ? std::uint8_t{kFieldTypeString} : e.resultType;
    c.subType = c.type == kFieldTypeString ? 0 : e.subType;
    c.scale = e.scale;
    if (c.type == kFieldTypeString) {
      // A string column is its expression's size minus one, clamped to 1..512: 600 gives 512, and
      // 0 or 1 give 1.
      c.size = static_cast<std::uint16_t>(std::clamp<int>(e.size - 1, 1, kMaxResultString));
    } else if (c.type == kFieldTypeBytes || c.type == kFieldTypeVarBytes) {
      c.size = std::max<std::uint16_t>(1, e.size);
    }
  }
  if (select_.having) {
    ExtractAggregates(select_.having);
    sources_.VerifyCondition(*select_.having);
  }
  for (TSqlOrderItem& item : select_.orderBy) {
    TExpToken& e = *item.expression;
    int named = -1;
    // An integer constant names a result column, counted from 1. ORDER BY 2 with four columns maps
    // to output 1, and 0 or 5 is refused.
    if (e.kind == TExpKind::Constant && e.value.kind == TFieldValue::Kind::Integer) {
      if (e.value.integer < 1 || e.value.integer > static_cast<std::int64_t>(columns_.size())) {
        sources_.Errors().Raise("ORDER BY names no column of the result", e.line, e.column);
      }
      named = static_cast<int>(e.value.integer - 1);
    } else if (e.kind == TExpKind::Column && e.text.find('.') == std::string::npos) {
      for (std::size_t i = 0; i < select_.items.size() && i < columns_.size(); ++i) {
        if (!select_.items[i].alias.empty() && SameWord(select_.items[i].alias, e.text))
          named = static_cast<int>(i);
      }
    }
    orderOutput_.push_back(named);
    // An item that names an output takes its key from the row in EmitRow, so it needs no
    // extraction or Verify.
    if (named >= 0) continue;
    if (grouping_) ExtractAggregates(item.expression);
    sources_.Verify(*item.expression);
  }
  const bool plainOrder =
      std::all_of(orderOutput_.begin(), orderOutput_.end(), [](int n) { return n < 0; });
  // An index order is offered only when rows are neither grouped nor made distinct, and no ORDER
  // BY item names an output.
  ordered_ =
      planner_.Plan(select_.where.get(),
                    !grouping_ && !select_.distinct && plainOrder ? &select_.orderBy : nullptr);
}

// Only one table read with no grouping, DISTINCT or TOP, in the order it is read, can be handed
// out as a cursor.
bool TSqlSelectRun::CanBeLive() const {
  return sources_.Count() == 1 && !grouping_ && !select_.distinct && !select_.top &&
         (select_.orderBy.empty() || ordered_);
}

// The WHERE is moved into the cursor's filter, so select_.where is empty afterwards: this replaces
// Run, not precedes it.
std::unique_ptr<TDataCursor> TSqlSelectRun::LiveCursor() {
  planner_.Open(0);
  if (select_.where) sources_.AddWhereFilter(std::move(select_.where));
  return sources_.ReleaseCursor();
}

// The smaller of TOP and maxRows_, with negative meaning no limit. TOP 10 with maxRows_ 5 gives 5,
// and no TOP with maxRows_ -1 gives -1.
std::int64_t TSqlSelectRun::Limit() const {
  std::int64_t limit = select_.top ? *select_.top : -1;
  if (maxRows_ >= 0 && (limit < 0 || maxRows_ < limit)) limit = maxRows_;
  return limit;
}

void TSqlSelectRun::EmitRow() {
  TSqlRow row;
  row.reserve(outputs_.size());
  for (const auto& o : outputs_) row.push_back(sources_.Evaluate(*o));
  TSqlRow keys;
  for (std::size_t i = 0; i < select_.orderBy.size(); ++i) {
    // Items that name an output copy that value, instead of evaluating again.
    keys.push_back(orderOutput_[i] >= 0 ? row[static_cast<std::size_t>(orderOutput_[i])]
                                        : sources_.Evaluate(*select_.orderBy[i].expression));
  }
  if (longest_.size() < row.size()) longest_.resize(row.size(), 0);
  std::size_t bytes = 0;  // of the values, as a result table holds them
  for (std::size_t c = 0; c < row.size(); ++c) {
    // An estimate of the finished result: 16 bytes per value plus its text, whatever its kind.
    bytes += 16 + row[c].text.size();
    if (row[c].kind == TFieldValue::Kind::Text)
      longest_[c] = std::max(longest_[c], row[c].text.size());
  }
  resultBytes_ += bytes;
  ++rowsMade_;
  // pendingBytes_ counts the memory these rows and keys actually take, until they are written out
  // as a run.
  pendingBytes_ += RowMemory(row) + RowMemory(keys);
  rows_.push_back(std::move(row));
  keys_.push_back(std::move(keys));
  // DISTINCT needs every row at hand; other rows go on from disk, sorted
  // runs or runs in the order made.
  if (select_.distinct) {
    // Hold(0) adds nothing and only checks the budget: DISTINCT cannot spill, so running out of
    // budget fails the statement.
    if (pendingBytes_ + heldBytes_ > memoryBudget_) Hold(0, "the rows DISTINCT compares");
  } else if (pendingBytes_ > std::min(sortMemoryLimit_, memoryBudget_)) {
    SpillRun();
  }
}

// The vector's own size, one allocation overhead and the value array's capacity, plus each text
// that needs a heap block.
std::size_t RowMemory(const TSqlRow& row) {
  constexpr std::size_t kAllocation = 16;  // the allocator's bookkeeping of a block
  std::size_t bytes = sizeof(TSqlRow) + kAllocation + row.capacity() * sizeof(TFieldValue);
  for (const TFieldValue& v : row) {
    // A short text lives inside the string itself.
    if (v.text.capacity() > std::string().capacity()) bytes += v.text.capacity() + 1 + kAllocation;
  }
  return bytes;
}

std::string MemoryBudgetMessage(std::size_t budget, const char* what) {
  // A budget of whole MiB is shown in MiB, for example 8388608 as "8 MiB", while 1000000 is shown
  // in bytes.
  const bool mebibytes = budget >= (1u << 20) && budget % (1u << 20) == 0;
  return std::string("The statement needs more memory than its limit of ") +
         (mebibytes ? std::to_string(budget >> 20) + " MiB" : std::to_string(budget) + " bytes") +
         " for " + what + "; narrow it with WHERE or raise the limit";
}

void TSqlSelectRun::Hold(std::size_t bytes, const char* what) {
  // Held bytes are only ever added, so groups and distinct values count against the budget until
  // the statement ends.
  heldBytes_ += bytes;
  if (heldBytes_ + pendingBytes_ > memoryBudget_)
    sources_.Fail(MemoryBudgetMessage(memoryBudget_, what));
}

std::size_t TSqlSelectRun::ResultBytes() const {
  // A limit keeps that many of the rows made: as many bytes as an average
  // row takes, that many times.
  const std::int64_t limit = Limit();
  // With 1000 bytes over 10 rows and a limit of 3, the estimate is 1000 / 10 * 3 = 300.
  if (limit < 0 || static_cast<std::size_t>(limit) >= rowsMade_) return resultBytes_;
  return static_cast<std::size_t>(static_cast<double>(resultBytes_) /
                                  static_cast<double>(rowsMade_) * static_cast<double>(limit));
}

// The first unequal key decides, with its sign flipped for DESC.
int TSqlSelectRun::CompareKeys(const TSqlRow& a, const TSqlRow& b) const {
  for (std::size_t i = 0; i < select_.orderBy.size(); ++i) {
    int c = Compare(a[i], b[i]);
    if (select_.orderBy[i].descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

void TSqlSelectRun::SpillRun() {
  // Each run is sorted and cut to the limit before it is written, so the merge later reads no more
  // than the limit from any run.
  SortAndLimit();
  if (!runs_) runs_ = std::make_unique<TSqlSortRuns>(directory_);
  runs_->Add(rows_, keys_);
  ++spilledRuns_;
  // The batch now counts as on disk, so pending memory starts again from zero.
  pendingBytes_ = 0;
}

int TSqlSelectRun::Compare(const TFieldValue& a, const TFieldValue& b) const {
  // NULL sorts before every value, and two NULLs are equal.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : a.IsNull() ? -1 : 1;
  if (a.kind == TFieldValue::Kind::Text && b.kind == TFieldValue::Kind::Text) {
    return sources_.CompareText(a.text, b.text, false);
  }
  // Bytes, or text against another kind, compare as raw bytes.
  if (a.kind == TFieldValue::Kind::Bytes || a.kind == TFieldValue::Kind::Text)
    return a.text.compare(b.text);
  if (a.kind == TFieldValue::Kind::Integer && b.kind == TFieldValue::Kind::Integer) {
    return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  }
  // Mixed numbers compare as doubles: integer 2 against float 2.5 gives -1.
  if (IsNumeric(a.kind) || a.kind == TFieldValue::Kind::Timestamp) {
    const double x = AsDouble(a), y = AsDouble(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
}

void TSqlSelectRun::AddAggregateValue(TGroup& group) {
  for (std::size_t i = 0; i < aggregates_.size(); ++i) {
    const TAggregate& a = *aggregates_[i];
    TGroup::TState& s = group.states[i];
    // COUNT(*) counts every row. The other aggregates skip NULL values below.
    if (a.code == kFnAggCountAll) {
      ++s.count;
      continue;
    }
    const TFieldValue v = sources_.Evaluate(*a.argument);
    if (v.IsNull()) continue;
    if (a.distinct) {
      std::string key;
      Encode(v, key);
      const std::size_t bytes = 48 + key.size();
      // Only a value not seen before is counted and added. It holds an estimated 48 bytes plus its
      // key.
      if (!s.seen.insert(std::move(key)).second) continue;
      Hold(bytes, "the values of an aggregate over DISTINCT values");
    }
    ++s.count;
    switch (a.code) {
      case kFnAggSum:
      case kFnAggAvg:
        if (a.decimal) {
          // A value that is not BCD is given to the exact sum as its formatted text.
          if (!s.decimalSum.Add(v.kind == TFieldValue::Kind::Bcd ? v.text : FormatFieldText(v))) {
            sources_.Fail("SUM and AVG cannot add the value " + FormatFieldText(v));
          }
          break;
        }
        // The integer sum takes integer values only, while the float sum takes every value. The
        // aggregate's type decides which one is read.
        if (v.kind == TFieldValue::Kind::Integer) s.integerSum += v.integer;
        s.floatSum += AsDouble(v);
        break;
      case kFnAggMin:
        // count is 1 at the first non-NULL value, which therefore always becomes the best so far.
        if (s.count == 1 || Compare(v, s.best) < 0) s.best = v;
        break;
      case kFnAggMax:
        if (s.count == 1 || Compare(v, s.best) > 0) s.best = v;
        break;
      default:
        break;
    }
  }
}

void TSqlSelectRun::CompleteAggregates(const TGroup& group) {
  for (std::size_t i = 0; i < aggregates_.size(); ++i) {
    const TAggregate& a = *aggregates_[i];
    const TGroup::TState& s = group.states[i];
    TFieldValue v;
    switch (a.code) {
      case kFnAggCountAll:
      case kFnAggCount:
        v = TFieldValue::OfInteger(s.count);
        break;
      case kFnAggSum:
        // SUM or AVG over no values leaves v as a default-constructed value.
        if (s.count == 0) break;
        if (a.decimal) {
          v = TFieldValue::OfBcd(s.decimalSum.Total(a.scale));
        } else {
          v = a.floating ? TFieldValue::OfFloat(s.floatSum) : TFieldValue::OfInteger(s.integerSum);
        }
        break;
      case kFnAggAvg:
        if (s.count == 0) break;
        if (a.decimal) {
          v = TFieldValue::OfBcd(s.decimalSum.Mean(static_cast<std::uint64_t>(s.count), a.scale));
        } else {
          v = TFieldValue::OfFloat(s.floatSum / static_cast<double>(s.count));
        }
        break;
      default:
        v = s.best;
    }
    // Writes the result into the aggregate's extra column, where the outputs and HAVING read it.
    sources_.SetExtraValue(a.slot, std::move(v));
  }
}

void TSqlSelectRun::Run() {
  const std::int64_t limit = Limit();
  // Rows can stop at the limit only when they are already made in their final order and each one
  // is kept.
  const bool stopEarly = !grouping_ && !select_.distinct && (select_.orderBy.empty() || ordered_);
  if (limit == 0 && stopEarly) return;
  if (!grouping_) {
    walk_.ForEachRow([&] {
      if (select_.where && !sources_.Accepts(*select_.where)) return true;
      EmitRow();
      // Returning false stops the walk once the limit of rows is made.
      return !stopEarly || limit < 0 || static_cast<std::int64_t>(rowsMade_) < limit;
    });
  } else {
    std::vector<TGroup> groups;
    std::map<std::string, std::size_t> byKey;
    walk_.ForEachRow([&] {
      if (select_.where && !sources_.Accepts(*select_.where)) return true;
      std::string key;
      // The group key is the encoded GROUP BY values in order, so no GROUP BY puts every row in
      // the one group "".
      for (const auto& g : select_.groupBy) Encode(sources_.Evaluate(*g), key);
      auto [it, added] = byKey.try_emplace(key, groups.size());
      if (added) {
        groups.emplace_back();
        // The group's row is the first row of the group, saved when the group is created.
        groups.back().row = sources_.SaveRow();
        groups.back().states.resize(aggregates_.size());
        std::size_t bytes = 2 * (48 + key.size()) + aggregates_.size() * sizeof(TGroup::TState);
        for (const auto& image : groups.back().row.images) bytes += 32 + image.size();
        Hold(bytes, "the groups of GROUP BY");
      }
      AddAggregateValue(groups[it->second]);
      return true;
    });
    // With no rows and no GROUP BY, one group is made over an all-NULL row. SELECT COUNT(*) from
    // an empty table therefore gives one row holding 0.
    if (groups.empty() && select_.groupBy.empty()) {
      // Aggregates over no rows still give their one row.
      groups.emplace_back();
      groups.back().row = sources_.SaveRow();
      groups.back().states.resize(aggregates_.size());
      sources_.RestoreRow(groups.back().row);
      sources_.NullRow();
      groups.back().row = sources_.SaveRow();
    }
    for (const TGroup& group : groups) {
      sources_.RestoreRow(group.row);
      CompleteAggregates(group);
      if (select_.having && !sources_.Accepts(*select_.having)) continue;
      EmitRow();
    }
  }
  // Keeps the first of each set of equal output rows, compacting rows_ and keys_ in step so each
  // key stays with its row.
  if (select_.distinct) {
    std::set<std::string> seen;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      std::string key;
      for (const TFieldValue& v : rows_[i]) Encode(v, key);
      if (!seen.insert(std::move(key)).second) continue;
      if (kept != i) {
        rows_[kept] = std::move(rows_[i]);
        keys_[kept] = std::move(keys_[i]);
      }
      ++kept;
    }
    rows_.resize(kept);
    keys_.resize(kept);
  }
  if (runs_) {
    // Rows left after the last spill become the final run, merged later by ForEachResultRow.
    if (!rows_.empty()) SpillRun();
    return;
  }
  SortAndLimit();
  // Without runs, only rows_ is read from here on, so the keys are dropped.
  keys_.clear();
}

void TSqlSelectRun::SortAndLimit() {
  const std::int64_t limit = Limit();
  if (NeedsSort()) {
    std::vector<std::size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort of positions keeps rows with equal keys in the order they were made.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return CompareKeys(keys_[x], keys_[y]) < 0;
    });
    std::vector<TSqlRow> sorted, sortedKeys;
    sorted.reserve(rows_.size());
    sortedKeys.reserve(rows_.size());
    for (std::size_t i : order) {
      sorted.push_back(std::move(rows_[i]));
      sortedKeys.push_back(std::move(keys_[i]));
    }
    rows_ = std::move(sorted);
    keys_ = std::move(sortedKeys);
  }
  // Only the first rows in the whole order can be returned: a run needs no
  // more than the limit either.
  if (limit >= 0 && static_cast<std::int64_t>(rows_.size()) > limit) {
    rows_.resize(static_cast<std::size_t>(limit));
    // keys_ is cut to no more than the rows kept, as it may already be shorter than rows_.
    keys_.resize(std::min(keys_.size(), rows_.size()));
  }
}

void TSqlSelectRun::ForEachResultRow(const std::function<bool(TSqlRow& row)>& row) {
  if (!runs_) {
    for (TSqlRow& r : rows_) {
      if (!row(r)) return;
    }
    return;
  }
  const std::int64_t limit = Limit();
  std::int64_t given = 0;
  // The limit is applied again over the merged runs, since each run was cut to it only on its own.
  runs_->Merge([&](const TSqlRow& a, const TSqlRow& b) { return CompareKeys(a, b); },
               [&](TSqlRow&, TSqlRow& r) { return (limit < 0 || given++ < limit) && row(r); });
}

std::vector<TSqlRow>& TSqlSelectRun::Rows() {
  // The runs are merged into memory once, and dropped, so later calls return rows_ directly.
  if (runs_) {
    std::vector<TSqlRow> merged;
    ForEachResultRow([&](TSqlRow& r) {
      merged.push_back(std::move(r));
      return true;
    });
    runs_.reset();
    rows_ = std::move(merged);
  }
  return rows_;
}

std::string TSqlSelectRun::PlanText() const {
  std::string text = planner_.PlanText();
  if (grouping_)
    text += "group " + std::string(select_.groupBy.empty() ? "all rows" : "by key") + "\n";
  if (select_.distinct) text += "distinct rows\n";
  if (spilledRuns_ > 0) {
    // How spilled runs are combined depends on NeedsSort: merged by key, or read in the order they
    // were made.
    text += NeedsSort() ? "sort in " + std::to_string(spilledRuns_) + " runs on disk, merged\n"
                        : "rows in " + std::to_string(spilledRuns_) + " runs on disk, in order\n";
  }
  if (!select_.orderBy.empty())
    text += ordered_ ? std::string("order given by the index\n") : "sort\n";
  return text;
}

}  // namespace vorezi
