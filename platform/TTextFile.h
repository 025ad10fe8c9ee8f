#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace plat {

class TWorkFileGuard;

// An output text file that replaces its target only when complete. Lines go
// to a new temporary file in the target's folder; Commit() flushes it to the
// disk and renames it over the target, so a reader of the target sees the
// earlier file or the whole new one, never a torn one. A file that is not
// committed is removed when the object goes. Lines end with CR LF, as the
// programs that read these files expect. Every failure throws EInOutError.
//
// A target that exists keeps its mode and group (an administrator's choice
// of who reads it); one that is not a regular file (a link, a device, a
// pipe, a folder) is refused before anything is written. The temporary file
// carries the writer's process id, is removed when the program is stopped by
// a signal, and one that a killed writer left is removed by the next writer
// of the same target.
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
  // Removes the temporary files of this target that writers no longer
  // running left behind.
  static void RemoveLeftovers(const std::string& folder, const std::string& prefix);

  std::string path_;
  std::string tempPath_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<TWorkFileGuard> guard_;
};

}  // namespace plat
