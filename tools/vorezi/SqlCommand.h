// "vorezi sql": statements of the query language run against a database
// folder, their results printed as aligned text or as the CSV or JSON that
// dump writes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "engine/sql/TSqlSelectRun.h"
#include "engine/sql/TSqlParser.h"
#include "tools/vorezi/RecordWriter.h"

namespace vorezi {
class TDataEngine;
}

namespace vorezi::tool {

struct TTableTarget;

// The longest text of statements sql takes at once (-c or a file), and the
// longest single statement of standard input: a longer one is refused before
// it is parsed, which holds several times its size in memory.
inline constexpr std::size_t kMaxSqlText = TSqlParser::kMaxTextBytes;

// Runs every statement of the text in turn and prints what each gives: a
// SELECT's rows, the rows another statement changed. Stops at the first
// failing statement, which it lets pass to the caller. `format` empty:
// aligned text. Each statement holds at most `memoryBudget` bytes in memory.
int RunSqlText(TDataEngine& engine, const TTableTarget& folder, const std::string& text,
               std::optional<TRecordFormat> format, std::ostream& out,
               std::size_t memoryBudget = TSqlSelectRun::kMemoryBudgetBytes);

// Reads statements from `in` and runs each as soon as a line ends it with a
// semicolon (and what is left at the end); a failing statement is reported
// on `err` and the next ones still run. Returns 3 when any failed.
int RunSqlStream(TDataEngine& engine, const TTableTarget& folder, std::istream& in,
                 std::optional<TRecordFormat> format, std::ostream& out, std::ostream& err,
                 std::size_t memoryBudget = TSqlSelectRun::kMemoryBudgetBytes);

}  // namespace vorezi::tool
