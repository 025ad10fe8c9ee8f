#pragma once

#include <cstdio>
#include <string>

namespace plat {

// An output text file that replaces its target only when complete. Lines go
// to a new temporary file in the target's folder; Commit() flushes it to the
// disk and renames it over the target, so a reader of the target sees the
// earlier file or the whole new one, never a torn one. A file that is not
// committed is removed when the object goes. Lines end with CR LF, as the
// programs that read these files expect. A target that exists keeps its
// mode and group; one that is not a regular file (a link, a device, a pipe,
// a folder) is refused. Every failure throws EInOutError.
class TTextFile {
 public:
  // Creates the temporary file beside `path` (a native path, case-resolved).
  explicit TTextFile(const std::string& path);
  ~TTextFile();
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  void WriteLine(const std::string& text);
  void Commit();

  const std::string& Path() const { return path_; }

 private:
  void Discard();

  std::string path_;
  std::string tempPath_;
  std::FILE* file_ = nullptr;
};

}  // namespace plat
