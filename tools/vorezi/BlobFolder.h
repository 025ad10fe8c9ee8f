// The folder of BLOB value files: dump, records and find write each BLOB
// value to a file of its own there, and import reads such files back. The
// folder is opened once and every file is named relative to it, so that a
// folder component changed meanwhile cannot send a value elsewhere.
//
// Writing never goes through what another account may have put in the
// folder: a value is written to a new file under a hidden name made with
// O_EXCL and O_NOFOLLOW, then renamed to its name (a link of that name is
// replaced, never followed). Reading takes only a regular file of the folder
// itself, opened without following a link, and at most kMaxFileBytes.
//
// Thread contract: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

namespace vorezi::tool {

class TBlobFolder {
 public:
  // The largest BLOB value file import reads: 256 MiB.
  static constexpr std::int64_t kMaxFileBytes = std::int64_t{256} << 20;

  // The folder at `path` (which must exist); null for an empty path. Throws
  // std::runtime_error when it cannot be opened as a folder.
  static std::shared_ptr<TBlobFolder> Open(const std::string& path);

  explicit TBlobFolder(const std::string& path);
  ~TBlobFolder();
  TBlobFolder(const TBlobFolder&) = delete;
  TBlobFolder& operator=(const TBlobFolder&) = delete;

  const std::string& Path() const { return path_; }

  // Writes `bytes` as the folder's file `name` (a plain name) and returns
  // its path: the folder's path, "/", the name. Throws std::runtime_error.
  std::string Write(const std::string& name, const std::string& bytes) const;

  // The bytes of the file a value's text names: a plain name, or a path
  // whose folder is this folder (as dump writes them). Throws
  // std::runtime_error for a path elsewhere, a link, anything but a regular
  // file, and a file larger than kMaxFileBytes.
  std::string Read(const std::string& value) const;

 private:
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace vorezi::tool
