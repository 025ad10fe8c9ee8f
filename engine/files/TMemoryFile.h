// A file of the in-memory database: its bytes live in fixed-size chunks in
// this process, every handle keeps its own position, and its byte-range locks
// are only the process's own list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/TBaseFile.h"

namespace vorezi {

// Thread contract: thread-safe; every operation takes the object's own guard.
class TMemoryFile final : public TBaseFile {
 public:
  static constexpr std::int64_t kChunkBytes = 65528;

  explicit TMemoryFile(std::string name);

  std::int64_t GetSize() override;
  int Create(const TFileRequest& request) override;
  int Open(const TFileRequest& request) override;
  int Close(int handle) override;
  int Rename(const std::string& newName) override;
  int Delete() override;
  std::int64_t Read(int handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(int handle, const void* buffer, std::int64_t count) override;
  int Flush() override;
  std::int64_t Seek(int handle, int origin, std::int64_t offset) override;
  bool LockRegion(int handle, std::int64_t offset, std::int64_t length) override;
  std::string LockHolder(std::int64_t offset, std::int64_t length) override;
  bool UnlockRegion(int handle, std::int64_t offset, std::int64_t length) override;
  bool InMemory() const override { return true; }
  bool CanWrite() override { return true; }

  // Chunks currently allocated (whole chunks cover the size).
  std::size_t ChunkCount();

 private:
  // Cuts or extends the content to size bytes; bytes past the old end read 0.
  void Resize(std::int64_t size);

  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::int64_t size_ = 0;  // exact number of bytes written
};

}  // namespace vorezi
