// One cached page of a buffered file: a data record, an index page or a BLOB
// block. The kinds convert between the page's disk image and its form in
// memory (unpacking, encryption); the plain buffer keeps the image as it is.
#pragma once

#include <cstdint>
#include <vector>

namespace vorezi {

class TBufferedFile;

// Thread contract: used by one session's thread at a time, with the buffered
// file that owns it.
class TBuffer {
 public:
  TBuffer(TBufferedFile& owner, std::size_t bytesInMemory);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  TBufferedFile& Owner() const { return owner_; }
  std::uint32_t PageNumber() const { return page_; }
  std::uint16_t PinCount() const { return pins_; }
  bool Dirty() const { return dirty_; }
  // A page changed in memory: the cache writes it before reusing its buffer.
  void MarkDirty() { dirty_ = true; }

  std::uint8_t* Data() { return data_.data(); }
  const std::uint8_t* Data() const { return data_.data(); }
  std::size_t PageBytes() const { return data_.size(); }
  std::size_t AllocatedBytes() const { return data_.capacity(); }

  // Fills the page from its disk image (diskBytes long); the page is clean.
  virtual void LoadImage(const std::uint8_t* disk, std::size_t diskBytes);
  // Writes the page's disk image into target (diskBytes long).
  virtual void StoreImage(std::uint8_t* target, std::size_t diskBytes);
  // Empties the page for a new use.
  virtual void Clear();

 private:
  friend class TBufferedFile;

  TBufferedFile& owner_;
  std::vector<std::uint8_t> data_;
  std::uint32_t page_ = 0;
  std::uint16_t pins_ = 0;
  bool dirty_ = false;
  bool detached_ = false;  // dropped from the cache while pinned
  // The usage chain, most recently used first.
  TBuffer* newer_ = nullptr;
  TBuffer* older_ = nullptr;
};

}  // namespace vorezi
