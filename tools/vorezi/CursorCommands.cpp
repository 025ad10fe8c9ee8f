/*
 * Runs the tool's cursor commands. Each command opens a TToolFolder for the target, then a
 * TDataCursor on the named table, picks an index, filter and range, and reads or changes records
 * through that cursor. Records go out through a TRecordWriter and come in through a TRecordReader.
 * Both reach BLOB values through CursorBlobs, whose lambdas hold the cursor by reference, so the
 * cursor must outlive them. The index commands open the table with the Request's second argument
 * true; the others pass false.
 */
#include "tools/vorezi/CursorCommands.h"

#include <algorithm>

#include "engine/base/EVOREZIEngineError.h"
#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/cursor/CursorFilterExpression.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/data/TDataFile.h"
#include "engine/database/TDataDirectory.h"
#include "engine/table/TDataTable.h"
#include "engine/util/ByteOrder.h"
#include "tools/vorezi/RecordReader.h"
#include "tools/vorezi/TableCommands.h"
#include "tools/vorezi/ToolFolder.h"
#include "tools/vorezi/ToolOutput.h"
#include "tools/vorezi/ToolText.h"

namespace vorezi::tool {

namespace {

// The primary index has no stored name; the tool calls it this, as "keys"
// and "info" do.
constexpr std::string_view kPrimaryIndexLabel = "Primary";

// The table's code page comes from its locale; every UTF-8 name and value is turned into table
// text with it, and table text back into UTF-8.
int CodePageOf(const TDataTable& table) { return AnsiCodePageOfLocale(table.LocaleID()); }

// Selects the index named in UTF-8; "Primary" is the primary index unless a
// secondary index has that name.
void SelectIndex(TDataCursor& cursor, const std::string& utf8Name) {
  const TDataTable& table = cursor.Table();
  const std::string name = TableText(utf8Name, CodePageOf(table), "the index name");
  // Slot 0 is the primary index, which has no stored name, so only secondary slots from 1 are
  // searched. If no secondary index is called "Primary", that label becomes the empty name, which
  // picks the primary index; a secondary index that really has the name "Primary" keeps it.
  bool named = false;
  for (int slot = 1; slot < table.IndexCount(); ++slot) {
    if (SameIndexName(table.IndexDefinition(slot).Name(), name)) named = true;
  }
  cursor.SetIndexByName(!named && SameIndexName(name, kPrimaryIndexLabel) ? std::string_view()
                                                                          : name);
}

// The descriptor of key field number n: a user field or a system field.
const TFieldDescriptor& KeyField(const TDataTable& table, std::uint16_t n) {
  // These two field numbers stand for the system fields; any other number must be a field of the
  // data file.
  if (n == kKeyFieldRecordID) return TFieldDescriptor::SystemField(-1);
  if (n == kKeyFieldRecordHash) return TFieldDescriptor::SystemField(-2);
  const TFieldDescriptor* f = table.DataFile().FieldByNumber(n);
  if (f == nullptr)
    throw EInputError("the index names field number " + std::to_string(n) +
                      ", which the table lacks");
  return *f;
}

// Sets key field i (from 1) of the active index in `image` from its text.
void SetKeyValue(const TDataCursor& cursor, int i, const std::string& text,
                 std::vector<std::uint8_t>& image) {
  const TDataTable& table = cursor.Table();
  // Field i is counted from 1 within the active index's definition, so the active index must be
  // selected first.
  const TFieldDescriptor& f =
      KeyField(table, table.IndexDefinition(cursor.ActiveIndex()).FieldNumber(i));
  // An empty result means the value was set; anything else is the reason, and it is reported with
  // the field's UTF-8 name.
  const std::string why =
      SetFieldFromText(f, image.data(), text, CodePageOf(table), table.LocaleID());
  if (!why.empty()) {
    throw EInputError("key field " + JsonString(AnsiToUtf8(f.FieldName(), CodePageOf(table))) +
                      ": " + JsonString(text) + " " + why);
  }
}

// Selects the view's index, filter and range on a new cursor.
void ApplyView(TDataCursor& cursor, const TIndexView& view) {
  SelectIndex(cursor, view.indexName);
  if (view.filter) {
    AddFilterExpression(cursor, TableText(*view.filter, CodePageOf(cursor.Table()), "the filter"),
                        view.filterOptions);
  }
  // A range covers only the index's first key field. Both ends are built on fresh images and
  // passed with a field count of 1. In the test, ByNumber 21..39 holds only 30.
  if (!view.range) return;
  std::vector<std::uint8_t> start = cursor.NewRecord(), end = cursor.NewRecord();
  SetKeyValue(cursor, 1, view.range->first, start);
  SetKeyValue(cursor, 1, view.range->second, end);
  cursor.SetRange(false, start.data(), 1, end.data(), 1);
}

// Raises a read result other than a record or the end.
void CheckRead(const TDataCursor& cursor, int result) {
  // The end of the records is a normal result; any other code is raised by the engine with the
  // database and table names.
  if (result == kCursorOk || result == VOREZI_EOF) return;
  const TDataTable& table = cursor.Table();
  table.Engine().RaiseError({.code = static_cast<std::uint16_t>(result),
                             .databaseName = table.Directory().GetDatabaseName(),
                             .tableName = table.ErrorTableName()});
}

void CloseBlobs(TDataCursor& cursor, std::vector<std::uint8_t>& image) {
  // The 32-bit little-endian value after a BLOB field's first byte is read as signed. A negative
  // value marks a BLOB that the write lambda below opened on this image, and each such BLOB is
  // closed here.
  for (const TFieldDescriptor& f : cursor.Table().DataFile().Fields()) {
    if (f.IsBlob() &&
        static_cast<std::int32_t>(LoadU32LE(image.data() + f.FieldOffset() + 1)) < 0) {
      cursor.CloseBlob(f.FieldNo(), image.data());
    }
  }
}

// The writer gets the table's fields and code page, and BLOB access bound to this cursor.
TRecordWriter WriterFor(TDataCursor& cursor, TRecordFormat format, std::ostream& out,
                        const std::string& blobFolder) {
  const TDataTable& table = cursor.Table();
  return TRecordWriter(out, format, table.DataFile().Fields(), CodePageOf(table),
                       CursorBlobs(cursor, blobFolder));
}

void Say(std::ostream& out, const std::string& message) { out << message << "\n"; }

}  // namespace

TBlobFiles CursorBlobs(TDataCursor& cursor, const std::string& folder) {
  TBlobFiles blobs;
  // An empty folder name gives a null folder, and then BLOB values stay as text.
  blobs.folder = TBlobFolder::Open(folder);
  blobs.read = [&cursor](const TFieldDescriptor& f, const std::uint8_t* image) {
    // Each value is read whole and copied into a string.
    const std::vector<std::uint8_t> value = cursor.BlobContents(f.FieldNo(), image);
    return std::string(value.begin(), value.end());
  };
  blobs.write = [&cursor](const TFieldDescriptor& f, std::uint8_t* image,
                          const std::string& bytes) {
    // A non-negative value means the BLOB is not yet open on this image, so it is opened
    // read-write first. Truncating to 0 and then writing from offset 0 makes a second write to the
    // same field replace the first.
    if (static_cast<std::int32_t>(LoadU32LE(image + f.FieldOffset() + 1)) >= 0) {
      cursor.OpenBlob(f.FieldNo(), image, TBlobOpenMode::ReadWrite);
    }
    cursor.TruncateBlob(f.FieldNo(), image, 0);
    cursor.WriteBlob(f.FieldNo(), image, 0, bytes.size(), bytes.data());
  };
  return blobs;
}

int DumpRecords(TDataEngine& engine, const TTableTarget& target, const TIndexView& view,
                TRecordFormat format, std::ostream& out, const std::string& blobFolder) {
  TToolFolder folder(engine, target);
  TDataCursor cursor(folder.Directory(), TToolFolder::Request(target.name, false));
  ApplyView(cursor, view);
  TRecordWriter writer = WriterFor(cursor, format, out, blobFolder);
  // Begin comes before the first record, so an empty result still gets whatever Begin writes.
  writer.Begin();
  std::vector<std::uint8_t> image = cursor.NewRecord();
  cursor.First();
  int result;
  while ((result = cursor.GetNextRecord(image.data())) == kCursorOk) writer.Write(image.data());
  // An end-of-records result passes; a read error is raised only after the records before it were
  // written.
  CheckRead(cursor, result);
  return 0;
}

int CountRecords(TDataEngine& engine, const TTableTarget& target, const TIndexView& view,
                 std::ostream& out) {
  TToolFolder folder(engine, target);
  TDataCursor cursor(folder.Directory(), TToolFolder::Request(target.name, false));
  ApplyView(cursor, view);
  // The count is taken after the index, filter and range are applied; the test counts 3 for
  // ByNumber 20..40.
  out << cursor.RecordCount() << "\n";
  return 0;
}

int FindRecord(TDataEngine& engine, const TTableTarget& target, const std::string& indexName,
               const std::vector<std::string>& values, TRecordFormat format, std::ostream& out,
               const std::string& blobFolder) {
  TToolFolder folder(engine, target);
  TDataCursor cursor(folder.Directory(), TToolFolder::Request(target.name, false));
  SelectIndex(cursor, indexName);
  const TIndexDefinition& definition = cursor.Table().IndexDefinition(cursor.ActiveIndex());
  // Fewer values than key fields form a partial key: ByDay with only "2024-01-02" lands on the
  // first of the two records for that day.
  if (values.size() > definition.FieldCount()) {
    throw EInputError("the index has " + std::to_string(definition.FieldCount()) + " key fields, " +
                      std::to_string(values.size()) + " values were given");
  }
  std::vector<std::uint8_t> key = cursor.NewRecord();
  for (std::size_t i = 0; i < values.size(); ++i)
    SetKeyValue(cursor, static_cast<int>(i) + 1, values[i], key);
  // An empty table is answered here, before any search or current record is asked for.
  if (cursor.RecordCount() == 0) {
    Say(out, "not found (the table is empty)");
    return 0;
  }
  // The nearest search lands on the first record at or after the key
  // whether or not it matches; one whose keys are all below the key ends on
  // the last record, which then does not follow the key.
  std::vector<std::uint8_t> record = cursor.NewRecord();
  const int fields = static_cast<int>(values.size());
  const bool found = cursor.FindKey(false, key.data(), record.data(), 0, true, fields);
  const int result = cursor.GetCurrentRecord(record.data());
  CheckRead(cursor, result);
  bool follows = false;
  // On a miss, the key images of both the search and the landed record are compared over just the
  // given fields. In the test, ByDay "2025-01-01" lands on ann (2024-01-07), which compares below
  // the key, so no record follows.
  if (!found && result == kCursorOk) {
    const TIndexKey& rules = *cursor.ActiveKey();
    std::vector<std::uint8_t> wanted(rules.KeyLength()), landed(rules.KeyLength());
    rules.BuildKey(key.data(), wanted.data());
    rules.BuildKey(record.data(), landed.data());
    follows = rules.CompareKeys(landed.data(), wanted.data(), rules.PartialLength(fields, 0)) > 0;
  }
  if (found) {
    Say(out, "found");
  } else if (follows) {
    Say(out, "not found; the next record in key order:");
  } else {
    Say(out, "not found; no record follows the key");
    return 0;
  }
  TRecordWriter writer = WriterFor(cursor, format, out, blobFolder);
  writer.Begin();
  writer.Write(record.data());
  return 0;
}

int ImportRecords(TDataEngine& engine, const TTableTarget& target, std::istream& in,
                  TRecordFormat format, std::ostream& out, std::ostream& err,
                  const std::string& blobFolder) {
  TToolFolder folder(engine, target);
  TDataDirectory& directory = folder.Directory();
  TDataCursor cursor(directory, TToolFolder::Request(target.name, false));
  TDataTable& table = cursor.Table();
  // The reader is built before the writability check and the transaction are started.
  TRecordReader reader(in, format, table.DataFile().Fields(), CodePageOf(table), table.LocaleID(),
                       CursorBlobs(cursor, blobFolder));
  // Without a lock file the folder is read-only and has no transactions:
  // refused here, before a row could be written outside one.
  directory.CheckWritable(target.name);
  // The transaction covers only the target table.
  directory.StartTransaction({target.name});
  std::size_t imported = 0;
  // Every refusal rolls back the transaction, names the reader's current line and gives status 1.
  auto refuse = [&](const std::string& message) {
    directory.Rollback();
    err << "vorezi: line " << reader.Line() << ": " << message << "\n"
        << "vorezi: nothing was imported\n";
    return 1;
  };
  try {
    for (;;) {
      // Each row gets a fresh image, so nothing from an earlier row's BLOBs or fields is carried
      // over.
      std::vector<std::uint8_t> image = cursor.NewRecord();
      try {
        if (!reader.Next(image)) break;
        cursor.InsertRecord(image);
      } catch (...) {
        CloseBlobs(cursor, image);
        throw;
      }
      CloseBlobs(cursor, image);
      ++imported;
    }
  } catch (const EInputError& e) {
    return refuse(e.what());
  } catch (const EVOREZIEngineError& e) {
    return refuse(MessageToUtf8(e.what()));
  } catch (...) {
    directory.Rollback();
    throw;
  }
  try {
    directory.Commit();
  } catch (...) {
    directory.Rollback();
    throw;
  }
  Say(out,
      "Imported " + std::to_string(imported) + " records into table " + MessageToUtf8(target.name));
  return 0;
}

int AddTableIndex(TDataEngine& engine, const TTableTarget& target, const TNewIndex& index,
                  std::ostream& out, std::ostream& err) {
  TToolFolder folder(engine, target);
  TDataCursor cursor(folder.Directory(), TToolFolder::Request(target.name, true));
  const TDataTable& table = cursor.Table();
  auto ansi = [&](const std::string& utf8, const std::string& what) {
    return TableText(utf8, CodePageOf(table), what);
  };
  std::vector<std::uint16_t> numbers;
  // Field names are turned into table text and looked up; key field numbers keep the order given.
  for (const std::string& name : index.fields) {
    const TFieldDescriptor* f = table.DataFile().FieldByName(ansi(name, "the field name"));
    if (f == nullptr) throw EInputError("the table has no field " + JsonString(name));
    numbers.push_back(static_cast<std::uint16_t>(f->FieldNo()));
  }
  std::vector<bool> descending(numbers.size(), false);
  for (const std::string& name : index.descending) {
    const TFieldDescriptor* f = table.DataFile().FieldByName(ansi(name, "the field name"));
    // A --descending name must be a key field; its position in the key gets the flag.
    const auto at = f == nullptr ? numbers.end()
                                 : std::find(numbers.begin(), numbers.end(),
                                             static_cast<std::uint16_t>(f->FieldNo()));
    if (at == numbers.end())
      throw EInputError("--descending names " + JsonString(name) + ", which is not a key field");
    descending[static_cast<std::size_t>(at - numbers.begin())] = true;
  }
  TIndexDefinition definition;
  definition.SetName(ansi(index.name, "the index name"));
  definition.SetFields(numbers, descending);
  definition.SetUnique(index.unique);
  definition.SetCaseInsensitive(index.caseInsensitive);

  // The record count is taken before and after because --delete-violations may delete records; 5
  // before and 4 after reports 1 deleted.
  const std::uint32_t before = cursor.TableRecordCount();
  TProgressLine line(err);
  TCursorProgress progress;
  // The progress callback is set only when progress is shown; it always returns true. line.End()
  // is called after AddIndex either way.
  if (target.showProgress) {
    progress = [&](int percent) {
      line.Show("Building index " + index.name, percent);
      return true;
    };
  }
  cursor.AddIndex(definition, false, index.deleteViolations, progress);
  line.End();
  const std::uint32_t after = cursor.TableRecordCount();
  std::string message = "Added index " + index.name + " to table " + MessageToUtf8(target.name) +
                        " (" + std::to_string(after) + " records";
  if (after < before)
    message += "; " + std::to_string(before - after) + " records with duplicate keys deleted";
  Say(out, message + ")");
  return 0;
}

int DropTableIndex(TDataEngine& engine, const TTableTarget& target, const std::string& name,
                   std::ostream& out) {
  TToolFolder folder(engine, target);
  TDataCursor cursor(folder.Directory(), TToolFolder::Request(target.name, true));
  // The index name is turned into table text before the drop; the message repeats it as given.
  cursor.DropIndex(TableText(name, CodePageOf(cursor.Table()), "the index name"));
  Say(out, "Dropped index " + name + " from table " + MessageToUtf8(target.name));
  return 0;
}

}  // namespace vorezi::tool
