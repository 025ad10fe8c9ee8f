/*
 * Carries out the tool's whole-table commands on a TDataEngine. Each command builds a TToolFolder
 * for the target and works through the folder's directory and its table objects. Any table it
 * opens is closed before it returns 0 or, for CheckTable, a status. Engine errors pass to the
 * caller, with two exceptions: ChangeTablePassword turns an access error into a runtime_error with
 * an explanation, and CheckTable answers a failed open with no result. InstallToolIndexCheck is
 * shared by the rekey options and by CheckTable, so both check indexes the same way.
 */
#include "tools/vorezi/TableCommands.h"

#include <stdexcept>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/TDataEngine.h"
#include "engine/cursor/TableIndexCheck.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/base/ErrorCodes.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TableRekey.h"
#include "tools/vorezi/IndexCommands.h"
#include "tools/vorezi/TableSchema.h"
#include "tools/vorezi/ToolFolder.h"
#include "tools/vorezi/ToolOutput.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

namespace {

// Every message goes through MessageToUtf8 and ends with a newline, so each Say call is exactly
// one output line.
void Say(std::ostream& out, const std::string& message) { out << MessageToUtf8(message) << "\n"; }

}  // namespace

void InstallToolIndexCheck(TDataTable& table) {
  table.SetIndexCheck([&table](const TIndexCheckRun& run) {
    // The tree check is stored first and CheckTableIndexes is the left operand of &&, so both
    // checks always run; the result is true only when both are.
    const bool trees = CheckIndexTrees(table.DataFile(), table.IndexFile(), run.report);
    return CheckTableIndexes(table, run) && trees;
  });
}

int CreateTableFromSchema(TDataEngine& engine, const TTableTarget& target,
                          const std::string& schemaText, std::ostream& out) {
  // The schema is parsed before the folder or any file is touched, so a malformed or refused
  // schema leaves nothing behind.
  TTableDefinition definition = ParseTableSchema(schemaText);
  TToolFolder folder(engine, target);
  // Creating truncates files of the same name: an existing table is never
  // replaced by an empty one.
  if (folder.Exists(target.name)) {
    engine.RaiseError({.code = VOREZI_TABLEEXISTS,
                       .databaseName = folder.Directory().GetDatabaseName(),
                       .tableName = target.name});
  }
  TTableRequest request;
  request.name = target.name;
  // The callback receives the new directory entry as a TDirectoryTable and writes its files from
  // the parsed definition through the TDataTable view.
  TDirectoryTable& table = folder.Directory().CreateTable(
      request, [&](TDirectoryTable& t) { static_cast<TDataTable&>(t).CreateFiles(definition); });
  // The table is closed at once: create leaves nothing open, and the files are all that remain.
  folder.Directory().CloseTable(table);
  Say(out, "Created table " + target.name);
  return 0;
}

int PrintTableSchema(TDataEngine& engine, const TTableTarget& target, bool withPassword,
                     std::ostream& out) {
  TToolFolder folder(engine, target);
  TDataTable& table = folder.Open(target.name, false);
  const TTableDefinition definition = DefinitionOfTable(table.DataFile(), table.IndexFile());
  // The read lock is released as soon as the definition has been read; Encrypted() is still asked
  // of the open table afterwards.
  table.ReadUnlock();
  // The password goes into the JSON only when it was asked for and the table is in fact encrypted;
  // otherwise the flag has no effect.
  out << TableSchemaJson(definition, withPassword && table.Encrypted()) << "\n";
  folder.Directory().CloseTable(table);
  return 0;
}

int EmptyTable(TDataEngine& engine, const TTableTarget& target, std::ostream& out) {
  TToolFolder folder(engine, target);
  TDataTable& table = folder.Open(target.name, true);
  // The count is taken before emptying, so the message can report it: a table of 20 live records
  // prints "(20 records removed)".
  const std::uint32_t records = table.LiveRecordCount();
  table.EmptyTable();
  folder.Directory().CloseTable(table);
  Say(out, "Emptied table " + target.name + " (" + std::to_string(records) + " records removed)");
  return 0;
}

int RenameTable(TDataEngine& engine, const TTableTarget& target, const std::string& newName,
                std::ostream& out) {
  TToolFolder folder(engine, target);
  folder.Directory().RenameTable(target.name, newName);
  Say(out, "Renamed table " + target.name + " to " + newName);
  return 0;
}

int DeleteTable(TDataEngine& engine, const TTableTarget& target, std::ostream& out) {
  TToolFolder folder(engine, target);
  folder.Directory().DeleteTable(target.name);
  Say(out, "Deleted table " + target.name);
  return 0;
}

int ChangeTablePassword(TDataEngine& engine, const TTableTarget& target,
                        const std::string& newPassword, std::ostream& out) {
  TToolFolder folder(engine, target);
  TRekeyOptions options;
  // The rekey copy is checked with the same index checks as verify, through this hook.
  options.prepareCheck = InstallToolIndexCheck;
  TRekeyOutcome outcome;
  try {
    outcome = RekeyTable(folder.Directory(), target.name, newPassword, options);
  } catch (const EVOREZIEngineError& e) {
    // Only VOREZI_OSEACCES is rewritten; every other engine error is rethrown unchanged. The
    // engine's own message is kept and the explanation is appended to it.
    if (e.ErrorCode() != VOREZI_OSEACCES) throw;
    throw std::runtime_error(std::string(e.what()) +
                             "\nvorezi: the table is open in another program or session, "
                             "or its files cannot be replaced; it was not changed");
  }
  // kUnchanged covers an empty new password on a plain table and the same password on an encrypted
  // one; the wording follows which case applies.
  if (outcome == TRekeyOutcome::kUnchanged) {
    Say(out, "Table " + target.name +
                 (newPassword.empty() ? " is not encrypted" : " uses that password already") +
                 "; nothing was changed");
  } else {
    Say(out, "Table " + target.name +
                 (newPassword.empty() ? " is no longer encrypted" : " now uses the new password") +
                 " (its files were written anew, verified, and put in place)");
  }
  return 0;
}

std::optional<int> CheckTable(TDataEngine& engine, const TTableTarget& target, bool repair,
                              std::ostream& out, std::ostream& err) {
  TToolFolder folder(engine, target);
  {
    // Verify writes nothing: a table without its index file is checked file
    // by file rather than opened, which would make the index file anew.
    TEngineFile index(TFileRegistry::Of(engine));
    // Only a name is built here, from the folder, the table name and the engine's index extension;
    // nothing is opened or created.
    index.SetName(engine.TableFileName(folder.Directory().Directory(), target.name,
                                       engine.TableIndexExtension()));
    // A plain verify without an index file answers nothing, and the caller checks the files one by
    // one. Repair goes on and opens the table.
    if (!repair && !index.Exists()) return std::nullopt;
  }
  TDataTable* table = nullptr;
  try {
    // Any engine error while opening, such as an unreadable header, yields no result rather than
    // an error, so the caller falls back to the file-by-file check.
    table = &folder.Open(target.name, repair, /*checkHeaders=*/false);
  } catch (const EVOREZIEngineError&) {
    return std::nullopt;
  }
  InstallToolIndexCheck(*table);
  TProgressLine line(err);
  TTableProgress progress;
  // Messages name the table's indexes and fields: in the table's code page.
  const int codePage = AnsiCodePageOfLocale(table->LocaleID());
  progress.message = [&](const std::string& message) {
    // The progress line on err is ended before a message is written to out, so the two never share
    // a terminal line.
    line.End();
    out << AnsiToUtf8(message, codePage) << "\n";
  };
  // Without showProgress, progress.step stays empty and nothing is drawn on err.
  if (target.showProgress)
    progress.step = [&](const std::string& step, int percent) { line.Show(step, percent); };
  const bool clean = repair ? table->RepairTable(progress) : table->VerifyTable(progress);
  folder.Directory().CloseTable(*table);
  // Any fault found gives 1, even one that repair mended: the test of a bad record count sees
  // repair exit with 1.
  return clean ? 0 : 1;
}

}  // namespace vorezi::tool
