/*
 * Runs query-language statements against a database folder and prints what they give. RunSqlText
 * takes a whole text, which it refuses when over kMaxSqlText, and lets the first failure throw.
 * RunSqlStream gathers input lines until one ends with a semicolon and runs that batch; a failure
 * is reported on `err` and the next statements still run. Both go through RunStatements. It parses
 * one statement at a time from a running position and sends each result cursor to PrintResult.
 * That prints aligned columns when no format is given, and otherwise the CSV or JSON of
 * TRecordWriter.
 */
#include "tools/vorezi/SqlCommand.h"

#include <algorithm>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/sql/TSqlStatement.h"
#include "engine/table/TDataTable.h"
#include "tools/vorezi/CursorCommands.h"
#include "tools/vorezi/TableCommands.h"
#include "tools/vorezi/ToolFolder.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

namespace {

// The result's rows as a table: a header, a rule, the rows with each column
// as wide as its widest value, and the count. The result is read twice, once
// for the widths and once to print, so that no more than a row is held.
void PrintAligned(TDataCursor& cursor, std::ostream& out) {
  const TDataTable& table = cursor.Table();
  const int codePage = AnsiCodePageOfLocale(table.LocaleID());
  const TFieldList& fields = table.DataFile().Fields();
  // The writer here serves only ValueText and BlobText; Begin and Write are never called, so
  // nothing reaches `out` through it.
  TRecordWriter writer(out, TRecordFormat::Csv, fields, codePage, CursorBlobs(cursor, {}));
  std::vector<std::uint8_t> image(table.RecordSize());
  // Each row's cells in turn; false from `row` stops.
  const auto forEachRow = [&](const std::function<void(const std::vector<std::string>&)>& row) {
    cursor.First();
    std::vector<std::string> cells;
    while (cursor.GetNextRecord(image.data()) == kCursorOk) {
      cells.clear();
      for (const TFieldDescriptor& f : fields) {
        const TFieldValue v = GetFieldValue(f, image.data());
        // A BLOB's text comes from BlobText; a NULL BLOB and any other NULL value both show as
        // NULL.
        const std::optional<std::string> text = f.IsBlob()   ? writer.BlobText(f, image.data())
                                                : v.IsNull() ? std::nullopt
                                                             : std::optional(writer.ValueText(v));
        cells.push_back(text.value_or("NULL"));
      }
      row(cells);
    }
  };
  std::vector<std::string> header;
  for (const TFieldDescriptor& f : fields) header.push_back(AnsiToUtf8(f.FieldName(), codePage));
  // Widths in characters: UTF-8 continuation bytes take no column.
  auto width = [](const std::string& s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  };
  std::vector<std::size_t> widths(fields.size(), 0);
  const auto widen = [&](const std::vector<std::string>& row) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width(row[c]));
  };
  // The first pass only measures: the header and every row widen the columns, and the rows are
  // counted.
  widen(header);
  std::size_t count = 0;
  forEachRow([&](const std::vector<std::string>& row) {
    widen(row);
    ++count;
  });
  auto line = [&](const std::vector<std::string>& row) {
    std::string text;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += " | ";
      text += row[c];
      // Only columns before the last are padded, so lines carry no trailing spaces; std::min keeps
      // the pad from wrapping round should a cell measure wider than its column.
      if (c + 1 < row.size()) text.append(widths[c] - std::min(widths[c], width(row[c])), ' ');
    }
    out << text << "\n";
  };
  line(header);
  std::string rule;
  for (std::size_t c = 0; c < widths.size(); ++c)
    rule += (c > 0 ? "-+-" : "") + std::string(widths[c], '-');
  out << rule << "\n";
  // The second pass restarts the cursor from First and prints each row as it comes.
  forEachRow(line);
  out << "(" << count << (count == 1 ? " row)\n" : " rows)\n");
}

void PrintResult(TDataCursor& cursor, std::optional<TRecordFormat> format, std::ostream& out) {
  // Without a format the aligned table is printed; with one, Begin writes the CSV header (nothing
  // for JSON) and each record follows.
  if (!format) return PrintAligned(cursor, out);
  const TDataTable& table = cursor.Table();
  TRecordWriter writer(out, *format, table.DataFile().Fields(),
                       AnsiCodePageOfLocale(table.LocaleID()), CursorBlobs(cursor, {}));
  writer.Begin();
  std::vector<std::uint8_t> image(table.RecordSize());
  cursor.First();
  while (cursor.GetNextRecord(image.data()) == kCursorOk) writer.Write(image.data());
}

// Runs the statements of the text on the folder's directory.
void RunStatements(TToolFolder& folder, const std::string& text,
                   std::optional<TRecordFormat> format, std::ostream& out,
                   std::size_t memoryBudget) {
  std::size_t position = 0;
  for (;;) {
    TSqlStatement statement(folder.Directory(), text, position);
    // A statement of kind None means the text holds no more statements, which ends the loop.
    if (statement.Kind() == TSqlStatementKind::None) return;
    statement.SetMemoryBudget(memoryBudget);
    std::unique_ptr<TDataCursor> result = statement.Execute();
    if (result) {
      PrintResult(*result, format, out);
    } else if (!format) {
      const std::uint64_t n = statement.RowsAffected();
      if (statement.Class() == TSqlStatementClass::Change) {
        out << n << (n == 1 ? " row affected\n" : " rows affected\n");
      } else {
        out << "done\n";
      }
    }
    result.reset();  // before the statement that owns its temporary table
    position = statement.NextPosition();
  }
}

std::string SqlTooLong(const char* what) {
  // Shifting by 20 turns the byte limit into whole MiB, so a limit of 16 MiB prints as 16.
  return std::string("vorezi: ") + what + " longer than " + std::to_string(kMaxSqlText >> 20) +
         " MiB, the most that sql reads";
}

bool EndsStatement(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && static_cast<unsigned char>(line[end - 1]) <= ' ') --end;
  return end > 0 && line[end - 1] == ';';
}

}  // namespace

int RunSqlText(TDataEngine& engine, const TTableTarget& folder, const std::string& text,
               std::optional<TRecordFormat> format, std::ostream& out, std::size_t memoryBudget) {
  // The length is checked before the folder is opened or anything is parsed.
  if (text.size() > kMaxSqlText) throw std::runtime_error(SqlTooLong("the statements are"));
  TToolFolder tool(engine, folder);
  RunStatements(tool, text, format, out, memoryBudget);
  // Failures throw out of RunStatements, so reaching this point means every statement ran.
  return 0;
}

int RunSqlStream(TDataEngine& engine, const TTableTarget& folder, std::istream& in,
                 std::optional<TRecordFormat> format, std::ostream& out, std::ostream& err,
                 std::size_t memoryBudget) {
  TToolFolder tool(engine, folder);
  int status = 0;
  std::string pending;
  auto run = [&] {
    try {
      // The terminal's UTF-8, in the tables' single-byte code page.
      const std::optional<std::string> text = Utf8ToWindows1252(pending);
      // Text with no windows-1252 form fails like a statement does, with status 3.
      if (!text)
        throw std::runtime_error("vorezi: the statements cannot be written in windows-1252");
      RunStatements(tool, *text, format, out, memoryBudget);
    } catch (const std::exception& e) {
      err << MessageToUtf8(e.what()) << "\n";
      // Once set, status 3 stays; later statements still run.
      status = 3;
    }
    // The batch is dropped even when it failed, so the next statement starts fresh. out is flushed
    // so each result shows before more input is read.
    pending.clear();
    out.flush();
  };
  bool skipping = false;  // the rest of a statement that was too long
  for (std::string line; std::getline(in, line);) {
    // The check counts the text gathered so far plus the new line. On overflow the gathered text
    // is dropped, and lines are skipped up to and including the next one that ends with a
    // semicolon.
    if (!skipping && pending.size() + line.size() >= kMaxSqlText) {
      err << SqlTooLong("a statement is") << "\n";
      status = 3;
      pending.clear();
      skipping = true;
    }
    if (skipping) {
      skipping = !EndsStatement(line);
      continue;
    }
    pending += line + "\n";
    if (EndsStatement(line)) run();
  }
  // Text left without a closing semicolon runs at the end of input, unless it is only whitespace.
  if (pending.find_first_not_of(" \t\r\n") != std::string::npos) run();
  return status;
}

}  // namespace vorezi::tool
