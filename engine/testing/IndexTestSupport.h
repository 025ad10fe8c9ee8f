// Test and benchmark support for the index layer: a scratch index file over
// a small field list, record images with chosen values, and a full check of
// one tree against the free chain.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/util/ByteOrder.h"
#include "engine/data/FieldCodec.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/base/TDataEngine.h"
#include "engine/files/TFileRegistry.h"
#include "engine/index/TIndexFile.h"
#include "engine/index/TIndexKey.h"
#include "engine/index/TIndexTree.h"

namespace vorezi::testing {

// A record layout and images of it.
class TRecordMaker {
 public:
  explicit TRecordMaker(TFieldList fields) : fields_(std::move(fields)) {
    size_ = LayOutFields(fields_);
  }
  const TFieldList& Fields() const { return fields_; }
  std::vector<std::uint8_t> Make(std::int32_t recordId, const std::vector<TFieldValue>& values,
                                 std::uint32_t localeId = 0) const {
    std::vector<std::uint8_t> image(size_, 0);
    StoreU32LE(image.data() + 5, static_cast<std::uint32_t>(recordId));
    for (std::size_t i = 0; i < values.size() && i < fields_.size(); ++i) {
      SetFieldValue(fields_[i], image.data(), values[i], localeId);
    }
    return image;
  }

 private:
  TFieldList fields_;
  std::uint32_t size_ = 0;
};

// An index file in a scratch folder, created fresh, plain or encrypted.
class TScratchIndexFile {
 public:
  // `configure` sets the scratch engine's settings (cache limits, ...) before
  // the file is made.
  TScratchIndexFile(std::uint32_t pageSize, const TFieldList* fields, bool encrypted = false,
                    const std::function<void(TDataEngine&)>& configure = {})
      : file_(nullptr, registry_) {
    if (configure) configure(engine_);
    if (encrypted) {
      const std::string key = "index key";
      context_ = engine_.CryptoInit(key.data(), static_cast<std::int32_t>(key.size()));
      file_.SetCipher(context_.Data());
    }
    file_.SetPageSize(pageSize);
    file_.SetFields(fields);
    file_.SetName(Path());
    file_.CreateIndexFile();
  }
  ~TScratchIndexFile() {
    if (file_.IsOpen()) file_.Close();
  }
  TIndexFile& File() { return file_; }
  TDataEngine& Engine() { return engine_; }
  std::string Path() const { return dir_ / "table.idx"; }
  // Writes everything and reads it back from disk on the next access.
  void FlushAndDrop() {
    file_.FlushDirty(true);
    file_.WriteHeader(false);
    file_.WriteDefinitions(false);
    file_.DropAll();
  }
  void Reopen() {
    FlushAndDrop();
    file_.Close();
    file_.OpenIndexFile();
  }

 private:
  TTempDir dir_;
  TDataEngine engine_;
  TFileRegistry registry_{engine_};
  TCryptoContext context_;
  TIndexFile file_;
};

// The pages on the free chain, in chain order (stops at a repeat).
inline std::vector<std::uint32_t> FreeChain(TIndexFile& file) {
  std::vector<std::uint32_t> chain;
  std::set<std::uint32_t> seen;
  for (std::uint32_t n = file.FirstFreePage(); n != 0 && seen.insert(n).second;) {
    chain.push_back(n);
    TPage* page = file.GetIndexPage(n);
    n = page->NextPage();
    file.ReleasePage(page);
  }
  return chain;
}

}  // namespace vorezi::testing
