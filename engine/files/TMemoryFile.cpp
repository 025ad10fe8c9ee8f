/*
 * Stores an in-memory file's bytes in a vector of fixed-size heap chunks plus an exact byte count,
 * and serves reads, writes and seeks from each handle's own position. Resize is the one place
 * chunks are added or dropped. Write grows the file through it, a zero-byte write truncates at the
 * handle's position, and Create and Delete empty the content. Operations that touch state take the
 * recursive guard_, and Resize is called only from inside them. Byte-range locks live only in
 * locks_.
 */
#include "engine/files/TMemoryFile.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ErrorCodes.h"

namespace vorezi {

TMemoryFile::TMemoryFile(std::string name) : TBaseFile(std::move(name)) {}

std::int64_t TMemoryFile::GetSize() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return size_;
}

std::size_t TMemoryFile::ChunkCount() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return chunks_.size();
}

int TMemoryFile::Create(const TFileRequest& request) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  // Refused while any handle is open, since emptying would cut the content out from under that
  // handle.
  if (!handles_.empty()) return -VOREZI_OSEACCES;
  Resize(0);
  return AddHandle();
}

int TMemoryFile::Open(const TFileRequest& request) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return AddHandle();
}

int TMemoryFile::Close(int handle) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  // RemoveHandle fails for an unknown handle, such as one already closed.
  return RemoveHandle(handle, nullptr) ? 0 : -VOREZI_OSEBADF;
}

int TMemoryFile::Rename(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  name_ = newName;
  return 0;
}

int TMemoryFile::Delete() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  // Delete only empties the content; dropping the object is left to the registry.
  Resize(0);
  return 0;
}

void TMemoryFile::Resize(std::int64_t size) {
  // Rounds up: 65529 bytes need 2 chunks, 65528 need 1, and 0 needs none.
  const std::size_t needed = static_cast<std::size_t>((size + kChunkBytes - 1) / kChunkBytes);
  if (size < size_) {
    chunks_.resize(needed);
    // Clear the rest of the last chunk so that growing again reads zeros.
    std::int64_t used = size % kChunkBytes;
    if (needed > 0 && used != 0) {
      std::memset(chunks_.back().get() + used, 0, static_cast<std::size_t>(kChunkBytes - used));
    }
  } else {
    while (chunks_.size() < needed) {
      chunks_.push_back(std::make_unique<std::uint8_t[]>(kChunkBytes));  // zeroed
    }
  }
  size_ = size;
}

std::int64_t TMemoryFile::Read(int handle, void* buffer, std::int64_t count) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  THandle* h = FindHandle(handle);
  if (h == nullptr || count < 0) return -1;
  // n is what remains past the position, capped at count and never negative, so a position past
  // the end reads 0 bytes.
  std::int64_t n = std::clamp<std::int64_t>(size_ - h->position, 0, count);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t pos = h->position;
  for (std::int64_t done = 0; done < n;) {
    // Copies chunk by chunk: in is the offset within the current chunk, and part stops at that
    // chunk's end.
    std::int64_t in = pos % kChunkBytes;
    std::int64_t part = std::min(n - done, kChunkBytes - in);
    std::memcpy(out + done, chunks_[static_cast<std::size_t>(pos / kChunkBytes)].get() + in,
                static_cast<std::size_t>(part));
    done += part;
    pos += part;
  }
  h->position += n;
  return n;
}

std::int64_t TMemoryFile::Write(int handle, const void* buffer, std::int64_t count) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  THandle* h = FindHandle(handle);
  if (h == nullptr || count < 0) return -1;
  // A zero-byte write sets the size to the handle's position. It truncates there, or extends with
  // zeros when the position is past the end.
  if (count == 0) {
    Resize(h->position);
    return 0;
  }
  // Rejects a write whose end would overflow int64, checked before the end is computed.
  if (h->position > INT64_MAX - count) return -1;
  std::int64_t end = h->position + count;
  // size_ is set only after every needed chunk exists, so a bad_alloc leaves the size as it was.
  try {
    if (end > size_) Resize(end);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t pos = h->position;
  for (std::int64_t done = 0; done < count;) {
    std::int64_t at = pos % kChunkBytes;
    std::int64_t part = std::min(count - done, kChunkBytes - at);
    std::memcpy(chunks_[static_cast<std::size_t>(pos / kChunkBytes)].get() + at, in + done,
                static_cast<std::size_t>(part));
    done += part;
    pos += part;
  }
  h->position = end;
  return count;
}

int TMemoryFile::Flush() { return 0; }

std::int64_t TMemoryFile::Seek(int handle, int origin, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  THandle* h = FindHandle(handle);
  if (h == nullptr) return -VOREZI_OSEBADF;
  // Origin 0 counts from the start, 1 from the handle's position, and 2 from the end.
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? h->position : size_;
  // Refuses an unknown origin, a result before 0, or one past INT64_MAX. Seeking past the end is
  // allowed, and a later write fills the gap with zeros.
  if (origin < 0 || origin > 2 || (offset < 0 && base + offset < 0) ||
      (offset > 0 && base > INT64_MAX - offset)) {
    return -VOREZI_OSUNKNOWN;
  }
  h->position = base + offset;
  return h->position;
}

bool TMemoryFile::LockRegion(int handle, std::int64_t offset, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  // A closed or unknown handle can lock nothing.
  return FindHandle(handle) != nullptr && locks_.Lock(handle, offset, length);
}

std::string TMemoryFile::LockHolder(std::int64_t offset, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  // Any overlapping lock reports kOtherSessionHolds, even one held by the asking handle, since no
  // handle is passed.
  return locks_.Overlaps(offset, length) ? kOtherSessionHolds : std::string();
}

bool TMemoryFile::UnlockRegion(int handle, std::int64_t offset, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return locks_.Unlock(handle, offset, length);
}

}  // namespace vorezi
