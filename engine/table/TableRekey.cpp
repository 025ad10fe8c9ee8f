#include "engine/table/TableRekey.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/blob/BlobLayout.h"
#include "engine/data/TDataHeader.h"
#include "engine/data/TDataPassword.h"
#include "engine/database/TDataDirectory.h"
#include "engine/database/TDataSession.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/index/TIndexFile.h"
#include "engine/table/TDataTable.h"
#include "engine/table/TableFileSwap.h"
#include "engine/util/Quietly.h"
#include "platform/SignalCleanup.h"

namespace vorezi {

namespace {

constexpr int kDataKind = 0;
constexpr int kIndexKind = 1;
constexpr int kBlobKind = 2;

// Where a table file's enciphered buffers lie: each unit (offset, bytes) at
// its head, then one buffer per page from `pagesAt` on. Every other byte is
// plain. Copying through Transform deciphers each buffer with `from` and
// enciphers it with `to` (either null for a plain side), and gives the data
// file's plain header to `patchHeader`.
class TRecipher {
 public:
  TRecipher(const TDataPassword* from, const TDataPassword* to) : from_(from), to_(to) {}

  void AddUnit(std::int64_t at, std::int64_t bytes) {
    if (bytes > 0) units_.emplace_back(at, bytes);
  }
  void SetPages(std::int64_t at, std::int64_t bytes) {
    pagesAt_ = at;
    pageBytes_ = bytes;
  }
  void SetHeaderPatch(std::function<void(std::uint8_t* header)> patch) {
    patchHeader_ = std::move(patch);
  }

  TCopyTransform Transform() const {
    TCopyTransform transform;
    transform.span = [this](std::int64_t offset, std::int64_t most) { return Span(offset, most); };
    transform.apply = [this](std::int64_t offset, std::uint8_t* bytes, std::int64_t count) {
      Apply(offset, bytes, count);
    };
    return transform;
  }

 private:
  struct TPiece {
    std::int64_t bytes;
    bool enciphered;
  };

  // The piece that starts at `at`, which is where an earlier piece ended.
  TPiece PieceAt(std::int64_t at) const {
    if (pageBytes_ > 0 && at >= pagesAt_) return {pageBytes_, true};
    std::int64_t next = pageBytes_ > 0 ? pagesAt_ : std::numeric_limits<std::int64_t>::max();
    for (const auto& [unitAt, unitBytes] : units_) {
      if (unitAt == at) return {unitBytes, true};
      if (unitAt > at) next = std::min(next, unitAt);
    }
    return {next - at, false};
  }

  std::int64_t Span(std::int64_t offset, std::int64_t most) const {
    std::int64_t at = offset;
    while (at - offset < most) {
      const TPiece piece = PieceAt(at);
      // Plain bytes may be cut anywhere; a buffer only by the file's end.
      const std::int64_t bytes =
          piece.enciphered ? piece.bytes : std::min(piece.bytes, offset + most - at);
      if (at > offset && at + bytes - offset > most) break;
      at += bytes;
    }
    return at - offset;
  }

  void Apply(std::int64_t offset, std::uint8_t* bytes, std::int64_t count) const {
    if (offset == 0 && patchHeader_ && count >= static_cast<std::int64_t>(kDataHeaderSize))
      patchHeader_(bytes);
    for (std::int64_t at = offset; at < offset + count;) {
      const TPiece piece = PieceAt(at);
      if (!piece.enciphered) {
        at = std::min(at + piece.bytes, offset + count);
        continue;
      }
      if (at + piece.bytes > offset + count) break;  // a last buffer cut by the file's end
      std::uint8_t* buffer = bytes + (at - offset);
      const auto length = static_cast<std::size_t>(piece.bytes);
      if (from_ != nullptr) from_->DecryptBuffer(buffer, length);
      if (to_ != nullptr) to_->EncryptBuffer(buffer, length);
      at += piece.bytes;
    }
  }

  const TDataPassword* from_;
  const TDataPassword* to_;
  std::vector<std::pair<std::int64_t, std::int64_t>> units_;
  std::int64_t pagesAt_ = 0;
  std::int64_t pageBytes_ = 0;
  std::function<void(std::uint8_t*)> patchHeader_;
};

// Closes a table of the directory at the end of a scope.
class TTableClose {
 public:
  TTableClose(TDataDirectory& directory, TDataTable& table)
      : directory_(directory), table_(table) {}
  ~TTableClose() {
    Quietly([&] { directory_.CloseTable(table_, true); });
  }
  TTableClose(const TTableClose&) = delete;
  TTableClose& operator=(const TTableClose&) = delete;

 private:
  TDataDirectory& directory_;
  TDataTable& table_;
};

// Keeps the session from making an index file anew while a scope runs: a
// read of the table's (or the copy's) index file that fails once would
// otherwise give it an empty one, and the change would put a table without
// its indexes in place.
class TNoIndexRecreation {
 public:
  explicit TNoIndexRecreation(TDataSession& session)
      : session_(session), before_(session.RecreatesMissingIndexFiles()) {
    session_.SetRecreateMissingIndexFiles(false);
  }
  ~TNoIndexRecreation() { session_.SetRecreateMissingIndexFiles(before_); }
  TNoIndexRecreation(const TNoIndexRecreation&) = delete;
  TNoIndexRecreation& operator=(const TNoIndexRecreation&) = delete;

 private:
  TDataSession& session_;
  bool before_;
};

// Deletes the copy's files at the end of a scope unless they were moved
// into place, and when the program is stopped by a signal while they are
// being made.
class TCopyFiles {
 public:
  explicit TCopyFiles(const TTableFileSwap& swap) : swap_(swap) {}
  ~TCopyFiles() {
    for (const std::string& name : names) Quietly([&] { swap_.DeleteFile(name); });
  }
  TCopyFiles(const TCopyFiles&) = delete;
  TCopyFiles& operator=(const TCopyFiles&) = delete;

  // A file of the copy, about to be made.
  std::string Add(std::string name) {
    if (!swap_.InMemory()) removedOnSignal_.push_back(std::make_unique<plat::TWorkFileGuard>(name));
    names.push_back(std::move(name));
    return names.back();
  }
  // The files were moved into place.
  void Release() {
    names.clear();
    removedOnSignal_.clear();
  }

  std::vector<std::string> names;

 private:
  const TTableFileSwap& swap_;
  std::vector<std::unique_ptr<plat::TWorkFileGuard>> removedOnSignal_;
};

// Files an earlier change of this table left: those set aside stop this
// one, a copy alone is deleted (the table was never replaced by it).
void ClearLeftovers(const TTableFileSwap& swap, const std::string& tableName) {
  for (int kind = kDataKind; kind <= kBlobKind; ++kind) {
    if (swap.Exists(swap.AsideName(tableName, kind))) {
      throw std::runtime_error(
          "An earlier change of the password of table " + tableName +
          " was stopped while its files were being replaced: " + swap.AsideName(tableName, kind) +
          " may hold the table as it was. Check the table, keep what is needed "
          "and delete the files named " +
          tableName + kRekeyAsideTag + ".*");
    }
  }
  for (int kind = kDataKind; kind <= kBlobKind; ++kind)
    swap.DeleteFile(swap.KeptName(tableName, kRekeyCopyTag, kind));
}

// Copies one file of the open table under `target`, each buffer enciphered
// anew. A file that its header does not describe is refused, as a backup
// refuses it: its buffers could not be told apart.
void CopyFile(TBufferedFile& file, std::uint16_t corruptCode, TRecipher& recipher,
              const std::string& target) {
  if (file.Size() != file.ProjectedSize()) file.RaiseFileError(corruptCode);
  recipher.SetPages(file.FirstPageOffset(), file.PageBytesOnDisk());
  file.CopyToNewFile(target, 0, {}, recipher.Transform());
}

// Writes the copy of the open table with the new key `to` (null: plain);
// `copy` receives each file as it is begun.
void WriteCopy(TDataTable& table, const TTableFileSwap& swap, const TDataPassword* to,
               TCopyFiles& copy) {
  const std::string& tableName = table.TableName();
  // A table just opened holds nothing unwritten; a flush makes sure.
  table.FlushTable({.osFlush = true});
  const TDataPassword* from = table.Encrypted() ? &table.DataFile().TablePassword() : nullptr;
  const TPasswordCheck check = to != nullptr ? to->ComputeCheck() : TPasswordCheck{};

  TRecipher data(from, to);
  data.AddUnit(static_cast<std::int64_t>(kDataHeaderSize),
               table.DataFile().FirstPageOffset() - static_cast<std::int64_t>(kDataHeaderSize));
  data.SetHeaderPatch([&](std::uint8_t* bytes) {
    TDataHeader header;
    std::copy(bytes, bytes + kDataHeaderSize, header.Bytes().begin());
    header.SetEncrypted(to != nullptr);
    header.SetPasswordCheck(check.data());
    std::copy(header.Bytes().begin(), header.Bytes().end(), bytes);
  });
  CopyFile(table.DataFile(), VOREZI_FILECORRUPT, data,
           copy.Add(swap.KeptName(tableName, kRekeyCopyTag, kDataKind)));

  TRecipher index(from, to);
  index.AddUnit(0, static_cast<std::int64_t>(kIndexHeaderSize));
  index.AddUnit(static_cast<std::int64_t>(kIndexHeaderSize),
                static_cast<std::int64_t>(kIndexDefinitionsSize));
  CopyFile(table.IndexFile(), VOREZI_INDEXCORRUPT, index,
           copy.Add(swap.KeptName(tableName, kRekeyCopyTag, kIndexKind)));

  if (TBlobFile* blobs = table.BlobFile()) {
    TRecipher blob(from, to);
    blob.AddUnit(0, static_cast<std::int64_t>(blob_layout::kHeaderSize));
    CopyFile(*blobs, VOREZI_MEMOCORRUPT, blob,
             copy.Add(swap.KeptName(tableName, kRekeyCopyTag, kBlobKind)));
  }
}

// Opens the copy as a table, with the new password (the only one whose
// check it carries), and verifies it whole.
void CheckCopy(TDataDirectory& directory, const std::string& tableName,
               const TRekeyOptions& options) {
  TTableRequest request;
  request.name = tableName + kRekeyCopyTag;
  request.exclusive = true;
  request.keptCopy = true;
  auto& copy = static_cast<TDataTable&>(directory.OpenTable(request));
  TTableClose close(directory, copy);
  if (options.prepareCheck) options.prepareCheck(copy);
  std::vector<std::string> faults;
  TTableProgress progress;
  progress.message = [&](const std::string& message) {
    if (options.message) options.message(message);
    faults.push_back(message);
  };
  if (!copy.VerifyTable(progress)) {
    std::string text = "The copy of table " + tableName +
                       " with the new password did not verify; the table is unchanged:";
    for (const std::string& fault : faults) text += "\n  " + fault;
    throw std::runtime_error(text);
  }
}

}  // namespace

TRekeyOutcome RekeyTable(TDataDirectory& directory, const std::string& tableName,
                         const std::string& newPassword, const TRekeyOptions& options) {
  TDataEngine& engine = directory.Engine();
  directory.CheckWritable(tableName);
  directory.CommitIfActive();
  TTableFileSwap swap(directory, kRekeyAsideTag);
  const TDatabaseTransHold hold(directory);
  swap.CheckNotInUse(tableName);
  // Opening a table without its index file would make an empty one.
  if (swap.Exists(swap.FinalName(tableName, kDataKind)) &&
      !swap.Exists(swap.FinalName(tableName, kIndexKind))) {
    TEngineFile index(TFileRegistry::Of(engine));
    index.SetName(swap.FinalName(tableName, kIndexKind));
    index.RaiseFileError(VOREZI_OSENOENT);
  }
  ClearLeftovers(swap, tableName);
  const TNoIndexRecreation noRecreation(directory.Session());

  TDataPassword to(&engine);
  if (!newPassword.empty()) to.SetPassword(newPassword);
  TCopyFiles copy(swap);
  {
    TTableRequest request;
    request.name = tableName;
    request.exclusive = true;
    auto& table = static_cast<TDataTable&>(directory.OpenTable(request));
    TTableClose close(directory, table);
    const bool done = table.Encrypted()
                          ? !newPassword.empty() && to.MatchesCheck(table.Header().PasswordCheck())
                          : newPassword.empty();
    if (done) return TRekeyOutcome::kUnchanged;
    WriteCopy(table, swap, newPassword.empty() ? nullptr : &to, copy);
  }
  if (!newPassword.empty()) directory.Session().AddPassword(newPassword);
  CheckCopy(directory, tableName, options);
  swap.Install(tableName, copy.names);
  copy.Release();
  swap.Finish();
  return TRekeyOutcome::kRekeyed;
}

}  // namespace vorezi
