// A small indexed table for the tool's tests: a data file "people" with its
// index file, made by the engine's own classes in a scratch folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/TDataEngine.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/data/FieldCodec.h"
#include "engine/data/TDataFile.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TFileRegistry.h"
#include "engine/index/TIndexFile.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"
#include "engine/testing/FileTestSupport.h"
#include "tools/vorezi/IndexCommands.h"

namespace vorezi::tool {

using vorezi::testing::TTempDir;

// A table "people" (Name, Amount) with records for the given names, and its
// index file with the default primary index and a non-unique "ByName" whose
// keys are built in `keyLocale` (the table's own locale unless a test wants
// an index made elsewhere).
struct TIndexedTable {
  TDataEngine engine;  // the engine the tool and the index commands run on
  TTempDir dir;
  std::string path = dir / "people.dat";
  std::vector<std::string> names;

  void Make(std::vector<std::string> people, std::string_view password = {},
            std::uint32_t locale = 0, std::uint32_t keyLocale = 0) {
    names = std::move(people);
    TDataEngine engine;
    TDataSession session(engine);
    TPlainTableHooks hooks("people");
    TDataFile data(session, &hooks, TFileRegistry::Of(engine));
    data.SetName(path);
    data.CreateDataFile();
    TTableProperties p;
    p.LocaleID = locale;
    p.IndexPageSize = 1024;
    if (!password.empty()) {
      p.Encrypted = true;
      p.PasswordCheck = data.ComputePasswordCheck(password);
    }
    data.SetTableProperties(p);
    TFieldList fields = {TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20),
                         TFieldDescriptor::Make("Amount", kFieldTypeInteger)};
    data.SetFieldDescriptors(fields);
    TIndexFile index(&hooks, TFileRegistry::Of(engine));
    index.SetName(dir / "people.idx");
    index.SetPageSize(1024);
    index.SetFields(&data.Fields());
    index.SetCipher(data.Encrypted() ? data.TablePassword().CipherState() : nullptr);
    index.CreateIndexFile();
    TIndexDefinition byName;
    byName.SetName("ByName");
    byName.SetFields({1});
    byName.SetKeyLength(
        static_cast<std::uint16_t>(TIndexKey::SegmentsLength(byName, data.Fields()) + 4));
    index.AddSecondaryIndex(byName);
    TIndexKey primary(index.Engine(), index.IndexDefinition(0), data.Fields(), locale);
    TIndexKey secondary(index.Engine(), index.IndexDefinition(1), data.Fields(), keyLocale);
    TIndexTree primaryTree(index, 0, primary), secondaryTree(index, 1, secondary);
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::vector<std::uint8_t> image = data.NewRecordImage();
      SetFieldValue(data.Fields()[0], image.data(), TFieldValue::OfText(names[i]), locale);
      SetFieldValue(data.Fields()[1], image.data(),
                    TFieldValue::OfInteger(static_cast<std::int64_t>(i)), locale);
      const std::uint32_t slot = data.InsertRecord(image);
      std::vector<std::uint8_t> key(secondary.KeyLength());
      std::vector<std::uint8_t> stored;
      data.ReadRecord(slot, stored);
      primary.BuildKey(stored.data(), key.data());
      primaryTree.Insert(key.data(), slot);
      secondary.BuildKey(stored.data(), key.data());
      secondaryTree.Insert(key.data(), slot);
    }
    if (damage) damage(index, data, secondary);
    index.FlushDirty(true);
    index.WriteHeader(true);
    index.WriteDefinitions(true);
    index.Close();
    data.FlushDirty(true);
    data.WriteHeader(true);
    data.WriteDescriptors();
    data.Close();
  }

  // Opens the table as the tool does and runs one of the index commands.
  template <typename F>
  auto WithTable(std::string_view password, F&& f) {
    if (!engine.IsActive()) engine.Start();
    TDataSession session(engine);
    if (!password.empty()) session.AddPassword(password);
    TPlainTableHooks hooks("people");
    TDataFile data(session, &hooks, TFileRegistry::Of(engine));
    data.SetName(path);
    data.SetReadOnly(true);
    data.OpenDataFile();
    auto result = f(data, hooks);
    data.Close();
    return result;
  }

  std::pair<bool, std::vector<std::string>> Verify(std::string_view password = {}) {
    std::vector<std::string> messages;
    const bool clean = WithTable(password, [&](TDataFile& data, TPlainTableHooks& hooks) {
      return VerifyIndexFile(data, path, &hooks,
                             [&](const std::string& m) { messages.push_back(m); });
    });
    return {clean, messages};
  }

  std::function<void(TIndexFile&, TDataFile&, const TIndexKey&)> damage;
};

}  // namespace vorezi::tool
