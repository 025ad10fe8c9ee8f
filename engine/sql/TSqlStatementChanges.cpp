// The statements that change rows: INSERT, UPDATE and DELETE. Each finds
// and computes everything first and writes afterwards, so that no value
// that does not fit is found halfway.
#include <algorithm>
#include <memory>

#include "engine/base/ErrorCodes.h"
#include "engine/blob/BlobLayout.h"
#include "engine/cursor/TDataCursor.h"
#include "engine/sql/TSqlJoinWalk.h"
#include "engine/sql/TSqlPlanner.h"
#include "engine/sql/TSqlSelectRun.h"
#include "engine/sql/SqlRecordValues.h"
#include "engine/sql/TSqlSources.h"
#include "engine/sql/TSqlStatement.h"
#include "engine/database/TDataDirectory.h"
#include "engine/table/TDataTable.h"
#include "engine/util/Quietly.h"

namespace vorezi {

namespace {

// The one table an UPDATE or DELETE reads: its rows, their plan and walk.
struct TChangedTable {
  TChangedTable(TDataDirectory& directory, const TSqlTableRef& table,
                const TSqlJoinWalk::TProgress& progress)
      : sources(directory) {
    walk.SetProgress(progress);
    sources.Add(table);
  }
  TSqlSources sources;
  TSqlPlanner planner{sources};
  TSqlJoinWalk walk{sources, planner};
};

const TFieldDescriptor& NamedField(const TSqlSources& sources, const TSqlName& name) {
  const TFieldDescriptor* f = sources.Table(0).FieldByName(name.text);
  if (f == nullptr) sources.Errors().Expected("column name", name.text, name.line, name.column);
  return *f;
}

void Store(const TSqlSources& sources, const TFieldDescriptor& field,
           std::vector<std::uint8_t>& image, const TFieldValue& value, TSqlBlobValues& blobs) {
  if (field.IsBlob()) {
    // Written when the record is posted.
    blobs.emplace_back(field.FieldNo(), value);
    return;
  }
  const std::string why = StoreValue(field, image.data(), value, sources.Table(0).LocaleID());
  if (!why.empty()) sources.Fail("The field " + field.FieldName() + " " + why);
}

// Fields that must have a value and have none after the defaults and the
// given values.
void CheckRequired(const TSqlSources& sources, const std::vector<std::uint8_t>& image) {
  for (const TFieldDescriptor& f : sources.Table(0).DataFile().Fields()) {
    if (f.Required() && !f.IsBlob() && GetFieldValue(f, image.data()).IsNull()) {
      sources.Fail("The field " + f.FieldName() + " requires a value");
    }
  }
}

}  // namespace

void TSqlStatement::Insert(TSqlInsert& insert) {
  std::vector<TSqlRow> rows;
  std::string selectPlan;
  if (insert.select) {
    TSqlSelectRun run(directory_, *insert.select, -1);
    Configure(run);
    run.Prepare();
    run.Run();
    // Counted as they come from memory or from the runs on disk.
    std::size_t held = 0;
    run.ForEachResultRow([&](TSqlRow& row) {
      Hold(held, RowMemory(row), "the rows INSERT ... SELECT reads before it writes them");
      rows.push_back(std::move(row));
      return true;
    });
    selectPlan = run.PlanText();
  }
  TSqlSources sources(directory_);
  sources.Add(insert.table);
  TDataCursor& cursor = sources.Cursor(0);
  std::vector<const TFieldDescriptor*> fields;
  if (insert.columns.empty()) {
    for (const TFieldDescriptor& f : sources.Table(0).DataFile().Fields()) fields.push_back(&f);
  } else {
    for (const TSqlName& c : insert.columns) fields.push_back(&NamedField(sources, c));
  }
  if (!insert.select) {
    for (auto& row : insert.rows) {
      TSqlRow values;
      for (auto& e : row) {
        sources.Verify(*e);
        values.push_back(sources.Evaluate(*e));
      }
      rows.push_back(std::move(values));
    }
  }
  std::vector<std::vector<std::uint8_t>> images;
  std::vector<TSqlBlobValues> blobs;
  std::size_t held = 0;
  for (const TSqlRow& row : rows) {
    Hold(held, RowMemory(row) + 64 + sources.Table(0).RecordSize(),
         "the rows INSERT checks before it writes them");
    if (row.size() != fields.size() && !row.empty()) {
      Fail("INSERT gives " + std::to_string(row.size()) + " values for " +
           std::to_string(fields.size()) + " columns");
    }
    std::vector<std::uint8_t> image = cursor.NewRecord();
    blobs.emplace_back();
    for (std::size_t i = 0; i < row.size(); ++i)
      Store(sources, *fields[i], image, row[i], blobs.back());
    CheckRequired(sources, image);
    images.push_back(std::move(image));
  }
  // Without a transaction of its own the statement takes back the rows it
  // inserted when one fails.
  std::vector<std::vector<std::uint8_t>> inserted;
  try {
    for (std::size_t i = 0; i < images.size(); ++i) {
      PostWithBlobs(cursor, images[i], blobs[i],
                    [&] { cursor.InsertRecord(images[i], undoOnFailure_); });
      if (undoOnFailure_) {
        inserted.emplace_back(cursor.BookmarkSize());
        cursor.GetBookmark(inserted.back().data());
      }
      ++rowsAffected_;
    }
  } catch (...) {
    std::vector<std::uint8_t> current(sources.Table(0).RecordSize());
    for (auto b = inserted.rbegin(); b != inserted.rend(); ++b) {
      Quietly([&] {
        if (cursor.GotoBookmark(b->data()) &&
            cursor.GetCurrentRecord(current.data(), true) == kCursorOk) {
          cursor.DeleteRecord(false);
        }
      });
    }
    rowsAffected_ = 0;
    throw;
  }
  planText_ = selectPlan + "insert into " + insert.table.name.text + "\n";
}

void TSqlStatement::Update(TSqlUpdate& update) {
  TChangedTable read(directory_, update.table, progress_);
  TSqlSources& sources = read.sources;
  TSqlPlanner& planner = read.planner;
  std::vector<const TFieldDescriptor*> fields;
  for (TSqlAssignment& a : update.assignments) {
    fields.push_back(&NamedField(sources, a.column));
    sources.Verify(*a.value);
  }
  if (update.where) sources.VerifyCondition(*update.where);
  planner.Plan(update.where.get(), nullptr);
  TDataCursor& cursor = sources.Cursor(0);
  std::vector<std::vector<std::uint8_t>> bookmarks;
  std::vector<std::vector<std::uint8_t>> images;
  std::vector<TSqlBlobValues> blobs;
  std::size_t held = 0;
  read.walk.ForEachRow([&] {
    if (update.where && !sources.Accepts(*update.where)) return true;
    Hold(held, 96 + sources.Table(0).RecordSize() + cursor.BookmarkSize(),
         "the rows UPDATE computes before it writes them");
    // Every value is computed from the row as it was.
    std::vector<std::uint8_t> image = sources.Image(0);
    blobs.emplace_back();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      Store(sources, *fields[i], image, sources.Evaluate(*update.assignments[i].value),
            blobs.back());
    }
    std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
    cursor.GetBookmark(bookmark.data());
    bookmarks.push_back(std::move(bookmark));
    images.push_back(std::move(image));
    return true;
  });
  // Without a transaction of its own the statement writes the rows it
  // changed back as they were when one fails: their old images, and the old
  // values of the BLOBs it assigned.
  struct TOld {
    std::vector<std::uint8_t> bookmark;  // of the changed record
    std::vector<std::uint8_t> image;
    TSqlBlobValues blobs;
  };
  std::vector<TOld> changed;
  std::vector<std::uint8_t> current(sources.Table(0).RecordSize());
  // A changed record may leave the plan's range: the cursor must find it
  // there to take the change back.
  if (undoOnFailure_) cursor.CancelRange();
  try {
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
      if (!cursor.GotoBookmark(bookmarks[i].data()) ||
          cursor.GetCurrentRecord(current.data(), true) != kCursorOk) {
        Fail("A row to update was changed by another user");
      }
      TOld old;
      if (undoOnFailure_) {
        old.image = current;
        for (const auto& [field, value] : blobs[i])
          old.blobs.emplace_back(field, cursor.BlobFieldValue(field, current.data()));
      }
      // Taking back needs the cursor on the changed record, whose keys moved.
      PostWithBlobs(cursor, images[i], blobs[i],
                    [&] { cursor.ModifyRecord(images[i], undoOnFailure_); });
      if (undoOnFailure_) {
        old.bookmark.resize(cursor.BookmarkSize());
        cursor.GetBookmark(old.bookmark.data());
        changed.push_back(std::move(old));
      }
      ++rowsAffected_;
    }
  } catch (...) {
    const TDataTable& table = sources.Table(0);
    for (auto c = changed.rbegin(); c != changed.rend(); ++c) {
      Quietly([&] {
        if (!cursor.GotoBookmark(c->bookmark.data()) ||
            cursor.GetCurrentRecord(current.data(), true) != kCursorOk) {
          return;
        }
        // The BLOB slots stay those of the chains the record has now; their
        // old values are written into them.
        for (const auto& blob : c->blobs) {
          const TFieldDescriptor& f = *table.FieldByNumber(blob.first);
          std::copy_n(current.data() + f.FieldOffset(), 1 + blob_layout::kSlotBytes,
                      c->image.data() + f.FieldOffset());
        }
        PostWithBlobs(cursor, c->image, c->blobs, [&] { cursor.ModifyRecord(c->image, false); });
      });
    }
    rowsAffected_ = 0;
    throw;
  }
  planText_ = planner.PlanText() + "update\n";
}

void TSqlStatement::Delete(TSqlDelete& del) {
  TChangedTable read(directory_, del.table, progress_);
  TSqlSources& sources = read.sources;
  TSqlPlanner& planner = read.planner;
  if (del.where) sources.VerifyCondition(*del.where);
  planner.Plan(del.where.get(), nullptr);
  TDataCursor& cursor = sources.Cursor(0);
  std::vector<std::vector<std::uint8_t>> bookmarks;
  std::size_t held = 0;
  read.walk.ForEachRow([&] {
    if (del.where && !sources.Accepts(*del.where)) return true;
    Hold(held, 32 + cursor.BookmarkSize(), "the rows DELETE finds before it deletes them");
    std::vector<std::uint8_t> bookmark(cursor.BookmarkSize());
    cursor.GetBookmark(bookmark.data());
    bookmarks.push_back(std::move(bookmark));
    return true;
  });
  std::vector<std::uint8_t> current(sources.Table(0).RecordSize());
  for (const auto& bookmark : bookmarks) {
    if (!cursor.GotoBookmark(bookmark.data()) ||
        cursor.GetCurrentRecord(current.data(), true) != kCursorOk) {
      Fail("A row to delete was changed by another user");
    }
    cursor.DeleteRecord(false);
    ++rowsAffected_;
  }
  planText_ = planner.PlanText() + "delete\n";
}

}  // namespace vorezi
