// One user's connection to one file: a table's data, index or BLOB file, the
// lock file of a folder, or a backup. It names the file, holds a handle on
// the process's shared object for it, and raises engine errors (with the file
// name) where the shared object returns codes. It also copies whole files to
// and from the copy streams of backups, raw or compressed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/crypto/TMD5.h"
#include "engine/files/TBaseFile.h"
#include "engine/files/TFileRegistry.h"

namespace vorezi {

// Progress of a stream copy: the callback receives (file name, percent) at 0,
// whenever the percentage has moved on by at least step, and at 100. It runs
// on the copying thread, synchronously.
struct TCopyProgress {
  std::function<void(const std::string& fileName, int percent)> callback;
  int step = 10;
};

// A change made to a file's bytes as a copy passes them, for files made of
// units that must be handled whole (the enciphered buffers of a table file).
// `span` gives how many bytes from `offset` the copy takes next: whole units
// that together fit in `most` bytes, or the one unit there when it is longer;
// `apply` changes those bytes in place before they are written. A span is
// cut only by the end of the file.
struct TCopyTransform {
  std::function<std::int64_t(std::int64_t offset, std::int64_t most)> span;
  std::function<void(std::int64_t offset, std::uint8_t* bytes, std::int64_t count)> apply;
};

// Thread contract: used by one session's thread at a time; the shared file
// object beneath it is thread-safe.
class TEngineFile {
 public:
  // Bytes moved per chunk of a stream copy (and per compressed block).
  static constexpr std::int64_t kCopyChunk = 65528;
  // Length of the compressed-stream mark (MD5 of "VOREZI_COMP") plus the
  // level byte that follows it.
  static constexpr std::int64_t kMarkBytes = 16;
  // The first bytes of a compressed copy stream: the MD5 digest of
  // "VOREZI_COMP" (a level byte follows).
  static const TMD5Digest& CompressedMark();

  explicit TEngineFile(TFileRegistry& registry);
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  virtual const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Flags, set before Open or Create. ReadOnly is updated by the open to the
  // state actually obtained; ReadOnlyByAttribute is reported by it.
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value) { inMemory_ = value; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool ReadOnlyByAttribute() const { return readOnlyByAttribute_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool value) { hidden_ = value; }

  bool IsOpen() const { return open_; }
  int Handle() const { return handle_; }
  const std::shared_ptr<TBaseFile>& SharedFile() const { return file_; }
  TFileRegistry& Registry() const { return registry_; }
  // The engine this file belongs to (its registry's).
  TDataEngine& Engine() const { return registry_.Engine(); }

  // Whether the file exists (in the in-memory list, or on disk).
  bool Exists() const;

  // Each raises the engine error for a failure; a missing file gives
  // 11010 VOREZI_OSENOENT.
  virtual void Open();
  virtual void Close();
  // Creates the file. On disk the name must be new: a name that exists as
  // anything (a file, a link, a link to nothing) fails with 11013 and is
  // left as it was. An in-memory file is emptied unless mustNotExist.
  virtual void Create(bool mustNotExist = false);
  virtual void Delete();
  virtual void Rename(const std::string& newName);
  // A closed disk file takes the place of target, replacing a regular file
  // there in one step; a target that is a link or not a file is refused
  // (11013). The object then names target.
  void ReplaceFile(const std::string& target);

  // Copy streams. A level of 0 copies the bytes as they are; 1 to 9 writes
  // the mark, the level byte and length-prefixed zlib chunks.
  // Copies this (open) file into a new file of that name, synced before it
  // is closed; a transform changes the bytes on their way.
  virtual void CopyToNewFile(const std::string& targetName, int level,
                             const TCopyProgress& progress = {},
                             const TCopyTransform& transform = {});
  // Fills this file (created when closed, else emptied) from a stream file.
  virtual void RestoreFromStream(const std::string& sourceName, const TCopyProgress& progress = {});
  // Writes this whole file (or its first `length` bytes, when length >= 0)
  // at target's position; returns the stream bytes written, which the
  // reader needs to extract it again.
  virtual std::int64_t AppendToStream(TEngineFile& target, int level,
                                      const TCopyProgress& progress = {}, std::int64_t length = -1);
  // Reads exactly count stream bytes at source's position into this file
  // (created when closed, else emptied).
  virtual void ExtractFromStream(TEngineFile& source, std::int64_t count,
                                 const TCopyProgress& progress = {});
  // Moves source's position over count bytes.
  virtual void SkipInStream(TEngineFile& source, std::int64_t count);

  // Transfers at the handle's position. A read that gets fewer bytes than asked
  // raises 9217 VOREZI_READERR unless shortAllowed; a short write raises
  // 9218 VOREZI_WRITEERR.
  virtual std::int64_t Read(void* buffer, std::int64_t count, bool shortAllowed = false);
  virtual void Write(const void* buffer, std::int64_t count);
  virtual void Flush();
  std::int64_t Seek(int origin, std::int64_t offset);
  std::int64_t Size();
  // A seek and a transfer under the shared object's guard.
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::int64_t count,
                      bool shortAllowed = false);
  void WriteAt(std::int64_t offset, const void* buffer, std::int64_t count);
  // Cuts the file at offset (a write of 0 bytes there).
  void TruncateAt(std::int64_t offset);

  // Byte-range locks of this handle; never raise.
  bool Lock(std::int64_t offset, std::int64_t length);
  bool Unlock(std::int64_t offset, std::int64_t length);
  // Who holds a range that Lock could not get (see TBaseFile::LockHolder).
  std::string LockHolder(std::int64_t offset, std::int64_t length);

  void EnterFile();
  void LeaveFile();

  // Raises code (positive) with this file's name.
  [[noreturn]] void RaiseFileError(int code) const;

 protected:
  // Raises the code when result is negative, else returns it.
  std::int64_t Check(std::int64_t result) const;
  void RequireOpen() const;

 private:
  void TakeShared(const TSharedFile& shared);
  // Writes the file's bytes from 0 to its end (or to `length`, when it is
  // not negative) into target at its position.
  std::int64_t WriteStream(TEngineFile& target, int level, const TCopyProgress& progress,
                           const TCopyTransform& transform = {}, std::int64_t length = -1);
  // Reads count bytes (or, when count < 0, everything left) of source into
  // this open file.
  void ReadStream(TEngineFile& source, std::int64_t count, const TCopyProgress& progress);

  TFileRegistry& registry_;
  std::string name_;
  std::shared_ptr<TBaseFile> file_;
  int handle_ = 0;
  bool open_ = false;
  bool inMemory_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyByAttribute_ = false;
  bool temporary_ = false;
  bool hidden_ = false;
};

// Holds an engine file's shared-object guard for a scope.
// Thread contract: used only by the thread that made it, for one scope.
using TEngineFileGuard =
    TScopedGuard<TEngineFile, &TEngineFile::EnterFile, &TEngineFile::LeaveFile>;

}  // namespace vorezi
