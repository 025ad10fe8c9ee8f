/*
 * Gives one user a handle on a file object that the registry shares across the process. Open and
 * Create get that handle from the registry, TakeShared records it, and Close gives it back. The
 * transfer methods check that the file is open and turn negative or short results into engine
 * errors that carry the file name. WriteStream turns the whole file into a copy stream, either its
 * raw bytes or the mark, a level byte and length-prefixed chunks, and ReadStream turns such a
 * stream back into bytes. The copy, append, restore and extract methods only decide which file is
 * open, created or emptied around those two.
 */
#include "engine/files/TEngineFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/crypto/TMD5.h"
#include "engine/files/FilePaths.h"

namespace vorezi {

// The digest is computed on the first call and the same object is returned after that, so its data
// stays valid for WriteStream and ReadStream to compare against.
const TMD5Digest& TEngineFile::CompressedMark() {
  static const TMD5Digest mark = TMD5::Digest("VOREZI_COMP");
  return mark;
}

namespace {

// Reports a copy's progress at 0, at every step and at 100.
class TProgressReporter {
 public:
  // The 0 is reported even for an empty copy, so a callback then sees 0 and 100 with nothing
  // between.
  TProgressReporter(const TCopyProgress& progress, std::string name, std::int64_t total)
      : progress_(progress), name_(std::move(name)), total_(total) {
    Report(0);
  }
  void Advance(std::int64_t done) {
    if (!progress_.callback || total_ <= 0) return;
    // The percent is truncated and capped at 100, and a step below 1 counts as 1. Reaching 100 is
    // left to Finish. With total 196707 and step 40, the chunk ends 65528, 131056 and 196584 give
    // 33, 66 and 99, so only 66 is reported between 0 and 100.
    int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total_));
    if (percent < 100 && percent - last_ >= std::max(1, progress_.step)) Report(percent);
  }
  void Finish() { Report(100); }

 private:
  void Report(int percent) {
    last_ = percent;
    if (progress_.callback) progress_.callback(name_, percent);
  }
  // This is a reference, so the caller's TCopyProgress must outlive the reporter; the copy
  // functions keep both on their own stack.
  const TCopyProgress& progress_;
  std::string name_;
  std::int64_t total_;
  // Holds the percent last reported; it starts at 0 to match the constructor's report.
  int last_ = 0;
};

// Writes the lowest byte first, which is the order of the chunk length words in a compressed
// stream.
void PutInt32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The unsigned value is reinterpreted as signed, so a length word of FF FF FF FF reads as -1 and
// ReadStream takes it as the end of a file's chunks.
std::int32_t GetInt32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return static_cast<std::int32_t>(value);
}

}  // namespace

TEngineFile::TEngineFile(TFileRegistry& registry) : registry_(registry) {}

TEngineFile::~TEngineFile() {
  // The registry's return code is not checked here, so destroying an open file never raises. This
  // is also what closes a copy target left open when a copy throws.
  if (open_) registry_.CloseShared(file_, handle_);
}

void TEngineFile::RaiseFileError(int code) const {
  // The file name travels in the error as its table name.
  Engine().RaiseError({.code = static_cast<std::uint16_t>(code), .tableName = name_});
}

std::int64_t TEngineFile::Check(std::int64_t result) const {
  // Registry and shared-file calls return a negative code on failure, and a result of -n raises
  // code n. Zero or more passes through as a position, size or count.
  if (result < 0) RaiseFileError(static_cast<int>(-result));
  return result;
}

void TEngineFile::RequireOpen() const {
  // A closed file raises the bad-handle error instead of touching file_, which is null before Open
  // and after Close.
  if (!open_) RaiseFileError(VOREZI_OSEBADF);
}

bool TEngineFile::Exists() const { return registry_.Exists(name_, inMemory_); }

// readOnly_ is overwritten with what the registry actually granted, whatever was asked for.
void TEngineFile::TakeShared(const TSharedFile& shared) {
  file_ = shared.file;
  handle_ = shared.handle;
  open_ = true;
  readOnly_ = shared.readOnly;
  readOnlyByAttribute_ = shared.readOnlyByAttribute;
}

namespace {

TFileRequest MakeRequest(bool readOnly, bool exclusive, bool hidden, bool temporary,
                         bool mustNotExist) {
  TFileRequest request;
  request.readOnly = readOnly;
  request.exclusive = exclusive;
  request.hidden = hidden;
  request.temporary = temporary;
  request.mustNotExist = mustNotExist;
  return request;
}

}  // namespace

void TEngineFile::Open() {
  // Opening an open file keeps the first handle and takes no second one.
  if (open_) return;
  if (!Exists()) {
    // A file in a folder this user may not search cannot be told from a
    // missing one by its absence alone; the system's reason tells them
    // apart, and the user learns that access, not the file, is lacking.
    struct stat st;
    if (!inMemory_ && ::stat(ResolvePath(name_).c_str(), &st) != 0 && errno == EACCES) {
      Engine().CaptureOSError(errno);
      RaiseFileError(VOREZI_OSEACCES);
    }
    // This is reached for an in-memory file, when stat succeeds, or when stat fails for any reason
    // other than EACCES, since RaiseFileError does not return.
    RaiseFileError(VOREZI_OSENOENT);
  }
  TSharedFile shared;
  // Open never asks for a new file, and the flags set before Open go into the request.
  Check(registry_.OpenShared(
      name_, inMemory_, MakeRequest(readOnly_, exclusive_, hidden_, temporary_, false), shared));
  TakeShared(shared);
}

void TEngineFile::Create(bool mustNotExist) {
  // An open handle is given back first, so the object never holds two handles. Create always asks
  // for write access, whatever readOnly_ says.
  if (open_) Close();
  TSharedFile shared;
  Check(registry_.CreateShared(
      name_, inMemory_, MakeRequest(false, exclusive_, hidden_, temporary_, mustNotExist), shared));
  TakeShared(shared);
}

void TEngineFile::Close() {
  if (!open_) return;
  // The object is marked closed before CloseShared's result is checked. If closing raises, neither
  // a second Close nor the destructor hands the same handle back again.
  std::shared_ptr<TBaseFile> file = std::move(file_);
  open_ = false;
  int handle = handle_;
  handle_ = 0;
  Check(registry_.CloseShared(file, handle));
}

void TEngineFile::Delete() {
  // Delete and Rename are refused while this object holds the file open.
  if (open_) RaiseFileError(VOREZI_OSEACCES);
  Check(registry_.DeleteShared(name_, inMemory_));
}

void TEngineFile::Rename(const std::string& newName) {
  if (open_) RaiseFileError(VOREZI_OSEACCES);
  Check(registry_.RenameShared(name_, newName, inMemory_));
  // name_ changes only after the registry reports success, because Check raises first.
  name_ = newName;
}

void TEngineFile::ReplaceFile(const std::string& target) {
  // Only a closed disk file can take another file's place.
  if (open_ || inMemory_) RaiseFileError(VOREZI_OSEACCES);
  const int rc = registry_.ReplaceShared(name_, target);
  // The error names the place that could not be taken.
  if (rc < 0) Engine().RaiseError({.code = static_cast<std::uint16_t>(-rc), .tableName = target});
  name_ = target;
}

std::int64_t TEngineFile::Read(void* buffer, std::int64_t count, bool shortAllowed) {
  RequireOpen();
  // A negative n is a failed read. A short n, such as 4 of 8 bytes asked at offset 6 of a 10-byte
  // file, is accepted only when shortAllowed is set.
  std::int64_t n = file_->Read(handle_, buffer, count);
  if (n < 0 || (n < count && !shortAllowed)) RaiseFileError(VOREZI_READERR);
  return n;
}

void TEngineFile::Write(const void* buffer, std::int64_t count) {
  RequireOpen();
  // Any count other than the one asked raises, whether fewer bytes or an error code.
  if (file_->Write(handle_, buffer, count) != count) RaiseFileError(VOREZI_WRITEERR);
}

void TEngineFile::Flush() {
  RequireOpen();
  Check(file_->Flush());
}

std::int64_t TEngineFile::Seek(int origin, std::int64_t offset) {
  RequireOpen();
  return Check(file_->Seek(handle_, origin, offset));
}

std::int64_t TEngineFile::Size() {
  RequireOpen();
  // The guard keeps the three seeks together, so the position cannot move between them; the old
  // position is restored and the end offset returned. Origin 0 counts from the start, 1 from the
  // current position and 2 from the end.
  TFileGuard hold(*file_);
  std::int64_t here = Seek(1, 0);
  std::int64_t end = Seek(2, 0);
  Seek(0, here);
  return end;
}

std::int64_t TEngineFile::ReadAt(std::int64_t offset, void* buffer, std::int64_t count,
                                 bool shortAllowed) {
  RequireOpen();
  // The seek is absolute, so the handle's position ends just after the bytes moved.
  TFileGuard hold(*file_);
  Seek(0, offset);
  return Read(buffer, count, shortAllowed);
}

void TEngineFile::WriteAt(std::int64_t offset, const void* buffer, std::int64_t count) {
  RequireOpen();
  TFileGuard hold(*file_);
  Seek(0, offset);
  Write(buffer, count);
}

void TEngineFile::TruncateAt(std::int64_t offset) { WriteAt(offset, nullptr, 0); }

// Unlike the transfer methods, Lock and Unlock return false on a closed file instead of raising.
bool TEngineFile::Lock(std::int64_t offset, std::int64_t length) {
  return open_ && file_->LockRegion(handle_, offset, length);
}

bool TEngineFile::Unlock(std::int64_t offset, std::int64_t length) {
  return open_ && file_->UnlockRegion(handle_, offset, length);
}

std::string TEngineFile::LockHolder(std::int64_t offset, std::int64_t length) {
  return open_ ? file_->LockHolder(offset, length) : std::string();
}

void TEngineFile::EnterFile() {
  RequireOpen();
  file_->Enter();
}

void TEngineFile::LeaveFile() {
  // Unlike EnterFile, this needs no open file and only checks that a shared object is held.
  if (file_) file_->Leave();
}

// ---- Copy streams -----------------------------------------------------------

std::int64_t TEngineFile::WriteStream(TEngineFile& target, int level, const TCopyProgress& progress,
                                      const TCopyTransform& transform, std::int64_t length) {
  RequireOpen();
  // The copy always starts at offset 0 of this file, whatever its position. A length larger than
  // the file is cut to the file's size.
  const std::int64_t total = length < 0 ? Size() : std::min(length, Size());
  TProgressReporter reporter(progress, name_, total);
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kCopyChunk));
  std::int64_t written = 0;
  if (level > 0) {
    std::uint8_t head[kMarkBytes + 1];
    std::memcpy(head, CompressedMark().data(), kMarkBytes);
    // A level above 9 is written, and compressed, as 9.
    head[kMarkBytes] = static_cast<std::uint8_t>(std::min(level, 9));
    target.Write(head, sizeof head);
    written += sizeof head;
  }
  // An empty file gives no chunks, so its compressed copy is the mark and the level byte alone.
  for (std::int64_t done = 0; done < total;) {
    std::int64_t n = std::min(kCopyChunk, total - done);
    if (transform.span) {
      // A span may exceed kCopyChunk: a 70000-byte unit grows the 65528-byte buffer to 70000. It
      // is clamped to at least 1 byte and at most what is left, so the loop always advances and
      // never reads past total.
      n = std::clamp<std::int64_t>(transform.span(done, kCopyChunk), 1, total - done);
      if (n > static_cast<std::int64_t>(chunk.size())) chunk.resize(static_cast<std::size_t>(n));
    }
    ReadAt(done, chunk.data(), n);
    // The bytes are changed in the buffer after reading and before writing or compressing, so the
    // stream holds the changed bytes and the file itself is left as it was.
    if (transform.apply) transform.apply(done, chunk.data(), n);
    done += n;
    if (level == 0) {
      target.Write(chunk.data(), n);
      written += n;
    } else {
      // The engine's compressor (or the hook that replaces it) raises 15001.
      std::vector<std::uint8_t> packed =
          Engine().Compress(chunk.data(), static_cast<std::int32_t>(n),
                            static_cast<std::uint8_t>(std::min(level, 9)));
      std::uint8_t length[4];
      // Each compressed chunk is preceded by its packed size, which ReadStream reads to know how
      // many bytes to decompress.
      PutInt32(length, static_cast<std::uint32_t>(packed.size()));
      target.Write(length, 4);
      target.Write(packed.data(), static_cast<std::int64_t>(packed.size()));
      written += 4 + static_cast<std::int64_t>(packed.size());
    }
    reporter.Advance(done);
  }
  reporter.Finish();
  // written includes the mark, the level byte and every length word, so it is the exact stream
  // length that ExtractFromStream and SkipInStream need.
  return written;
}

void TEngineFile::ReadStream(TEngineFile& source, std::int64_t count,
                             const TCopyProgress& progress) {
  // A negative count takes everything from source's position to its end.
  if (count < 0) count = source.Size() - source.Seek(1, 0);
  TProgressReporter reporter(progress, name_, count);
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kCopyChunk));
  std::int64_t left = count;
  std::uint8_t head[kMarkBytes + 1];
  bool compressed = false;
  std::int64_t headBytes = 0;
  // A stream shorter than kMarkBytes cannot hold the mark and is copied raw. Otherwise its first
  // kMarkBytes decide whether it is compressed.
  if (left >= kMarkBytes) {
    headBytes = source.Read(head, kMarkBytes);
    left -= headBytes;
    compressed = std::memcmp(head, CompressedMark().data(), kMarkBytes) == 0;
  }
  // headBytes is 0 when no mark was read, so the Write below then writes nothing.
  if (!compressed) {
    // A raw stream: its first bytes are the file's own.
    Write(head, headBytes);
    while (left > 0) {
      std::int64_t n = std::min(kCopyChunk, left);
      source.Read(chunk.data(), n);
      Write(chunk.data(), n);
      left -= n;
      // Progress counts stream bytes consumed, not bytes written.
      reporter.Advance(count - left);
    }
    reporter.Finish();
    return;
  }
  // The level byte: the zlib chunks describe themselves, so it is only
  // skipped.
  if (left < 1) source.RaiseFileError(VOREZI_READERR);
  // The check above raises for a stream that stops right after the mark, such as one of exactly 16
  // bytes.
  source.Read(head + kMarkBytes, 1);
  left -= 1;
  std::vector<std::uint8_t> packed;
  bool ended = false;
  // The loop stops when fewer than 4 bytes remain, since no length word fits. A stream that ends
  // exactly and one cut inside a length word both end here.
  while (left >= 4) {
    std::uint8_t length[4];
    source.Read(length, 4);
    left -= 4;
    std::int32_t n = GetInt32(length);
    // The value is signed, so both 0 and FF FF FF FF end the chunks.
    if (n < 1) {
      ended = true;  // the end of this file's chunks
      break;
    }
    // A length beyond the stream is a truncated or damaged stream; refuse
    // it before allocating anything of that size.
    if (n > left) source.RaiseFileError(VOREZI_READERR);
    packed.resize(static_cast<std::size_t>(n));
    source.Read(packed.data(), n);
    left -= n;
    // Every chunk was at most kCopyChunk bytes before compression; more
    // output than that is damage, not data (15002, as any bad chunk).
    std::vector<std::uint8_t> plain = Engine().Decompress(packed.data(), n, kCopyChunk);
    Write(plain.data(), static_cast<std::int64_t>(plain.size()));
    reporter.Advance(count - left);
  }
  // One to three bytes left without an end mark are a cut length word.
  if (!ended && left > 0) source.RaiseFileError(VOREZI_READERR);  // a cut length word
  // The rest of the counted bytes after an end mark are skipped, so source ends exactly count
  // bytes after it started, which the next file in a stream needs. For example, an end mark
  // followed by three bytes leaves left at 3, and the seek passes over them.
  if (left > 0) source.Seek(1, left);                             // bytes after an end mark
  reporter.Finish();
}

void TEngineFile::CopyToNewFile(const std::string& targetName, int level,
                                const TCopyProgress& progress, const TCopyTransform& transform) {
  TEngineFile target(registry_);
  target.SetName(targetName);
  // The copy lives where this file does, in memory or on disk.
  target.SetInMemory(inMemory_);
  // The target is created writable and held open before the first byte is copied.
  target.Create();
  // On failure the target closes with the partly written copy.
  WriteStream(target, level, progress, transform);
  // A copy that takes a file's place, or stands in for it, is on the disk
  // before anyone relies on it.
  target.Flush();
  target.Close();
}

std::int64_t TEngineFile::AppendToStream(TEngineFile& target, int level,
                                         const TCopyProgress& progress, std::int64_t length) {
  // No transform is passed, so the appended bytes are the file's own.
  return WriteStream(target, level, progress, {}, length);
}

void TEngineFile::RestoreFromStream(const std::string& sourceName, const TCopyProgress& progress) {
  TEngineFile source(registry_);
  source.SetName(sourceName);
  source.SetInMemory(inMemory_);
  // The whole source, by its size, is read as one stream. Its handle is closed by its destructor
  // when this method returns.
  source.SetReadOnly(true);
  source.Open();
  ExtractFromStream(source, source.Size(), progress);
}

void TEngineFile::ExtractFromStream(TEngineFile& source, std::int64_t count,
                                    const TCopyProgress& progress) {
  // opened records whether this call created the file, and only then is the file closed again, on
  // success or failure. A file that was already open stays open.
  bool opened = !open_;
  if (opened) {
    Create();
  } else {
    // TruncateAt seeks to 0 before its empty write, so the stream's bytes go to the start of the
    // emptied file.
    TruncateAt(0);
  }
  try {
    ReadStream(source, count, progress);
  } catch (...) {
    if (opened) {
      try {
        // A failing Close is swallowed so that the copy's own error, not the close's, reaches the
        // caller.
        Close();
      } catch (...) {
      }
    }
    throw;
  }
  if (opened) Close();
}

// count should be the value AppendToStream returned for that file, so the position lands on the
// next file's first stream byte.
void TEngineFile::SkipInStream(TEngineFile& source, std::int64_t count) { source.Seek(1, count); }

}  // namespace vorezi
