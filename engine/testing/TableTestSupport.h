// Test support for the table layer: an engine of the test's own with a
// session and an open database folder, a small table definition, and record
// writes through a table's data file as the cursor makes them (under the
// table's write lock, flushed at the end of the change).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/data/FieldCodec.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/database/TSessionDirectories.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"
#include "engine/table/TDataTable.h"
#include "engine/testing/FileTestSupport.h"

namespace vorezi::testing {

// "people": Name string(20), Amount integer; primary index the default one,
// secondary "ByName" over Name.
inline TTableDefinition PeopleDefinition(std::string_view password = {}) {
  TTableDefinition d;
  d.properties.IndexPageSize = 1024;
  d.properties.Description = "People of the site";
  d.password = std::string(password);
  d.fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
              TFieldDescriptor::Make("Amount", kFieldTypeInteger)};
  TIndexDefinition byName;
  byName.SetName("ByName");
  byName.SetFields({1});
  d.secondaries.push_back(byName);
  return d;
}

// A session with a database folder open on it.
struct TTableSession {
  TDataSession session;
  TDataDirectory* directory;

  TTableSession(TDataEngine& engine, const std::string& folder, bool keepTablesOpen = false,
                std::string_view databaseName = "people")
      : session(engine) {
    TDataTable::InstallTableFactory(engine);
    directory = &OpenDirectory(session, databaseName, folder, false, keepTablesOpen);
  }

  TDataTable& Open(const std::string& name, bool exclusive = false,
                   std::string_view password = {}) {
    TTableRequest request;
    request.name = name;
    request.exclusive = exclusive;
    request.password = std::string(password);
    return static_cast<TDataTable&>(directory->OpenTable(request));
  }

  TDataTable& Create(const std::string& name, TTableDefinition definition, bool temporary = false) {
    TTableRequest request;
    request.name = name;
    request.temporary = temporary;
    return static_cast<TDataTable&>(directory->CreateTable(
        request, [&](TDirectoryTable& t) { static_cast<TDataTable&>(t).CreateFiles(definition); }));
  }

  void Close(TDataTable& table) { directory->CloseTable(table); }
};

// An engine started for the test, with a scratch folder.
struct TTableFolder {
  TTempDir dir;
  TDataEngine engine;
  // A lock that cannot be had fails within a second, not after the
  // minute and a half of the engine's defaults.
  TTableFolder() {
    engine.SetTableReadLockRetryCount(300);
    engine.SetTableWriteLockRetryCount(300);
    engine.SetTableTransLockRetryCount(300);
    engine.Start();
  }
  std::string Path(const std::string& file) const { return dir / file; }
};

// Inserts a record as one change of the cursor: write lock, insert, flush.
// Returns the slot. No index maintenance: the tests of the table layer
// look at records and headers only.
inline std::uint32_t InsertPerson(TDataTable& table, const std::string& name, std::int64_t amount) {
  TDataFile& data = table.DataFile();
  std::vector<std::uint8_t> image = data.NewRecordImage();
  SetFieldValue(*data.FieldByNumber(1), image.data(), TFieldValue::OfText(name), table.LocaleID());
  SetFieldValue(*data.FieldByNumber(2), image.data(), TFieldValue::OfInteger(amount),
                table.LocaleID());
  table.WriteLock();
  const std::uint32_t slot = data.InsertRecord(image);
  table.FlushTable({.dataHeader = true});
  table.WriteUnlock();
  return slot;
}

// Inserts a record, then its key in every index as a second change.
inline std::uint32_t InsertIndexed(TDataTable& table, const std::string& name,
                                   std::int64_t amount) {
  const std::uint32_t slot = InsertPerson(table, name, amount);
  TDataFile& data = table.DataFile();
  table.WriteLock();
  std::vector<std::uint8_t> stored;
  data.ReadRecord(slot, stored);
  for (int i = 0; i < table.IndexCount(); ++i) {
    TIndexKey key(table.Engine(), table.IndexDefinition(i), data.Fields(), table.LocaleID());
    std::vector<std::uint8_t> bytes(key.KeyLength());
    key.BuildKey(stored.data(), bytes.data());
    TIndexTree tree(table.IndexFile(), i, key);
    tree.Insert(bytes.data(), slot);
  }
  table.FlushTable({.dataHeader = true, .indexHeader = true});
  table.WriteUnlock();
  return slot;
}

inline void DeletePerson(TDataTable& table, std::uint32_t slot) {
  table.WriteLock();
  table.DataFile().DeleteRecord(slot);
  table.FlushTable({.dataHeader = true});
  table.WriteUnlock();
}

// The names of the live records in slot order, read as one cursor
// operation: under the table read lock, which notices other programs'
// changes, released at the end.
inline std::vector<std::string> PeopleNames(TDataTable& table) {
  table.ReadLock();
  std::vector<std::string> names;
  std::vector<std::uint8_t> image;
  TDataFile& data = table.DataFile();
  for (std::uint32_t slot = 1; slot <= data.PageSlots(); ++slot) {
    if (data.ReadRecord(slot, image)) {
      names.push_back(GetFieldValue(*data.FieldByNumber(1), image.data()).text);
    }
  }
  table.ReadUnlock();
  return names;
}

}  // namespace vorezi::testing
