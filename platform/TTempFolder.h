#pragma once

#include <string>

namespace plat {

// A fresh folder under the temporary folder, removed with everything in it
// when the object goes. Used by tests and by tools that stage files.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes `content` to Path()/relative, creating the folders on the way.
  std::string Write(const std::string& relative, const std::string& content) const;

  // One folder for the whole run of a process (fuzz targets stage each
  // input there), removed when the process ends normally.
  static const TTempFolder& ForProcess() {
    static const TTempFolder folder;
    return folder;
  }

 private:
  std::string path_;
};

// Points $QEL_PREFIX at a fresh temporary folder for the object's life and
// restores the previous value after.
class TTempPrefix : public TTempFolder {
 public:
  TTempPrefix();
  ~TTempPrefix();

 private:
  bool hadPrefix_ = false;
  std::string oldPrefix_;
};

// Reads a whole file; throws EInOutError when it cannot.
std::string ReadWholeFile(const std::string& path);

}  // namespace plat
